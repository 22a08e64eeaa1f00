// A block of memory mapped for one reader alone and given back whole once
// it is dropped. Taken from the heap, a thread's block would stay in the
// process's memory after it, and move the size from which the heap maps
// what it hands out; the update's peak memory is bound.
#pragma once

#include <sys/mman.h>

#include <cstddef>

namespace tovren {

class MappedBlock {
 public:
  explicit MappedBlock(std::size_t size)
      : size_(size),
        bytes_(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
  MappedBlock(const MappedBlock&) = delete;
  MappedBlock& operator=(const MappedBlock&) = delete;
  ~MappedBlock() {
    if (bytes_ != MAP_FAILED) munmap(bytes_, size_);
  }

  // Nothing when no memory could be mapped.
  unsigned char* bytes() const {
    return bytes_ == MAP_FAILED ? nullptr : static_cast<unsigned char*>(bytes_);
  }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  void* bytes_;
};

}  // namespace tovren
