#include "payload/span_crc.h"

#include <isa-l/crc.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "payload/mapped_block.h"

namespace tovren {

namespace {

std::uint64_t RoundUpToAlignment(std::uint64_t bytes) {
  return (bytes + kDirectReadAlignment - 1) / kDirectReadAlignment * kDirectReadAlignment;
}

class SpanReader {
 public:
  SpanReader(const File& file, std::uint64_t offset, std::uint64_t count, const SpanReading& how)
      : file_(file),
        offset_(offset),
        count_(count),
        how_(how),
        crcs_(static_cast<std::size_t>((count + how.rangeSize - 1) / how.rangeSize)) {}

  SpanCrc Run() {
    std::vector<std::thread> helpers;
    // Every range is taken by some reader: threads that cannot be made
    // leave theirs to the others.
    const std::size_t readers =
        std::min(static_cast<std::size_t>(std::max(how_.threads, 1)), crcs_.size());
    for (std::size_t i = 1; i < readers; ++i) {
      try {
        helpers.emplace_back([this] { Read(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    Read();
    for (std::thread& helper : helpers) helper.join();
    if (failed_) return SpanCrc{std::nullopt, errorNumber_};
    std::uint32_t crc = 0;
    for (std::size_t range = 0; range < crcs_.size(); ++range) {
      const std::uint64_t length = LengthOf(range);
      crc = range == 0 ? crcs_[range]
                       : static_cast<std::uint32_t>(
                             crc32_combine64(crc, crcs_[range], static_cast<z_off64_t>(length)));
    }
    return SpanCrc{crc, 0};
  }

 private:
  std::uint64_t LengthOf(std::size_t range) const {
    return std::min(how_.rangeSize, count_ - range * how_.rangeSize);
  }

  // A reader's work: the next range not yet taken, until none is left or
  // one has failed. The ranges are taken in order, so the device is asked
  // for the span nearly in order, as many requests at once as readers.
  void Read() {
    // A direct read takes whole aligned blocks; the one that looks past
    // the span's end may take one more.
    const MappedBlock block(RoundUpToAlignment(how_.blockSize + 1));
    if (block.bytes() == nullptr) {
      Fail(ENOMEM);
      return;
    }
    for (;;) {
      const std::size_t range = next_.fetch_add(1);
      if (range >= crcs_.size() || failed_) return;
      if (!ReadRange(range, block)) return;
    }
  }

  bool ReadRange(std::size_t range, const MappedBlock& block) {
    const std::uint64_t start = offset_ + range * how_.rangeSize;
    const std::uint64_t length = LengthOf(range);
    const bool last = range + 1 == crcs_.size();
    std::uint32_t crc = 0;
    for (std::uint64_t done = 0; done < length;) {
      const std::uint64_t needed = std::min<std::uint64_t>(how_.blockSize, length - done);
      const bool looksPast = last && how_.endsThere && done + needed == length;
      const auto wanted =
          static_cast<std::size_t>(RoundUpToAlignment(needed + (looksPast ? 1 : 0)));
      const std::optional<std::size_t> got = file_.ReadAt(block.bytes(), wanted, start + done);
      if (!got) return Fail(errno != 0 ? errno : EIO);
      if (*got == 0) return Fail(0);                   // the file ends before the span
      if (looksPast && *got > needed) return Fail(0);  // it goes on past its end
      const std::uint64_t taken = std::min<std::uint64_t>(*got, needed);
      crc = crc32_gzip_refl(crc, block.bytes(), taken);
      done += taken;
    }
    crcs_[range] = crc;
    return true;
  }

  bool Fail(int errorNumber) {
    const std::lock_guard lock(mutex_);
    if (!failed_) errorNumber_ = errorNumber;
    failed_ = true;
    return false;
  }

  const File& file_;
  const std::uint64_t offset_;
  const std::uint64_t count_;
  const SpanReading how_;
  std::vector<std::uint32_t> crcs_;  // of each range, once read
  std::atomic<std::size_t> next_ = 0;
  std::atomic<bool> failed_ = false;
  std::mutex mutex_;
  int errorNumber_ = 0;  // of the first failure
};

}  // namespace

SpanCrc CrcOfSpan(const File& file, std::uint64_t offset, std::uint64_t count,
                  const SpanReading& how) {
  if (count == 0) return SpanCrc{0, 0};
  return SpanReader(file, offset, count, how).Run();
}

}  // namespace tovren
