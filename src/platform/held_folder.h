// Folders held open: every operation below a held folder resolves beneath
// its descriptor, never through a link, never into another mount, never
// above it. The device is held this way for the whole run (held_device.h),
// so a mount point that is unmounted or replaced, a link or a ".." on the
// device can never lead an operation off the device; the current directory
// is held the same way for the spill file.
//
// Relative paths are Texts with "/" (or "\", in the texts the system writes
// itself and in entry names) between names; a name read from a listing is
// passed on as one name and never split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace tovren {

enum class EntryKind { Regular, Folder, Link, Other };

struct EntryInfo {
  EntryKind kind = EntryKind::Other;
  std::uint32_t attributes = 0;  // the kAttribute* bits of platform/files.h
  std::uint64_t size = 0;
  std::uint64_t links = 0;
  std::uint64_t allocated = 0;  // bytes the file system holds for it
  // Which file system and which file it is: equal pairs name one entry.
  std::uint64_t fileSystem = 0;
  std::uint64_t fileNumber = 0;
};

class FileReplacement;

// What a replacement's file is while it is written: a file under a
// temporary name beside its target, which a run cut short leaves for the
// next one to go on in (Named); or, where the file system makes them, a
// file of no name at all, which a run cut short leaves nothing of, given
// its target's name alone once it takes its place (Unnamed).
enum class Interim { Named, Unnamed };

// An open folder's descriptor, closed once nothing holds it any more: a
// held folder and the replacements begun in it hold it together, so that a
// replacement needs no descriptor of its own to take its name later.
class FolderDescriptor {
 public:
  explicit FolderDescriptor(int value) : value_(value) {}
  FolderDescriptor(const FolderDescriptor&) = delete;
  FolderDescriptor& operator=(const FolderDescriptor&) = delete;
  ~FolderDescriptor();

  int value() const { return value_; }

 private:
  int value_;
};

class HeldFolder {
 public:
  // Opens the folder at a path of the machine's own (a volume's mount point,
  // the current directory). Nothing, with errno set, when it is not a
  // folder or cannot be opened.
  static std::optional<HeldFolder> Open(const Text& path);

  HeldFolder(HeldFolder&& other) noexcept = default;
  HeldFolder& operator=(HeldFolder&& other) noexcept = default;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder() = default;

  // The path the folder was opened by, and what the user reads for a path
  // below it: that path, "/" and the relative path.
  const Text& shownPath() const { return shownPath_; }
  Text ShownPathOf(const Text& relative) const;

  // A folder below this one; a link in its place, or in the place of any
  // folder on the way, is refused (errno ELOOP), as is another mount (EXDEV).
  std::optional<HeldFolder> OpenFolder(const Text& relative) const;

  // What the entry is, without following a link at its place; nothing, with
  // errno set (ENOENT: missing), when it cannot be looked at.
  std::optional<EntryInfo> Inspect(const Text& relative) const;

  // Every entry of this folder but "." and "..", in the order the file
  // system gives them; links and special files are listed for what they are.
  // Nothing when the folder cannot be read.
  std::optional<std::vector<std::pair<Text, EntryInfo>>> List() const;

  // Opens a regular file for reading; a link, a folder or a special file in
  // its place is refused and never opened (errno ELOOP, EISDIR or EINVAL).
  // The lock follows Sharing, as File::OpenForReading does.
  std::optional<File> OpenForReading(const Text& relative, Sharing sharing) const;

  // Opens a regular file, refused as by OpenForReading, for reads of what
  // the device holds of it rather than what the machine caches
  // (File::ReadPastCache), direct from the open where the file system
  // allows it, that leave its last access time as it stands
  // (File::KeepAccessTime: RestoreAccessTime once read). No lock is taken.
  // size, when given, is set to the file's size as opened.
  std::optional<File> OpenForReadingBack(const Text& relative, std::uint64_t* size = nullptr) const;

