// One file entry that is a single deflate stream, inflated on a thread of
// its own straight into its file while the writer is still on the entries
// before it: the long stream of a release then overlaps the others rather
// than running after them. The thread writes the file in order from its
// start, a block at a time, each block only once it ends within the room
// the writer gives (SetRoom), so that the bytes the device may not yet hold
// stay within the pace. The writer follows how far the file is written and,
// in its turn, waits for its end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "payload/archive_entry.h"
#include "payload/archive_result.h"
#include "payload/entry_inflater.h"
#include "platform/files.h"

namespace tovren {

class StreamWrittenAhead {
 public:
  // Starts inflating entry from archive into file, which must stay open
  // until the thread is stopped; the first room ends at room. Raises
  // std::system_error when no thread can be made.
  StreamWrittenAhead(const File& archive, const ArchiveEntry& entry, File& file,
                     std::uint64_t room);
  // Stops the thread and waits for it.
  ~StreamWrittenAhead();
  StreamWrittenAhead(const StreamWrittenAhead&) = delete;
  StreamWrittenAhead& operator=(const StreamWrittenAhead&) = delete;

  // The end of the bytes of the file that may be written now.
  void SetRoom(std::uint64_t room);

  // How far the file is written from its start, whether the thread waits
  // for room, and its end: the entry's result (Ok once every byte was
  // written and the CRC-32 agrees) with the system's reason for a failed
  // write.
  struct State {
    std::uint64_t written = 0;
    bool waitsForRoom = false;
    bool end = false;
    ArchiveResult result = ArchiveResult::Ok;
    int errorNumber = 0;
  };
  // At once.
  State Now() const;
  // Once more than through bytes are written, at the end or, with
  // roomWanted, once the thread waits for room.
  State Wait(std::uint64_t through, bool roomWanted);

  // Stops the thread and waits until it no longer writes into the file.
  void Stop();

 private:
  void Write();
  // Ends the thread's work with result.
  void End(ArchiveResult result, int errorNumber);

  File& file_;
  EntryInflater inflater_;
  ArchiveEntry entry_;
  mutable std::mutex mutex_;
  std::condition_variable writerWakes_;
  std::condition_variable roomGrows_;
  State state_;
  std::uint64_t room_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tovren
