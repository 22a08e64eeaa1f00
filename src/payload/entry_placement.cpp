#include "payload/entry_placement.h"

#include <isa-l/crc.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "payload/archive_paths.h"
#include "platform/files.h"

namespace tovren {

namespace {

constexpr std::size_t kCompareBufferSize = 16384;

// True when the file holds exactly size bytes whose CRC-32 is crc; a read
// error tells false.
bool HoldsBytes(File& file, std::uint64_t size, std::uint32_t crc) {
  const auto buffer = std::make_unique<std::uint8_t[]>(kCompareBufferSize);
  std::uint64_t total = 0;
  std::uint32_t sum = 0;
  for (;;) {
    const std::optional<std::size_t> read = file.Read(buffer.get(), kCompareBufferSize);
    if (!read) return false;
    if (*read == 0) break;
    total += *read;
    if (total > size) return false;
    sum = crc32_gzip_refl(sum, buffer.get(), *read);
  }
  return total == size && sum == crc;
}

// The entry refused by what stands in its place, not by the system: no
// error number goes with it.
ArchiveResult Refused() {
  errno = 0;
  return ArchiveResult::CannotOpenFile;
}

}  // namespace

ArchiveResult PlaceFolderEntry(const HeldFolder& destination, const Text& target) {
  const Text relative = WithSlashes(target);
  if (!PlatformCanName(destination.ShownPathOf(relative))) return ArchiveResult::CannotOpenFile;
  return destination.MakeFolders(relative) ? ArchiveResult::Ok : ArchiveResult::CannotOpenFile;
}

std::optional<File> OpenIfItHolds(const HeldFolder& destination, const Text& target,
                                  const ArchiveEntry& entry) {
  const Text relative = WithSlashes(target);
  const std::optional<EntryInfo> present = destination.Inspect(relative);
  if (!present || present->kind != EntryKind::Regular || present->size != entry.size) {
    return std::nullopt;
  }
  std::optional<File> file = destination.OpenForReading(relative, Sharing::Readers);
  if (!file || !HoldsBytes(*file, entry.size, entry.crc)) return std::nullopt;
  return file;
}

ArchiveResult BeginFileEntry(const HeldFolder& destination, const Text& target,
                             const ArchiveEntry& entry, Contents contents,
                             std::optional<FileReplacement>& output, std::optional<File>& kept) {
  const Text relative = WithSlashes(target);
  if (!PlatformCanName(destination.ShownPathOf(relative))) return Refused();
  const std::size_t lastSeparator = relative.find_last_of(u'/');
  if (lastSeparator != Text::npos) destination.MakeFolders(relative.substr(0, lastSeparator));
  if (const std::optional<EntryInfo> present = destination.Inspect(relative)) {
    if (present->kind != EntryKind::Regular) return Refused();
    if (contents == Contents::Look && present->size == entry.size) {
      kept = OpenIfItHolds(destination, relative, entry);
      if (kept) return ArchiveResult::Ok;
    }
    if (present->attributes & kAttributeReadOnly) return Refused();
  }
  output = destination.BeginReplacement(relative, entry.attributes);
  return output ? ArchiveResult::Ok : ArchiveResult::CannotOpenFile;
}

void KeepFileEntry(File& kept, const ArchiveEntry& entry) {
  kept.SetTimes(entry.times.lastAccessTime, entry.times.lastWriteTime);
  if (entry.attributes & kAttributeReadOnly) HeldFolder::MakeReadOnly(kept);
}

void FinishFileEntry(FileReplacement& output, const ArchiveEntry& entry) {
  // A time of 0 names no time: the file keeps the one the platform gave it.
  output.file().SetTimes(entry.times.lastAccessTime, entry.times.lastWriteTime);
}

ArchiveResult PutFileEntryInPlace(FileReplacement& output) {
  return output.Commit() ? ArchiveResult::Ok : ArchiveResult::WriteFailed;
}

}  // namespace tovren
