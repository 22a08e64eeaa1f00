#include "payload/archive_reader.h"

#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "payload/archive_attributes.h"
#include "payload/archive_file_access.h"
#include "payload/archive_limits.h"
#include "payload/archive_names.h"
#include "payload/archive_paths.h"
#include "payload/archive_times.h"
#include "payload/encrypted_entry_stream.h"
#include "payload/entry_data_stream.h"
#include "payload/zip_end_record.h"
#include "payload/zip_format.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/little_endian.h"
#include "platform/native_path.h"

namespace tovren {

inline constexpr std::size_t kCopyBufferSize = 16384;

struct ArchiveReader {
  unzFile archive = nullptr;               // none for an archive of no entries
  std::optional<std::int32_t> entryCount;  // once known
  std::int32_t cachedIndex = -1;
  ArchiveEntry cachedEntry;
  EntryData cachedData;
  std::unique_ptr<std::array<std::uint8_t, kCopyBufferSize>> copyBuffer;
  // Held open with a shared lock while the handle lives, so that the archive
  // is read only when no one holds it without read sharing, and no such
  // opener gets it meanwhile.
  std::optional<File> sharedRead;
};

namespace {

std::optional<ArchiveResult> CheckHandle(const ArchiveHandle* handle) {
  if (handle == nullptr) return ArchiveResult::BadArgument;
  if (handle->kind != kArchiveHandleKind) return ArchiveResult::WrongHandleKind;
  if (handle->reader == nullptr) return ArchiveResult::BadArgument;
  return std::nullopt;
}

std::int32_t ClampToInt32(std::uint64_t value) {
  return static_cast<std::int32_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t EntryCount(ArchiveReader& reader) {
  if (reader.archive == nullptr) return 0;
  if (reader.entryCount) return *reader.entryCount;
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(reader.archive, &global) != UNZ_OK) return 0;
  std::uint64_t count = global.number_entry;
  // Such a count is told by walking the directory, as minizip's own walk
  // goes on to its end. The walk moves the archive's current entry;
  // positioning finds its way from wherever it is left.
  if (count == zip::kEntryCountToWalk) {
    count = 0;
    for (int moved = unzGoToFirstFile(reader.archive); moved == UNZ_OK;
         moved = unzGoToNextFile(reader.archive)) {
      ++count;
    }
  }
  reader.entryCount = ClampToInt32(count);
  return *reader.entryCount;
}

// Steps forward from the current entry; going back, or from an entry that
// could not be read, restarts from the first one.
bool PositionAt(ArchiveReader& reader, std::int32_t index) {
  const std::uint64_t wanted = static_cast<std::uint64_t>(index);
  unz64_file_pos position{};
  std::uint64_t current = 0;
  if (unzGetFilePos64(reader.archive, &position) == UNZ_OK && position.num_of_file <= wanted) {
    current = position.num_of_file;
  } else if (unzGoToFirstFile(reader.archive) != UNZ_OK) {
    return false;
  }
  for (; current < wanted; ++current) {
    if (unzGoToNextFile(reader.archive) != UNZ_OK) return false;
  }
  return true;
}

// The local header is checked by opening the entry's data stream, as
// minizip does for every open; the extra field can only be read while the
// stream is open, and the stream is closed again before returning.
ArchiveResult ReadLocalExtraField(unzFile archive, std::vector<std::uint8_t>& extra,
                                  std::uint64_t& dataStart) {
  if (unzOpenCurrentFile(archive) != UNZ_OK) return ArchiveResult::LocalHeaderMismatch;
  dataStart = static_cast<std::uint64_t>(unzGetCurrentFileZStreamPos64(archive));
  const int size = unzGetLocalExtrafield(archive, nullptr, 0);
  ArchiveResult result = ArchiveResult::Ok;
  if (size < 0) {
    result = ArchiveResult::ExtraFieldUnreadable;
  } else {
    extra.resize(static_cast<std::size_t>(size));
    if (size > 0 &&
        unzGetLocalExtrafield(archive, extra.data(), static_cast<unsigned>(size)) != size) {
      result = ArchiveResult::ExtraFieldUnreadable;
    }
  }
  unzCloseCurrentFile(archive);
  return result;
}

// Builds the record of the entry at index from the archive and caches it.
ArchiveResult BuildEntry(ArchiveReader& reader, std::int32_t index, ArchiveEntry& entry) {
  if (!PositionAt(reader, index)) return ArchiveResult::LocalHeaderMismatch;

  unz_file_info64 info{};
  std::array<char, kLongestStoredName + 1> storedName{};
  if (unzGetCurrentFileInfo64(reader.archive, &info, storedName.data(), storedName.size(), nullptr,
                              0, nullptr, 0) != UNZ_OK) {
    return ArchiveResult::LocalHeaderMismatch;
  }
  // A longer name is refused rather than cut.
  if (info.size_filename > kLongestStoredName) return ArchiveResult::LocalHeaderMismatch;
  if (!zip::IsUnpackedMethod(info.compression_method)) {
    return ArchiveResult::LocalHeaderMismatch;
  }

  std::vector<std::uint8_t> extra;
  std::uint64_t dataStart = 0;
  if (const ArchiveResult read = ReadLocalExtraField(reader.archive, extra, dataStart);
      read != ArchiveResult::Ok) {
    return read;
  }

  const EntryTimes times =
      ApplyTimestampBlock(DosEntryTimes(static_cast<std::uint32_t>(info.dosDate)), extra);
  entry.index = index;
  entry.name =
      CleanEntryName(DecodeStoredName(std::string_view(storedName.data(), info.size_filename)));
  entry.attributes = EntryAttributes(static_cast<std::uint16_t>(info.version),
                                     static_cast<std::uint32_t>(info.external_fa));
  entry.lastAccessTime = times.lastAccessTime;
  entry.creationTime = times.creationTime;
  entry.lastWriteTime = times.lastWriteTime;
  entry.compressedSize = info.compressed_size;
  entry.uncompressedSize = info.uncompressed_size;

  reader.cachedEntry = entry;
  reader.cachedData = EntryData{dataStart,
                                info.compressed_size,
                                info.uncompressed_size,
                                static_cast<std::uint32_t>(info.crc),
                                info.compression_method == zip::kMethodDeflated,
                                (info.flag & zip::kEncryptedFlag) != 0};
  reader.cachedIndex = index;
  return ArchiveResult::Ok;
}

ArchiveResult DescribeEntry(ArchiveReader& reader, std::int32_t index, ArchiveEntry& entry) {
  if (index == reader.cachedIndex) {
    entry = reader.cachedEntry;
    return ArchiveResult::Ok;
  }
  return BuildEntry(reader, index, entry);
}

// An unencrypted entry's data, inflated and checked by minizip.
class PlainEntryStream : public EntryDataStream {
 public:
  explicit PlainEntryStream(unzFile archive) : archive_(archive) {
    // Its result is not looked at: a stream that did not open makes the
    // first read fail.
    unzOpenCurrentFile(archive_);
  }
  ~PlainEntryStream() override { Close(); }
  PlainEntryStream(const PlainEntryStream&) = delete;
  PlainEntryStream& operator=(const PlainEntryStream&) = delete;

