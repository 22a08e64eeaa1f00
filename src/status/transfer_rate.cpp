#include "status/transfer_rate.h"

#include <cmath>

namespace tovren {

TransferRate::TransferRate(Clock::duration span, Clock::duration least)
    : span_(span), least_(least) {}

void TransferRate::Note(Clock::time_point at, std::uint64_t done) {
  if (!samples_.empty() && (done < samples_.back().done || at < samples_.back().at)) {
    samples_.clear();
  }
  // A note close behind the one before it takes that one's place: the pace
  // needs only the span's ends, and an installation of many small files
  // notes tens of thousands a second, which would all be kept for the span.
  if (samples_.size() >= 2 && at - samples_[samples_.size() - 2].at < span_ / kSamplesPerSpan) {
    samples_.back() = {at, done};
  } else {
    samples_.push_back({at, done});
  }
  // Samples before the span go, but the last of them stays as its start.
  while (samples_.size() > 2 && samples_[1].at <= at - span_) samples_.pop_front();
}

double TransferRate::BytesPerSecond() const {
  if (samples_.size() < 2) return 0;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  if (last.at - first.at < least_) return 0;
  const double seconds = std::chrono::duration<double>(last.at - first.at).count();
  return static_cast<double>(last.done - first.done) / seconds;
}

std::int64_t TransferRate::SecondsLeft(std::uint64_t total) const {
  const double rate = BytesPerSecond();
  if (rate <= 0) return -1;
  const std::uint64_t done = samples_.back().done;
  if (done >= total) return 0;
  return static_cast<std::int64_t>(std::ceil(static_cast<double>(total - done) / rate));
}

}  // namespace tovren
