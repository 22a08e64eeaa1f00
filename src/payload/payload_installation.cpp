#include "payload/payload_installation.h"

#include <algorithm>
#include <cstdint>

#include "platform/files.h"
#include "status/message_catalog.h"
#include "status/status_board.h"

namespace tovren {

namespace {

// The share of the archive handled before an entry, on the 0..1024 scale.
// An archive whose size is unknown or 0 shows no progress; a share can never
// pass the full bar, whatever the entries' records claim.
std::int32_t ProgressOf(std::uint64_t doneBytes, std::uint64_t archiveSize) {
  if (archiveSize == 0) return 0;
  const double share = static_cast<double>(doneBytes) / static_cast<double>(archiveSize);
  return static_cast<std::int32_t>(std::clamp(share, 0.0, 1.0) * kProgressComplete);
}

void NoteFailure(InstallationReport& report, ArchiveResult result, const Text& target) {
  if (result != ArchiveResult::Ok && report.firstFailure == ArchiveResult::Ok) {
    report.firstFailure = result;
    report.failedTarget = target;
  }
}

}  // namespace

std::optional<std::uint64_t> ProbeFileSize(const Text& path) { return FileSizeOf(path); }

InstallationReport InstallPayload(const Text& archivePath, const HeldFolder& device) {
  InstallationReport report;
  const std::uint64_t archiveSize = ProbeFileSize(archivePath).value_or(0);
  ArchiveHandle* handle = OpenArchive(archivePath);
  report.archiveOpened = handle != nullptr;

  ArchiveEntry entry;
  GetArchiveEntry(handle, -1, entry);
  const std::int32_t count = entry.index;
  const Text updating = LookupMessage("updating");

  std::uint64_t doneBytes = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const ArchiveResult read = GetArchiveEntry(handle, i, entry);
    const Text target = device.ShownPathOf(entry.name);
    NoteFailure(report, read, target);
    PostStatus(FormatText(updating, target), Text(), ProgressOf(doneBytes, archiveSize), false);
    // An entry without a record has no name: extracting it would aim at the
    // device's root itself. It is passed over and counts for nothing.
    if (read != ArchiveResult::Ok) continue;
    NoteFailure(report, ExtractArchiveEntry(handle, i, device, entry.name), target);
    doneBytes += entry.compressedSize;
  }
  CloseArchive(handle);
  return report;
}

Text DescribeArchiveResult(ArchiveResult result) {
  switch (result) {
    case ArchiveResult::Ok:
      return u"done";
    case ArchiveResult::CannotOpenFile:
      return u"the file cannot be created there (a folder, a link, a special or read-only file "
             u"in its place, or a folder that cannot be made)";
    case ArchiveResult::WriteFailed:
      return u"writing it failed";
    case ArchiveResult::LocalHeaderMismatch:
      return u"its record in the payload is damaged";
    case ArchiveResult::ExtraFieldUnreadable:
      return u"its record's extra field cannot be read";
    case ArchiveResult::EncryptionCheckFailed:
      return u"it is encrypted";
    case ArchiveResult::BadArgument:
      return u"the payload has no such entry";
    case ArchiveResult::WrongHandleKind:
      return u"the payload is not open";
    case ArchiveResult::EntryDataFailed:
      return u"its data in the payload is damaged";
  }
  return u"it failed";
}

}  // namespace tovren
