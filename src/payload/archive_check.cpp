#include "payload/archive_check.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "payload/archive_attributes.h"
#include "payload/archive_limits.h"
#include "payload/archive_names.h"
#include "payload/archive_times.h"
#include "payload/entry_name_check.h"
#include "payload/segment_index.h"
#include "payload/zip_end_record.h"
#include "payload/zip_extended_information.h"
#include "payload/zip_format.h"
#include "platform/failure_reason.h"

namespace tovren {

namespace {

constexpr std::size_t kLongestExtraField = 0xFFFF;

// The current entry's central record, its name and extra field as stored
// beside it.
struct CentralRecord {
  unz_file_info64 info{};
  std::array<char, kLongestStoredName + 1> storedName{};
  std::span<const std::uint8_t> extra;

  std::string_view Stored() const {
    return {storedName.data(), std::min<std::size_t>(info.size_filename, storedName.size())};
  }
};

// What the current entry's local header tells once minizip has checked it
// against the central record.
struct LocalHeader {
  std::uint64_t dataStart = 0;
  std::span<const std::uint8_t> extra;
};

DirectoryCheck Unsound(Text problem) { return DirectoryCheck{{}, std::move(problem)}; }

Text EntryLabel(std::size_t index) { return u"entry " + Widen(std::to_string(index)); }

// "entry 3 (Vantrel/x): what".
Text EntryProblem(std::size_t index, const Text& name, std::u16string_view what) {
  return EntryLabel(index) + u" (" + name + u"): " + Text(what);
}

// The entry as its central record describes it, before its local header is read.
ArchiveEntry EntryOfRecord(const CentralRecord& record) {
  const unz_file_info64& info = record.info;
  ArchiveEntry entry;
  entry.attributes = EntryAttributes(static_cast<std::uint16_t>(info.version),
                                     static_cast<std::uint32_t>(info.external_fa));
  entry.folder = (entry.attributes & kAttributeDirectory) != 0;
  entry.name = CleanEntryName(DecodeStoredName(record.Stored()));
  entry.dosDateTime = static_cast<std::uint32_t>(info.dosDate);
  entry.compressedSize = info.compressed_size;
  entry.size = info.uncompressed_size;
  entry.crc = static_cast<std::uint32_t>(info.crc);
  entry.deflated = info.compression_method == zip::kMethodDeflated;
  entry.encrypted = (info.flag & zip::kEncryptedFlag) != 0;
  entry.encryptionCheckByte = zip::EncryptionCheckByte(
      static_cast<std::uint16_t>(info.flag), static_cast<std::uint32_t>(info.dosDate), entry.crc);
  return entry;
}

// The record's sizes as they are where it leaves them to its ZIP64 extra
// field: false when that field does not hold them.
bool TakeZip64Sizes(CentralRecord& record) {
  const std::optional<zip::RecordSizes> sizes = zip::WithZip64Values(
      {record.info.uncompressed_size, record.info.compressed_size}, record.extra);
  if (!sizes) return false;
  record.info.uncompressed_size = sizes->uncompressed;
  record.info.compressed_size = sizes->compressed;
  return true;
}

// Why the central record alone makes the entry one that cannot be installed.
std::optional<Text> RecordProblem(const CentralRecord& record, const ArchiveEntry& entry) {
  if (const auto invalid = NameProblem(record.Stored(), entry.name, entry.folder)) {
    return Text(*invalid);
  }
  if (!zip::IsUnpackedMethod(record.info.compression_method)) {
    return Text(u"it is neither stored nor deflated");
  }
  if (entry.size > kLargestEntrySize) {
    return u"it unpacks to " + SizeText(entry.size) + u", more than the device holds in one file";
  }
  return std::nullopt;
}

// Opening the entry makes minizip check its local header against the
// central record; the local extra field and the data's start are known only
// while it is open. extra is room for the longest local extra field.
std::optional<std::u16string_view> ReadLocalHeader(unzFile archive,
                                                   std::vector<std::uint8_t>& extra,
                                                   LocalHeader& local) {
  if (unzOpenCurrentFile(archive) != UNZ_OK) {
    return u"its local header does not agree with its central record";
  }
  local.dataStart = unzGetCurrentFileZStreamPos64(archive);
  const int extraSize = unzGetLocalExtrafield(archive, nullptr, 0);
  bool extraRead = extraSize >= 0 && static_cast<std::size_t>(extraSize) <= kLongestExtraField;
  if (extraRead && extraSize > 0) {
    extraRead =
        unzGetLocalExtrafield(archive, extra.data(), static_cast<unsigned>(extraSize)) == extraSize;
  }
  // For an entry of no data the close already compares the CRC-32.
  const bool dataMatches = unzCloseCurrentFile(archive) != UNZ_CRCERROR;
  if (!extraRead) return u"its local extra field cannot be read";
  if (!dataMatches) return u"its data does not match its CRC-32";
  local.extra = std::span(extra.data(), static_cast<std::size_t>(extraSize));
  return std::nullopt;
}

// Where the entry's local header begins, its name and extra field following
// up to its data: nothing when they or the data lie outside the archive.
std::optional<std::uint64_t> LocalHeaderInside(const CentralRecord& record,
                                               const LocalHeader& local,
                                               std::uint64_t archiveSize) {
  const std::uint64_t headerSize =
      zip::kLocalHeaderSize + record.info.size_filename + local.extra.size();
  const std::uint64_t compressed = record.info.compressed_size;
  if (local.dataStart < headerSize || local.dataStart > archiveSize ||
      compressed > archiveSize - local.dataStart) {
    return std::nullopt;
  }
  return local.dataStart - headerSize;
}

// Reads the directory entry by entry, holding each to the rules.
class DirectoryWalk {
 public:
  // span: where the archive lies in its file.
  explicit DirectoryWalk(ArchiveSpan span)
      : archiveStart_(span.start),
        archiveSize_(span.size),
        extra_(kLongestExtraField),
        centralExtra_(kLongestExtraField) {}

