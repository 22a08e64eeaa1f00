// A block of memory mapped for one reader alone and given back whole once
// it is dropped. Taken from the heap, a thread's block would stay in the
// process's memory after it, and move the size from which the heap maps
// what it hands out; the update's peak memory is bound.
//
// A block of a whole number of 2 MiB huge pages is aligned to them and asked
// of the kernel as huge pages. A device's request holds a bounded number of
// separate pieces of memory, so a direct read into small pages is cut into
// requests of some 512 KiB however large the read; into a huge page it goes
// in requests as large as the device takes, and a file is read past the
// cache in some half the time. Where no huge page is to be had, the block
// is one of small pages, and reads into it are only slower.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace tovren {

class MappedBlock {
 public:
  static constexpr std::size_t kHugePage = 2 << 20;

  explicit MappedBlock(std::size_t size) : size_(size) {
    if (size_ == 0) return;
    const bool huge = size_ % kHugePage == 0;
    // A block of huge pages is mapped with one more, for an aligned block to
    // lie within it; the rest is given back at once.
    const std::size_t room = huge ? kHugePage : 0;
    void* mapped =
        mmap(nullptr, size_ + room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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
  MappedBlock(const MappedBlock&) = delete;
  MappedBlock& operator=(const MappedBlock&) = delete;
  ~MappedBlock() {
    if (bytes_ != nullptr) munmap(bytes_, size_);
  }

  // Nothing when no memory could be mapped.
  unsigned char* bytes() const { return bytes_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  unsigned char* bytes_ = nullptr;
};

}  // namespace tovren
