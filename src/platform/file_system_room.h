// What a file system does with the room a file takes before its bytes are
// written there: the one place that tells the file systems apart by it.
#pragma once

namespace tovren {

enum class FileSystemRoom {
  // Room given ahead of the bytes stays unwritten (a hole, or a reserved
  // extent) until they come: ext4, xfs, btrfs and the like.
  LeftUnwritten,
  // The file system writes zeros over the room first (FAT, exFAT), or may do
  // anything (a file system in user space), or cannot be told: a file's
  // later bytes written before its earlier ones, or its room reserved
  // ahead, would write its bytes twice.
  WrittenOver,
  // Held in memory (tmpfs, ramfs): room reserved ahead takes the memory
  // at once, as long as the bytes would take to write.
  InMemory,
};

// Of the file system that holds the open file or folder descriptor.
FileSystemRoom RoomOfFileSystem(int descriptor);

}  // namespace tovren
