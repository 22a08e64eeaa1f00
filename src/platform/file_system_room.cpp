#include "platform/file_system_room.h"

#include <linux/magic.h>
#include <sys/statfs.h>

namespace tovren {

FileSystemRoom RoomOfFileSystem(int descriptor) {
  // The file systems' own numbers (linux/magic.h); the kernel's headers
  // name no constant for exFAT in every release.
  constexpr decltype(statfs::f_type) kExfat = 0x2011BAB0;
  constexpr decltype(statfs::f_type) kUserSpace = 0x65735546;
  struct statfs fileSystem {};
  if (fstatfs(descriptor, &fileSystem) != 0) return FileSystemRoom::WrittenOver;
  switch (fileSystem.f_type) {
    case MSDOS_SUPER_MAGIC:
    case kExfat:
    case kUserSpace:
      return FileSystemRoom::WrittenOver;
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
      return FileSystemRoom::InMemory;
    default:
      return FileSystemRoom::LeftUnwritten;
  }
}

}  // namespace tovren
