#include "payload/payload_digest.h"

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
#include "platform/thread_cores.h"

namespace tovren {

namespace {

// Large enough that a block costs few calls, small enough that it stays in
// the processor's cache from its read through its CRC; the readers' blocks
// together take no more memory than one reader's block of 128 KiB did,
// since the start of a run counts in its peak memory.
constexpr std::size_t kBlockSize = 32 << 10;
// Each reader takes this much of the span at a time, so that the readers
// share a span of some 100 MB evenly.
constexpr std::uint64_t kRangeSize = 2 << 20;
// The span mostly lies in the page cache: a few readers take it at memory
// speed, and more only take the cores from the rest of the start.
constexpr int kMostReaders = 4;

// The span read in ranges, each range's CRC-32 taken by the reader that
// read it, and the span's put together from them in order.
class RangedCrc {
 public:
  RangedCrc(const File& file, std::uint64_t offset, std::uint64_t count)
      : file_(file),
        offset_(offset),
        count_(count),
        crcs_(static_cast<std::size_t>((count + kRangeSize - 1) / kRangeSize)) {}

  std::optional<std::uint32_t> Take(int readers) {
    std::vector<std::thread> helpers;
    const std::size_t wanted =
        std::min(static_cast<std::size_t>(std::max(readers, 1)), crcs_.size());
    // The calling thread reads too; the ranges of a thread that cannot be
    // made are left to the others.
    for (std::size_t i = 1; i < wanted; ++i) {
      try {
        helpers.emplace_back([this] { Read(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    Read();
    for (std::thread& helper : helpers) helper.join();
    if (failed_) {
      errno = errorNumber_;
      return std::nullopt;
    }
    std::uint32_t crc = 0;
    for (std::size_t range = 0; range < crcs_.size(); ++range) {
      crc = range == 0 ? crcs_[range]
                       : static_cast<std::uint32_t>(crc32_combine64(
                             crc, crcs_[range], static_cast<z_off64_t>(LengthOf(range))));
    }
    return crc;
  }

 private:
  std::uint64_t LengthOf(std::size_t range) const {
    return std::min(kRangeSize, count_ - range * kRangeSize);
  }

  // A reader's work: the next range not yet taken, until none is left or
  // one has failed.
  void Read() {
    const MappedBlock block(kBlockSize);
    if (block.bytes() == nullptr) return Fail(ENOMEM);
    for (;;) {
      const std::size_t range = next_.fetch_add(1);
      if (range >= crcs_.size() || failed_) return;
      const std::uint64_t start = offset_ + range * kRangeSize;
      const std::uint64_t length = LengthOf(range);
      std::uint32_t crc = 0;
      for (std::uint64_t done = 0; done < length;) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(length - done, kBlockSize));
        const std::optional<std::size_t> got = file_.ReadAt(block.bytes(), wanted, start + done);
        // A file that ends before the span is no failed call.
        if (!got || *got == 0) return Fail(got ? 0 : errno);
        crc = crc32_gzip_refl(crc, block.bytes(), *got);
        done += *got;
      }
      crcs_[range] = crc;
    }
  }

  void Fail(int errorNumber) {
    const std::lock_guard lock(mutex_);
    if (!failed_) errorNumber_ = errorNumber;
    failed_ = true;
  }

  const File& file_;
  const std::uint64_t offset_;
  const std::uint64_t count_;
  std::vector<std::uint32_t> crcs_;  // of each range, once read
  std::atomic<std::size_t> next_ = 0;
  std::atomic<bool> failed_ = false;
  std::mutex mutex_;
  int errorNumber_ = 0;  // of the first failure
};

}  // namespace

std::optional<std::uint32_t> CrcOfFileSpan(const File& file, std::uint64_t offset,
                                           std::uint64_t count) {
  if (count == 0) return 0;
  return RangedCrc(file, offset, count)
      .Take(std::min(CoresOfCallingThread().value_or(1), kMostReaders));
}

}  // namespace tovren
