#include "payload/payload_spill.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/file_error.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/resources.h"
#include "release/release.h"

namespace tovren {

namespace {

const Text kSpillCaption = u"Application Upgrade";

// Writes the spill file beside an earlier one and renames it over it once
// whole, with fill writing the bytes; false when the file cannot be opened.
// place is where the file is opened, path how it was given.
// Only a plain file of one name is ever replaced: anything else in its place
// (a link, a FIFO, a device, a file with another name elsewhere) is not the
// spill file of an earlier run.
template <typename Fill>
bool ReplaceSpillFile(const Text& place, const Text& path, Fill fill) {
  const std::size_t slash = place.find_last_of(u'/');
  const Text folderPath =
      slash == Text::npos ? Text(u".") : place.substr(0, std::max<std::size_t>(slash, 1));
  const Text name = slash == Text::npos ? place : place.substr(slash + 1);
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
std::optional<bool> SendFromExecutable(const Text& place, const Text& path, std::uint64_t offset,
                                       std::uint32_t count) {
  std::optional<File> executable = File::OpenForReading(kExecutableFilePath, Sharing::Readers);
  if (!executable) return std::nullopt;
  return ReplaceSpillFile(place, path, [&](File& spill) {
    if (!spill.CopyFrom(*executable, offset, count)) throw FileError(path, errno);
  });
}

}  // namespace

int SpillPayload(const Text& path, const Text& folder, const MessageBoxPresenter& showMessageBox) {
  const ResourceRecord* found =
      FindResource(Widen(release::kPayloadResourceType), release::kPayloadResourceId);
  const ResourceRecord* loaded = LoadResource(found);
  const void* bytes = LockResource(loaded);
  const std::uint32_t size = SizeofResource(found);
  if (bytes == nullptr || size == 0) {
    showMessageBox(u"Cannot access resources for " + path, kSpillCaption);
    return -1;
  }
  const Text place = folder == u"." || path.starts_with(u'/') ? path : folder + u"/" + path;
  std::optional<bool> written;
  if (const std::optional<std::uint64_t> offset = ResourceFileOffset(found)) {
    written = SendFromExecutable(place, path, *offset, size);
  }
  if (!written) {
    written = ReplaceSpillFile(place, path, [&](File& spill) { spill.Write(bytes, size); });
  }
  if (!*written) {
    showMessageBox(u"Error retriving file " + path, kSpillCaption);
    return -1;
  }
  return 1;
}

bool WriteFileBytes(const Text& path, const void* bytes, std::uint32_t count) {
  // One request for the whole view; the layer continues a partial write.
  return ReplaceSpillFile(path, path, [&](File& spill) { spill.Write(bytes, count); });
}

}  // namespace tovren
