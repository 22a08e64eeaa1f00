// The file entries ahead of the one being written, inflated on threads of
// their own into a fixed number of buffers, and handed to the one writer in
// archive order, a buffer at a time. The device's file system allocates as
// it writes, so the files are written one after another, never side by side.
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
  // entries are taken back in the order queued.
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

 private:
  struct Job {
    ArchiveEntry entry;
    std::deque<std::pair<std::uint8_t*, std::size_t>> ready;
    bool taken = false;     // an inflation thread works on it
    bool produced = false;  // every piece is in ready, or it failed
    bool dropped = false;   // the writer is done with it
    ArchiveResult result = ArchiveResult::Ok;
  };

  void Inflate();
  // Waits for a buffer for job; nothing once the job is dropped or the
  // pipeline stops. The writer's entry may always take the last free one;
  // the others leave it, so that the writer never waits on a buffer held by
  // entries behind it.
  std::uint8_t* TakeBuffer(std::unique_lock<std::mutex>& lock, const Job& job);
  void ReturnBuffer(std::uint8_t* buffer);
  bool IsWritersJob(const Job& job) const;
  void DropFinishedJobs();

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
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// As many inflation threads as the machine has cores to spare beside the
// writer, at most three (more do not keep up with any one writer).
int InflationThreads();

}  // namespace tovren
