/*
 * Inflates queued entries on worker threads and hands their bytes to a single writer in queue
 * order. A worker takes the oldest untaken job, fills buffers from a fixed pool and appends them
 * to that job's ready list. The writer collects them with Next, gives each back with Release, and
 * calls Finish to move on to the next entry. One mutex guards the job list, the free buffers and
 * the counters, and is let go while bytes are inflated.
 */
#include "payload/inflation_pipeline.h"

#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <utility>

namespace tovren {

int InflationThreads() {
  // The cores this process may run on, not the machine's: a run held to two
  // of them gains nothing from threads that only take turns.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                        ? CPU_COUNT(&allowed)
                        : static_cast<int>(std::thread::hardware_concurrency());
  // One core is left to the writer: 8 cores give 3 threads, 3 give 2, and 1 still gives 1.
  // hardware_concurrency may return 0 when it cannot tell, which also ends as 1.
  return std::clamp(cores - 1, 1, 3);
}

InflationPipeline::InflationPipeline(const File& archive, int threads, std::size_t buffers)
    : archive_(archive) {
  // With a single buffer the free_.size() > 1 test in TakeBuffer could not pass, and no job but
  // the writer's would ever inflate.
  buffers = std::max<std::size_t>(buffers, 2);
  for (std::size_t i = 0; i < buffers; ++i) {
    storage_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kInstallationBlockSize));
    free_.push_back(storage_.back().get());
  }
  for (int i = 0; i < std::max(threads, 1); ++i) threads_.emplace_back([this] { Inflate(); });
}

InflationPipeline::~InflationPipeline() {
  {
    // Set under the lock, so that a thread between testing its condition and going to sleep cannot
    // miss the wake-up.
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  inflatersWake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void InflationPipeline::Queue(const ArchiveEntry& entry) {
  auto job = std::make_unique<Job>();
  // The job holds its own copy, so the caller's entry need not outlive this call. Only the first
  // segment's job is made here.
  job->entry = std::make_shared<const ArchiveEntry>(entry);
  job->segmented = !entry.segments.empty();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    ++entriesQueued_;
  }
  inflatersWake_.notify_one();
}

std::size_t InflationPipeline::Queued() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return entriesQueued_;
}

// Needs an entry queued and not yet finished, since jobs_[writerDone_] is read unchecked. The loop
// goes round again only when a segment is used up and the next one's job becomes the writer's.
InflationPipeline::Piece InflationPipeline::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Job& job = *jobs_[writerDone_];
    writerWakes_.wait(lock, [&] { return !job.ready.empty() || job.produced; });
    // A failed entry is not written further: its end comes at once.
    if (job.produced && job.result != ArchiveResult::Ok) {
      return Piece{nullptr, 0, true, job.result};
    }
    if (!job.ready.empty()) {
      const auto [bytes, size] = job.ready.front();
      job.ready.pop_front();
      return Piece{bytes, size, false, ArchiveResult::Ok};
    }
    if (!job.segmented) return Piece{nullptr, 0, true, job.result};
    if (job.segment + 1 == job.entry->segments.size()) {
      const bool matches = CrcThrough(job) == job.entry->crc;
      return Piece{nullptr, 0, true, matches ? ArchiveResult::Ok : ArchiveResult::EntryDataFailed};
    }
    // This may free the job, so the reference must not be used afterwards; the next round looks it
    // up anew.
    AdvanceToNextSegment(job);
    lock.unlock();
    // The next segment's job may now take the last free buffer.
    inflatersWake_.notify_all();
    lock.lock();
  }
}

// Puts the next segment ahead of later entries: with A0 and B queued, taking A0 gives A0, A1, B.
// The caller must have held the lock since it found at, or the index could be stale.
void InflationPipeline::QueueNextSegment(const Job& job, std::size_t at) {
  if (!job.segmented || job.segment + 1 == job.entry->segments.size()) return;
  auto next = std::make_unique<Job>();
  next->entry = job.entry;
  next->segment = job.segment + 1;
  next->segmented = true;
  jobs_.insert(jobs_.begin() + static_cast<std::ptrdiff_t>(at) + 1, std::move(next));
  inflatersWake_.notify_one();
}

void InflationPipeline::AdvanceToNextSegment(const Job& job) {
  // Combined before anything moves, as DropFinishedJobs may free job.
  writersCrc_ = CrcThrough(job);
  ++writerDone_;
  DropFinishedJobs();
}

std::uint32_t InflationPipeline::CrcThrough(const Job& job) const {
  // Segment 0 starts afresh, so writersCrc_ needs no reset between entries.
  if (job.segment == 0) return job.crc;
  const std::uint64_t size =
      ExtentOfSegment(job.entry->segments, job.segment, job.entry->compressedSize, job.entry->size)
          .uncompressedSize;
  return static_cast<std::uint32_t>(
      crc32_combine64(writersCrc_, job.crc, static_cast<z_off64_t>(size)));
}

// An end piece carries no buffer and is ignored.
void InflationPipeline::Release(const Piece& piece) {
  if (piece.bytes == nullptr) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ReturnBuffer(const_cast<std::uint8_t*>(piece.bytes));
  }
  inflatersWake_.notify_all();
}

