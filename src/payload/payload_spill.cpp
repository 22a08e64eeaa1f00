#include "payload/payload_spill.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/file_error.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/message_box.h"
#include "platform/resources.h"
#include "workflow/release.h"

namespace tovren {

namespace {

const Text kSpillCaption = u"Application Upgrade";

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
  if (!WriteFileBytes(path, bytes, size)) {
    ShowMessageBox(u"Error retriving file " + path, kSpillCaption);
    return -1;
  }
  return 1;
}

bool WriteFileBytes(const Text& path, const void* bytes, std::uint32_t count) {
  const std::size_t slash = path.find_last_of(u'/');
  const Text folderPath = slash == Text::npos ? Text(u".") : path.substr(0, std::max<std::size_t>(slash, 1));
  const Text name = slash == Text::npos ? path : path.substr(slash + 1);
  std::optional<HeldFolder> folder = HeldFolder::Open(folderPath);
  if (!folder) return false;
  // Only a plain file of one name is ever replaced: anything else in its
  // place (a link, a FIFO, a device, a file with another name elsewhere)
  // is not the spill file of an earlier run.
  if (const std::optional<EntryInfo> present = folder->Inspect(name)) {
    if (present->kind != EntryKind::Regular || present->links != 1) {
      errno = present->kind == EntryKind::Regular ? EMLINK : EINVAL;
      return false;
    }
  }
  std::optional<FileReplacement> spill = folder->BeginReplacement(name);
  if (!spill) return false;
  // One request for the whole view; the layer continues a partial write and
  // raises FileError when the write fails, and the replacement dropped on
  // the way out leaves an earlier spill file as it was.
  spill->file().Write(bytes, count);
  // A close can be the first to report that written data did not reach the
  // file (a delayed write error), so it is a failed write too.
  if (!spill->Commit()) throw FileError(path, errno);
  return true;
}

}  // namespace tovren
