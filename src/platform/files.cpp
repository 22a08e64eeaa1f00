#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/descriptors.h"
#include "platform/file_attributes.h"
#include "platform/file_error.h"
#include "platform/file_system_room.h"
#include "platform/native_path.h"

namespace tovren {

namespace {

// Folders and links are left out, so that open refuses them with its own error. A missing file
// fails lstat and reads as not read-only, which lets creation go on.
bool IsReadOnlyFile(const std::string& native) {
  struct stat info {};
  return lstat(native.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode) &&
         (info.st_mode & kWriteBits) == 0;
}

// Writes every byte of data through writeSome, which is given the bytes
// still to write, how many, and how many are written already, and writes
// some of them: a call cut short by a signal is made again, and a write of
// none is a full device.
template <typename WriteSome>
bool WriteEvery(const void* data, std::size_t size, WriteSome writeSome) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = writeSome(bytes + done, size - done, done);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (count == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

// lstat does not follow a link, so a link whose target is missing still exists here.
bool EntryExists(const Text& path) {
  struct stat info {};
  return lstat(NativePath(path).c_str(), &info) == 0;
}

// Unlike EntryExists this follows a link and gives the size of its target.
std::optional<std::uint64_t> FileSizeOf(const Text& path) {
  struct stat info {};
  if (stat(NativePath(path).c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

Text CurrentDirectory() {
  std::vector<char> buffer(4096);
  // ERANGE means the path did not fit: 4096 bytes become 8192, and so on. Any other failure, such
  // as a current directory that was deleted, gives an empty Text.
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return Text();
    buffer.resize(buffer.size() * 2);
  }
  return DecodeUtf8(buffer.data());
}

std::optional<File> File::OpenForReading(const Text& path, Sharing sharing) {
  const int descriptor = open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  if (!TryLock(descriptor, LockFor(sharing))) {
    CloseKeepingErrno(descriptor);
    return std::nullopt;
  }
  return File(descriptor, path);
}

std::optional<File> File::CreateForWriting(const Text& path, std::uint32_t attributes) {
  const std::string native = NativePath(path);
  // Asked before opening, because the kernel lets root open a file for writing whatever its
  // permission bits say.
  if (IsReadOnlyFile(native)) {
    errno = EACCES;
    return std::nullopt;
  }
  const bool readOnly = (attributes & kAttributeReadOnly) != 0;
  // Opened without truncation first, so that a file held by another opener
  // is refused before anything of it is lost. A link in the file's place is
  // not followed: what is written lands where the path says.
  const int descriptor =
      open(native.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, readOnly ? 0444 : 0666);
  if (descriptor < 0) return std::nullopt;
  if (!TryLock(descriptor, LOCK_EX) || ftruncate(descriptor, 0) != 0) {
    CloseKeepingErrno(descriptor);
    return std::nullopt;
  }
  // The mode given to open counts only for a file it creates. An existing one keeps its mode, so
  // its write bits are taken away here: 0644 becomes 0444. Access was checked at the open, so this
  // descriptor can still write.
  if (readOnly) {
    struct stat info {};
    if (fstat(descriptor, &info) == 0) fchmod(descriptor, info.st_mode & 07777 & ~kWriteBits);
  }
  return File(descriptor, path);
}

// The source is left with -1, which its destructor's Close passes over. The lock belongs to the
// open file and moves along with the descriptor.
File::File(File&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      path_(std::move(other.path_)),
      readsDirect_(std::exchange(other.readsDirect_, false)),
      accessTimeToRestore_(std::exchange(other.accessTimeToRestore_, std::nullopt)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed first, or its descriptor and lock would leak. Without the
    // self-assignment check this would close the very file being kept.
    Close();
    descriptor_ = std::exchange(other.descriptor_, -1);
    path_ = std::move(other.path_);
    readsDirect_ = std::exchange(other.readsDirect_, false);
    accessTimeToRestore_ = std::exchange(other.accessTimeToRestore_, std::nullopt);
  }
  return *this;
}

File::~File() { Close(); }

// May return fewer bytes than asked for before the end of the file. The fallback from direct reads
// repeats the read at most once, since StopReadingDirect clears readsDirect_ whenever it succeeds.
std::optional<std::size_t> File::Read(void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = ::read(descriptor_, buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno == EINTR) continue;
    // Some file systems take a direct open but refuse direct reads.
    if (errno == EINVAL && readsDirect_ && StopReadingDirect()) continue;
    return std::nullopt;
  }
}

void File::ReadPastCache() {
  // F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
  const int flags = fcntl(descriptor_, F_GETFL);
  if (flags >= 0 && fcntl(descriptor_, F_SETFL, flags | O_DIRECT) == 0) {
    readsDirect_ = true;
    return;
  }
  StopReadingDirect();
}

// Also serves a file that never read directly: with O_DIRECT clear, only the cache is dropped.
bool File::StopReadingDirect() {
  const int flags = fcntl(descriptor_, F_GETFL);
  if (flags < 0 || ((flags & O_DIRECT) && fcntl(descriptor_, F_SETFL, flags & ~O_DIRECT) != 0)) {
    return false;
  }
  readsDirect_ = false;
  // The file's pages that are written back are dropped, so that the reads
  // after this fetch them from the device again.
  return posix_fadvise(descriptor_, 0, 0, POSIX_FADV_DONTNEED) == 0;
}

// To be called before the first read, as the time noted in the fallback is the one found now.
void File::KeepAccessTime() {
  const int flags = fcntl(descriptor_, F_GETFL);
  if (flags >= 0 && fcntl(descriptor_, F_SETFL, flags | O_NOATIME) == 0) return;
  struct stat info {};
  if (fstat(descriptor_, &info) == 0) accessTimeToRestore_ = info.st_atim;
}

bool File::RestoreAccessTime() {
  if (!accessTimeToRestore_) return true;
  timespec times[2] = {*accessTimeToRestore_, {}};
  // UTIME_OMIT keeps the last write time out of the change.
  times[1].tv_nsec = UTIME_OMIT;
  return futimens(descriptor_, times) == 0;
}

std::optional<std::uint64_t> File::Size() const {
  struct stat info {};
  if (fstat(descriptor_, &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

bool File::TryWrite(const void* data, std::size_t size) {
  return WriteEvery(data, size, [this](const unsigned char* bytes, std::size_t count, std::size_t) {
    return ::write(descriptor_, bytes, count);
  });
}

bool File::TryWriteAt(const void* data, std::size_t size, std::uint64_t offset) const {
  return WriteEvery(
      data, size, [this, offset](const unsigned char* bytes, std::size_t count, std::size_t done) {
        return ::pwrite(descriptor_, bytes, count, static_cast<off_t>(offset + done));
      });
}

void File::Write(const void* data, std::size_t size) {
  if (!TryWrite(data, size)) throw FileError(path_, errno);
}

std::optional<std::size_t> File::ReadAt(void* buffer, std::size_t size,
                                        std::uint64_t offset) const {
  for (;;) {
    const ssize_t count = ::pread(descriptor_, buffer, size, static_cast<off_t>(offset));
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::nullopt;
  }
}

std::optional<std::size_t> File::ReadCachedAt(void* buffer, std::size_t size,
                                              std::uint64_t offset) const {
  iovec into{buffer, size};
  for (;;) {
    const ssize_t count = ::preadv2(descriptor_, &into, 1, static_cast<off_t>(offset), RWF_NOWAIT);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::nullopt;
  }
}

bool File::HeldInMemory() const {
  return RoomOfFileSystem(descriptor_) == FileSystemRoom::InMemory;
}

std::optional<std::size_t> File::CopyFrom(const File& source, std::uint64_t offset,
                                          std::size_t count) {
  // Between two file systems the kernel copies through its pipe buffers,
  // no faster than reads and writes: it is left to them.
  struct stat from {};
  struct stat to {};
  if (fstat(source.descriptor_, &from) != 0 || fstat(descriptor_, &to) != 0) return std::nullopt;
  if (from.st_dev != to.st_dev) {
    errno = EXDEV;
    return std::nullopt;
  }
  auto position = static_cast<off_t>(offset);
  for (;;) {
    const ssize_t copied =
        copy_file_range(source.descriptor_, &position, descriptor_, nullptr, count, 0);
    if (copied >= 0) return static_cast<std::size_t>(copied);
    if (errno != EINTR) return std::nullopt;
  }
}

std::optional<std::size_t> File::SendFrom(const File& source, std::uint64_t offset,
                                          std::size_t count) {
  auto position = static_cast<off_t>(offset);
  for (;;) {
    const ssize_t sent = sendfile(descriptor_, source.descriptor_, &position, count);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno != EINTR) return std::nullopt;
  }
}

bool File::EnsureRoom(std::uint64_t size) {
  struct statfs fileSystem {};
  if (fstatfs(descriptor_, &fileSystem) != 0) return false;
  // Reserved only where that does not write the room or take it in memory
  // at once, as long as the bytes themselves take.
  if (RoomOfFileSystem(descriptor_) == FileSystemRoom::LeftUnwritten) {
    int reserved = 0;
    do {
      reserved = fallocate(descriptor_, 0, 0, static_cast<off_t>(size));
    } while (reserved != 0 && errno == EINTR);
    if (reserved == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  }
  // The room an unprivileged writer has; the file's own blocks count as free,
  // as its bytes are written over.
  struct stat own {};
  if (fstat(descriptor_, &own) != 0) return false;
  const auto unit = static_cast<std::uint64_t>(fileSystem.f_frsize != 0 ? fileSystem.f_frsize
                                                                        : fileSystem.f_bsize);
  const std::uint64_t free = static_cast<std::uint64_t>(fileSystem.f_bavail) * unit +
                             static_cast<std::uint64_t>(own.st_blocks) * 512;
  if (free >= size) return true;
  errno = ENOSPC;
  return false;
}

bool File::Sync() { return fsync(descriptor_) == 0; }

bool File::StartWriteback(std::uint64_t offset, std::uint64_t length) {
  return sync_file_range(descriptor_, static_cast<off_t>(offset), static_cast<off_t>(length),
                         SYNC_FILE_RANGE_WRITE) == 0;
}

// First waits for writeback already under way, as StartWriteback may have begun, then writes what
// is dirty and waits for that too. A length of 0 reaches to the end of the file.
bool File::SyncRange(std::uint64_t offset, std::uint64_t length) {
  return sync_file_range(
             descriptor_, static_cast<off_t>(offset), static_cast<off_t>(length),
             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0;
}

// Belongs after the last write, since a later one moves the last write time again.
bool File::SetTimes(FileTime lastAccess, FileTime lastWrite) {
  // A time of 0 names no time: that one is left as it is.
  const auto toTimespec = [](FileTime time) {
    if (time != 0) return FileTimeToTimespec(time);
    timespec omit{};
    omit.tv_nsec = UTIME_OMIT;
    return omit;
  };
  const timespec times[2] = {toTimespec(lastAccess), toTimespec(lastWrite)};
  return futimens(descriptor_, times) == 0;
}

bool File::Close() {
  if (descriptor_ < 0) return true;
  // Forgotten before closing: Linux releases the descriptor even when close reports an error, and
  // a second close could hit another file given the same number.
  const int descriptor = std::exchange(descriptor_, -1);
  return ::close(descriptor) == 0;
}

}  // namespace tovren
