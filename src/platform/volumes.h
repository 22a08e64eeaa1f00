// The machine's volumes: what stands for the logical drives of the device
// search. A volume is a mounted file system, named by its DriveRoot: the
// mount point without a trailing separator ("/media/anna/KESTRIN"), or "/"
// for the root file system. A mount point is bytes: its DriveRoot keeps them
// all (DecodeNativeName), so that the volume is opened at exactly the place
// the mount table names, and is shown to the user by ShowNativeName.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"

namespace tovren {

// Reads a mount table in the format of /proc/self/mounts: one volume per file
// system (a file system mounted twice is listed at its first mount point),
// the kernel's virtual file systems left out. Given a mount point (the bytes
// of a path as the table names it), only the file system mounted there is
// listed, at that mount point; several stacked there are the topmost, the
// one seen.
bool ReadMountTable(const std::string& mountTablePath, std::vector<Text>& roots,
                    const std::optional<std::string>& onlyAt = std::nullopt);

// Where the device search finds the machine's volumes: appends the DriveRoot
// of every volume, in mount-table order. False when they cannot be listed;
// the list is then left as it was. Tests give volumes of their own.
using VolumeSource = std::function<bool(std::vector<Text>& roots)>;

// The volumes of the process's mount table (/proc/self/mounts). Given a
// folder (bytes, as the command line gives them), only the file system
// mounted at it: the folder is made absolute and its links resolved first,
// as the mount table names its mount points, and every other mount is passed
// over; a folder at which nothing is mounted leaves no volume at all.
VolumeSource MountedVolumes(const std::optional<std::string>& onlyAt = std::nullopt);

}  // namespace tovren
