#include "payload/archive.h"

#include <unzip.h>

#include <memory>
#include <span>
#include <utility>

#include "payload/archive_check.h"
#include "payload/archive_file_access.h"
#include "payload/zip_end_record.h"
#include "payload/zip_format.h"

namespace tovren {

namespace {

struct UnzipClose {
  void operator()(void* archive) const { unzClose(archive); }
};
using OpenUnzip = std::unique_ptr<void, UnzipClose>;

OpenedArchive Unsound(Text problem) { return OpenedArchive{std::nullopt, std::move(problem)}; }

// minizip looks for the end-of-central-directory record everywhere but at
// the very start of the file, so it cannot open an archive of no entries,
// which is that record (and its comment) alone. Such an archive is told here.
bool IsArchiveOfNoEntries(const File& file, std::uint64_t archiveSize) {
  if (archiveSize > zip::kEndRecordSize + zip::kLongestComment) return false;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(archiveSize));
  const std::optional<std::size_t> read = file.ReadAt(bytes.data(), bytes.size(), 0);
  if (!read || *read != bytes.size()) return false;
  const std::optional<zip::EndRecord> record = zip::ReadEndRecord(bytes, 0);
  // Disk numbers, entry counts, directory size and offset: all zero.
  return record && record->disk == 0 && record->directoryDisk == 0 && record->entriesOnDisk == 0 &&
         record->entries == 0 && record->directorySize == 0 && record->directoryOffset == 0 &&
         record->commentSize == archiveSize - zip::kEndRecordSize;
}

// The directory of the archive held open as file, read once through
// minizip, which is done with the file before the installation begins;
// nothing when minizip cannot open the archive.
std::optional<DirectoryCheck> ReadDirectory(const File& file, std::uint64_t archiveSize) {
  zlib_filefunc64_def access = WindowedArchiveAccess(file);
  const OpenUnzip unzip(unzOpen2_64("", &access));
  if (!unzip) return std::nullopt;
  return CheckDirectory(unzip.get(), file, archiveSize);
}

}  // namespace

OpenedArchive Archive::Open(const Text& path) {
  // Held with a shared lock for as long as the archive is, so that the
  // archive is read only when no one holds it without read sharing, and no
  // such opener gets it meanwhile.
  std::optional<File> file = File::OpenForReading(path, Sharing::Readers);
  if (!file) return Unsound(u"the archive cannot be opened");
  const std::optional<std::uint64_t> size = file->Size();
  if (!size) return Unsound(u"the archive's size cannot be read");

  std::optional<DirectoryCheck> check = ReadDirectory(*file, *size);
  if (!check) {
    if (IsArchiveOfNoEntries(*file, *size)) return OpenedArchive{Archive(std::move(*file), {}), {}};
    return Unsound(u"the archive cannot be opened");
  }
  if (check->problem) return Unsound(std::move(*check->problem));
  return OpenedArchive{Archive(std::move(*file), std::move(check->entries)), {}};
}

std::uint64_t Archive::TotalSize() const {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) total += entries_.SizeOf(i);
  return total;
}

}  // namespace tovren
