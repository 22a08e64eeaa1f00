// Files with the semantics the workflow was written against.
//
// - Read-only is the absence of every write permission bit, and it is
//   honoured for every user, root included: a read-only file cannot be
//   opened for writing, truncated or deleted through this layer.
// - "Without sharing" is an exclusive advisory lock (flock) taken on open; an
//   open that allows readers takes a shared one. Another opener through this
//   layer, or any program that locks the same way, is refused while it lasts.
// - Directory is the file type, archive is reported for every regular file;
//   hidden and system have no carrier here and read as clear.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_time.h"
#include "platform/text.h"

namespace tovren {

inline constexpr std::uint32_t kAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kAttributeHidden = 0x2;
inline constexpr std::uint32_t kAttributeSystem = 0x4;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeArchive = 0x20;
inline constexpr std::uint32_t kAttributeNormal = 0x80;

// True when a file, a folder or anything else exists under that path; every
// failure (missing, refused, unreachable) reads as absent.
bool EntryExists(const Text& path);

// The size recorded for a file; nothing when it cannot be looked at.
std::optional<std::uint64_t> FileSizeOf(const Text& path);

// The process's current directory, without a trailing separator unless it is
// the root.
Text CurrentDirectory();

enum class Sharing { None, Readers };

// Direct reads (File::ReadPastCache) take buffers, sizes and file positions
// that are multiples of this.
inline constexpr std::size_t kDirectReadAlignment = 4096;

class File {
 public:
  // Opens an existing file for reading.
  static std::optional<File> OpenForReading(const Text& path, Sharing sharing);
  // Creates the file or truncates an existing one, for writing, not shared.
  // Fails for a read-only file, a folder and a link. Created with kAttributeReadOnly,
  // the file has no write bits, and this handle can still write.
  static std::optional<File> CreateForWriting(const Text& path,
                                              std::uint32_t attributes = kAttributeNormal);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Up to size bytes; 0 at the end of the file; nothing on a read error.
  std::optional<std::size_t> Read(void* buffer, std::size_t size);
  // Writes every byte, continuing a write the kernel completed in part;
  // raises FileError when a write fails.
  void Write(const void* data, std::size_t size);
  // Like Write, but tells a failure as false.
  bool TryWrite(const void* data, std::size_t size);
  // Writes every byte at offset, without moving the file position, so that
  // several threads may write apart in one file at once; false, with errno
  // set, when a write fails.
  bool TryWriteAt(const void* data, std::size_t size, std::uint64_t offset) const;
  // Up to size bytes from offset, without moving the file position, so that
  // several threads may read one file at once; 0 past the end; nothing on a
  // read error.
  std::optional<std::size_t> ReadAt(void* buffer, std::size_t size, std::uint64_t offset) const;
  // Like ReadAt, but only from what the machine's cache holds of the file:
  // nothing, with errno EAGAIN, where some of the bytes would have to be
  // read from the disk first, and EOPNOTSUPP where the file system cannot
  // tell (one held in memory cannot, and needs no telling: HeldInMemory).
  std::optional<std::size_t> ReadCachedAt(void* buffer, std::size_t size,
                                          std::uint64_t offset) const;
  // Whether the file lies on a file system held in memory (tmpfs, ramfs).
  bool HeldInMemory() const;
  // Copies up to count bytes of source, from offset, to this file's
  // position inside the kernel, without passing them through this process:
  // how many; 0 where source ends. Nothing, with errno set, on a failure;
  // EXDEV (the two files lie on two file systems), EINVAL, EOPNOTSUPP or
  // ENOSYS where the kernel does not copy between them, when the bytes are
  // to be read and written instead.
  std::optional<std::size_t> CopyFrom(const File& source, std::uint64_t offset, std::size_t count);
  // Like CopyFrom, between any two files the kernel can pass pages between
  // (two file systems too): the bytes are copied once, from source's cached
  // pages into this file's, without a buffer of this process between them.
  // Nothing, with errno set, on a failure; EINVAL or ENOSYS where the kernel
  // does not send between them, when the bytes are to be read and written
  // instead.
  std::optional<std::size_t> SendFrom(const File& source, std::uint64_t offset, std::size_t count);
  // Makes sure the file system has room for the file's first size bytes
  // before they are written: reserved where it can set room aside without
  // writing it, compared with the room free where it cannot (FAT would
  // write zeros over it first, a memory-backed file system fill each page
  // up front, as slowly as the write itself). False, with errno set (ENOSPC: no room), otherwise.
  bool EnsureRoom(std::uint64_t size);
  // Flushes the file's data to stable storage.
  bool Sync();
  // Starts writing the bytes in [offset, offset + length) to the device and
  // returns at once.
  bool StartWriteback(std::uint64_t offset, std::uint64_t length);
  // Writes the bytes in [offset, offset + length) to the device and waits
  // until the device has them (the file's metadata is not flushed).
  bool SyncRange(std::uint64_t offset, std::uint64_t length);
  // Sets the last access and last write times; a time of 0 is left as it is.
  bool SetTimes(FileTime lastAccess, FileTime lastWrite);
  // Reads from here on come from the device, not from what the machine
  // keeps of the file in its cache: direct reads where the file system
  // allows them (buffers, sizes and positions then multiples of
  // kDirectReadAlignment), otherwise ordinary reads after the file's cached
  // pages are dropped, which only pages already written back can be: flush
  // first. A direct read the file system refuses falls back to the dropped
  // cache by itself.
  void ReadPastCache();
  // Whether reads go past the cache by direct reads, rather than after the
  // cached pages were dropped.
  bool ReadsDirect() const { return readsDirect_; }
  // Reads from here on leave the file's last access time as it stands: the
  // kernel is told not to move it where it permits that (the file's owner,
  // or root); elsewhere the time is noted now, for RestoreAccessTime.
  void KeepAccessTime();
  // Puts back the access time KeepAccessTime noted, where the kernel could
  // not be told; false when that fails.
  bool RestoreAccessTime();
  // The file's size now; nothing when it cannot be looked at.
  std::optional<std::uint64_t> Size() const;
  // Closes the file; false when the close reported an error.
  bool Close();

  const Text& path() const { return path_; }

 private:
  friend class HeldFolder;
  friend class FileReplacement;
  File(int descriptor, Text path) : descriptor_(descriptor), path_(std::move(path)) {}
  // Direct reads refused: the cache is dropped and reads go on without.
  bool StopReadingDirect();

  int descriptor_ = -1;
  Text path_;
  bool readsDirect_ = false;
  // The access time to put back once read; nothing while reads leave it alone.
  std::optional<timespec> accessTimeToRestore_;
};

}  // namespace tovren