void InflationPipeline::Finish() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The writer's job and the entry's segments after it.
    const std::shared_ptr<const ArchiveEntry> entry = jobs_[writerDone_]->entry;
    // Segments are told by their shared entry pointer, so the same entry queued twice stays two
    // entries. A taken segment's successor is inserted under the same lock, so none can turn up
    // after this loop.
    while (writerDone_ < jobs_.size() && jobs_[writerDone_]->entry == entry) {
      Job& job = *jobs_[writerDone_];
      job.dropped = true;
      for (const auto& [bytes, size] : job.ready) ReturnBuffer(bytes);
      job.ready.clear();
      ++writerDone_;
    }
    --entriesQueued_;
    DropFinishedJobs();
  }
  inflatersWake_.notify_all();
}

std::size_t InflationPipeline::PeakBuffersInUse() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return peakInUse_;
}

std::size_t InflationPipeline::SegmentsInflated() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return segmentsInflated_;
}

void InflationPipeline::ReturnBuffer(std::uint8_t* buffer) { free_.push_back(buffer); }

void InflationPipeline::DropFinishedJobs() {
  // A job taken but not yet produced is still used by its thread and must stay; it also holds back
  // the finished jobs behind it until that thread is done.
  while (writerDone_ > 0 && (!jobs_.front()->taken || jobs_.front()->produced)) {
    jobs_.pop_front();
    --writerDone_;
  }
}

bool InflationPipeline::IsWritersJob(const Job& job) const {
  return writerDone_ < jobs_.size() && jobs_[writerDone_].get() == &job;
}

bool InflationPipeline::EarlierJobWaitsForBuffer(const Job& job) const {
  for (std::size_t i = writerDone_; i < jobs_.size() && jobs_[i].get() != &job; ++i) {
    if (jobs_[i]->waitsForBuffer) return true;
  }
  return false;
}

std::uint8_t* InflationPipeline::TakeBuffer(std::unique_lock<std::mutex>& lock, Job& job) {
  const auto writersOwn = [&] { return IsWritersJob(job); };
  job.waitsForBuffer = true;
  // The wait lets go of the lock, so the writer may drop the job meanwhile. With two buffers free
  // a later job may take one; the last is left to the writer's job.
  inflatersWake_.wait(lock, [&] {
    return stopping_ || job.dropped ||
           (!free_.empty() && (free_.size() > 1 || writersOwn()) && !EarlierJobWaitsForBuffer(job));
  });
  job.waitsForBuffer = false;
  if (stopping_ || job.dropped) return nullptr;
  std::uint8_t* buffer = free_.back();
  free_.pop_back();
  // Counts buffers being filled, ready or held by the writer: 5 in storage and 3 free make 2 in
  // use.
  peakInUse_ = std::max(peakInUse_, storage_.size() - free_.size());
  // A later job may have waited on this one alone.
  if (!free_.empty()) inflatersWake_.notify_all();
  return buffer;
}

void InflationPipeline::Inflate() {
  EntryInflater inflater(archive_);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Job* job = nullptr;
    std::size_t at = 0;
    inflatersWake_.wait(lock, [&] {
      if (stopping_) return true;
      for (at = writerDone_; at < jobs_.size(); ++at) {
        if (!jobs_[at]->taken) {
          job = jobs_[at].get();
          return true;
        }
      }
      return false;
    });
    if (stopping_) return;
    // Marked before the lock is let go, so that no other thread picks the same job and
    // DropFinishedJobs keeps it alive.
    job->taken = true;
    QueueNextSegment(*job, at);
    if (job->segmented) {
      inflater.StartSegment(*job->entry, job->segment);
    } else {
      inflater.Start(*job->entry);
    }
    bool completed = false;
    for (;;) {
      std::uint8_t* buffer = TakeBuffer(lock, *job);
      if (buffer == nullptr) break;
      lock.unlock();
      std::size_t produced = 0;
      bool finished = false;
      const ArchiveResult result =
          inflater.Produce(buffer, kInstallationBlockSize, produced, finished);
      lock.lock();
      // An empty, failed or dropped result leaves no piece for the writer, so its buffer goes
      // straight back to the pool.
      if (result == ArchiveResult::Ok && produced > 0 && !job->dropped) {
        job->ready.emplace_back(buffer, produced);
      } else {
        ReturnBuffer(buffer);
      }
      if (result != ArchiveResult::Ok) job->result = result;
      completed = result == ArchiveResult::Ok && finished;
      if (result != ArchiveResult::Ok || finished) break;
      if (IsWritersJob(*job)) writerWakes_.notify_one();
    }
    job->crc = inflater.Crc();
    if (job->segmented && completed) ++segmentsInflated_;
    // Set for dropped jobs too, as it allows them to be freed. The CRC-32 and result are stored
    // first, and job is not touched after DropFinishedJobs, which may free it.
    job->produced = true;
    DropFinishedJobs();
    writerWakes_.notify_one();
    // A job that leaves the front lets the next one take the last buffer.
    inflatersWake_.notify_all();
  }
}

}  // namespace tovren
