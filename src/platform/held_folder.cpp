#include "platform/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/descriptors.h"
#include "platform/file_attributes.h"
#include "platform/file_system_room.h"
#include "platform/native_path.h"

namespace tovren {

namespace {

// Resolution beneath a held folder: no link anywhere on the way, no magic
// link of /proc, no other mount, nothing at or above the folder.
constexpr std::uint64_t kBeneath =
    RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;

// The kernel may refuse a resolution it could not prove safe while the tree
// changed under it; it asks for a retry, which is bounded.
constexpr int kResolutionRetries = 16;

int OpenBeneath(int folder, const std::string& relative, std::uint64_t flags) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.resolve = kBeneath;
  for (int attempt = 0;; ++attempt) {
    const long descriptor = syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
    if (descriptor >= 0) return static_cast<int>(descriptor);
    if (errno == EINTR || (errno == EAGAIN && attempt < kResolutionRetries)) continue;
    return -1;
  }
}

// A relative path as the kernel reads it below the folder. Only "/"
// separates: a backslash is part of a name, so that a name read from the
// device stays one name. Trailing separators (a folder entry's) are dropped.
std::string RelativeNative(const Text& relative) {
  std::string native = EncodeUtf8Text(relative);
  while (!native.empty() && native.back() == '/') native.pop_back();
  return native;
}

bool IsDotName(const std::string& name) { return name == "." || name == ".."; }

// The folder that holds an entry, opened beneath the held one, and the
// entry's own name in it.
class ParentOf {
 public:
  ParentOf(const std::shared_ptr<const FolderDescriptor>& held, const Text& relative) {
    const int folder = held ? held->value() : -1;
    const std::string native = RelativeNative(relative);
    const auto slash = native.find_last_of('/');
    name_ = slash == std::string::npos ? native : native.substr(slash + 1);
    if (name_.empty() || IsDotName(name_) || (!native.empty() && native.front() == '/')) {
      errno = EINVAL;
      return;
    }
    if (slash == std::string::npos) {
      descriptor_ = folder;
      held_ = held;
      return;
    }
    descriptor_ = OpenBeneath(folder, native.substr(0, slash), O_RDONLY | O_DIRECTORY);
    owned_ = descriptor_ >= 0;
  }
  ParentOf(const ParentOf&) = delete;
  ParentOf& operator=(const ParentOf&) = delete;
  ~ParentOf() {
    if (owned_) CloseKeepingErrno(descriptor_);
  }

  bool ok() const { return descriptor_ >= 0; }
  int descriptor() const { return descriptor_; }
  const std::string& name() const { return name_; }
  // Hands the descriptor over, shared with the held folder when it is that
  // folder's own.
  std::shared_ptr<const FolderDescriptor> Release() {
    if (owned_) {
      owned_ = false;
      return std::make_shared<const FolderDescriptor>(descriptor_);
    }
    return held_;
  }

