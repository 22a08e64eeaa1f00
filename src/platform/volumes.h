// The machine's volumes: what stands for the logical drives of the device
// search. A volume is a mounted file system, named by its DriveRoot: the
// mount point without a trailing separator ("/media/anna/KESTRIN"), or "/"
// for the root file system.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"

namespace tovren {

// Appends the DriveRoot of every volume, in mount-table order. False when the
// mount table cannot be read; the list is then left as it was.
bool ListVolumes(std::vector<Text>& roots);

// Reads a mount table in the format of /proc/self/mounts: one volume per file
// system (a file system mounted twice is listed at its first mount point),
// the kernel's virtual file systems left out. Given a mount point (a path
// as the table names it), only the file system mounted there is listed, at
// that mount point; several stacked there are the topmost, the one seen.
bool ReadMountTable(const std::string& mountTablePath, std::vector<Text>& roots,
                    const std::optional<std::string>& onlyAt = std::nullopt);

// Keeps ListVolumes to the file system mounted at the folder, for the rest of
// the process: the mount table is still read, and every other mount in it is
// passed over. The folder is made absolute and its links resolved first, as
// the mount table names its mount points; a folder at which nothing is
// mounted leaves no volume at all.
void KeepOnlyVolumeAt(const std::string& folder);

// Test seam: while a source is set, ListVolumes asks it instead of the mount
// table. An empty function restores the mount table.
using VolumeSource = std::function<bool(std::vector<Text>& roots)>;
void SetVolumeSource(VolumeSource source);

}  // namespace tovren
