// The payload spill: the archive carried in the executable's resources
// (type "FILE", id 4444), written byte for byte to an ordinary file, and
// checked against the digest the build took of it (type "DIGEST", the same
// id: the CRC-32 of the whole archive, least significant byte first), so
// that a damaged program file is refused before anything on the device
// changes.
//
// Where the payload's place in the executable's file is known, the digest
// is checked there first and the file is then copied from the executable's
// file on a thread of its own (SpillCopy), while the update reads the
// archive from the executable's file itself. Where it is not, the whole
// file is written first, from the mapped payload, and the archive is read
// from it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "payload/archive_span.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/message_box.h"
#include "platform/text.h"

namespace tovren {

enum class SpillResult {
  Written,  // the file holds all the payload's bytes, as the build embedded them
  Failed,   // no payload, or the file cannot be written
  // The payload's bytes are not those the build took the digest of (or no
  // digest is carried to tell): the program file is damaged.
  ProgramDamaged,
};

// Where the spill file given as path lies: a relative path within folder
// ("." for the current directory), an absolute one as it is.
Text SpillFilePlace(const Text& path, const Text& folder);

// The spill file's bytes copied from the executable's file on a thread of
// its own, then the file committed: renamed over an earlier one once whole.
// A copy that fails drops the file it was writing, and an earlier one stays
// as it was. An earlier one that holds the payload already, as the run
// before left it, is kept as it is, without a byte written, where the
// machine holds its bytes in memory (its cache, or a file system in
// memory): read from a disk, it would take longer than the copy. Dropping a
// SpillCopy waits for its end.
class SpillCopy {
 public:
  // Starts copying size bytes of executable from offset into spill, from
  // its first byte. Where no thread can be made, the copy is done before
  // this returns.
  static std::unique_ptr<SpillCopy> Start(File executable, std::uint64_t offset, std::uint32_t size,
                                          FileReplacement spill);
  SpillCopy(const SpillCopy&) = delete;
  SpillCopy& operator=(const SpillCopy&) = delete;
  ~SpillCopy();

  // Waits until the copy has ended; any number of threads may wait. 0 when
  // the file was committed whole, or the earlier one kept; otherwise the
  // error number the copy failed with.
  int WaitForEnd();

 private:
  SpillCopy(File executable, std::uint64_t offset, std::uint32_t size, FileReplacement spill);
  // Copies and commits, then tells the waiters.
  void Run();
  // Holds the copy's thread until the copy is dropped.
  void WaitUntilLetGo();

  File executable_;
  std::uint64_t offset_;
  std::uint32_t size_;
  std::optional<FileReplacement> spill_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  bool released_ = false;  // the copy is being dropped: its thread may end
  int errorNumber_ = 0;
  std::thread thread_;
};

// The spill begun by BeginSpill.
struct BegunSpill {
  SpillResult result = SpillResult::Failed;
  // Where the payload lies in the executable's file (kExecutableFilePath),
  // checked against its digest, for the archive to be read there while the
  // copy goes on; nothing when the spill file was written whole first and
  // the archive is to be read from it.
  std::optional<ArchiveSpan> inExecutable;
  // The copy under way, once the spill is Written with inExecutable known.
  std::unique_ptr<SpillCopy> copy;
};

// Begins the spill of the payload to path, a relative one taken within
// folder ("." for the current directory). What can be told before the copy
// is told at once, by a message box with the path as given: "Cannot access
// resources for " + path when there is no payload (no file touched), "Error
// retriving file " + path when the file cannot be opened for writing, a
// link or other than a plain file stands in its place, or the payload is
// damaged (an existing file stays unchanged, and no damaged one takes its
// place). A file that cannot be opened leaves errno as its system call set
// it (0 when there is no payload or it is damaged). A file system without
// room for the payload, and a write that fails before the copy is under
// way, raise FileError, which passes through.
BegunSpill BeginSpill(const Text& path, const Text& folder,
                      const MessageBoxPresenter& showMessageBox);

// The whole spill, as BeginSpill tells it, waited for to its end: a copy
// that fails raises FileError too.
SpillResult SpillPayload(const Text& path, const Text& folder,
                         const MessageBoxPresenter& showMessageBox);

// Creates the file or truncates an existing one, opened for writing and
// shared with nobody, writes all count bytes in one request and closes it.
// False, with nothing written, when the file cannot be opened; a failed
// write or close raises FileError.
bool WriteFileBytes(const Text& path, const void* bytes, std::uint32_t count);

}  // namespace tovren
