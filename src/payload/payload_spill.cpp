#include "payload/payload_spill.h"

#include <cerrno>
#include <optional>

#include "platform/file_error.h"
#include "platform/files.h"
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
  std::optional<File> file = File::CreateForWriting(path);
  if (!file) return false;
  // One request for the whole view; the layer continues a partial write and
  // raises FileError when the write fails. The handle closes on the way out.
  file->Write(bytes, count);
  // A close can be the first to report that written data did not reach the
  // file (a delayed write error), so it is a failed write too.
  if (!file->Close()) throw FileError(path, errno);
  return true;
}

}  // namespace tovren
