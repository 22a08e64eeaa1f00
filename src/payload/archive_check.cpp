#include "payload/archive_check.h"

#include <unzip.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "payload/archive_attributes.h"
#include "payload/archive_file_access.h"
#include "payload/archive_limits.h"
#include "payload/archive_names.h"
#include "payload/archive_paths.h"
#include "payload/archive_reader.h"
#include "payload/archive_times.h"
#include "payload/zip_end_record.h"
#include "payload/zip_format.h"
#include "platform/failure_reason.h"
#include "platform/files.h"
#include "platform/little_endian.h"
#include "platform/native_path.h"
#include "release/release.h"

namespace tovren {

namespace {

constexpr std::size_t kLongestNamePart = 255;  // bytes of UTF-8, as FAT holds them
constexpr std::size_t kLongestExtraField = 0xFFFF;
constexpr char16_t kReplacementCharacter = u'\uFFFD';
// Besides the separators and the controls, the characters a FAT name cannot hold.
constexpr std::u16string_view kCharactersTheDeviceRefuses = u"<>:\"|?*";

// The version marker's name at the device root.
const Text& VersionMarkerName() {
  static const Text name = Widen(release::kVersionMarkerName);
  return name;
}

struct UnzipClose {
  void operator()(void* archive) const { unzClose(archive); }
};
using OpenUnzip = std::unique_ptr<void, UnzipClose>;

struct ArchiveClose {
  void operator()(ArchiveHandle* handle) const { CloseArchive(handle); }
};
using OpenHandle = std::unique_ptr<ArchiveHandle, ArchiveClose>;

// Where an entry lies in the archive file: its local header, stored name,
// local extra field and data, from start up to but not including end.
struct EntryRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::size_t index = 0;
};

ArchiveCheck Unsound(Text problem) {
  ArchiveCheck check;
  check.problem = std::move(problem);
  return check;
}

Text EntryLabel(std::size_t index) { return u"entry " + Widen(std::to_string(index)); }

// "entry 3 (Vantrel/x): what".
Text EntryProblem(std::size_t index, const Text& name, std::u16string_view what) {
  return EntryLabel(index) + u" (" + name + u"): " + Text(what);
}

bool IsControl(char16_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  const auto lower = [](char16_t unit) {
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
  };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

// Why one part of a name, between separators, cannot be placed on the device.
std::optional<std::u16string_view> PartProblem(std::u16string_view part) {
  if (part.empty() || part == u"." || part == u"..") {
    return u"its name has an empty, \".\" or \"..\" part";
  }
  if (EncodeUtf8Text(part).size() > kLongestNamePart) {
    return u"a part of its name is longer than 255 bytes";
  }
  // The device's file system drops a trailing dot (and a space), so the
  // entry would land under another name than the one checked here.
  if (part.back() == u'.' || part.back() == u' ') {
    return u"a part of its name ends in a dot or a space";
  }
  return std::nullopt;
}

// Why the cleaned name of an entry cannot be installed; nothing when it can.
// A NUL is looked for in the stored bytes: decoding ends the name there.
std::optional<std::u16string_view> NameProblem(std::string_view stored, const Text& name,
                                               bool folder) {
  if (stored.size() > kLongestStoredName) return u"its name is longer than 259 bytes";
  if (stored.find('\0') != std::string_view::npos) return u"its name holds a NUL";
  if (name.empty()) return u"its name is empty once cleaned";
  if (name.find(kReplacementCharacter) != Text::npos) return u"its name is not valid UTF-8";
  if (std::any_of(name.begin(), name.end(), IsControl)) {
    return u"its name holds a control character";
  }
  if (name.find_first_of(kCharactersTheDeviceRefuses) != Text::npos) {
    return u"its name holds a character the device cannot hold in a name";
  }

  std::u16string_view rest = name;
  if (IsPathSeparator(rest.back())) {
    if (!folder) return u"it is a file, but its name ends in a separator";
    rest.remove_suffix(1);
  }
  std::size_t partStart = 0;
  for (;;) {
    const auto separator = std::find_if(rest.begin() + partStart, rest.end(), IsPathSeparator);
    const std::size_t partEnd = static_cast<std::size_t>(separator - rest.begin());
    const std::u16string_view part = rest.substr(partStart, partEnd - partStart);
    if (const auto problem = PartProblem(part)) return problem;
    // The device's file system does not tell case, so any spelling of the
    // marker's name at the root is the marker.
    if (partStart == 0 && EqualsIgnoringAsciiCase(part, VersionMarkerName())) {
      return u"it would write the version marker";
    }
    if (partEnd == rest.size()) return std::nullopt;
    partStart = partEnd + 1;
  }
}

// Everything about the current entry that the installation relies on, and
// where its bytes lie. Nothing when the entry is sound.
std::optional<Text> CheckCurrentEntry(unzFile archive, std::size_t index, std::uint64_t archiveSize,
                                      std::vector<std::uint8_t>& extra,
                                      std::vector<CheckedEntry>& entries,
                                      std::vector<EntryRange>& ranges) {
  unz_file_info64 info{};
  std::array<char, kLongestStoredName + 1> storedName{};
  if (unzGetCurrentFileInfo64(archive, &info, storedName.data(), storedName.size(), nullptr, 0,
                              nullptr, 0) != UNZ_OK) {
    return EntryLabel(index) + u": its central record cannot be read";
  }
  const std::string_view stored(storedName.data(),
                                std::min<std::size_t>(info.size_filename, storedName.size()));
  // Until its name is known to be sound, an entry is told by its name as
  // stored, before cleaning.
  const Text shownName = DecodeUtf8(stored);
  const auto problem = [&](std::u16string_view what) {
    return EntryProblem(index, shownName, what);
  };

  const std::uint32_t attributes = EntryAttributes(static_cast<std::uint16_t>(info.version),
                                                   static_cast<std::uint32_t>(info.external_fa));
  const bool folder = (attributes & kAttributeDirectory) != 0;
  Text name = CleanEntryName(DecodeStoredName(stored));
  if (const auto invalid = NameProblem(stored, name, folder)) return problem(*invalid);
  if (!zip::IsUnpackedMethod(info.compression_method)) {
    return problem(u"it is neither stored nor deflated");
  }
  if (info.uncompressed_size > kLargestEntrySize) {
    return problem(u"it unpacks to " + SizeText(info.uncompressed_size) +
                   u", more than the device holds in one file");
  }

  // Opening the entry makes minizip check its local header against the
  // central record; the local extra field and the data's start are known
  // only while it is open.
  if (unzOpenCurrentFile(archive) != UNZ_OK) {
    return problem(u"its local header does not agree with its central record");
  }
  const std::uint64_t dataStart = unzGetCurrentFileZStreamPos64(archive);
  const int extraSize = unzGetLocalExtrafield(archive, nullptr, 0);
  bool extraRead = extraSize >= 0 && static_cast<std::size_t>(extraSize) <= kLongestExtraField;
  if (extraRead && extraSize > 0) {
    extraRead =
        unzGetLocalExtrafield(archive, extra.data(), static_cast<unsigned>(extraSize)) == extraSize;
  }
  // For an entry of no data the close already compares the CRC-32.
  const bool dataMatches = unzCloseCurrentFile(archive) != UNZ_CRCERROR;
  if (!extraRead) return problem(u"its local extra field cannot be read");
  if (!dataMatches) return problem(u"its data does not match its CRC-32");

  const std::uint64_t headerSize =
      zip::kLocalHeaderSize + info.size_filename + static_cast<std::uint64_t>(extraSize);
  if (dataStart < headerSize || dataStart > archiveSize ||
      info.compressed_size > archiveSize - dataStart) {
    return problem(u"its data reaches past the end of the archive");
  }
  ranges.push_back({dataStart - headerSize, dataStart + info.compressed_size, index});
  const auto crc = static_cast<std::uint32_t>(info.crc);
  entries.push_back(CheckedEntry{
      .name = std::move(name),
      .folder = folder,
      .size = info.uncompressed_size,
      .crc = crc,
      .attributes = attributes,
      .times = ApplyTimestampBlock(DosEntryTimes(static_cast<std::uint32_t>(info.dosDate)),
                                   std::span(extra.data(), static_cast<std::size_t>(extraSize))),
      .data = EntryData{dataStart, info.compressed_size, info.uncompressed_size, crc,
                        info.compression_method == zip::kMethodDeflated,
                        (info.flag & zip::kEncryptedFlag) != 0},
  });
  return std::nullopt;
}

// Two entries whose bytes overlap let a small archive unpack to far more
// than it holds; one sort finds every pair.
std::optional<Text> OverlapProblem(std::vector<EntryRange>& ranges,
                                   const std::vector<CheckedEntry>& entries) {
  // Ties in archive order, so that the same archive always names the same pair.
  std::sort(ranges.begin(), ranges.end(), [](const EntryRange& a, const EntryRange& b) {
    return a.start != b.start ? a.start < b.start : a.index < b.index;
  });
  for (std::size_t k = 1; k < ranges.size(); ++k) {
    // Sorted and apart so far, the one before ends last of all before it.
    if (ranges[k].start < ranges[k - 1].end) {
      const std::size_t later = std::max(ranges[k].index, ranges[k - 1].index);
      const std::size_t earlier = std::min(ranges[k].index, ranges[k - 1].index);
      return EntryProblem(later, entries[later].name,
                          u"its data overlaps " + EntryLabel(earlier) + u"'s");
    }
  }
  return std::nullopt;
}

// The central directory's size as the archive's end record gives it.
std::optional<std::uint64_t> DirectorySizeOf(const Text& archivePath, std::uint64_t archiveSize) {
  const std::optional<File> file = File::OpenForReading(archivePath, Sharing::Readers);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(zip::EndRecordTailSize(archiveSize)));
  const std::optional<std::size_t> read =
      file->ReadAt(tail.data(), tail.size(), archiveSize - tail.size());
  if (!read || *read != tail.size()) return std::nullopt;
  const std::optional<zip::EndRecord> record = zip::FindEndRecord(tail, archiveSize);
  if (!record) return std::nullopt;
  return record->directorySize;
}

}  // namespace

