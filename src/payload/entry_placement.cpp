#include "payload/entry_placement.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "payload/archive_paths.h"
#include "payload/span_crc.h"
#include "platform/files.h"
#include "platform/thread_cores.h"

namespace tovren {

namespace {

// A file is read in order in blocks of this size, a small one in one read
// that also shows whether it has more bytes than it should.
constexpr std::uint64_t kCompareBlockSize = 1 << 20;
static_assert(kCompareBlockSize % kDirectReadAlignment == 0);
// A larger file is read in ranges of this size, several at once: a direct
// read large enough that the device gives its full pace, and as many
// requests before it as readers.
constexpr std::uint64_t kCompareRangeSize = 512 << 10;
static_assert(kCompareRangeSize % kDirectReadAlignment == 0);
constexpr std::uint64_t kRangesFrom = 2 * kCompareRangeSize;
// A few readers keep a fast device busy; more only take turns before it,
// each with a range's buffer.
constexpr int kMostCompareReaders = 4;

struct FreeAligned {
  void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};

// The readers of a large file's ranges, within the calling thread's share
// of the cores.
int CompareReaders() { return std::min(CoresOfCallingThread().value_or(1), kMostCompareReaders); }

// Whether the file, read in order from its position (its first byte),
// holds exactly size bytes whose CRC-32 is crc.
bool ReadsAsBytes(File& file, std::uint64_t size, std::uint32_t crc) {
  // A direct read takes whole aligned blocks; the file's end makes the last
  // one short.
  const std::uint64_t wanted = std::min(size + 1, kCompareBlockSize);
  const std::size_t block = static_cast<std::size_t>((wanted + kDirectReadAlignment - 1) /
                                                     kDirectReadAlignment * kDirectReadAlignment);
  const std::unique_ptr<std::uint8_t, FreeAligned> buffer(
      static_cast<std::uint8_t*>(std::aligned_alloc(kDirectReadAlignment, block)));
  if (!buffer) return false;
  std::uint64_t total = 0;
  std::uint32_t sum = 0;
  for (;;) {
    const std::optional<std::size_t> read = file.Read(buffer.get(), block);
    if (!read) return false;
    if (*read == 0) break;
    total += *read;
    if (total > size) return false;
    sum = crc32_gzip_refl(sum, buffer.get(), *read);
  }
  return total == size && sum == crc;
}

// True when the file holds exactly size bytes whose CRC-32 is crc; a read
// error tells false. The bytes are read as the device holds them, past the
// machine's cache, once what the cache still had to write is written: a
// file kept is then one the device was just seen to hold.
bool HoldsBytes(File& file, std::uint64_t size, std::uint32_t crc) {
  if (!file.SyncRange(0, size)) return false;
  file.ReadPastCache();
  if (const int readers = CompareReaders(); size >= kRangesFrom && readers > 1) {
    const SpanCrc read = CrcOfSpan(
        file, 0, size,
        SpanReading{kCompareRangeSize, static_cast<std::size_t>(kCompareRangeSize), readers, true});
    if (read.crc) return *read.crc == crc;
    // A file system that takes a direct open but refuses direct reads at
    // these positions is read in order, as it allows.
    if (read.errorNumber != EINVAL) return false;
  }
  return ReadsAsBytes(file, size, crc);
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
                             std::optional<FileReplacement>& output, std::optional<File>& kept) {
  std::optional<Text> noLeftover;
  return BeginFileEntry(destination, target, entry, contents, output, kept, noLeftover);
}

ArchiveResult BeginFileEntry(const HeldFolder& destination, const Text& target,
                             const ArchiveEntry& entry, Contents contents,
                             std::optional<FileReplacement>& output, std::optional<File>& kept,
                             std::optional<Text>& leftover) {
  const Text relative = WithSlashes(target);
  if (!PlatformCanName(destination.ShownPathOf(relative))) return Refused();
  const std::size_t lastSeparator = relative.find_last_of(u'/');
  if (lastSeparator != Text::npos) destination.MakeFolders(relative.substr(0, lastSeparator));
  const std::optional<EntryInfo> present = destination.Inspect(relative);
  // The place is looked at once: a fresh replacement goes by what was seen
  // here, unless the look itself failed, which the replacement then tells.
  const bool looked = present || errno == ENOENT;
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
    output = looked ? destination.BeginReplacement(relative, entry.attributes, present)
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