  int Read(std::uint8_t* buffer, std::size_t size) override {
    return unzReadCurrentFile(archive_, buffer, static_cast<unsigned>(size));
  }
  bool AtEnd() override { return unzeof(archive_) == 1; }
  // minizip compares the CRC-32 once the whole entry has been read.
  bool Close() override {
    if (closed_) return true;
    closed_ = true;
    return unzCloseCurrentFile(archive_) != UNZ_CRCERROR;
  }

 private:
  unzFile archive_;
  bool closed_ = false;
};

// A time of 0 names no time: the file keeps the one the platform gave it.
void GiveEntryTimes(File& file, const ArchiveEntry& entry) {
  file.SetTimes(entry.lastAccessTime, entry.lastWriteTime);
}

// Streams the entry's data through the copy buffer into the file. The end
// is reached when no uncompressed bytes remain; a stream that stops short of
// that or fails to read or inflate is a failure.
ArchiveResult CopyEntryData(EntryDataStream& data, std::uint8_t* buffer, File& output) {
  for (;;) {
    const int read = data.Read(buffer, kCopyBufferSize);
    if (read < 0) return ArchiveResult::EntryDataFailed;
    if (read > 0 && !output.TryWrite(buffer, static_cast<std::size_t>(read))) {
      return ArchiveResult::WriteFailed;
    }
    if (data.AtEnd()) return ArchiveResult::Ok;
    if (read == 0) return ArchiveResult::EntryDataFailed;
  }
}

// The current entry's data stream: Ok, or why an encrypted one cannot be read.
ArchiveResult OpenEntryData(unzFile archive, const unz_file_info64& info,
                            std::unique_ptr<EntryDataStream>& data) {
  if (!(info.flag & zip::kEncryptedFlag)) {
    data = std::make_unique<PlainEntryStream>(archive);
    return ArchiveResult::Ok;
  }
  auto encrypted = std::make_unique<EncryptedEntryStream>(archive);
  const ArchiveResult opened = encrypted->Open(info);
  data = std::move(encrypted);
  return opened;
}

// True when the file already holds exactly the entry's bytes: the same size
// and the same CRC-32.
bool HoldsTheEntry(const HeldFolder& destination, const Text& target, std::uint64_t size,
                   std::uint32_t crc, std::uint8_t* buffer) {
  std::optional<File> file = destination.OpenForReading(target, Sharing::Readers);
  if (!file) return false;
  std::uint64_t total = 0;
  std::uint32_t sum = 0;
  for (;;) {
    const std::optional<std::size_t> read = file->Read(buffer, kCopyBufferSize);
    if (!read) return false;
    if (*read == 0) break;
    total += *read;
    if (total > size) return false;
    sum = static_cast<std::uint32_t>(crc32(sum, buffer, static_cast<uInt>(*read)));
  }
  return total == size && sum == crc;
}

// The place of a file entry's data: its folders made, and what stands there
// looked at. Only a regular file is replaced: a link or a special file in
// the target's place fails the entry, and a read-only file stays, counting
// as installed when it holds the entry's bytes (output then stays empty).
ArchiveResult PrepareFileTarget(const HeldFolder& destination, const Text& target,
                                const ArchiveEntry& entry, std::uint64_t size, std::uint32_t crc,
                                std::uint8_t* buffer, std::optional<FileReplacement>& output) {
  if (!PlatformCanName(destination.ShownPathOf(target))) return ArchiveResult::CannotOpenFile;
  const std::size_t lastSeparator = target.find_last_of(u'/');
  if (lastSeparator != Text::npos) destination.MakeFolders(target.substr(0, lastSeparator));
  if (const std::optional<EntryInfo> present = destination.Inspect(target)) {
    if (present->kind != EntryKind::Regular) return ArchiveResult::CannotOpenFile;
    if (present->attributes & kAttributeReadOnly) {
      return HoldsTheEntry(destination, target, size, crc, buffer) ? ArchiveResult::Ok
                                                                   : ArchiveResult::CannotOpenFile;
    }
  }
  output = destination.BeginReplacement(target, entry.attributes);
  return output ? ArchiveResult::Ok : ArchiveResult::CannotOpenFile;
}

ArchiveResult CompleteFile(FileReplacement& output, const ArchiveEntry& entry) {
  GiveEntryTimes(output.file(), entry);
  return output.Commit() ? ArchiveResult::Ok : ArchiveResult::WriteFailed;
}

// The entry's data is written beside the target and takes its place only
// once it is whole and its CRC-32 checked, so a failure never leaves a
// half-written file where a good one was.
ArchiveResult ExtractFile(ArchiveReader& reader, const ArchiveEntry& entry,
                          const HeldFolder& destination, const Text& target) {
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(reader.archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) !=
      UNZ_OK) {
    return ArchiveResult::EntryDataFailed;
  }
  if (!reader.copyBuffer) {
    reader.copyBuffer = std::make_unique<std::array<std::uint8_t, kCopyBufferSize>>();
  }
  std::optional<FileReplacement> output;
  const auto crc = static_cast<std::uint32_t>(info.crc);
  if (const ArchiveResult prepared =
          PrepareFileTarget(destination, target, entry, info.uncompressed_size, crc,
                            reader.copyBuffer->data(), output);
      prepared != ArchiveResult::Ok || !output) {
    return prepared;
  }