ArchiveCheck CheckArchive(const Text& archivePath) {
  // Opened as the installation opens it, so that what it refuses is refused
  // here; an archive of no entries is told by the reader alone.
  const OpenHandle reader(OpenArchive(archivePath));
  if (!reader) return Unsound(u"the archive cannot be opened");
  ArchiveEntry countQuery;
  GetArchiveEntry(reader.get(), -1, countQuery);
  const std::optional<std::uint64_t> archiveSize = FileSizeOf(archivePath);
  if (!archiveSize) return Unsound(u"the archive's size cannot be read");

  const OpenUnzip archive(unzOpen2_64(NativePath(archivePath).c_str(), WindowedArchiveAccess()));
  if (!archive) {
    if (countQuery.index == 0) return ArchiveCheck{true, Text(), {}};
    return Unsound(u"the archive cannot be opened");
  }
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(archive.get(), &global) != UNZ_OK) {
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
  if (walked && !(directorySize = DirectorySizeOf(archivePath, *archiveSize))) {
    return Unsound(u"the archive's end record cannot be read");
  }
  std::uint64_t recordsSize = 0;

  ArchiveCheck check;
  std::vector<EntryRange> ranges;
  std::vector<std::uint8_t> extra(kLongestExtraField);
  for (std::size_t index = 0; walked || index < global.number_entry; ++index) {
    const int moved = index == 0 ? unzGoToFirstFile(archive.get()) : unzGoToNextFile(archive.get());
    if (moved != UNZ_OK && walked && index >= zip::kEntryCountToWalk &&
        recordsSize == *directorySize) {
      break;
    }
    if (moved != UNZ_OK) return Unsound(EntryLabel(index) + u": its central record cannot be read");
    if (index >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      return Unsound(u"the archive holds more entries than can be installed");
    }
    if (walked) {
      unz_file_info64 info{};
      unzGetCurrentFileInfo64(archive.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0);
      recordsSize += zip::kCentralRecordSize + info.size_filename + info.size_file_extra +
                     info.size_file_comment;
    }
    if (auto problem =
            CheckCurrentEntry(archive.get(), index, *archiveSize, extra, check.entries, ranges)) {
      return Unsound(std::move(*problem));
    }
  }
  if (auto problem = OverlapProblem(ranges, check.entries)) return Unsound(std::move(*problem));
  check.sound = true;
  return check;
}

}  // namespace tovren
