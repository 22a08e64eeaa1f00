#include "payload/payload_spill.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/file_error.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/little_endian.h"
#include "platform/resources.h"
#include "release/release.h"

namespace tovren {

namespace {

const Text kSpillCaption = u"Application Upgrade";
// The payload's digest, as the build embeds it (cmake/updater.cmake).
const Text kDigestResourceType = u"DIGEST";
constexpr std::uint32_t kDigestSize = 4;

// Large enough that a block costs few calls (the spill runs as fast as a
// copy inside the kernel), small enough that it stays in the processor's
// cache from its read through its CRC to its write and adds nothing to the
// update's peak memory.
constexpr std::size_t kSpillBlockSize = 64 << 10;

// The CRC-32 of the whole payload that the build took; nothing when the
// executable carries none.
std::optional<std::uint32_t> CarriedDigest() {
  const ResourceRecord* found = FindResource(kDigestResourceType, release::kPayloadResourceId);
  const void* bytes = LockResource(LoadResource(found));
  if (bytes == nullptr || SizeofResource(found) != kDigestSize) return std::nullopt;
  return static_cast<std::uint32_t>(
      ReadLittleEndian(static_cast<const unsigned char*>(bytes), kDigestSize));
}

// Writes the spill file beside an earlier one and renames it over it once
// whole, with fill writing the bytes and telling whether they are the
// payload as built; a file whose bytes are not is dropped, never renamed.
// place is where the file is opened, path how it was given.
// Only a plain file of one name is ever replaced: anything else in its place
// (a link, a FIFO, a device, a file with another name elsewhere) is not the
// spill file of an earlier run.
template <typename Fill>
SpillResult ReplaceSpillFile(const Text& place, const Text& path, Fill fill) {
  const std::size_t slash = place.find_last_of(u'/');
  const Text folderPath =
      slash == Text::npos ? Text(u".") : place.substr(0, std::max<std::size_t>(slash, 1));
  const Text name = slash == Text::npos ? place : place.substr(slash + 1);
  std::optional<HeldFolder> folder = HeldFolder::Open(folderPath);
  if (!folder) return SpillResult::Failed;
  if (const std::optional<EntryInfo> present = folder->Inspect(name)) {
    if (present->kind != EntryKind::Regular || present->links != 1) {
      errno = present->kind == EntryKind::Regular ? EMLINK : EINVAL;
      return SpillResult::Failed;
    }
  }
  std::optional<FileReplacement> spill = folder->BeginReplacement(name);
  if (!spill) return SpillResult::Failed;
  // A failed write raises FileError, and the replacement dropped on the way
  // out leaves an earlier spill file as it was; so does a damaged payload.
  if (!fill(spill->file())) return SpillResult::ProgramDamaged;
  // A close can be the first to report that written data did not reach the
  // file (a delayed write error), so it is a failed write too.
  if (!spill->Commit()) throw FileError(path, errno);
  return SpillResult::Written;
}

// Copies count bytes of the executable's file from offset into the spill
// and gives their CRC-32: each block is read once, its CRC taken while it
// is in the cache, and written. The bytes are read from the file, never
// through the executable's mapped view, so its pages are never faulted into
// this process. A failed read, or a file that ends first, is a failed write
// of the spill, told with the spill's path as given.
std::uint32_t CopyTakingCrc(const File& executable, std::uint64_t offset, std::uint32_t count,
                            File& spill, const Text& path) {
  std::vector<unsigned char> block(std::min<std::size_t>(count, kSpillBlockSize));
  std::uint32_t crc = 0;
  for (std::uint64_t done = 0; done < count;) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - done, block.size()));
    const std::optional<std::size_t> got = executable.ReadAt(block.data(), wanted, offset + done);
    if (!got) throw FileError(path, errno);
    if (*got == 0) throw FileError(path, EIO);
    crc = crc32_gzip_refl(crc, block.data(), *got);
    if (!spill.TryWrite(block.data(), *got)) throw FileError(path, errno);
    done += *got;
  }
  return crc;
}

// The payload copied from the executable's file at offset. Nothing when the
// executable's file cannot be read, so that the mapped bytes are written
// instead.
std::optional<SpillResult> SendFromExecutable(const Text& place, const Text& path,
                                              std::uint64_t offset, std::uint32_t count,
                                              std::uint32_t digest) {
  std::optional<File> executable = File::OpenForReading(kExecutableFilePath, Sharing::Readers);
  if (!executable) return std::nullopt;
  return ReplaceSpillFile(place, path, [&](File& spill) {
    return CopyTakingCrc(*executable, offset, count, spill, path) == digest;
  });
}

}  // namespace

Text SpillFilePlace(const Text& path, const Text& folder) {
  return folder == u"." || path.starts_with(u'/') ? path : folder + u"/" + path;
}

SpillResult SpillPayload(const Text& path, const Text& folder,
                         const MessageBoxPresenter& showMessageBox) {
  const ResourceRecord* found =
      FindResource(Widen(release::kPayloadResourceType), release::kPayloadResourceId);
  const ResourceRecord* loaded = LoadResource(found);
  const void* bytes = LockResource(loaded);
  const std::uint32_t size = SizeofResource(found);
  if (bytes == nullptr || size == 0) {
    showMessageBox(u"Cannot access resources for " + path, kSpillCaption);
    errno = 0;  // no system call failed
    return SpillResult::Failed;
  }
  // Without the digest the bytes cannot be told from damaged ones; a payload
  // is never embedded without one.
  const std::optional<std::uint32_t> digest = CarriedDigest();
  const Text place = SpillFilePlace(path, folder);
  std::optional<SpillResult> result;
  if (!digest) {
    result = SpillResult::ProgramDamaged;
  } else if (const std::optional<std::uint64_t> offset = ResourceFileOffset(found)) {
    result = SendFromExecutable(place, path, *offset, size, *digest);
  }
  if (!result) {
    result = ReplaceSpillFile(place, path, [&](File& spill) {
      spill.Write(bytes, size);
      return crc32_gzip_refl(0, static_cast<const unsigned char*>(bytes), size) == *digest;
    });
  }
  if (*result != SpillResult::Written) {
    // The box must not take the system's reason of a failed open with it.
    const int reason = errno;
    showMessageBox(u"Error retriving file " + path, kSpillCaption);
    errno = *result == SpillResult::Failed ? reason : 0;
  }
  return *result;
}

bool WriteFileBytes(const Text& path, const void* bytes, std::uint32_t count) {
  // One request for the whole view; the layer continues a partial write.
  return ReplaceSpillFile(path, path, [&](File& spill) {
           spill.Write(bytes, count);
           return true;
         }) == SpillResult::Written;
}

}  // namespace tovren
