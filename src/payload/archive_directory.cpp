/*
 * Packs archive entries into shared tables and rebuilds them by index. Add appends one fixed
 * record for an entry and puts beside it what the record has no room for: its name's bytes, a new
 * folder or DOS time run where one starts, and times or segments of its own. Reads find the run
 * that covers an index by binary search, and reach the times and segments through a flag in the
 * record. All this rests on the tables being filled in index order, so an entry can go in at the
 * end and nowhere else.
 */
#include "payload/archive_directory.h"

#include <algorithm>
#include <limits>

#include "payload/archive_limits.h"

namespace tovren {

namespace {

constexpr std::uint8_t kFolderFlag = 0x1;
constexpr std::uint8_t kDeflatedFlag = 0x2;
constexpr std::uint8_t kEncryptedFlag = 0x4;
constexpr std::uint8_t kStampedFlag = 0x8;     // its times are in stampedTimes
constexpr std::uint8_t kSegmentedFlag = 0x10;  // its segments are in segmentIndexes

// Runs and records keep their places in the names buffer in 32 bits, which bounds its length.
constexpr std::size_t kLongestNames = std::numeric_limits<std::uint32_t>::max();
// A record keeps offsets and sizes in the archive file in 48 bits.
constexpr std::uint64_t kFarthestOffset = (1ull << 48) - 1;

std::uint32_t Low32(std::uint64_t value) { return static_cast<std::uint32_t>(value); }
// Takes bits 32 to 47 and drops those above, so Add refuses larger values first. For (5ull << 32)
// + 100 this gives 5 and Low32 gives 100.
std::uint16_t High16(std::uint64_t value) { return static_cast<std::uint16_t>(value >> 32); }

bool IsSeparatorByte(char byte) { return byte == '/' || byte == '\\'; }

// Works byte by byte on UTF-8, as the bytes of a longer sequence are all 0x80 or above and match
// neither a separator nor a letter.
char FoldedByte(char byte) {
  if (IsSeparatorByte(byte)) return '/';
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

// Where a name's folder part ends: after its last separator but a trailing
// one, so that a folder shares the folder part of the entries beside it.
std::size_t FolderPartSize(std::string_view name) {
  // "/" alone is all own part. The test also keeps size() - 1 from wrapping on an empty name.
  if (name.size() < 2) return 0;
  // The first byte tested is the one before the last, so a trailing separator is passed over.
  // "Vantrel/Maps/" has 13 bytes: the search starts at 11, finds the separator at 7 and returns 8,
  // the size of "Vantrel/".
  for (std::size_t at = name.size() - 1; at-- > 0;) {
    if (IsSeparatorByte(name[at])) return at + 1;
  }
  return 0;
}

bool SameTimes(const EntryTimes& a, const EntryTimes& b) {
  return a.lastAccessTime == b.lastAccessTime && a.creationTime == b.creationTime &&
         a.lastWriteTime == b.lastWriteTime;
}

}  // namespace

ArchiveDirectory::ArchiveDirectory() : entries_(std::make_shared<Entries>()) {}

void ArchiveDirectory::Reserve(std::size_t entries) { entries_->records.reserve(entries); }

bool ArchiveDirectory::Add(const ArchiveEntry& entry) {
  std::vector<Record>& records = entries_->records;
  std::vector<FolderRun>& runs = entries_->runs;
  std::string& names = entries_->names;
  // The offset is tested before it is subtracted, so the difference cannot wrap as a sum of the
  // two could. The size is cut to 32 bits below, so kLargestEntrySize has to fit in them.
  if (entry.size > kLargestEntrySize || entry.dataOffset > kFarthestOffset ||
      entry.compressedSize > kFarthestOffset - entry.dataOffset ||
      records.size() >= std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  const std::string name = EncodeUtf8Text(entry.name);
  const std::size_t folderSize = FolderPartSize(name);
  const std::string_view folder = std::string_view(name).substr(0, folderSize);
  // Compares with the last run alone: a folder that comes back later gets a new run and its bytes
  // a second time. The match is exact, so "a/" and "a\" are two runs and each name keeps its own
  // separators.
  const bool newRun =
      runs.empty() ||
      std::string_view(names).substr(runs.back().folderStart,
                                     runs.back().folderEnd - runs.back().folderStart) != folder;
  // The last of the refusals, made before anything is appended, so that a refused entry leaves the
  // tables as they were.
  if (names.size() + (newRun ? folderSize : 0) + name.size() - folderSize > kLongestNames) {
    return false;
  }
  if (newRun) {
    const auto start = static_cast<std::uint32_t>(names.size());
    names += folder;
    runs.push_back(FolderRun{static_cast<std::uint32_t>(records.size()), start,
                             static_cast<std::uint32_t>(names.size())});
  }
  names.append(name, folderSize);

  std::uint8_t flags = 0;
  if (entry.folder) flags |= kFolderFlag;
  if (entry.deflated) flags |= kDeflatedFlag;
  if (entry.encrypted) flags |= kEncryptedFlag;
  std::vector<DosTimeRun>& dosTimeRuns = entries_->dosTimeRuns;
  // The same scheme as the folder runs: a row is added when the value changes, and holds until the
  // next row's first entry.
  if (dosTimeRuns.empty() || dosTimeRuns.back().dosDateTime != entry.dosDateTime) {
    dosTimeRuns.push_back(
        DosTimeRun{static_cast<std::uint32_t>(records.size()), entry.dosDateTime});
  }
  // Times equal to what the DOS value converts to are not stored, as TimesOf makes them again with
  // the same conversion.
  if (!SameTimes(entry.times, dosTimes_(entry.dosDateTime))) {
    flags |= kStampedFlag;
    entries_->stampedTimes.emplace_back(static_cast<std::uint32_t>(records.size()), entry.times);
  }
  if (!entry.segments.empty()) {
    flags |= kSegmentedFlag;
    entries_->segmentIndexes.emplace_back(static_cast<std::uint32_t>(records.size()),
                                          entry.segments);
  }
  // The record goes in last, because until then records.size() is this entry's index, which the
  // rows above were given. Its nameEnd is also where the next entry's own part starts, unless that
  // one opens a run.
  records.push_back(Record{Low32(entry.dataOffset), Low32(entry.compressedSize),
                           High16(entry.dataOffset), High16(entry.compressedSize),
                           static_cast<std::uint8_t>(entry.attributes), flags,
                           entry.encryptionCheckByte, static_cast<std::uint32_t>(entry.size),
                           entry.crc, static_cast<std::uint32_t>(names.size())});
  return true;
}

// Builds the entry anew at each call, with a name decoded and several searches made; index must be
// below size().
ArchiveEntry ArchiveDirectory::operator[](std::size_t index) const {
  const std::vector<Record>& records = entries_->records;
  const Record& record = records[index];
  ArchiveEntry entry;
  entry.name = NameOf(index);
  entry.folder = (record.flags & kFolderFlag) != 0;
  entry.attributes = record.attributes;
  entry.times = TimesOf(index, record);
  entry.dosDateTime = DosDateTimeOf(index);
  entry.compressedSize = record.CompressedSize();
  entry.size = record.size;
  entry.crc = record.crc;
  entry.dataOffset = record.DataOffset();
  entry.deflated = (record.flags & kDeflatedFlag) != 0;
  entry.encrypted = (record.flags & kEncryptedFlag) != 0;
  entry.encryptionCheckByte = record.encryptionCheckByte;
  entry.segments = SegmentsOf(index, record);
  return entry;
}

bool ArchiveDirectory::IsFolder(std::size_t index) const {
  const std::vector<Record>& records = entries_->records;
  return (records[index].flags & kFolderFlag) != 0;
}

std::uint64_t ArchiveDirectory::DataEndOf(std::size_t index) const {
  const std::vector<Record>& records = entries_->records;
  // Cannot overflow: Add keeps the sum within kFarthestOffset.
  return records[index].DataOffset() + records[index].CompressedSize();
}

Text ArchiveDirectory::NameOf(std::size_t index) const {
  // Both parts are whole UTF-8 sequences: they meet at a separator.
  const NameParts parts = PartsOf(index);
  Text name = DecodeUtf8(parts.folder);
  name += DecodeUtf8(parts.own);
  return name;
}

int ArchiveDirectory::ComparePlaces(std::size_t a, std::size_t b) const {
  // The folder "Vantrel/Maps/" counts 12 of its 13 bytes, and so takes the same place as a file
  // "Vantrel/Maps".
  const auto placeSize = [this](const NameParts& parts, std::size_t index) {
    const std::size_t size = parts.size();
    return IsFolder(index) && size > 0 && IsSeparatorByte(parts[size - 1]) ? size - 1 : size;
  };
  const NameParts x = PartsOf(a);
  const NameParts y = PartsOf(b);
  const std::size_t xSize = placeSize(x, a);
  const std::size_t ySize = placeSize(y, b);
  const std::size_t common = std::min(xSize, ySize);
  for (std::size_t i = 0; i < common; ++i) {
    // As unsigned bytes, UTF-8 orders as the code points do.
    const auto p = static_cast<unsigned char>(FoldedByte(x[i]));
    const auto q = static_cast<unsigned char>(FoldedByte(y[i]));
    if (p != q) return p < q ? -1 : 1;
  }
  // With one name a prefix of the other the shorter goes first, which puts a folder before what it
  // holds.
  return xSize == ySize ? 0 : (xSize < ySize ? -1 : 1);
}

bool ArchiveDirectory::SameNames(std::size_t a, std::size_t b) const {
  const NameParts x = PartsOf(a);
  const NameParts y = PartsOf(b);
  // Both separators take one byte, so names that differ in nothing else have equal sizes. Case and
  // a trailing separator do count here, unlike in ComparePlaces.
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] != y[i] && !(IsSeparatorByte(x[i]) && IsSeparatorByte(y[i]))) return false;
  }
  return true;
}

