// The archive's directory, kept compact: a release may hold a hundred
// thousand entries, and the update holds them all from the check to the
// read-back. Each entry is a small fixed record of offsets, sizes and flags;
// the names' bytes lie one after another in one buffer, each name as its
// folder part, kept once for the entries that follow one another in that
// folder, and the rest. An entry becomes an ArchiveEntry, its name decoded,
// only when it is used. A directory only grows, and its copies share its
// entries: a list of entries by their index (written_files.h) keeps a copy,
// which stays valid for as long as the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "payload/archive_entry.h"
#include "payload/archive_times.h"
#include "platform/text.h"

namespace tovren {

class ArchiveDirectory {
 public:
  ArchiveDirectory();
  // Copies share the entries; a move is a copy, so that none is left empty.
  ArchiveDirectory(const ArchiveDirectory&) = default;
  ArchiveDirectory& operator=(const ArchiveDirectory&) = default;

  // Room for this many entries, taken at once rather than grown.
  void Reserve(std::size_t entries);
  // Appends the entry. False when the directory cannot hold it: it unpacks
  // to more than kLargestEntrySize, its stored bytes reach past 256 TiB into
  // the archive (farther than any file system holds a file), or the names
  // would pass 4 GiB in all.
  bool Add(const ArchiveEntry& entry);

  std::size_t size() const { return entries_->records.size(); }
  bool empty() const { return entries_->records.empty(); }
  ArchiveEntry operator[](std::size_t index) const;
  ArchiveEntry back() const { return (*this)[size() - 1]; }

  // True when other is a copy of this directory, or this of other.
  bool SharesEntriesWith(const ArchiveDirectory& other) const { return entries_ == other.entries_; }

  // What an entry's record holds, read without decoding its name.
  bool IsFolder(std::size_t index) const;
  std::uint64_t SizeOf(std::size_t index) const { return entries_->records[index].size; }
  std::uint32_t CrcOf(std::size_t index) const { return entries_->records[index].crc; }
  // Where its stored bytes end, in the archive file.
  std::uint64_t DataEndOf(std::size_t index) const;
  Text NameOf(std::size_t index) const;

  // Orders two entries by the place their names take on the device: either
  // separator alike, ASCII letters without their case, a folder's trailing
  // separator left out; 0 when they take one place.
  int ComparePlaces(std::size_t a, std::size_t b) const;
  // True when the two names are the same but for the separators.
  bool SameNames(std::size_t a, std::size_t b) const;

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = ArchiveEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = ArchiveEntry;

    Iterator() = default;
    Iterator(const ArchiveDirectory* directory, std::size_t index)
        : directory_(directory), index_(index) {}
    ArchiveEntry operator*() const { return (*directory_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    const ArchiveDirectory* directory_ = nullptr;
    std::size_t index_ = 0;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

 private:
  // 28 bytes: the data's offset and size in 48 bits each, in parts of 32
  // and 16 bits, so that no field needs more than 4-byte alignment.
  struct Record {
    std::uint32_t dataOffsetLow;
    std::uint32_t compressedSizeLow;
    std::uint16_t dataOffsetHigh;
    std::uint16_t compressedSizeHigh;
    std::uint8_t attributes;  // the kAttribute* bits, all below 0x100
    std::uint8_t flags;
    std::uint8_t encryptionCheckByte;
    std::uint32_t size;
    std::uint32_t crc;
    std::uint32_t nameEnd;  // of its own part, in names

    std::uint64_t DataOffset() const {
      return static_cast<std::uint64_t>(dataOffsetHigh) << 32 | dataOffsetLow;
    }
    std::uint64_t CompressedSize() const {
      return static_cast<std::uint64_t>(compressedSizeHigh) << 32 | compressedSizeLow;
    }
  };
  static_assert(sizeof(Record) == 28);
  // Entries that follow one another in one folder: the folder part of their
  // names lies once in names, just before the first one's own part.
  struct FolderRun {
    std::uint32_t firstEntry;
    std::uint32_t folderStart;
    std::uint32_t folderEnd;
  };
  // Entries that follow one another with one DOS date and time, as the
  // files of a release packed at once mostly do.
  struct DosTimeRun {
    std::uint32_t firstEntry;
    std::uint32_t dosDateTime;
  };
  // A name as its two parts, read as one.
  struct NameParts {
    std::string_view folder;
    std::string_view own;
    std::size_t size() const { return folder.size() + own.size(); }
    char operator[](std::size_t at) const {
      return at < folder.size() ? folder[at] : own[at - folder.size()];
    }
  };

  NameParts PartsOf(std::size_t index) const;
  const FolderRun& RunOf(std::size_t index) const;
  std::uint32_t DosDateTimeOf(std::size_t index) const;
  EntryTimes TimesOf(std::size_t index, const Record& record) const;
  std::vector<DeflateSegment> SegmentsOf(std::size_t index, const Record& record) const;

  struct Entries {
    std::vector<Record> records;
    std::vector<FolderRun> runs;
    std::string names;  // UTF-8
    std::vector<DosTimeRun> dosTimeRuns;
    // The times of the entries whose local extra field gives other times
    // than their DOS date and time, by entry: few, if any.
    std::vector<std::pair<std::uint32_t, EntryTimes>> stampedTimes;
    // The segments of the entries deflated in independent segments, by
    // entry: the few large files alone.
    std::vector<std::pair<std::uint32_t, std::vector<DeflateSegment>>> segmentIndexes;
  };

  std::shared_ptr<Entries> entries_;
  DosTimeConversion dosTimes_;
};

}  // namespace tovren
