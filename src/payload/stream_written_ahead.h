// One file entry that is a single deflate stream, inflated on a thread of
// its own straight into its file while the writer is still on the entries
// before it: the long stream of a release then overlaps the others rather
// than running after them. A second thread writes the inflated blocks, so
// that the stream's one inflating thread never waits on the file system.
// The file is written in order from its start, a block at a time, each
// block only once it ends within the room the writer gives (SetRoom), so
// that the bytes the device may not yet hold stay within the pace. The
// writer follows how far the file is written and, in its turn, waits for
// its end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "payload/archive_entry.h"
#include "payload/archive_result.h"
#include "payload/entry_inflater.h"
#include "platform/files.h"

namespace tovren {

class StreamWrittenAhead {
 public:
  // Starts inflating entry from archive into file, which must stay open
  // until the threads are stopped; the first room ends at room. Raises
  // std::system_error when the threads cannot be made.
  StreamWrittenAhead(const File& archive, const ArchiveEntry& entry, File& file,
                     std::uint64_t room);
  // Stops the threads and waits for them.
  ~StreamWrittenAhead();
  StreamWrittenAhead(const StreamWrittenAhead&) = delete;
  StreamWrittenAhead& operator=(const StreamWrittenAhead&) = delete;

  // The end of the bytes of the file that may be written now.
  void SetRoom(std::uint64_t room);

  // How far the file is written from its start, whether the writing
  // thread waits for room, and its end: the entry's result (Ok once every byte was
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

  // Stops the threads and waits until they no longer write into the file.
  void Stop();

 private:
  // The inflating thread fills the free blocks; the writing thread writes
  // the filled ones in order and gives them back.
  void Inflate();
  void WriteBlocks();

  File& file_;
  EntryInflater inflater_;
  ArchiveEntry entry_;
  mutable std::mutex mutex_;
  // The installation's writer waits on the first, the inflating thread on
  // the second for a free block, the writing thread on the third for a
  // filled block, the inflation's end or room.
  std::condition_variable writerWakes_;
  std::condition_variable inflaterWakes_;
  std::condition_variable blocksWake_;
  std::vector<std::unique_ptr<std::uint8_t[]>> storage_;
  std::vector<std::uint8_t*> free_;
  std::deque<std::pair<std::uint8_t*, std::size_t>> filled_;  // in the file's order
  bool inflated_ = false;  // every block is filled, or the inflation failed
  ArchiveResult inflation_ = ArchiveResult::Ok;
  State state_;
  std::uint64_t room_;
  bool stopping_ = false;
  std::thread inflating_;
  std::thread writing_;
};

}  // namespace tovren
