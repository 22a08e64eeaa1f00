// The pace of a transfer as the user is told it: the bytes a second over the
// last few seconds (not since the start, so that a device that slows down or
// a phase of small files shows at once), and the time left at that pace.
// Neither is said before there is enough to go by: no guess is better than a
// wild one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace tovren {

class TransferRate {
 public:
  using Clock = std::chrono::steady_clock;

  // The pace is measured over the last span, and known once the bytes
  // noted cover at least least of it.
  explicit TransferRate(Clock::duration span = std::chrono::seconds(5),
                        Clock::duration least = std::chrono::seconds(1));

  // done bytes of the transfer were done at the time given; fewer than the
  // last noted start the count anew.
  void Note(Clock::time_point at, std::uint64_t done);
  // Forgets everything noted.
  void Reset() { samples_.clear(); }

  // Bytes a second over the last span; 0 while not known (too little time
  // noted, or nothing done in it).
  double BytesPerSecond() const;
  // Whole seconds, rounded up, until total bytes are done at that pace; -1
  // while the pace is not known.
  std::int64_t SecondsLeft(std::uint64_t total) const;

  // The notes kept: a few for every span, however many were made in it.
  std::size_t NotesKept() const { return samples_.size(); }

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t done;
  };

  // At most about this many samples are kept over the span.
  static constexpr int kSamplesPerSpan = 50;

  Clock::duration span_;
  Clock::duration least_;
  // The first is the last noted at or before the span's start, so that the
  // pace covers the whole span.
  std::deque<Sample> samples_;
};

}  // namespace tovren