  // Room for the entries the end record counts, taken at once; no more than
  // the archive has room for the central records of.
  void Reserve(std::uint64_t entries) {
    const auto room =
        static_cast<std::size_t>(std::min(entries, archiveSize_ / zip::kCentralRecordSize));
    entries_.Reserve(room);
    localHeaders_.reserve(room);
  }

  // Reads the archive's current entry, the index-th, and checks it:
  // nothing when it is sound. Adds its record's size to recordsSize.
  std::optional<Text> CheckCurrentEntry(unzFile archive, std::size_t index,
                                        std::uint64_t& recordsSize) {
    CentralRecord record;
    if (unzGetCurrentFileInfo64(archive, &record.info, record.storedName.data(),
                                record.storedName.size(), centralExtra_.data(),
                                centralExtra_.size(), nullptr, 0) != UNZ_OK) {
      return EntryLabel(index) + u": its central record cannot be read";
    }
    record.extra = std::span(centralExtra_.data(), record.info.size_file_extra);
    recordsSize += zip::kCentralRecordSize + record.info.size_filename +
                   record.info.size_file_extra + record.info.size_file_comment;
    // Until its name is known to be sound, an entry is told by its name as
    // stored, before cleaning.
    const Text shownName = DecodeUtf8(record.Stored());
    if (!TakeZip64Sizes(record)) {
      return EntryProblem(index, shownName,
                          u"its ZIP64 extra field does not hold the sizes its central record "
                          u"leaves to it");
    }
    ArchiveEntry entry = EntryOfRecord(record);
    if (const auto problem = RecordProblem(record, entry)) {
      return EntryProblem(index, shownName, *problem);
    }
    // Segments are restart points in a deflate stream, and the encryption's
    // keys run on from the entry's first byte to its last: a stored or an
    // encrypted entry is read as one, whatever its extra field says.
    if (entry.deflated && !entry.encrypted) {
      SegmentIndexReading segments =
          ReadSegmentIndex(record.extra, entry.compressedSize, entry.size);
      if (segments.problem) return EntryProblem(index, shownName, segments.problem);
      entry.segments = std::move(segments.segments);
    }
    LocalHeader local;
    if (const auto problem = ReadLocalHeader(archive, extra_, local)) {
      return EntryProblem(index, shownName, *problem);
    }
    const std::optional<std::uint64_t> localHeader = LocalHeaderInside(record, local, archiveSize_);
    if (!localHeader)
      return EntryProblem(index, shownName, u"its data reaches past the end of the archive");
    entry.dataOffset = archiveStart_ + local.dataStart;
    entry.times = ApplyTimestampBlock(dosTimes_(entry.dosDateTime), local.extra);
    // The size is held to the device's limit above, the data lies inside
    // the archive, and no more entries than the count allows come here:
    // only names past 4 GiB in all are left to refuse.
    if (!entries_.Add(entry)) return Text(u"the archive holds more entries than can be installed");
    localHeaders_.push_back(archiveStart_ + *localHeader);
    return std::nullopt;
  }

  // Two entries whose bytes overlap let a small archive unpack to far more
  // than it holds; one sort finds every pair.
  std::optional<Text> OverlapProblem() const {
    // Each entry lies from its local header up to the end of its data. Ties
    // in archive order, so that the same archive always names the same pair.
    std::vector<std::uint32_t> order = EntryIndices();
    std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
      const std::uint64_t x = localHeaders_[a];
      const std::uint64_t y = localHeaders_[b];
      return x != y ? x < y : a < b;
    });
    for (std::size_t k = 1; k < order.size(); ++k) {
      // Sorted and apart so far, the one before ends last of all before it.
      if (localHeaders_[order[k]] < entries_.DataEndOf(order[k - 1])) {
        const std::size_t later = std::max(order[k], order[k - 1]);
        const std::size_t earlier = std::min(order[k], order[k - 1]);
        return EntryProblem(later, entries_.NameOf(later),
                            u"its data overlaps " + EntryLabel(earlier) + u"'s");
      }
    }
    return std::nullopt;
  }