 private:
  int descriptor_ = -1;
  bool owned_ = false;
  std::shared_ptr<const FolderDescriptor> held_;  // when descriptor_ is the held folder's
  std::string name_;
};

EntryInfo InfoOf(const struct stat& status) {
  EntryInfo info;
  if (S_ISREG(status.st_mode)) {
    info.kind = EntryKind::Regular;
  } else if (S_ISDIR(status.st_mode)) {
    info.kind = EntryKind::Folder;
  } else if (S_ISLNK(status.st_mode)) {
    info.kind = EntryKind::Link;
  }
  info.attributes = AttributesOf(status);
  info.size = static_cast<std::uint64_t>(status.st_size);
  info.links = static_cast<std::uint64_t>(status.st_nlink);
  info.allocated = static_cast<std::uint64_t>(status.st_blocks) * 512;
  info.fileSystem = static_cast<std::uint64_t>(status.st_dev);
  info.fileNumber = static_cast<std::uint64_t>(status.st_ino);
  return info;
}

bool StatEntry(int folder, const std::string& name, struct stat& status) {
  return fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

int ErrorForKind(EntryKind kind) {
  switch (kind) {
    case EntryKind::Link:
      return ELOOP;
    case EntryKind::Folder:
      return EISDIR;
    default:
      return EINVAL;
  }
}

// Opens an entry already known to be a regular file, without following a
// link and without waiting on a special file that took its place since;
// opened tells what the descriptor is, when asked.
int OpenRegular(int folder, const std::string& name, int flags, struct stat* opened = nullptr) {
  int descriptor;
  do {
    descriptor = openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return -1;
  struct stat status {};
  if (fstat(descriptor, &status) != 0) {
    CloseKeepingErrno(descriptor);
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(descriptor);
    errno = ErrorForKind(InfoOf(status).kind);
    return -1;
  }
  // Regular files never block; reads and writes go on as usual. The status
  // flags are the ones opened with (the kernel ignores the others here), so
  // they need not be asked for.
  fcntl(descriptor, F_SETFL, flags);
  if (opened) *opened = status;
  return descriptor;
}

constexpr std::string_view kTemporaryPrefix = ".tovren-";
constexpr std::string_view kTemporarySuffix = ".part";
// How many taken temporary names a replacement passes over before it fails.
constexpr int kTemporaryNameAttempts = 64;

std::string TemporaryNameBeside() {
  // Other processes have other ids; within this one, the counter keeps every
  // replacement apart, whichever run makes it, so it is the process's own.
  static std::atomic<unsigned> counter{0};
  // The process never forks, so its id is asked for once.
  static const pid_t process = getpid();
  return std::string(kTemporaryPrefix) + std::to_string(process) + "-" + std::to_string(++counter) +
         std::string(kTemporarySuffix);
}

// Whether a name is one TemporaryNameBeside gives: the prefix, a process id,
// "-", a count and the suffix.
bool IsTemporaryName(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return false;
  name.remove_prefix(kTemporaryPrefix.size());
  name.remove_suffix(kTemporarySuffix.size());
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return false;
  return std::all_of(name.begin(), name.begin() + dash, isDigit) &&
         std::all_of(name.begin() + dash + 1, name.end(), isDigit);
}

// Removes the temporary file at name unless its replacement still lives (it
// holds its file locked) or another entry took the name since it was opened.
bool RemoveUnheldTemporary(int folder, const std::string& name) {
  const int descriptor = OpenRegular(folder, name, O_RDONLY);
  if (descriptor < 0) return false;
  struct stat opened {};
  struct stat named {};
  const bool removable = TryLock(descriptor, LOCK_EX) && fstat(descriptor, &opened) == 0 &&
                         StatEntry(folder, name, named) && opened.st_dev == named.st_dev &&
                         opened.st_ino == named.st_ino;
  const bool removed = removable && unlinkat(folder, name.c_str(), 0) == 0;
  CloseKeepingErrno(descriptor);
  return removed;
}

}  // namespace

std::optional<HeldFolder> HeldFolder::Open(const Text& path) {
  int descriptor;
  do {
    descriptor = open(NativePath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return std::nullopt;
  return HeldFolder(descriptor, path);
}

FolderDescriptor::~FolderDescriptor() {
  if (value_ >= 0) ::close(value_);
}

Text HeldFolder::ShownPathOf(const Text& relative) const {
  // The current directory is what a relative path is read against anyway.
  if (shownPath_ == u".") return relative;
  return shownPath_ + u"/" + relative;
}

std::optional<HeldFolder> HeldFolder::OpenFolder(const Text& relative) const {
  const std::string native = RelativeNative(relative);
  if (native.empty()) {
    errno = EINVAL;
    return std::nullopt;
  }
  const int opened = OpenBeneath(descriptor(), native, O_RDONLY | O_DIRECTORY);
  if (opened < 0) return std::nullopt;
  return HeldFolder(opened, ShownPathOf(relative));
}

std::optional<EntryInfo> HeldFolder::Inspect(const Text& relative) const {
  ParentOf parent(folder_, relative);
  struct stat status {};
  if (!parent.ok() || !StatEntry(parent.descriptor(), parent.name(), status)) return std::nullopt;
  return InfoOf(status);
}

std::optional<std::vector<std::pair<Text, EntryInfo>>> HeldFolder::List() const {
  // A listing of its own, so that the held descriptor's position is never
  // shared between listings.
  const int listed = openat(descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return std::nullopt;
  DIR* directory = fdopendir(listed);
  if (directory == nullptr) {
    CloseKeepingErrno(listed);
    return std::nullopt;
  }
  std::vector<std::pair<Text, EntryInfo>> entries;
  errno = 0;
  while (const dirent* item = readdir(directory)) {
    const std::string name = item->d_name;
    if (IsDotName(name)) continue;
    struct stat status {};
    // An entry that went away since it was listed is not listed.
    if (StatEntry(listed, name, status)) entries.emplace_back(DecodeUtf8(name), InfoOf(status));
    errno = 0;
  }
  const bool complete = errno == 0;
  closedir(directory);
  if (!complete) return std::nullopt;
  return entries;
}

namespace {

// Opens the entry when it is a regular file, never anything else in its
// place (errno ELOOP, EISDIR or EINVAL); -1 otherwise. Asked for O_DIRECT
// or O_NOATIME, it opens without where the file system refuses the one
// (EINVAL) or the kernel the other (EPERM: not the file's owner), and
// leaves in flags those it opened with; opened tells what it opened.
int OpenRegularBeneath(const std::shared_ptr<const FolderDescriptor>& folder, const Text& relative,
                       int& flags, struct stat* opened = nullptr) {
  ParentOf parent(folder, relative);
  struct stat status {};
  if (!parent.ok() || !StatEntry(parent.descriptor(), parent.name(), status)) return -1;
  if (!S_ISREG(status.st_mode)) {
    errno = ErrorForKind(InfoOf(status).kind);
    return -1;
  }
  for (;;) {
    const int descriptor = OpenRegular(parent.descriptor(), parent.name(), flags, opened);
    if (descriptor >= 0) return descriptor;
    if (errno == EINVAL && (flags & O_DIRECT)) {
      flags &= ~O_DIRECT;
    } else if (errno == EPERM && (flags & O_NOATIME)) {
      flags &= ~O_NOATIME;
    } else {
      return -1;
    }
  }
}

}  // namespace

std::optional<File> HeldFolder::OpenForReading(const Text& relative, Sharing sharing) const {
  int flags = O_RDONLY;
  const int descriptor = OpenRegularBeneath(folder_, relative, flags);
  if (descriptor < 0) return std::nullopt;
  if (!TryLock(descriptor, LockFor(sharing))) {
    CloseKeepingErrno(descriptor);
    return std::nullopt;
  }
  return File(descriptor, ShownPathOf(relative));
}

std::optional<File> HeldFolder::OpenForReadingBack(const Text& relative,
                                                   std::uint64_t* size) const {
  // Direct and without moving the access time from the open on: a
  // release's read-back opens every file of it, and each call less counts.
  int flags = O_RDONLY | O_DIRECT | O_NOATIME;
  struct stat opened {};
  const int descriptor = OpenRegularBeneath(folder_, relative, flags, &opened);
  if (descriptor < 0) return std::nullopt;
  File file(descriptor, ShownPathOf(relative));
  if (!(flags & O_NOATIME)) file.accessTimeToRestore_ = opened.st_atim;
  if (flags & O_DIRECT) {
    file.readsDirect_ = true;
  } else {
    file.ReadPastCache();
  }
  if (size) *size = static_cast<std::uint64_t>(opened.st_size);
  return file;
}

namespace {

// What stands at name in the folder, looked at without following a link:
// nothing when nothing does. False, with errno set, when it cannot be looked at.
bool LookAt(int folder, const std::string& name, std::optional<EntryInfo>& present) {
  struct stat status {};
  if (StatEntry(folder, name, status)) {
    present = InfoOf(status);
    return true;
  }
  present.reset();
  return errno == ENOENT;
}

// The entry a replacement takes the place of, present as it was looked at,
// never opened unless it is a regular file, which is then held locked: its
// descriptor in held. False, with errno set, when the place refuses a
// replacement (a folder, a read-only file, a file held without sharing).
bool HoldReplaced(int folder, const std::string& name, const std::optional<EntryInfo>& present,
                  int& held) {
  held = -1;
  if (!present) return true;
  if (present->kind == EntryKind::Folder) {
    errno = EISDIR;
    return false;
  }
  if (present->kind != EntryKind::Regular) return true;
  if (present->attributes & kAttributeReadOnly) {
    errno = EACCES;
    return false;
  }
  const int target = OpenRegular(folder, name, O_RDONLY);
  if (target < 0) return errno == ENOENT;
  if (!TryLock(target, LOCK_EX)) {
    CloseKeepingErrno(target);
    return false;
  }
  held = target;
  return true;
}

// How this process gives a file of no name a name: by its descriptor alone
// where the kernel lets it, else through the process's own link to the
// descriptor in /proc (never a path on the device); found once, by a probe.
enum class Naming { Unknown, ByDescriptor, ByOwnLink, Impossible };
std::atomic<Naming> unnamedNaming{Naming::Unknown};

bool NameUnnamed(int descriptor, int folder, const std::string& name, Naming naming) {
  if (naming == Naming::ByDescriptor) {
    return linkat(descriptor, "", folder, name.c_str(), AT_EMPTY_PATH) == 0;
  }
  const std::string own = "/proc/self/fd/" + std::to_string(descriptor);
  return linkat(AT_FDCWD, own.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

int OpenUnnamed(int folder, mode_t mode) {
  int descriptor;
  do {
    descriptor = openat(folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

// The way files of no name are named, probed the first time with a file
// of no name in folder, named under a temporary name and removed at once.
// Unknown while no file system has made one.
Naming UnnamedNaming(int folder) {
  const Naming known = unnamedNaming.load();
  if (known != Naming::Unknown) return known;
  for (const Naming way : {Naming::ByDescriptor, Naming::ByOwnLink}) {
    const int probe = OpenUnnamed(folder, 0600);
    if (probe < 0) return Naming::Unknown;
    const std::string name = TemporaryNameBeside();
    const bool named = NameUnnamed(probe, folder, name, way);
    if (named) unlinkat(folder, name.c_str(), 0);
    CloseKeepingErrno(probe);
    if (named) {
      unnamedNaming.store(way);
      return way;
    }
  }
  unnamedNaming.store(Naming::Impossible);
  return Naming::Impossible;
}

// The errors of a file system that makes no file of no name (or of a
// kernel that makes none anywhere).
bool MakesNoUnnamed(int errorNumber) {
  return errorNumber == EOPNOTSUPP || errorNumber == EISDIR || errorNumber == EINVAL;
}

}  // namespace

std::optional<FileReplacement> HeldFolder::Replacement(
    const Text& relative, const std::function<int(int folder, std::string& name)>& openTemporary,
    bool made, const std::optional<EntryInfo>* present) const {
  ParentOf parent(folder_, relative);
  if (!parent.ok()) return std::nullopt;

  // A read-only file in the place is kept, as one held without sharing is.
  std::optional<EntryInfo> looked;
  if (!present) {
    if (!LookAt(parent.descriptor(), parent.name(), looked)) return std::nullopt;
    present = &looked;
  }
  int held = -1;
  if (!HoldReplaced(parent.descriptor(), parent.name(), *present, held)) return std::nullopt;
  std::optional<File> heldTarget;
  if (held >= 0) heldTarget = File(held, ShownPathOf(relative));

  std::string temporaryName;
  const int descriptor = openTemporary(parent.descriptor(), temporaryName);
  if (descriptor < 0) return std::nullopt;
  std::shared_ptr<const FolderDescriptor> folder = parent.Release();
  if (!folder) {
    if (made && !temporaryName.empty()) unlinkat(parent.descriptor(), temporaryName.c_str(), 0);
    CloseKeepingErrno(descriptor);
    errno = EBADF;
    return std::nullopt;
  }
  return FileReplacement(File(descriptor, ShownPathOf(relative)), std::move(folder), temporaryName,
                         parent.name(), std::move(heldTarget));
}

std::optional<FileReplacement> HeldFolder::BeginReplacement(const Text& relative,
                                                            std::uint32_t attributes) const {
  return BeginReplacementOver(relative, attributes, nullptr, Interim::Named);
}

std::optional<FileReplacement> HeldFolder::BeginReplacement(const Text& relative,
                                                            std::uint32_t attributes,
                                                            const std::optional<EntryInfo>& present,
                                                            Interim interim) const {
  return BeginReplacementOver(relative, attributes, &present, interim);
}

std::optional<FileReplacement> HeldFolder::BeginReplacementOver(
    const Text& relative, std::uint32_t attributes, const std::optional<EntryInfo>* present,
    Interim interim) const {
  const bool readOnly = (attributes & kAttributeReadOnly) != 0;
  const mode_t mode = readOnly ? 0444 : 0666;
  const auto makeTemporary = [mode](int folder, std::string& temporaryName) {
    // A name an earlier process left behind is passed over for the next
    // one: process ids repeat, across the boots of a machine above all.
    int descriptor = -1;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      temporaryName = TemporaryNameBeside();
      do {
        descriptor = openat(folder, temporaryName.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      } while (descriptor < 0 && errno == EINTR);
      if (descriptor >= 0 || errno != EEXIST) break;
    }
    if (descriptor >= 0) TryLock(descriptor, LOCK_EX);
    return descriptor;
  };
  // A file of no name is found by no one else, and needs no lock: nothing
  // but this replacement can reach it.
  const auto makeUnnamed = [this, mode, &makeTemporary](int folder, std::string& temporaryName) {
    temporaryName.clear();
    const Naming naming = UnnamedNaming(folder);
    if (naming == Naming::ByDescriptor || naming == Naming::ByOwnLink) {
      const int descriptor = OpenUnnamed(folder, mode);
      if (descriptor >= 0) return descriptor;
      if (MakesNoUnnamed(errno)) makesNoUnnamed_ = true;
    } else {
      makesNoUnnamed_ = true;
    }
    return makeTemporary(folder, temporaryName);
  };
  const bool unnamed =
      interim == Interim::Unnamed && present && !present->has_value() && !makesNoUnnamed_;
  if (unnamed) return Replacement(relative, makeUnnamed, /*made=*/true, present);
  return Replacement(relative, makeTemporary, /*made=*/true, present);
}

std::optional<FileReplacement> HeldFolder::ContinueReplacement(const Text& relative,
                                                               const Text& leftover) const {
  const std::string leftoverName = EncodeUtf8Text(leftover);
  if (!IsTemporaryName(leftoverName)) {
    errno = EINVAL;
    return std::nullopt;
  }
  const auto openLeftover = [&leftoverName](int folder, std::string& temporaryName) {
    temporaryName = leftoverName;
    struct stat status {};
    if (!StatEntry(folder, leftoverName, status)) return -1;
    if (!S_ISREG(status.st_mode)) {
      errno = ErrorForKind(InfoOf(status).kind);
      return -1;
    }
    const int descriptor = OpenRegular(folder, leftoverName, O_RDWR);
    if (descriptor < 0) return -1;
    // A live replacement holds its file locked. A file of other names too
    // is not the leftover's alone: writing it would change them.
    struct stat opened {};
    if (!TryLock(descriptor, LOCK_EX) || fstat(descriptor, &opened) != 0 || opened.st_nlink != 1) {
      if (opened.st_nlink > 1) errno = EMLINK;
      CloseKeepingErrno(descriptor);
      return -1;
    }
    return descriptor;
  };
  return Replacement(relative, openLeftover, /*made=*/false);
}

bool HeldFolder::MakeFolder(const Text& relative) const {
  ParentOf parent(folder_, relative);
  return parent.ok() && mkdirat(parent.descriptor(), parent.name().c_str(), 0777) == 0;
}

bool HeldFolder::MakeFolders(const Text& relative) const {
  const std::string native = RelativeNative(relative);
  const int held = descriptor();
  int current = held;
  bool made = true;
  std::size_t start = 0;
  while (made && start < native.size()) {
    std::size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    const std::string name = native.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    if (IsDotName(name)) {
      errno = EINVAL;
      made = false;
      break;
    }
    if (mkdirat(current, name.c_str(), 0777) != 0 && errno != EEXIST) {
      made = false;
      break;
    }
    // Going on through what is there now: a link, a file or another mount in
    // the place of a folder ends the walk.
    const int next = OpenBeneath(current, name, O_RDONLY | O_DIRECTORY);
    if (current != held) CloseKeepingErrno(current);
    current = next;
    made = next >= 0;
  }
  if (current >= 0 && current != held) CloseKeepingErrno(current);
  return made;
}

bool HeldFolder::MoveWithoutReplacing(const Text& from, const Text& to) const {
  ParentOf source(folder_, from);
  ParentOf target(folder_, to);
  if (!source.ok() || !target.ok()) return false;
  const char* sourceName = source.name().c_str();
  const char* targetName = target.name().c_str();
  if (renameat2(source.descriptor(), sourceName, target.descriptor(), targetName,
                RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace flag: look first, then rename.
  struct stat status {};
  if (StatEntry(target.descriptor(), target.name(), status)) {
    errno = EEXIST;
    return false;
  }
  return renameat(source.descriptor(), sourceName, target.descriptor(), targetName) == 0;
}

bool HeldFolder::DeleteFile(const Text& relative) const {
  ParentOf parent(folder_, relative);
  struct stat status {};
  if (!parent.ok() || !StatEntry(parent.descriptor(), parent.name(), status)) return false;
  if (S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (S_ISREG(status.st_mode) && (status.st_mode & kWriteBits) == 0) {
    errno = EACCES;
    return false;
  }
  return unlinkat(parent.descriptor(), parent.name().c_str(), 0) == 0;
}

bool HeldFolder::ClearReadOnly(const Text& relative) const {
  ParentOf parent(folder_, relative);
  struct stat status {};
  if (!parent.ok() || !StatEntry(parent.descriptor(), parent.name(), status)) return false;
  if (!S_ISREG(status.st_mode)) {
    errno = ErrorForKind(InfoOf(status).kind);
    return false;
  }
  if ((status.st_mode & kWriteBits) != 0) return true;
  const int descriptor = OpenRegular(parent.descriptor(), parent.name(), O_RDONLY);
  if (descriptor < 0) return false;
  struct stat opened {};
  const bool cleared = fstat(descriptor, &opened) == 0 &&
                       fchmod(descriptor, (opened.st_mode & 07777) | S_IWUSR) == 0;
  CloseKeepingErrno(descriptor);
  return cleared;
}

bool HeldFolder::MakeReadOnly(File& file) {
  struct stat status {};
  if (fstat(file.descriptor_, &status) != 0) return false;
  if ((status.st_mode & kWriteBits) == 0) return true;
  return fchmod(file.descriptor_, status.st_mode & 07777 & ~kWriteBits) == 0;
}

std::size_t HeldFolder::RemoveLeftoverReplacements(
    const std::function<bool(const Text&, const EntryInfo&)>& spare, bool* heldNothing) const {
  const auto entries = List();
  if (heldNothing) *heldNothing = entries && entries->empty();
  if (!entries) return 0;
  std::size_t removed = 0;
  for (const auto& [name, info] : *entries) {
    if (info.kind != EntryKind::Regular) continue;
    const std::string native = EncodeUtf8Text(name);
    if (!IsTemporaryName(native) || (spare && spare(name, info))) continue;
    if (RemoveUnheldTemporary(descriptor(), native)) ++removed;
  }
  return removed;
}

bool HeldFolder::FlushFileSystem() const {
  int result;
  do {
    result = syncfs(descriptor());
  } while (result != 0 && errno == EINTR);
  if (result != 0) return false;
  // The file system writes its dirty pages back on syncfs, but tells of a
  // failed cache flush of the device only to a file's or a folder's fsync.
  do {
    result = fsync(descriptor());
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool HeldFolder::KeepsHoles() const {
  return RoomOfFileSystem(descriptor()) != FileSystemRoom::WrittenOver;
}

bool HeldFolder::HeldInMemory() const {
  return RoomOfFileSystem(descriptor()) == FileSystemRoom::InMemory;
}

int HeldFolder::WhyGone(int errorNumber) const {
  if (DeviceIsGone(errorNumber) || errorNumber == EROFS) return errorNumber;
  struct stat status {};
  if (fstat(descriptor(), &status) != 0) return errno;
  if (status.st_nlink == 0) return ENOENT;
  struct statvfs fileSystem {};
  if (fstatvfs(descriptor(), &fileSystem) != 0) return errno;
  if ((fileSystem.f_flag & ST_RDONLY) != 0) return EROFS;
  return 0;
}

bool MayNameAReplacement(std::u16string_view name) {
  if (name.size() < kTemporaryPrefix.size()) return false;
  for (std::size_t i = 0; i < kTemporaryPrefix.size(); ++i) {
    if (FoldAsciiCase(name[i]) != static_cast<char16_t>(kTemporaryPrefix[i])) return false;
  }
  return true;
}

bool DeviceIsGone(int errorNumber) {
  switch (errorNumber) {
    case EIO:
    case ENODEV:
    case ENXIO:
    case ENOTCONN:
    case ESTALE:
    case ESHUTDOWN:
      return true;
    default:
      return false;
  }
}

FileReplacement::FileReplacement(File file, std::shared_ptr<const FolderDescriptor> folder,
                                 std::string temporaryName, std::string name,
                                 std::optional<File> heldTarget)
    : file_(std::move(file)),
      folder_(std::move(folder)),
      temporaryName_(std::move(temporaryName)),
      name_(std::move(name)),
      heldTarget_(std::move(heldTarget)) {}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : file_(std::move(other.file_)),
      folder_(std::move(other.folder_)),
      temporaryName_(std::move(other.temporaryName_)),
      name_(std::move(other.name_)),
      heldTarget_(std::move(other.heldTarget_)),
      done_(std::exchange(other.done_, true)) {}

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
  if (this != &other) {
    Abandon();
    file_ = std::move(other.file_);
    folder_ = std::move(other.folder_);
    temporaryName_ = std::move(other.temporaryName_);
    name_ = std::move(other.name_);
    heldTarget_ = std::move(other.heldTarget_);
    done_ = std::exchange(other.done_, true);
  }
  return *this;
}

FileReplacement::~FileReplacement() { Abandon(); }

bool FileReplacement::Commit() {
  if (done_) return false;
  if (temporaryName_.empty()) return CommitUnnamed();
  const bool closed = file_.Close();
  const bool renamed = closed && renameat(folder_->value(), temporaryName_.c_str(),
                                          folder_->value(), name_.c_str()) == 0;
  if (!renamed) {
    Abandon();
    return false;
  }
  done_ = true;
  // The replaced file stays open until the replacement is dropped: see
  // Commit's promise.
  folder_.reset();
  return true;
}

bool FileReplacement::CommitUnnamed() {
  const int folder = folder_->value();
  const Naming naming = unnamedNaming.load();
  if (!NameUnnamed(file_.descriptor_, folder, name_, naming)) {
    if (errno != EEXIST) {
      Abandon();
      return false;
    }
    // Something took the place since it was looked at: it is replaced, as
    // a rename replaces it, the file named beside it first.
    temporaryName_ = TemporaryNameBeside();
    if (!NameUnnamed(file_.descriptor_, folder, temporaryName_, naming)) {
      temporaryName_.clear();
      Abandon();
      return false;
    }
    return Commit();
  }
  if (!file_.Close()) {
    // Nothing stood at the place: it is left so.
    const int saved = errno;
    unlinkat(folder, name_.c_str(), 0);
    errno = saved;
    Abandon();
    return false;
  }
  done_ = true;
  folder_.reset();
  return true;
}

bool FileReplacement::KeepOnly(std::uint64_t bytes) {
  const auto size = static_cast<off_t>(bytes);
  return !done_ && ftruncate(file_.descriptor_, size) == 0 &&
         lseek(file_.descriptor_, size, SEEK_SET) == size;
}

std::optional<File> FileReplacement::OpenForReadingBack() {
  if (done_) {
    errno = EBADF;
    return std::nullopt;
  }
  if (temporaryName_.empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  int descriptor = OpenRegular(folder_->value(), temporaryName_, O_RDONLY | O_DIRECT);
  const bool direct = descriptor >= 0;
  // A file system that takes no direct reads refuses them at the open.
  if (descriptor < 0 && errno == EINVAL)
    descriptor = OpenRegular(folder_->value(), temporaryName_, O_RDONLY);
  if (descriptor < 0) return std::nullopt;
  File file(descriptor, file_.path());
  struct stat opened {};
  struct stat written {};
  if (fstat(descriptor, &opened) != 0 || fstat(file_.descriptor_, &written) != 0) {
    return std::nullopt;
  }
  if (opened.st_dev != written.st_dev || opened.st_ino != written.st_ino) {
    errno = ESTALE;
    return std::nullopt;
  }
  if (direct) {
    file.readsDirect_ = true;
  } else {
    // Only pages already written back can be dropped.
    if (!file_.SyncRange(0, 0)) return std::nullopt;
    file.ReadPastCache();
  }
  return file;
}

void FileReplacement::Abandon() {
  if (done_) return;
  done_ = true;
  const int saved = errno;
  file_.Close();
  if (folder_) {
    if (!temporaryName_.empty()) unlinkat(folder_->value(), temporaryName_.c_str(), 0);
    folder_.reset();
  }
  heldTarget_.reset();
  errno = saved;
}

}  // namespace tovren