  std::unique_ptr<EntryDataStream> data;
  ArchiveResult result = OpenEntryData(reader.archive, info, data);
  if (result == ArchiveResult::Ok) {
    result = CopyEntryData(*data, reader.copyBuffer->data(), output->file());
  }
  if (!data->Close() && result == ArchiveResult::Ok) result = ArchiveResult::EntryDataFailed;
  if (result != ArchiveResult::Ok) return result;
  return CompleteFile(*output, entry);
}

// A folder gets neither attributes nor times; folders that cannot be made
// are not looked at.
ArchiveResult ExtractFolder(const HeldFolder& destination, const Text& target) {
  if (!PlatformCanName(destination.ShownPathOf(target))) return ArchiveResult::CannotOpenFile;
  destination.MakeFolders(target);
  return ArchiveResult::Ok;
}

// minizip looks for the end-of-central-directory record everywhere but at
// the very start of the file, so it cannot open an archive of no entries,
// which is that record (and its comment) alone. Such an archive is told here.
bool IsArchiveOfNoEntries(File& file) {
  std::vector<std::uint8_t> bytes(zip::kEndRecordSize + zip::kLongestComment + 1);
  std::size_t size = 0;
  while (size < bytes.size()) {
    const std::optional<std::size_t> read = file.Read(bytes.data() + size, bytes.size() - size);
    if (!read) return false;
    if (*read == 0) break;
    size += *read;
  }
  if (size == bytes.size()) return false;
  const std::optional<zip::EndRecord> record = zip::ReadEndRecord(std::span(bytes.data(), size), 0);
  // Disk numbers, entry counts, directory size and offset: all zero.
  return record && record->disk == 0 && record->directoryDisk == 0 && record->entriesOnDisk == 0 &&
         record->entries == 0 && record->directorySize == 0 && record->directoryOffset == 0 &&
         record->commentSize == size - zip::kEndRecordSize;
}

}  // namespace