  // The device's file system does not tell the cases of a name's letters
  // apart: two entries whose names differ in case only take one place, and
  // where a file is among them one entry's data would be lost. Entries of
  // the very same name stay allowed (the later one replaces the earlier),
  // as do folders that differ in case alone (they are one folder). One sort
  // of the entries' indices finds every pair.
  std::optional<Text> CaseCollisionProblem() const {
    std::vector<std::uint32_t> order = EntryIndices();
    // A release lists its entries in the order of their places, as a packer
    // walks its tree: then they are in that order already, and nothing is
    // sorted.
    bool ordered = true;
    for (std::size_t k = 1; ordered && k < order.size(); ++k) {
      ordered = entries_.ComparePlaces(k - 1, k) <= 0;
    }
    if (!ordered) {
      std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
        const int placed = entries_.ComparePlaces(a, b);
        return placed != 0 ? placed < 0 : a < b;
      });
    }
    for (std::size_t k = 1; k < order.size(); ++k) {
      const std::size_t earlier = std::min(order[k - 1], order[k]);
      const std::size_t later = std::max(order[k - 1], order[k]);
      const bool firstIsFolder = entries_.IsFolder(earlier);
      const bool secondIsFolder = entries_.IsFolder(later);
      if (entries_.ComparePlaces(earlier, later) != 0 || (firstIsFolder && secondIsFolder)) {
        continue;
      }
      if (firstIsFolder == secondIsFolder && entries_.SameNames(earlier, later)) continue;
      return EntryProblem(later, entries_.NameOf(later),
                          u"its name is " + EntryLabel(earlier) + u"'s (" +
                              entries_.NameOf(earlier) +
                              u") in other cases, one place on the device's file system");
    }
    return std::nullopt;
  }

  ArchiveDirectory TakeEntries() { return std::move(entries_); }

 private:
  // 0, 1, ... for every entry, to sort; the count fits, as CheckDirectory
  // holds it below 2^31.
  std::vector<std::uint32_t> EntryIndices() const {
    std::vector<std::uint32_t> indices(entries_.size());
    std::iota(indices.begin(), indices.end(), 0u);
    return indices;
  }

  std::uint64_t archiveStart_;
  std::uint64_t archiveSize_;
  std::vector<std::uint8_t> extra_;         // the local extra field of the entry read
  std::vector<std::uint8_t> centralExtra_;  // its central record's extra field
  DosTimeConversion dosTimes_;
  ArchiveDirectory entries_;
  // Where each entry's local header begins in the file, for the overlap
  // check alone.
  std::vector<std::uint64_t> localHeaders_;
};

// The central directory's size as the archive's end record gives it.
std::optional<std::uint64_t> DirectorySizeOf(const ArchiveInFile& source) {
  const std::uint64_t archiveSize = source.span.size;
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(zip::EndRecordTailSize(archiveSize)));
  const std::optional<std::size_t> read =
      source.file.ReadAt(tail.data(), tail.size(), source.span.start + archiveSize - tail.size());
  if (!read || *read != tail.size()) return std::nullopt;
  const std::optional<zip::EndRecord> record = zip::FindEndRecord(tail, archiveSize);
  if (!record) return std::nullopt;
  return record->directorySize;
}

}  // namespace

DirectoryCheck CheckDirectory(unzFile archive, const ArchiveInFile& source) {
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(archive, &global) != UNZ_OK) {
    return Unsound(u"the archive's directory cannot be read");
  }
  if (global.number_entry > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return Unsound(u"the archive holds more entries than can be installed");
  }

  // With a count to walk, the directory ends where minizip's walk stops, which
  // must be where the end record says the directory ends: its records' sizes
  // add up to the directory's size.
  const bool walked = global.number_entry == zip::kEntryCountToWalk;
  std::optional<std::uint64_t> directorySize;
  if (walked && !(directorySize = DirectorySizeOf(source))) {
    return Unsound(u"the archive's end record cannot be read");
  }
  std::uint64_t recordsSize = 0;

  DirectoryWalk walk(source.span);
  if (!walked) walk.Reserve(global.number_entry);
  for (std::size_t index = 0; walked || index < global.number_entry; ++index) {
    const int moved = index == 0 ? unzGoToFirstFile(archive) : unzGoToNextFile(archive);
    if (moved != UNZ_OK && walked && index >= zip::kEntryCountToWalk &&
        recordsSize == *directorySize) {
      break;
    }
    if (moved != UNZ_OK) return Unsound(EntryLabel(index) + u": its central record cannot be read");
    if (index >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      return Unsound(u"the archive holds more entries than can be installed");
    }
    if (auto problem = walk.CheckCurrentEntry(archive, index, recordsSize)) {
      return Unsound(std::move(*problem));
    }
  }
  if (auto problem = walk.OverlapProblem()) return Unsound(std::move(*problem));
  if (auto problem = walk.CaseCollisionProblem()) return Unsound(std::move(*problem));
  return DirectoryCheck{walk.TakeEntries(), std::nullopt};
}

}  // namespace tovren
