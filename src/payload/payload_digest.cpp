#include "payload/payload_digest.h"

#include <isa-l/crc.h>
#include <sched.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace tovren {

namespace {

// Large enough that a block costs few calls, small enough that it stays in
// the processor's cache from its read through its CRC, and that the
// threads' blocks add little to the process's memory.
constexpr std::size_t kBlockSize = 128 << 10;
// A range smaller than this is not worth a thread of its own: starting one
// costs about what reading and checking it does.
constexpr std::uint64_t kLeastRange = 8 << 20;
constexpr int kMostThreads = 4;

// The cores this process may run on.
int AllowedCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return std::max(1, CPU_COUNT(&allowed));
}

// A block's memory, mapped for it alone and given back whole once it is
// dropped: taken from the heap, the threads' blocks would stay in the
// process's memory after them, and move the size from which the heap maps
// what it hands out.
class Block {
 public:
  Block()
      : bytes_(static_cast<unsigned char*>(mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE,
                                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {}
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() {
    if (bytes_ != MAP_FAILED) munmap(bytes_, kBlockSize);
  }
  // Nothing when no memory could be mapped.
  unsigned char* bytes() const { return bytes_ == MAP_FAILED ? nullptr : bytes_; }

 private:
  unsigned char* bytes_;
};

// One range's CRC-32, read in blocks; nothing when a read fails or the
// file ends first.
std::optional<std::uint32_t> CrcOfRange(const File& file, std::uint64_t offset,
                                        std::uint64_t count) {
  const Block block;
  if (block.bytes() == nullptr) return std::nullopt;
  std::uint32_t crc = 0;
  for (std::uint64_t done = 0; done < count;) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kBlockSize));
    const std::optional<std::size_t> got = file.ReadAt(block.bytes(), wanted, offset + done);
    if (!got || *got == 0) return std::nullopt;
    crc = crc32_gzip_refl(crc, block.bytes(), *got);
    done += *got;
  }
  return crc;
}

struct Range {
  std::uint64_t offset = 0;
  std::uint64_t count = 0;
  std::optional<std::uint32_t> crc;
};

}  // namespace

std::optional<std::uint32_t> CrcOfFileSpan(const File& file, std::uint64_t offset,
                                           std::uint64_t count) {
  const auto threads = static_cast<std::uint64_t>(std::clamp<std::uint64_t>(
      count / kLeastRange, 1, static_cast<std::uint64_t>(std::min(AllowedCores(), kMostThreads))));
  std::vector<Range> ranges(threads);
  const std::uint64_t share = count / threads;
  for (std::uint64_t i = 0; i < threads; ++i) {
    ranges[i].offset = offset + i * share;
    ranges[i].count = i + 1 == threads ? count - i * share : share;
  }
  // The first range is this thread's own; a thread that cannot be made
  // leaves its range to this one too.
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    Range& range = ranges[i];
    try {
      helpers.emplace_back(
          [&file, &range] { range.crc = CrcOfRange(file, range.offset, range.count); });
    } catch (const std::system_error&) {
      range.crc = CrcOfRange(file, range.offset, range.count);
    }
  }
  ranges[0].crc = CrcOfRange(file, ranges[0].offset, ranges[0].count);
  for (std::thread& helper : helpers) helper.join();

  std::uint32_t crc = 0;
  for (const Range& range : ranges) {
    if (!range.crc) return std::nullopt;
    crc = static_cast<std::uint32_t>(
        crc32_combine64(crc, *range.crc, static_cast<z_off64_t>(range.count)));
  }
  return crc;
}

}  // namespace tovren
