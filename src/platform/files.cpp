#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/file_attributes.h"
#include "platform/file_error.h"
#include "platform/native_path.h"

namespace tovren {

namespace {

bool IsReadOnlyFile(const std::string& native) {
  struct stat info {};
  return lstat(native.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode) &&
         (info.st_mode & kWriteBits) == 0;
}

int CloseKeepingErrno(int descriptor) {
  const int saved = errno;
  const int result = ::close(descriptor);
  errno = saved;
  return result;
}

std::pair<std::string, std::string> SplitPattern(const std::string& pattern) {
  const auto slash = pattern.find_last_of('/');
  if (slash == std::string::npos) return {".", pattern};
  // Trailing separators of the folder would make the kernel follow a link.
  const auto end = pattern.find_last_not_of('/', slash);
  return {end == std::string::npos ? "/" : pattern.substr(0, end + 1), pattern.substr(slash + 1)};
}

}  // namespace

bool EntryExists(const Text& path) {
  struct stat info {};
  return lstat(NativePath(path).c_str(), &info) == 0;
}

std::optional<std::uint32_t> ReadAttributes(const Text& path) {
  struct stat info {};
  if (lstat(NativePath(path).c_str(), &info) != 0) return std::nullopt;
  return AttributesOf(info);
}

bool WriteAttributes(const Text& path, std::uint32_t attributes) {
  const std::string native = NativePath(path);
  struct stat info {};
  if (lstat(native.c_str(), &info) != 0) return false;
  if (S_ISLNK(info.st_mode)) return true;  // a link has no permissions of its own
  mode_t mode = info.st_mode & 07777;
  if (attributes & kAttributeReadOnly) {
    mode &= ~kWriteBits;
  } else if ((mode & kWriteBits) == 0) {
    mode |= S_IWUSR;
  }
  if (mode == (info.st_mode & 07777)) return true;
  return chmod(native.c_str(), mode) == 0;
}

bool MoveWithoutReplacing(const Text& from, const Text& to) {
  const std::string source = NativePath(from);
  const std::string target = NativePath(to);
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace flag: look first, then rename.
  struct stat info {};
  if (lstat(target.c_str(), &info) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(source.c_str(), target.c_str()) == 0;
}

bool DeleteFileEntry(const Text& path) {
  const std::string native = NativePath(path);
  struct stat info {};
  if (lstat(native.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (IsReadOnlyFile(native)) {
    errno = EACCES;
    return false;
  }
  return unlink(native.c_str()) == 0;
}

bool PassesThroughLink(const Text& root, const Text& relative) {
  const std::string base = NativePath(root);
  const std::string rest = NativePath(relative);
  // Every folder between the root and the last part of the path.
  for (auto slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/', slash + 1)) {
    if (slash == 0) continue;
    struct stat info {};
    if (lstat((base + "/" + rest.substr(0, slash)).c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      return true;
    }
  }
  return false;
}

bool MakeFolder(const Text& path) { return mkdir(NativePath(path).c_str(), 0777) == 0; }

std::optional<std::uint64_t> FileSizeOf(const Text& path) {
  struct stat info {};
  if (stat(NativePath(path).c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

bool SyncFileSystem(const Text& path) {
  const int descriptor = open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool synced = syncfs(descriptor) == 0;
  return ::close(descriptor) == 0 && synced;
}

Text CurrentDirectory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return Text();
    buffer.resize(buffer.size() * 2);
  }
  return DecodeUtf8(buffer.data());
}

FolderSearch::~FolderSearch() { Close(); }

bool FolderSearch::Start(const Text& pattern) {
  Close();
  auto [folder, filter] = SplitPattern(NativePath(pattern));
  // A link in the folder's place is not followed: a listing never leaves the
  // tree it was asked for.
  const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return false;
  DIR* directory = fdopendir(descriptor);
  if (directory == nullptr) {
    ::close(descriptor);
    return false;
  }
  directory_ = directory;
  filter_ = (filter == "*.*") ? "*" : filter;
  return true;
}

bool FolderSearch::Next(FolderEntry& entry) {
  auto* directory = static_cast<DIR*>(directory_);
  if (directory == nullptr) return false;
  while (const dirent* item = readdir(directory)) {
    if (fnmatch(filter_.c_str(), item->d_name, 0) != 0) continue;
    struct stat info {};
    if (fstatat(dirfd(directory), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entry.name = DecodeUtf8(item->d_name);
    entry.attributes = AttributesOf(info);
    return true;
  }
  return false;
}

void FolderSearch::Close() {
  if (directory_ != nullptr) closedir(static_cast<DIR*>(directory_));
  directory_ = nullptr;
}

std::optional<File> File::OpenForReading(const Text& path, Sharing sharing) {
  const int descriptor = open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  const int lock = sharing == Sharing::None ? LOCK_EX : LOCK_SH;
  if (flock(descriptor, lock | LOCK_NB) != 0) {
    CloseKeepingErrno(descriptor);
    return std::nullopt;
  }
  return File(descriptor, path);
}

std::optional<File> File::CreateForWriting(const Text& path, std::uint32_t attributes) {
  const std::string native = NativePath(path);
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
  if (flock(descriptor, LOCK_EX | LOCK_NB) != 0 || ftruncate(descriptor, 0) != 0) {
    CloseKeepingErrno(descriptor);
    return std::nullopt;
  }
  if (readOnly) {
    struct stat info {};
    if (fstat(descriptor, &info) == 0) fchmod(descriptor, info.st_mode & 07777 & ~kWriteBits);
  }
  return File(descriptor, path);
}

File::File(File&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    descriptor_ = std::exchange(other.descriptor_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() { Close(); }

std::optional<std::size_t> File::Read(void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = ::read(descriptor_, buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::nullopt;
  }
}

bool File::TryWrite(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t count = ::write(descriptor_, bytes, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (count == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

void File::Write(const void* data, std::size_t size) {
  if (!TryWrite(data, size)) throw FileError(path_, errno);
}

bool File::Sync() { return fsync(descriptor_) == 0; }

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
  const int descriptor = std::exchange(descriptor_, -1);
  return ::close(descriptor) == 0;
}

}  // namespace tovren
