#include "payload/entry_placement.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "payload/archive_paths.h"
#include "payload/mapped_block.h"
#include "platform/files.h"

namespace tovren {

namespace {

// A small file is read in one read that also shows whether it has more
// bytes than it should; a larger one in blocks of one huge page.
constexpr std::uint64_t kSmallFileBlock = 1 << 20;
constexpr std::size_t kLargeFileBlock = MappedBlock::kHugePage;
static_assert(kSmallFileBlock % kDirectReadAlignment == 0);
static_assert(kLargeFileBlock % kDirectReadAlignment == 0);

struct FreeAligned {
  void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};

// Whether the file, read from its first byte in blocks of block bytes at
// buffer, holds exactly size bytes whose CRC-32 is crc.
bool ReadsAsBytes(File& file, std::uint64_t size, std::uint32_t crc, std::uint8_t* buffer,
                  std::size_t block) {
  std::uint64_t total = 0;
  std::uint32_t sum = 0;
  for (;;) {
    const std::optional<std::size_t> read = file.Read(buffer, block);
    if (!read) return false;
    if (*read == 0) break;
    total += *read;
    if (total > size) return false;
    sum = crc32_gzip_refl(sum, buffer, *read);
  }
  return total == size && sum == crc;
}

// True when the file holds exactly size bytes whose CRC-32 is crc; a read
// error tells false. The bytes are read as the device holds them, past the
// machine's cache, once what the cache still had to write is written: a
// file kept is then one the device was just seen to hold. They are read in
// order, a block at a time: on the devices measured, a reader's requests of
// one huge page each took less time than smaller ones from several threads.
bool HoldsBytes(File& file, std::uint64_t size, std::uint32_t crc) {
  if (!file.SyncRange(0, size)) return false;
  file.ReadPastCache();
  if (size >= kSmallFileBlock) {
    const MappedBlock block(kLargeFileBlock);
    if (block.bytes() == nullptr) return false;
    return ReadsAsBytes(file, size, crc, block.bytes(), kLargeFileBlock);
  }
  // A direct read takes whole aligned blocks; the file's end makes the last
  // one short.
  const std::size_t block = static_cast<std::size_t>((size + 1 + kDirectReadAlignment - 1) /
                                                     kDirectReadAlignment * kDirectReadAlignment);
  const std::unique_ptr<std::uint8_t, FreeAligned> buffer(
      static_cast<std::uint8_t*>(std::aligned_alloc(kDirectReadAlignment, block)));
  if (!buffer) return false;
  return ReadsAsBytes(file, size, crc, buffer.get(), block);
}

// The regular file at relative, already seen to have the entry's size,
// when it holds the entry's bytes.
std::optional<File> OpenHolding(const HeldFolder& destination, const Text& relative,
                                const ArchiveEntry& entry) {
  std::optional<File> file = destination.OpenForReading(relative, Sharing::Readers);
  if (!file || !HoldsBytes(*file, entry.size, entry.crc)) return std::nullopt;
  return file;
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
  return OpenHolding(destination, relative, entry);
}

ArchiveResult BeginFileEntry(const HeldFolder& destination, const Text& target,
                             const ArchiveEntry& entry, Contents contents,
                             std::optional<FileReplacement>& output, std::optional<File>& kept,
                             Interim interim) {
  std::optional<Text> noLeftover;
  return BeginFileEntry(destination, target, entry, contents, output, kept, noLeftover, interim);
}

ArchiveResult BeginFileEntry(const HeldFolder& destination, const Text& target,
                             const ArchiveEntry& entry, Contents contents,
                             std::optional<FileReplacement>& output, std::optional<File>& kept,
                             std::optional<Text>& leftover, Interim interim) {
  const Text relative = WithSlashes(target);
  if (!PlatformCanName(destination.ShownPathOf(relative))) return Refused();
  const std::size_t lastSeparator = relative.find_last_of(u'/');
  if (lastSeparator != Text::npos) destination.MakeFolders(relative.substr(0, lastSeparator));
  const std::optional<EntryInfo> present =
      contents == Contents::Nothing ? std::nullopt : destination.Inspect(relative);
  // The place is looked at once: a fresh replacement goes by what was seen
  // here, unless the look itself failed, which the replacement then tells.
  const bool looked = contents == Contents::Nothing || present || errno == ENOENT;
  if (present) {
    if (present->kind != EntryKind::Regular) return Refused();
    if (contents == Contents::Look && present->size == entry.size) {
      kept = OpenHolding(destination, relative, entry);
      if (kept) return ArchiveResult::Ok;
    }
    if (present->attributes & kAttributeReadOnly) return Refused();
  }
  // A read-only entry's file is made without write bits, which a leftover
  // has; a leftover that cannot be taken over stays for the others' removal.
  if (leftover && !(entry.attributes & kAttributeReadOnly)) {
    output = destination.ContinueReplacement(relative, *leftover);
  }
  if (!output) {
    leftover.reset();
    output = looked ? destination.BeginReplacement(relative, entry.attributes, present, interim)
                    : destination.BeginReplacement(relative, entry.attributes);
  }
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
