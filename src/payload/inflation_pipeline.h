// The file entries ahead of the one being written, inflated on threads of
// their own into a fixed number of buffers, and handed to the one writer in
// archive order, a buffer at a time. The device's file system allocates as
// it writes, so the files are written one after another, never side by side.
// An entry deflated in independent segments is inflated as one job per
// segment, side by side, and handed over segment after segment, its CRC-32
// combined from the segments' and checked at its end.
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
  // the room their output ever takes (at least two).
  InflationPipeline(const File& archive, int threads, std::size_t buffers);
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
  // what is left of it is dropped.
  void Finish();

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
  };

  void Inflate();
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

  const File& archive_;
  mutable std::mutex mutex_;
  // The writer waits on the first, the inflation threads on the second; each
  // side wakes the other only for what it waits on.
  std::condition_variable writerWakes_;
  std::condition_variable inflatersWake_;
  std::vector<std::unique_ptr<std::uint8_t[]>> storage_;
  std::vector<std::uint8_t*> free_;
  std::size_t peakInUse_ = 0;
  std::deque<std::unique_ptr<Job>> jobs_;  // the writer's entry first
  std::size_t writerDone_ = 0;             // of jobs_, the ones the writer finished
  std::size_t entriesQueued_ = 0;          // and not finished by the writer
  std::uint32_t writersCrc_ = 0;           // of its entry's segments before its job
  std::size_t segmentsInflated_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// As many inflation threads as the cores this process may run on have to
// spare beside the writer, at most three (more do not keep up with any one
// writer).
int InflationThreads();

}  // namespace tovren
