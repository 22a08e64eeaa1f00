// The machine's volumes: what stands for the logical drives of the device
// search. A volume is a mounted file system, named by its DriveRoot: the
// mount point without a trailing separator ("/media/anna/KESTRIN"), or "/"
// for the root file system. A mount point is bytes: its DriveRoot keeps them
// all (DecodeNativeName), so that the volume is opened at exactly the place
// the mount table names, and is shown to the user by ShowNativeName.
#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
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

// The mount point, as the table names it, of the file system that holds the
// path (the bytes of an absolute path with no "." or ".." and no links): the
// deepest mount point at or above it, the last one mounted where several are
// stacked. Nothing when the table cannot be read or names no such mount.
struct HoldingMount {
  std::string mountPoint;
  bool virtualFileSystem = false;  // one of the kernel's own, never a device
  std::string source;              // what is mounted: a block device's path for a disk
};
std::optional<HoldingMount> MountHolding(const std::string& mountTablePath,
                                         const std::string& path);

class VolumeSource;

// A callable that lists volumes as a VolumeSource does, with nothing to say
// about them.
template <typename List>
concept VolumeList =
    !std::same_as<List, VolumeSource> && std::is_invocable_r_v<bool, List&, std::vector<Text>&>;

// Where the device search finds the machine's volumes.
class VolumeSource {
 public:
  // Appends the DriveRoot of every volume, in mount-table order. False when
  // they cannot be listed; the list is then left as it was. When it lists no
  // volume for a reason the user must hear (the folder the command line
  // names is no volume), the reason is put in whyNone.
  using Lister = std::function<bool(std::vector<Text>& roots, Text& whyNone)>;
  explicit VolumeSource(Lister lister) : lister_(std::move(lister)) {}

  // Volumes listed with nothing to say about them (tests give volumes of
  // their own this way).
  template <VolumeList List>
  VolumeSource(List list)  // NOLINT(google-explicit-constructor): a list is a source
      : lister_([list = std::move(list)](std::vector<Text>& roots, Text&) mutable {
          return list(roots);
        }) {}

  bool operator()(std::vector<Text>& roots) const {
    Text whyNone;
    return lister_(roots, whyNone);
  }
  bool operator()(std::vector<Text>& roots, Text& whyNone) const { return lister_(roots, whyNone); }

 private:
  Lister lister_;
};

// The volumes of the process's mount table (/proc/self/mounts). Given a
// folder (bytes, as the command line gives them), only the file system
// mounted at it: the folder is made absolute and its links resolved first,
// as the mount table names its mount points, and every other mount is passed
// over; a folder at which nothing is mounted leaves no volume at all, and
// the reason says what the folder is instead (missing, not a folder, or a
// folder of the volume mounted at some place above it).
VolumeSource MountedVolumes(const std::optional<std::string>& onlyAt = std::nullopt);

}  // namespace tovren
