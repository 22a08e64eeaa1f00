// The files an installation wrote, in the order it wrote them, each with
// what it must hold: its size and the CRC-32 of its bytes. Kept compact, as
// a release may have a hundred thousand of them: the names one after
// another in one string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace tovren {

struct WrittenFile {
  Text relative;  // below the device's root, "/" between names
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

class WrittenFiles {
 public:
  void Add(const Text& relative, std::uint64_t size, std::uint32_t crc);

  std::size_t Count() const { return records_.size(); }
  WrittenFile At(std::size_t index) const;
  std::uint64_t SizeAt(std::size_t index) const { return records_[index].size; }
  // The sum of every file's size.
  std::uint64_t TotalBytes() const { return totalBytes_; }
  // For each file, whether it is the last one written at its place: a later
  // file of the same name, its ASCII letters in either case (the device's
  // file system does not tell them apart), took the place of the earlier.
  std::vector<bool> LastAtTheirPlace() const;

 private:
  struct Record {
    std::size_t nameEnd;  // in names_
    std::uint64_t size;
    std::uint32_t crc;
  };
  std::string_view NameAt(std::size_t index) const;

  std::string names_;  // UTF-8
  std::vector<Record> records_;
  std::uint64_t totalBytes_ = 0;
};

}  // namespace tovren
