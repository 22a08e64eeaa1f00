// The file entries ahead of the one being written, inflated on threads of
// their own into a fixed number of buffers, and handed to the one writer in
// archive order, a buffer at a time. The device's file system allocates as
// it writes, so the files are written one after another, never side by side.
// An entry deflated in independent segments is inflated as one job per
// segment, side by side, and handed over segment after segment, its CRC-32
// combined from the segments' and checked at its end. Or, once the writer
// has its file open, written in place: each thread writes the segment it
// inflates at the segment's offset in the file, a block at a time, so that
// many threads work on one entry with one small block each, and the
// writer only follows how far the file is written in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "payload/archive_entry.h"
#include "payload/archive_result.h"
#include "payload/entry_inflater.h"
#include "platform/files.h"

namespace tovren {

class InflationPipeline {
 public:
  // threads inflate at once; buffers of kInstallationBlockSize bytes are all
  // the room their output ever takes (at least two) but for the blocks of
  // the segments written in place; each thread reads the archive in blocks
  // of inputBlock bytes. At most bufferingThreads of the threads (all when
  // 0) inflate into the buffers at once, the others only ever write in
  // place: more threads than the writer keeps up with would only hold the
  // buffers the writer's entry waits for.
  InflationPipeline(const File& archive, int threads, std::size_t buffers,
                    std::size_t inputBlock = kInstallationBlockSize, int bufferingThreads = 0);
  ~InflationPipeline();
  InflationPipeline(const InflationPipeline&) = delete;
  InflationPipeline& operator=(const InflationPipeline&) = delete;

  // Queues the next file entry, kept until the writer has finished it;
  // entries are taken back in the order queued. An entry with segments
  // becomes one job per segment.
  void Queue(const ArchiveEntry& entry);
  // Entries queued and not yet finished by the writer.
  std::size_t Queued() const;

  // A piece of the oldest queued entry's bytes: a buffer to write (size > 0),
  // or its end with the entry's result (Ok once every byte was given and
  // checked). Waits until the piece is there.
  struct Piece {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    bool end = false;
    ArchiveResult result = ArchiveResult::Ok;
  };
  Piece Next();
  // Hands the buffer of a written piece back.
  void Release(const Piece& piece);
  // Done with the oldest entry, whether or not all its bytes were taken:
  // what is left of it is dropped. An entry written in place is done with
  // once no thread writes into its file any more.
  void Finish();

  // The oldest queued entry, one with segments, goes on in place in file,
  // which stays open until Finish: its segments that no thread has taken
  // yet are inflated and written at their offsets in file by the threads,
  // each block only once it ends within room (the end of the bytes of file
  // that may be written now, SetRoom). Those taken before still come as
  // pieces, for the writer to write at their offsets.
  void PlaceInFile(File& file, std::uint64_t room);
  // The end of the bytes of the file in place that may be written now.
  void SetRoom(std::uint64_t room);
  // What the entry in place has come to: a piece to write at offset (size >
  // 0), how far its bytes are written in order from its start (through, at
  // least the writer's own), or its end with the entry's result and the
  // system's reason for a failed write (Ok once every segment was written
  // and the CRC-32s combined in order agree with the entry's). waitsForRoom
  // tells that a thread waits for room. Waits until through has grown past
  // the writer's, there is a piece or the end, or, with roomWanted, a thread
  // waits for room.
  struct Placed {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    std::uint64_t offset = 0;
    std::uint64_t through = 0;
    bool waitsForRoom = false;
    bool end = false;
    ArchiveResult result = ArchiveResult::Ok;
    int errorNumber = 0;
  };
  Placed NextPlaced(std::uint64_t through, bool roomWanted);

  // The most buffers that were ever in use at once.
  std::size_t PeakBuffersInUse() const;
  // The segments inflated as jobs of their own, so far.
  std::size_t SegmentsInflated() const;

 private:
  // One entry, or one segment of an entry with segments (the entry then
  // shared by its segments' jobs, which follow one another).
  struct Job {
    std::shared_ptr<const ArchiveEntry> entry;
    std::size_t segment = 0;
    bool segmented = false;
    std::uint32_t crc = 0;  // of the segment's bytes, once produced
    std::deque<std::pair<std::uint8_t*, std::size_t>> ready;
    bool taken = false;     // an inflation thread works on it
    bool produced = false;  // every piece is in ready, or it failed
    bool dropped = false;   // the writer is done with it
    bool waitsForBuffer = false;
    ArchiveResult result = ArchiveResult::Ok;
    // Written in place into file by the thread that took it; placed counts
    // its bytes written, or, for a segment of the entry in place that came
    // as pieces, those handed to the writer.
    File* file = nullptr;
    std::uint64_t placed = 0;
    bool waitsForRoom = false;
    int errorNumber = 0;  // of a failed write in place
  };

