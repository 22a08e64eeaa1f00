// A block that direct reads land in whole: 2 MiB, aligned to its size and
// asked of the kernel as one huge page. A device's request holds a bounded
// number of separate pieces of memory, so a block of small pages is cut into
// requests of some 512 KiB however large the read; one huge page goes in
// requests as large as the device takes, and a file is read past the cache
// in some half the time. Where no huge page is to be had, the block is one
// of small pages, and reads are only slower. Given back whole once dropped.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace tovren {

class DirectReadBlock {
 public:
  static constexpr std::size_t kSize = 2 << 20;

  DirectReadBlock() {
    // Twice the size is mapped, for an aligned block to lie within it; the
    // rest is given back at once.
    void* mapped =
        mmap(nullptr, 2 * kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    auto* start = static_cast<unsigned char*>(mapped);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t lead = (kSize - address % kSize) % kSize;
    if (lead > 0) munmap(start, lead);
    munmap(start + lead + kSize, kSize - lead);
    bytes_ = start + lead;
    madvise(bytes_, kSize, MADV_HUGEPAGE);
  }
  DirectReadBlock(const DirectReadBlock&) = delete;
  DirectReadBlock& operator=(const DirectReadBlock&) = delete;
  ~DirectReadBlock() {
    if (bytes_ != nullptr) munmap(bytes_, kSize);
  }

  // Nothing when no memory could be mapped.
  unsigned char* bytes() const { return bytes_; }

 private:
  unsigned char* bytes_ = nullptr;
};

}  // namespace tovren