  // Starts writing a file that will replace the entry at relative once it
  // is complete (see FileReplacement). Refused, with errno set, when the
  // entry is a read-only file (EACCES), a folder (EISDIR), or a regular file
  // that another opener holds without sharing (EWOULDBLOCK). A link or a
  // special file in the place is replaced as an entry: what it points to is
  // never opened.
  std::optional<FileReplacement> BeginReplacement(
      const Text& relative, std::uint32_t attributes = kAttributeNormal) const;
  // BeginReplacement for a caller that has just looked at the entry's place
  // (Inspect): present is what stands there, nothing when nothing does. The
  // place is not looked at again; what the rename replaces is what stands
  // there then. Where nothing stands there, interim Unnamed writes a file
  // of no name where the folder's file system makes one (a named one
  // elsewhere): no leftover is ever gone on in from it.
  std::optional<FileReplacement> BeginReplacement(const Text& relative, std::uint32_t attributes,
                                                  const std::optional<EntryInfo>& present,
                                                  Interim interim = Interim::Named) const;

  // Starts a replacement of the entry at relative, refused as
  // BeginReplacement is, that goes on in a temporary file a replacement cut
  // short left beside it: leftover, one name in relative's folder, named as
  // FileReplacement names its temporary files, a regular writable file of
  // no other name that no replacement holds. Its bytes stay as they are, and writes begin at
  // its start (FileReplacement::KeepOnly). Nothing, with errno set, when it
  // cannot be taken over; it then stays as it is.
  std::optional<FileReplacement> ContinueReplacement(const Text& relative,
                                                     const Text& leftover) const;

  // Makes one folder; its parent must exist below this folder.
  bool MakeFolder(const Text& relative) const;
  // Makes every missing folder of relative, parents before children. False
  // when one could not be made or a link or a file stands in the way.
  bool MakeFolders(const Text& relative) const;

  // Renames an entry to another place below this folder; fails, changing
  // nothing, when the target exists or a folder on either way is a link.
  bool MoveWithoutReplacing(const Text& from, const Text& to) const;

  // Deletes one entry that is not a folder (a link is removed as an entry);
  // a read-only file is refused.
  bool DeleteFile(const Text& relative) const;

  // Gives a regular file its owner's write permission back; any other kind
  // of entry is left as it is.
  bool ClearReadOnly(const Text& relative) const;

  // Takes every write bit from a file opened below a held folder, as a
  // read-only entry's replacement is created without them. False, with
  // errno set, when the file system refuses it.
  static bool MakeReadOnly(File& file);

  // Removes what replacements cut short (a run killed mid-file) left in
  // this folder: the regular files named as FileReplacement names its
  // temporary files, read-only ones too, that no replacement holds any more
  // (a live one keeps its file locked). A link, a folder or a special file
  // of such a name, and every other entry, stays. The number removed.
  // A leftover for which spare, given its name and what it is, tells true
  // stays too, for a replacement to go on in it (ContinueReplacement).
  // heldNothing, when given, is set to whether the listing found no entry
  // at all in the folder (false when it could not be read).
  std::size_t RemoveLeftoverReplacements(
      const std::function<bool(const Text&, const EntryInfo&)>& spare = {},
      bool* heldNothing = nullptr) const;

  // Writes everything written to the folder's file system to its device and
  // waits until the device has it, its own cache included. False, with
  // errno set, when the file system could not write it back or the device
  // could not flush its cache: the file system reports the latter only to
  // the flush of one of its files, so the folder itself is flushed too.
  bool FlushFileSystem() const;

  // Whether a write past the end of a file of the folder's file system
  // leaves the bytes between unwritten (a hole the file system reads as
  // zeros). False where the file system writes zeros over them first (FAT,
  // exFAT), where a file system in user space may do anything, and where
  // the file system cannot be told: there, writing a file's later bytes
  // before its earlier ones would write the earlier ones twice.
  bool KeepsHoles() const;
  // Whether the folder's file system is held in memory (tmpfs, ramfs),
  // where a read is a copy from memory rather than the device's work.
  bool HeldInMemory() const;