  void Inflate(std::size_t inputBlock);
  // Waits for a buffer for job; nothing once the job is dropped or the
  // pipeline stops. The writer's entry may always take the last free one;
  // the others leave it, so that the writer never waits on a buffer held by
  // entries behind it. The jobs waiting take the buffers in queue order:
  // the segments behind the writer's would otherwise take the buffers it
  // frees, and it would get them one at a time, waiting on each.
  std::uint8_t* TakeBuffer(std::unique_lock<std::mutex>& lock, Job& job);
  bool EarlierJobWaitsForBuffer(const Job& job) const;
  void ReturnBuffer(std::uint8_t* buffer);
  bool IsWritersJob(const Job& job) const;
  void DropFinishedJobs();
  // A segment's job, jobs_[at], is taken: its next segment's job comes
  // right after it. Made only now, an entry's jobs are never more than
  // the threads and the buffers hold, however many its segments.
  void QueueNextSegment(const Job& job, std::size_t at);
  // The writer's job of a segmented entry is given out: on to the next
  // segment, its CRC-32 so far taken in.
  void AdvanceToNextSegment(const Job& job);
  // The CRC-32 of the writer's entry up to the end of job's segment, the
  // writer's job: its segments' CRC-32s combined.
  std::uint32_t CrcThrough(const Job& job) const;
  // Whether the job, once taken, is written in place.
  bool IsPlaced(const Job& job) const;
  // Where the job's segment starts in its entry's bytes.
  static std::uint64_t SegmentStart(const Job& job);
  // Inflates the segment's job and writes it in place, a block at a time.
  void PlaceSegment(std::unique_lock<std::mutex>& lock, EntryInflater& inflater, Job& job,
                    std::uint8_t* block);
  // Of the entry in place, the first job in order that failed, and whether
  // a job waits for room or a thread still writes into its file.
  const Job* FailedPlacedJob() const;
  bool PlacedJobWaitsForRoom() const;
  bool PlacedJobWrites() const;

  const File& archive_;
  mutable std::mutex mutex_;
  // The writer waits on the first, the inflation threads on the second for
  // a buffer and on the third for a job to take; each side wakes the other
  // only for what it waits on.
  std::condition_variable writerWakes_;
  std::condition_variable inflatersWake_;
  std::condition_variable jobsWake_;
  std::vector<std::unique_ptr<std::uint8_t[]>> storage_;
  std::vector<std::uint8_t*> free_;
  std::size_t peakInUse_ = 0;
  std::deque<std::unique_ptr<Job>> jobs_;  // the writer's entry first
  std::size_t writerDone_ = 0;             // of jobs_, the ones the writer finished
  std::size_t entriesQueued_ = 0;          // and not finished by the writer
  std::uint32_t writersCrc_ = 0;           // of its entry's segments before its job
  std::size_t segmentsInflated_ = 0;
  // The entry in place, its file and the end of the room in it; the
  // threads that wait for room wait on roomGrows_.
  std::shared_ptr<const ArchiveEntry> placedEntry_;
  File* placedFile_ = nullptr;
  std::uint64_t room_ = 0;
  std::condition_variable roomGrows_;
  int bufferingThreads_;  // the most threads on jobs into the buffers
  int buffering_ = 0;     // the threads on them now
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// As many inflation threads as the cores this process may run on have to
// spare beside the writer, at most three (more do not keep up with any one
// writer).
int InflationThreads();

// Inflation threads for an installation that writes segments in place: as
// many as the cores this process may run on, since the writer then only
// follows the threads' writes, at most kMostPlacingThreads. Each holds an
// inflate state and two blocks of kPlacingBlockSize (about 215 KiB in all),
// and the pace's room (8 MiB by default) holds a few segments of 2 MiB
// only: more threads than that would mostly wait for room, and cost the
// memory all the same.
inline constexpr int kMostPlacingThreads = 6;
int PlacingThreads();

// The blocks in which a thread reads a segment's stored bytes and writes
// its bytes in place: small, so that many threads fit in little memory.
inline constexpr std::size_t kPlacingBlockSize = 64 * 1024;

}  // namespace tovren
