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
bool IsArchiveOfNoEntries(const ArchiveInFile& source) {
  const std::uint64_t archiveSize = source.span.size;
  if (archiveSize > zip::kEndRecordSize + zip::kLongestComment) return false;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(archiveSize));
  const std::optional<std::size_t> read =
      source.file.ReadAt(bytes.data(), bytes.size(), source.span.start);
  if (!read || *read != bytes.size()) return false;
  const std::optional<zip::EndRecord> record = zip::ReadEndRecord(bytes, 0);
  // Disk numbers, entry counts, directory size and offset: all zero.
  return record && record->disk == 0 && record->directoryDisk == 0 && record->entriesOnDisk == 0 &&
         record->entries == 0 && record->directorySize == 0 && record->directoryOffset == 0 &&
         record->commentSize == archiveSize - zip::kEndRecordSize;
}

// The directory of the archive, read once through minizip, which is done
// with the file before the installation begins; nothing when minizip cannot
// open the archive.
std::optional<DirectoryCheck> ReadDirectory(const ArchiveInFile& source) {
  zlib_filefunc64_def access = WindowedArchiveAccess(source);
  const OpenUnzip unzip(unzOpen2_64("", &access));
  if (!unzip) return std::nullopt;
  return CheckDirectory(unzip.get(), source);
}

// Held with a shared lock for as long as the archive is, so that the
// archive is read only when no one holds it without read sharing, and no
// such opener gets it meanwhile.
std::optional<File> OpenShared(const Text& path) {
  return File::OpenForReading(path, Sharing::Readers);
}

}  // namespace

OpenedArchive Archive::Open(const Text& path) {
  std::optional<File> file = OpenShared(path);
  if (!file) return Unsound(u"the archive cannot be opened");
  const std::optional<std::uint64_t> size = file->Size();
  if (!size) return Unsound(u"the archive's size cannot be read");
  return OpenFile(std::move(*file), ArchiveSpan{0, *size});
}

OpenedArchive Archive::OpenWithin(const Text& path, ArchiveSpan span) {
  std::optional<File> file = OpenShared(path);
  if (!file) return Unsound(u"the archive cannot be opened");
  const std::optional<std::uint64_t> size = file->Size();
  if (!size) return Unsound(u"the archive's size cannot be read");
  if (span.start > *size || span.size > *size - span.start) {
    return Unsound(u"the archive reaches past the end of its file");
  }
  return OpenFile(std::move(*file), span);
}

OpenedArchive Archive::OpenFile(File file, ArchiveSpan span) {
  const ArchiveInFile source{file, span};
  std::optional<DirectoryCheck> check = ReadDirectory(source);
  if (!check) {
    if (IsArchiveOfNoEntries(source)) return OpenedArchive{Archive(std::move(file), span, {}), {}};
    return Unsound(u"the archive cannot be opened");
  }
  if (check->problem) return Unsound(std::move(*check->problem));
  return OpenedArchive{Archive(std::move(file), span, std::move(check->entries)), {}};
}

std::uint64_t Archive::TotalSize() const {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) total += entries_.SizeOf(i);
  return total;
}

}  // namespace tovren