  // Whether the folder's device is gone, after a call on it failed with
  // errorNumber (0: none failed): the error says so (DeviceIsGone, or EROFS:
  // the file system was remounted read-only after its errors), or the folder
  // no longer answers, is no longer there or now lies on a read-only file
  // system. The error number that tells it, or 0 while the device is there.
  int WhyGone(int errorNumber) const;

 protected:
  HeldFolder(int descriptor, Text shownPath)
      : folder_(std::make_shared<const FolderDescriptor>(descriptor)),
        shownPath_(std::move(shownPath)) {}
  int descriptor() const { return folder_ ? folder_->value() : -1; }

 private:
  // A replacement of the entry at relative, the entry held as
  // BeginReplacement holds it, writing to the temporary file that
  // openTemporary opens, locked, in relative's folder: its descriptor, and
  // its name set; -1, with errno set, when it cannot. A temporary file made
  // for it goes again when the replacement cannot be had. present, when
  // given, is what the caller found in the entry's place.
  std::optional<FileReplacement> Replacement(
      const Text& relative, const std::function<int(int folder, std::string& name)>& openTemporary,
      bool made, const std::optional<EntryInfo>* present = nullptr) const;

  // BeginReplacement, the place looked at unless present is given.
  std::optional<FileReplacement> BeginReplacementOver(const Text& relative,
                                                      std::uint32_t attributes,
                                                      const std::optional<EntryInfo>* present,
                                                      Interim interim) const;

  std::shared_ptr<const FolderDescriptor> folder_;  // none once moved from
  Text shownPath_;
  // The folder's file system made no file without a name: none is asked for
  // again.
  mutable bool makesNoUnnamed_ = false;
};

// A file written under a temporary name beside the entry it replaces, so
// that nothing half-written ever stands in a good file's place. Commit
// renames it over the entry; a replacement dropped without Commit removes
// the temporary file and leaves the entry as it was.
class FileReplacement {
 public:
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&& other) noexcept;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  // Where the data goes; its path is the entry's shown path.
  File& file() { return file_; }
  // The regular file this replacement takes the place of, held open for
  // reading and locked until the replacement is dropped; nothing when none
  // stood there.
  const File* replaced() const { return heldTarget_ ? &*heldTarget_ : nullptr; }

  // Closes the file and renames it over the entry (a file of no name is
  // given the entry's name, and closed then). False, with the temporary
  // file removed and the entry unchanged, when the close or the rename
  // fails. The file replaced stays open until the replacement is
  // dropped: a file system that frees a removed file's room once its last
  // opener lets go (FAT, exFAT) then cannot give that room back on the device
  // before the rename is there too, so a power cut meanwhile leaves the old
  // file whole where the rename did not land. Drop the replacement once the
  // device has been flushed.
  bool Commit();
  // Removes the temporary file; the entry stays as it was.
  void Abandon();

  // The temporary file keeps its first bytes only, and what is written
  // from now on follows them. False, with errno set, when it cannot.
  bool KeepOnly(std::uint64_t bytes);
  // The temporary file opened again, for reads of what the device holds of
  // it (File::ReadPastCache); nothing, with errno set, when it cannot be or
  // its name now names another file, and for a file of no name (ENOENT).
  std::optional<File> OpenForReadingBack();

 private:
  friend class HeldFolder;
  FileReplacement(File file, std::shared_ptr<const FolderDescriptor> folder,
                  std::string temporaryName, std::string name, std::optional<File> heldTarget);
  // Commit for a file of no name.
  bool CommitUnnamed();

  File file_;
  std::shared_ptr<const FolderDescriptor> folder_;  // the folder that holds both names
  std::string temporaryName_;                       // empty for a file of no name
  std::string name_;
  std::optional<File> heldTarget_;  // the entry replaced, locked, open until dropped
  bool done_ = false;
};

// Whether name, one name in a folder, may stand for one that
// FileReplacement gives its temporary files, on a file system that does
// not tell ASCII cases apart either: it begins as they all do.
bool MayNameAReplacement(std::u16string_view name);

// True for the errors that tell that the device itself went away.
bool DeviceIsGone(int errorNumber);

}  // namespace tovren
