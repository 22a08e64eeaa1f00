// Payload installation: every entry of the spilled archive extracted onto the
// device, in archive order, with a status post before each entry and the
// bar moving as the device takes the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "payload/archive_check.h"
#include "payload/archive_reader.h"
#include "payload/device_progress.h"
#include "payload/written_files.h"
#include "platform/held_folder.h"
#include "platform/text.h"

namespace tovren {

// What the installation tells the worker. It completed when the archive
// opened and every entry was read and extracted; otherwise firstFailure
// holds the first failing code (Ok with archiveOpened false: no archive) and
// failedTarget the path of the entry it belongs to, as the user reads it.
struct InstallationReport {
  bool archiveOpened = false;
  ArchiveResult firstFailure = ArchiveResult::Ok;
  Text failedTarget;
  // Every file entry that was placed, in archive order, with what it holds:
  // what the device must now give back.
  WrittenFiles placed;

  bool Completed() const { return archiveOpened && firstFailure == ArchiveResult::Ok; }
};

// Extracts every entry of the archive beneath the device, each to the
// entry's name below it, one file after another in archive order while the
// entries after it are inflated on threads of their own. Before each entry
// it tells progress the target as the user reads it (the DriveRoot, "/" and
// the name), and while the entry's bytes are written it tells it again as
// the device takes them (device_progress.h): the bar is the share of the
// release's uncompressed bytes the device holds, below 1024.
InstallationReport InstallPayload(const Text& archivePath, const HeldFolder& device,
                                  InstallationProgress& progress,
                                  const InstallationPace& pace = {});
// The same, with the records of every entry as the archive's check read
// them (archive_check.h), so that none is read again.
InstallationReport InstallPayload(const Text& archivePath, const HeldFolder& device,
                                  const std::vector<CheckedEntry>& checked,
                                  InstallationProgress& progress,
                                  const InstallationPace& pace = {});

// The size recorded for the file; nothing when it cannot be found.
std::optional<std::uint64_t> ProbeFileSize(const Text& path);

// What a failed archive operation means, for the reason line.
Text DescribeArchiveResult(ArchiveResult result);

}  // namespace tovren
