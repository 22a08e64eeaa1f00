#include "payload/payload_spill.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/file_error.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/message_box.h"
#include "platform/resources.h"
#include "release/release.h"

namespace tovren {

namespace {

const Text kSpillCaption = u"Application Upgrade";

// Writes the spill file beside an earlier one and renames it over it once
// whole, with fill writing the bytes; false when the file cannot be opened.
// Only a plain file of one name is ever replaced: anything else in its place
// (a link, a FIFO, a device, a file with another name elsewhere) is not the
// spill file of an earlier run.
template <typename Fill>
bool ReplaceSpillFile(const Text& path, Fill fill) {
  const std::size_t slash = path.find_last_of(u'/');
  const Text folderPath =
      slash == Text::npos ? Text(u".") : path.substr(0, std::max<std::size_t>(slash, 1));
  const Text name = slash == Text::npos ? path : path.substr(slash + 1);
  std::optional<HeldFolder> folder = HeldFolder::Open(folderPath);
  if (!folder) return false;
  if (const std::optional<EntryInfo> present = folder->Inspect(name)) {
    if (present->kind != EntryKind::Regular || present->links != 1) {
      errno = present->kind == EntryKind::Regular ? EMLINK : EINVAL;
      return false;
    }
  }
  std::optional<FileReplacement> spill = folder->BeginReplacement(name);
  if (!spill) return false;
  // A failed write raises FileError, and the replacement dropped on the way
  // out leaves an earlier spill file as it was.
  fill(spill->file());
  // A close can be the first to report that written data did not reach the
  // file (a delayed write error), so it is a failed write too.
  if (!spill->Commit()) throw FileError(path, errno);
  return true;
}

// The payload sent from the executable's file at offset: its pages are
// never faulted into this process. Nothing when the executable's file
// cannot be read, so that the mapped bytes are written instead.
std::optional<bool> SendFromExecutable(const Text& path, std::uint64_t offset,
                                       std::uint32_t count) {
  std::optional<File> executable = File::OpenForReading(kExecutableFilePath, Sharing::Readers);
  if (!executable) return std::nullopt;
  return ReplaceSpillFile(path, [&](File& spill) {
    if (!spill.CopyFrom(*executable, offset, count)) throw FileError(path, errno);
  });
}

}  // namespace

int SpillPayload(const Text& path) {
  const ResourceRecord* found =
      FindResource(Widen(release::kPayloadResourceType), release::kPayloadResourceId);
  const ResourceRecord* loaded = LoadResource(found);
  const void* bytes = LockResource(loaded);
  const std::uint32_t size = SizeofResource(found);
  if (bytes == nullptr || size == 0) {
    ShowMessageBox(u"Cannot access resources for " + path, kSpillCaption);
    return -1;
  }
  std::optional<bool> written;
  if (const std::optional<std::uint64_t> offset = ResourceFileOffset(found)) {
    written = SendFromExecutable(path, *offset, size);
  }
  if (!written) written = WriteFileBytes(path, bytes, size);
  if (!*written) {
    ShowMessageBox(u"Error retriving file " + path, kSpillCaption);
    return -1;
  }
  return 1;
}

bool WriteFileBytes(const Text& path, const void* bytes, std::uint32_t count) {
  // One request for the whole view; the layer continues a partial write.
  return ReplaceSpillFile(path, [&](File& spill) { spill.Write(bytes, count); });
}

}  // namespace tovren