ArchiveHandle* OpenArchive(const Text& path) {
  auto reader = std::make_unique<ArchiveReader>();
  reader->sharedRead = File::OpenForReading(path, Sharing::Readers);
  if (!reader->sharedRead) return nullptr;
  const std::string native = NativePath(path);
  reader->archive = unzOpen2_64(native.c_str(), WindowedArchiveAccess());
  if (reader->archive == nullptr && !IsArchiveOfNoEntries(*reader->sharedRead)) return nullptr;
  return new ArchiveHandle{kArchiveHandleKind, reader.release()};
}

ArchiveResult GetArchiveEntry(ArchiveHandle* handle, std::int32_t index, ArchiveEntry& entry) {
  entry.index = 0;
  entry.name.clear();
  entry.uncompressedSize = 0;
  if (const auto refused = CheckHandle(handle)) return *refused;
  ArchiveReader& reader = *handle->reader;

  const std::int32_t count = EntryCount(reader);
  if (index < -1 || index >= count) return ArchiveResult::BadArgument;
  if (index == -1) {
    entry = ArchiveEntry{};
    entry.index = count;
    return ArchiveResult::Ok;
  }
  return DescribeEntry(reader, index, entry);
}

ArchiveResult ExtractArchiveEntry(ArchiveHandle* handle, std::int32_t index,
                                  const HeldFolder& destination, const Text& target) {
  if (const auto refused = CheckHandle(handle)) return *refused;
  ArchiveReader& reader = *handle->reader;

  if (index < 0 || index >= EntryCount(reader)) return ArchiveResult::BadArgument;
  if (!PositionAt(reader, index)) return ArchiveResult::LocalHeaderMismatch;
  ArchiveEntry entry;
  if (const ArchiveResult described = DescribeEntry(reader, index, entry);
      described != ArchiveResult::Ok) {
    return described;
  }

  // Told by the directory bit alone, never by a trailing separator.
  const Text relative = WithSlashes(target);
  if (entry.attributes & kAttributeDirectory) return ExtractFolder(destination, relative);
  return ExtractFile(reader, entry, destination, relative);
}

ArchiveResult LocateEntryData(ArchiveHandle* handle, std::int32_t index, EntryData& data) {
  if (const auto refused = CheckHandle(handle)) return *refused;
  ArchiveReader& reader = *handle->reader;
  if (index < 0 || index >= EntryCount(reader)) return ArchiveResult::BadArgument;
  ArchiveEntry entry;
  if (const ArchiveResult described = DescribeEntry(reader, index, entry);
      described != ArchiveResult::Ok) {
    return described;
  }
  data = reader.cachedData;
  return ArchiveResult::Ok;
}

std::uint64_t TotalUncompressedSize(ArchiveHandle* handle) {
  if (CheckHandle(handle) || handle->reader->archive == nullptr) return 0;
  unzFile archive = handle->reader->archive;
  // The walk moves the archive's current entry; positioning finds its way
  // from wherever it is left.
  std::uint64_t total = 0;
  for (int moved = unzGoToFirstFile(archive); moved == UNZ_OK; moved = unzGoToNextFile(archive)) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      break;
    }
    total += info.uncompressed_size;
  }
  return total;
}

ArchiveResult PlaceFolderEntry(const HeldFolder& destination, const Text& target) {
  return ExtractFolder(destination, WithSlashes(target));
}

ArchiveResult BeginFileEntry(const HeldFolder& destination, const Text& target,
                             const ArchiveEntry& entry, const EntryData& data,
                             std::optional<FileReplacement>& output) {
  std::array<std::uint8_t, kCopyBufferSize> buffer;
  return PrepareFileTarget(destination, WithSlashes(target), entry, data.uncompressedSize, data.crc,
                           buffer.data(), output);
}

ArchiveResult CompleteFileEntry(FileReplacement& output, const ArchiveEntry& entry) {
  return CompleteFile(output, entry);
}

ArchiveResult CloseArchive(ArchiveHandle* handle) {
  if (const auto refused = CheckHandle(handle)) return *refused;
  std::unique_ptr<ArchiveReader> reader(handle->reader);
  delete handle;
  if (reader->archive != nullptr) unzClose(reader->archive);
  return ArchiveResult::Ok;
}

}  // namespace tovren
