#include "platform/volumes.h"

#include <mntent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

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

// Calls take(mountPoint, type) for every mount of the table, in table order,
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
    take(DriveRootOf(entry.mnt_dir), std::string_view(entry.mnt_type));
  }
  endmntent(table);
  return true;
}

}  // namespace

bool ReadMountTable(const std::string& mountTablePath, std::vector<Text>& roots,
                    const std::optional<std::string>& onlyAt) {
  std::vector<Text> found;
  std::vector<dev_t> seen;
  const bool read =
      ForEachMount(mountTablePath, [&](const std::string& root, std::string_view type) {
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

VolumeSource MountedVolumes(const std::optional<std::string>& onlyAt) {
  std::optional<std::string> mountPoint;
  if (onlyAt) mountPoint = MountPointNamed(*onlyAt);
  return [mountPoint](std::vector<Text>& roots) {
    return ReadMountTable(kProcessMountTable, roots, mountPoint);
  };
}

}  // namespace tovren
