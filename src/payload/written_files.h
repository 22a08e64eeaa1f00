// The files an installation wrote, in the order it wrote them, each with
// what it must hold: its size and the CRC-32 of its bytes. Kept compact, as
// a release may have a hundred thousand of them: each is its entry in the
// archive's directory, which holds the rest, and the files of entries that
// follow one another are kept as one run of entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "payload/archive_directory.h"
#include "platform/text.h"

namespace tovren {

struct WrittenFile {
  Text relative;  // below the device's root, "/" between names
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

class WrittenFiles {
 public:
  // The file of the entry at index in directory, written at the entry's
  // name. Every file added comes from that one directory. readBack tells
  // that the device was just seen to give back its bytes (a file kept as
  // it stood), so that it need not be read back again.
  void Add(const ArchiveDirectory& directory, std::size_t index, bool readBack = false);

  std::size_t Count() const { return count_; }
  WrittenFile At(std::size_t index) const;
  std::uint64_t SizeAt(std::size_t index) const { return directory_.SizeOf(EntryOf(index)); }
  // Whether the file was added as read back already.
  bool ReadBackAt(std::size_t index) const { return readBack_[index]; }

  // The first bytes of a file read back from the device while it was
  // written, and their CRC-32: the check reads only the bytes after them.
  struct ReadBackPart {
    std::uint64_t bytes = 0;
    std::uint32_t crc = 0;
  };
  // Of the file added last.
  void AddReadBackPart(ReadBackPart part);
  // None read back: 0 bytes.
  ReadBackPart ReadBackPartAt(std::size_t index) const;
  // The sum of every file's size.
  std::uint64_t TotalBytes() const { return totalBytes_; }
  // For each file, whether it is the last one written at its place: a later
  // file of the same name, its ASCII letters in either case (the device's
  // file system does not tell them apart), took the place of the earlier.
  std::vector<bool> LastAtTheirPlace() const;

 private:
  // Files written one after another from entries that follow one another.
  struct Run {
    std::uint32_t firstFile;
    std::uint32_t firstEntry;
  };
  std::size_t EntryOf(std::size_t file) const;

  ArchiveDirectory directory_;  // shares the entries of the one added from
  std::vector<Run> runs_;
  std::vector<bool> readBack_;  // of each file
  // The few files read back in part, by their index, in the order added.
  std::vector<std::pair<std::size_t, ReadBackPart>> parts_;
  std::size_t count_ = 0;
  std::uint64_t totalBytes_ = 0;
};

}  // namespace tovren
