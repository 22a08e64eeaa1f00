#include "platform/volumes.h"

#include <mntent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/failure_reason.h"

namespace tovren {

namespace {

constexpr const char* kProcessMountTable = "/proc/self/mounts";

// File systems of the kernel's own: never a device that a user connects.
constexpr std::array<std::string_view, 20> kVirtualFileSystems = {
    "proc",    "sysfs",       "devtmpfs", "devpts",   "cgroup",     "cgroup2",   "securityfs",
    "debugfs", "tracefs",     "bpf",      "pstore",   "mqueue",     "hugetlbfs", "configfs",
    "fusectl", "binfmt_misc", "autofs",   "efivarfs", "rpc_pipefs", "nsfs"};

bool IsVirtual(std::string_view type) {
  return std::find(kVirtualFileSystems.begin(), kVirtualFileSystems.end(), type) !=
         kVirtualFileSystems.end();
}

std::string DriveRootOf(std::string mountPoint) {
  while (mountPoint.size() > 1 && mountPoint.back() == '/') mountPoint.pop_back();
  return mountPoint;
}

// The mount point as the mount table names it: absolute, links resolved.
std::string MountPointNamed(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path path = fs::weakly_canonical(fs::absolute(folder, error), error);
  if (error) path = fs::absolute(folder).lexically_normal();
  return DriveRootOf(path.string());
}

// Calls take(mountPoint, type, source) for every mount of the table, in table order,
// with the mount point's escapes (space, tab, newline and backslash as octal)
// undone and the trailing separators dropped. False when the table cannot
// be read.
template <typename Take>
bool ForEachMount(const std::string& mountTablePath, Take take) {
  FILE* table = setmntent(mountTablePath.c_str(), "r");
  if (table == nullptr) return false;
  // Room for the longest line the kernel writes for a path of PATH_MAX
  // bytes, each of them escaped: a line that does not fit would be cut.
  std::vector<char> buffer(64 * 1024);
  mntent entry{};
  while (getmntent_r(table, &entry, buffer.data(), static_cast<int>(buffer.size())) != nullptr) {
    take(DriveRootOf(entry.mnt_dir), std::string_view(entry.mnt_type),
         std::string_view(entry.mnt_fsname));
  }
  endmntent(table);
  return true;
}

bool Holds(const std::string& mountPoint, const std::string& path) {
  if (mountPoint == "/") return !path.empty() && path.front() == '/';
  return path.starts_with(mountPoint) &&
         (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

Text Shown(const std::string& bytes) { return ShowNativeName(DecodeNativeName(bytes)); }

// Why nothing is listed for the folder the command line named.
Text WhyNoVolumeAt(const std::string& named, const std::string& mountPoint) {
  struct stat status {};
  if (stat(named.c_str(), &status) != 0) {
    if (errno == ENOENT) return Shown(named) + u" does not exist";
    return Shown(named) + u" cannot be looked at: " + ErrorText(errno);
  }
  if (!S_ISDIR(status.st_mode)) return Shown(named) + u" is not a folder";
  const std::optional<HoldingMount> holder = MountHolding(kProcessMountTable, mountPoint);
  if (!holder) return Shown(named) + u" is not a mount point";
  if (holder->mountPoint == mountPoint && holder->virtualFileSystem) {
    return Shown(named) + u" is where a file system of the kernel's own is mounted, not a device";
  }
  return Shown(named) + u" is not a mount point; the volume that holds it is mounted at " +
         Shown(holder->mountPoint);
}

}  // namespace

bool ReadMountTable(const std::string& mountTablePath, std::vector<Text>& roots,
                    const std::optional<std::string>& onlyAt) {
  std::vector<Text> found;
  std::vector<dev_t> seen;
  const bool read = ForEachMount(
      mountTablePath, [&](const std::string& root, std::string_view type, std::string_view) {
        if (IsVirtual(type)) return;
        // Mounts stacked at the one mount point are one volume: the topmost.
        if (onlyAt) {
          if (root == *onlyAt) found.assign(1, DecodeNativeName(root));
          return;
        }
        // A file system bound at several places is one volume; it keeps its first
        // mount point. A mount point that cannot be looked at is kept as it is.
        struct stat info {};
        if (stat(root.c_str(), &info) == 0) {
          if (std::find(seen.begin(), seen.end(), info.st_dev) != seen.end()) return;
          seen.push_back(info.st_dev);
        }
        found.push_back(DecodeNativeName(root));
      });
  if (!read) return false;
  roots.insert(roots.end(), found.begin(), found.end());
  return true;
}

std::optional<HoldingMount> MountHolding(const std::string& mountTablePath,
                                         const std::string& path) {
  std::optional<HoldingMount> holder;
  ForEachMount(mountTablePath,
               [&](const std::string& root, std::string_view type, std::string_view source) {
                 if (!Holds(root, path)) return;
                 if (holder && root.size() < holder->mountPoint.size()) return;
                 holder = HoldingMount{root, IsVirtual(type), std::string(source)};
               });
  return holder;
}

VolumeSource MountedVolumes(const std::optional<std::string>& onlyAt) {
  if (!onlyAt) {
    return VolumeSource(
        [](std::vector<Text>& roots, Text&) { return ReadMountTable(kProcessMountTable, roots); });
  }
  const std::string named = *onlyAt;
  const std::string mountPoint = MountPointNamed(named);
  return VolumeSource([named, mountPoint](std::vector<Text>& roots, Text& whyNone) {
    std::vector<Text> found;
    if (!ReadMountTable(kProcessMountTable, found, mountPoint)) return false;
    if (found.empty()) whyNone = WhyNoVolumeAt(named, mountPoint);
    roots.insert(roots.end(), found.begin(), found.end());
    return true;
  });
}

}  // namespace tovren
