// The machine's volumes: what stands for the logical drives of the device
// search. A volume is a mounted file system, named by its DriveRoot: the
// mount point without a trailing separator ("/media/anna/KESTRIN"), or "/"
// for the root file system.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/text.h"

namespace tovren {

// Appends the DriveRoot of every volume, in mount-table order. False when the
// mount table cannot be read; the list is then left as it was.
bool ListVolumes(std::vector<Text>& roots);

// Reads a mount table in the format of /proc/self/mounts: one volume per file
// system (a file system mounted twice is listed at its first mount point),
// the kernel's virtual file systems left out.
bool ReadMountTable(const std::string& mountTablePath, std::vector<Text>& roots);

// Test seam: while a source is set, ListVolumes asks it instead of the mount
// table. An empty function restores the mount table.
using VolumeSource = std::function<bool(std::vector<Text>& roots)>;
void SetVolumeSource(VolumeSource source);

}  // namespace tovren
