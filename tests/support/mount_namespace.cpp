#include "mount_namespace.h"

#include <fcntl.h>
#include <mntent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tovren::test {

namespace {

bool WriteProcFile(const char* path, const std::string& content) {
  const int descriptor = open(path, O_WRONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool written =
      write(descriptor, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  close(descriptor);
  return written;
}

// True when the mount point is the folder or one of its ancestors.
bool Holds(const std::string& mountPoint, const std::string& folder) {
  if (mountPoint == "/") return true;
  return folder == mountPoint || (folder.size() > mountPoint.size() &&
                                  folder.compare(0, mountPoint.size(), mountPoint) == 0 &&
                                  folder[mountPoint.size()] == '/');
}

// Inside the namespace, the machine's own volumes are hidden, so that no test
// ever sees a device it did not make: every mount but the root, the
// kernel's own file systems and those the test runs from is detached, or,
// where the namespace may not detach it, covered with an empty file system.
void HideTheMachinesVolumes() {
  static const std::set<std::string> kKernelTypes = {
      "proc",    "sysfs",       "devtmpfs", "devpts",   "cgroup",     "cgroup2",   "securityfs",
      "debugfs", "tracefs",     "bpf",      "pstore",   "mqueue",     "hugetlbfs", "configfs",
      "fusectl", "binfmt_misc", "autofs",   "efivarfs", "rpc_pipefs", "nsfs"};
  namespace fs = std::filesystem;
  std::error_code ignored;
  const std::vector<std::string> needed = {fs::temp_directory_path(ignored).string(),
                                           fs::current_path(ignored).string(),
                                           fs::read_symlink("/proc/self/exe", ignored).string()};
  std::vector<std::string> hidden;
  if (FILE* table = setmntent("/proc/self/mounts", "r")) {
    mntent entry{};
    char buffer[8192];
    while (getmntent_r(table, &entry, buffer, sizeof buffer) != nullptr) {
      const std::string point = entry.mnt_dir;
      if (point == "/" || kKernelTypes.count(entry.mnt_type) != 0) continue;
      if (Holds("/proc", point) || Holds("/sys", point) || Holds("/dev", point)) continue;
      if (std::any_of(needed.begin(), needed.end(),
                      [&](const std::string& path) { return Holds(point, path); })) {
        continue;
      }
      hidden.push_back(point);
    }
    endmntent(table);
  }
  // Later mounts first: they may lie on top of or below earlier ones.
  for (auto point = hidden.rbegin(); point != hidden.rend(); ++point) {
    if (umount2(point->c_str(), MNT_DETACH) == 0) continue;
    // A mount the namespace may not detach (one locked by the user namespace,
    // say) is covered; a point that went with its parent gets an empty one.
    mount("tmpfs", point->c_str(), "tmpfs", MS_RDONLY, "mode=0555");
  }
}

// 0 when the namespace is ready; otherwise the errno of the failed step.
int EnterMountNamespace() {
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNS) != 0) return errno;
  } else {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return errno;
    WriteProcFile("/proc/self/setgroups", "deny");
    if (!WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return EPERM;
    }
  }
  // Nothing mounted in here may reach the machine's namespace.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
  HideTheMachinesVolumes();
  return 0;
}

}  // namespace

std::optional<int> RunInMountNamespace(const std::function<int()>& body, std::string* whyNot) {
  int report[2];
  if (pipe(report) != 0) {
    if (whyNot) *whyNot = "pipe failed";
    return std::nullopt;
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    if (whyNot) *whyNot = "fork failed";
    return std::nullopt;
  }
  if (child == 0) {
    close(report[0]);
    const int failure = EnterMountNamespace();
    (void)!write(report[1], &failure, sizeof failure);
    close(report[1]);
    if (failure != 0) _exit(125);
    const int result = body();
    std::fflush(nullptr);
    _exit(result);
  }
  close(report[1]);
  int failure = -1;
  const bool heard = read(report[0], &failure, sizeof failure) == sizeof failure;
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!heard || failure != 0) {
    if (whyNot) {
      *whyNot = std::string("private mount namespaces are not permitted here: ") +
                (heard ? std::strerror(failure) : "setup died");
    }
    return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool MountTmpfs(const std::string& folder, unsigned long long sizeBytes) {
  std::string options = "mode=0755";
  if (sizeBytes > 0) options += ",size=" + std::to_string(sizeBytes);
  return mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool UnmountLazily(const std::string& folder) { return umount2(folder.c_str(), MNT_DETACH) == 0; }

}  // namespace tovren::test
