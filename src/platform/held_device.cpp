#include "platform/held_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptors.h"

namespace tovren {

std::optional<HeldDevice> HeldDevice::Hold(const Text& driveRoot) {
  // Not through NativePath: the whole DriveRoot is one mount point, in which
  // no backslash is a separator.
  std::string mountPoint = EncodeNativeName(driveRoot);
  int descriptor;
  do {
    descriptor = open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return std::nullopt;
  HeldDevice device(descriptor, std::move(mountPoint), ShowNativeName(driveRoot));
  struct stat status {};
  if (fstat(device.descriptor(), &status) != 0) return std::nullopt;
  device.rootFileSystem_ = status.st_dev;
  device.rootFileNumber_ = status.st_ino;
  return device;
}

bool HeldDevice::TakeUpdateLock() {
  if (TryLock(descriptor(), LOCK_EX)) return true;
  // Only another holder refuses the lock; a file system that has no locks
  // (some network and user-space ones) is updated as it is.
  return errno != EWOULDBLOCK;
}

std::optional<HeldDevice::Space> HeldDevice::FreeSpace() const {
  struct statvfs status {};
  int result;
  do {
    result = fstatvfs(descriptor(), &status);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return std::nullopt;
  Space space;
  const std::uint64_t unit = status.f_frsize != 0 ? status.f_frsize : status.f_bsize;
  space.allocationUnit = unit != 0 ? unit : 1;
  space.freeBytes = static_cast<std::uint64_t>(status.f_bavail) * space.allocationUnit;
  space.readOnly = (status.f_flag & ST_RDONLY) != 0;
  return space;
}

bool HeldDevice::StillMounted() const {
  // The DriveRoot is looked up as a path of the machine: once the volume is
  // unmounted it names the folder beneath, or nothing.
  struct stat status {};
  if (stat(mountPoint_.c_str(), &status) != 0) return false;
  return status.st_dev == rootFileSystem_ && status.st_ino == rootFileNumber_;
}

}  // namespace tovren