const ArchiveDirectory::FolderRun& ArchiveDirectory::RunOf(std::size_t index) const {
  const std::vector<FolderRun>& runs = entries_->runs;
  // Finds the first run that starts after index; the one before it covers index. With runs
  // starting at 0, 3 and 5, index 4 finds the last and steps back to the second. The first run
  // starts at entry 0, so there is a run to step back to.
  const auto after =
      std::upper_bound(runs.begin(), runs.end(), index,
                       [](std::size_t i, const FolderRun& run) { return i < run.firstEntry; });
  return *(after - 1);
}

std::uint32_t ArchiveDirectory::DosDateTimeOf(std::size_t index) const {
  const std::vector<DosTimeRun>& runs = entries_->dosTimeRuns;
  const auto after =
      std::upper_bound(runs.begin(), runs.end(), index,
                       [](std::size_t i, const DosTimeRun& run) { return i < run.firstEntry; });
  return (after - 1)->dosDateTime;
}

ArchiveDirectory::NameParts ArchiveDirectory::PartsOf(std::size_t index) const {
  const FolderRun& run = RunOf(index);
  const std::vector<Record>& records = entries_->records;
  // After "a/x" and "a/yy" names holds "a/xyy", with the folder at 0 to 2 and nameEnd 3 and 5, so
  // the second own part is bytes 3 to 5. Entry 0 opens a run, so index - 1 does not wrap.
  const std::size_t ownStart = index == run.firstEntry ? run.folderEnd : records[index - 1].nameEnd;
  // The views point into names, and a later Add may move its bytes.
  const std::string_view bytes(entries_->names);
  return NameParts{bytes.substr(run.folderStart, run.folderEnd - run.folderStart),
                   bytes.substr(ownStart, records[index].nameEnd - ownStart)};
}

EntryTimes ArchiveDirectory::TimesOf(std::size_t index, const Record& record) const {
  // The flag is tested first because the search below gives the right row only for an entry that
  // has one; for another it would stop at a later entry's row or at the end.
  if (!(record.flags & kStampedFlag)) return dosTimes_(DosDateTimeOf(index));
  const auto& stampedTimes = entries_->stampedTimes;
  const auto stamped = std::lower_bound(stampedTimes.begin(), stampedTimes.end(), index,
                                        [](const std::pair<std::uint32_t, EntryTimes>& times,
                                           std::size_t i) { return times.first < i; });
  return stamped->second;
}

std::vector<DeflateSegment> ArchiveDirectory::SegmentsOf(std::size_t index,
                                                         const Record& record) const {
  if (!(record.flags & kSegmentedFlag)) return {};
  const auto& indexes = entries_->segmentIndexes;
  const auto found =
      std::lower_bound(indexes.begin(), indexes.end(), index,
                       [](const std::pair<std::uint32_t, std::vector<DeflateSegment>>& segments,
                          std::size_t i) { return segments.first < i; });
  return found->second;
}

}  // namespace tovren
