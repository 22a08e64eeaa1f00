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

}  // namespace

bool ReadMountTable(const std::string& mountTablePath, std::vector<Text>& roots,
                    const std::optional<std::string>& onlyAt) {
  FILE* table = setmntent(mountTablePath.c_str(), "r");
  if (table == nullptr) return false;
  std::vector<Text> found;
  std::vector<dev_t> seen;
  mntent entry{};
  std::array<char, 4096> buffer{};
  while (getmntent_r(table, &entry, buffer.data(), static_cast<int>(buffer.size())) != nullptr) {
    if (IsVirtual(entry.mnt_type)) continue;
    const std::string root = DriveRootOf(entry.mnt_dir);
    // Mounts stacked at the one mount point are one volume: the topmost.
    if (onlyAt) {
      if (root != *onlyAt) continue;
      found.assign(1, DecodeUtf8(root));
      continue;
    }
    // A file system bound at several places is one volume; it keeps its first
    // mount point. A mount point that cannot be looked at is kept as it is.
    struct stat info {};
    if (stat(entry.mnt_dir, &info) == 0) {
      if (std::find(seen.begin(), seen.end(), info.st_dev) != seen.end()) continue;
      seen.push_back(info.st_dev);
    }
    found.push_back(DecodeUtf8(root));
  }
  endmntent(table);
  roots.insert(roots.end(), found.begin(), found.end());
  return true;
}

VolumeSource MountedVolumes(const std::optional<std::string>& onlyAt) {
  std::optional<std::string> mountPoint;
  if (onlyAt) mountPoint = MountPointNamed(*onlyAt);
  return [mountPoint](std::vector<Text>& roots) {
    return ReadMountTable("/proc/self/mounts", roots, mountPoint);
  };
}

}  // namespace tovren
