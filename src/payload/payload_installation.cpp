#include "payload/payload_installation.h"

#include <cstdint>

#include "platform/files.h"
#include "status/message_catalog.h"
#include "status/status_board.h"

namespace tovren {

namespace {

// The share of the archive handled before an entry, on the 0..1024 scale.
// An archive whose size is unknown or 0 shows no progress.
std::int32_t ProgressOf(std::int32_t doneBytes, std::uint64_t archiveSize) {
  if (archiveSize == 0) return 0;
  return static_cast<std::int32_t>(static_cast<double>(doneBytes) /
                                   static_cast<double>(archiveSize) * kProgressComplete);
}

void NoteFailure(InstallationReport& report, ArchiveResult result) {
  if (result != ArchiveResult::Ok && report.firstFailure == ArchiveResult::Ok) {
    report.firstFailure = result;
  }
}

}  // namespace

std::optional<std::uint64_t> ProbeFileSize(const Text& path) { return FileSizeOf(path); }

InstallationReport InstallPayload(const Text& archivePath, const Text& driveRoot) {
  InstallationReport report;
  const std::uint64_t archiveSize = ProbeFileSize(archivePath).value_or(0);
  ArchiveHandle* handle = OpenArchive(archivePath);
  report.archiveOpened = handle != nullptr;

  ArchiveEntry entry;
  GetArchiveEntry(handle, -1, entry);
  const std::int32_t count = entry.index;
  const Text updating = LookupMessage("updating");

  std::int32_t doneBytes = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const ArchiveResult read = GetArchiveEntry(handle, i, entry);
    NoteFailure(report, read);
    const Text target = driveRoot + u"/" + entry.name;
    PostStatus(FormatText(updating, target), Text(), ProgressOf(doneBytes, archiveSize), false);
    // An entry without a record has no name: extracting it would aim at the
    // drive root itself. It is passed over and counts for nothing.
    if (read != ArchiveResult::Ok) continue;
    // A link on the device in the place of one of the entry's folders would
    // take the entry's file somewhere off the device: it is not extracted.
    NoteFailure(report, PassesThroughLink(driveRoot, entry.name)
                            ? ArchiveResult::CannotOpenFile
                            : ExtractArchiveEntry(handle, i, target));
    doneBytes += entry.compressedSize;
  }
  CloseArchive(handle);
  return report;
}

}  // namespace tovren
