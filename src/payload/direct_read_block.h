// A block that direct reads land in whole, aligned to its size's huge
// pages. A device's request holds a bounded number of separate pieces of
// memory, so a block of small pages is cut into requests of some 512 KiB
// however large the read; a block of 2 MiB huge pages goes in requests as
// large as the device takes, and a file is read past the cache in some half
// the time. A block of another size, or one where no huge page is to be
// had, is one of small pages, and reads into it are only slower. Given back
// whole once dropped.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace tovren {

class DirectReadBlock {
 public:
  static constexpr std::size_t kHugePage = 2 << 20;
  static constexpr std::size_t kSize = kHugePage;

  explicit DirectReadBlock(std::size_t size = kSize) : size_(size) {
    if (size_ == 0) return;
    const bool huge = size_ % kHugePage == 0;
    // A block of huge pages is mapped with one more, for an aligned block to
    // lie within it; the rest is given back at once.
    const std::size_t lead_room = huge ? kHugePage : 0;
    void* mapped = mmap(nullptr, size_ + lead_room, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    auto* start = static_cast<unsigned char*>(mapped);
    if (!huge) {
      bytes_ = start;
      return;
    }
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t lead = (kHugePage - address % kHugePage) % kHugePage;
    if (lead > 0) munmap(start, lead);
    munmap(start + lead + size_, kHugePage - lead);
    bytes_ = start + lead;
    madvise(bytes_, size_, MADV_HUGEPAGE);
  }
  DirectReadBlock(const DirectReadBlock&) = delete;
  DirectReadBlock& operator=(const DirectReadBlock&) = delete;
  ~DirectReadBlock() {
    if (bytes_ != nullptr) munmap(bytes_, size_);
  }

  // Nothing when no memory could be mapped.
  unsigned char* bytes() const { return bytes_; }

 private:
  std::size_t size_;
  unsigned char* bytes_ = nullptr;
};

}  // namespace tovren
