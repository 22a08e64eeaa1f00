/*
 * Runs a queue of inflation jobs between worker threads and one writer, with all shared state
 * under one mutex that is let go while a block is inflated or written. Queue adds a job, a thread
 * in Inflate takes the first untaken one, and its output goes either through ready to Next or,
 * after PlaceInFile, straight into the file, with NextPlaced telling how far. Jobs before
 * writerDone_ are finished for the writer but may still be in a thread's hands; the one at
 * writerDone_ is the writer's. The writer has to queue an entry before asking for its pieces, give
 * each piece's buffer back with Release, and end each entry with Finish.
 */
#include "payload/inflation_pipeline.h"

#include <zlib.h>

#include <algorithm>
#include <utility>

#include "platform/thread_cores.h"

namespace tovren {

namespace {

// The calling thread's cores, or the machine's where they cannot be told.
int CoresToUse() {
  // hardware_concurrency may give 0 when the count is not known; both callers clamp the result to
  // at least one thread.
  return CoresOfCallingThread().value_or(static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace

// One core gives 0, raised to 1; three cores give 2; eight give 7, cut to 3.
int InflationThreads() { return std::clamp(CoresToUse() - 1, 1, 3); }

int PlacingThreads() { return std::clamp(CoresToUse(), 1, kMostPlacingThreads); }

InflationPipeline::InflationPipeline(const File& archive, int threads, std::size_t buffers,
                                     std::size_t inputBlock, int bufferingThreads)
    : archive_(archive),
      bufferingThreads_(bufferingThreads > 0 ? bufferingThreads : std::max(threads, 1)) {
  // TakeBuffer leaves the last free buffer to the writer's job, so with a single one no later job
  // could inflate ahead into the buffers.
  buffers = std::max<std::size_t>(buffers, 2);
  for (std::size_t i = 0; i < buffers; ++i) {
    storage_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kInstallationBlockSize));
    // storage_ owns the memory for the pipeline's whole life; free_ and the pieces only pass its
    // pointers around.
    free_.push_back(storage_.back().get());
  }
  for (int i = 0; i < std::max(threads, 1); ++i) {
    threads_.emplace_back([this, inputBlock] { Inflate(inputBlock); });
  }
}

// stopping_ is set under the mutex, so a thread about to wait either sees it or gets the wake-up.
// A thread in the middle of a block finishes that block first, so the archive has to stay open
// until the joins are done.
InflationPipeline::~InflationPipeline() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  inflatersWake_.notify_all();
  jobsWake_.notify_all();
  roomGrows_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void InflationPipeline::Queue(const ArchiveEntry& entry) {
  auto job = std::make_unique<Job>();
  job->entry = std::make_shared<const ArchiveEntry>(entry);
  // A segmented entry starts as one job, for segment 0; QueueNextSegment adds the others one by
  // one as they are taken.
  job->segmented = !entry.segments.empty();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    ++entriesQueued_;
  }
  jobsWake_.notify_one();
}

std::size_t InflationPipeline::Queued() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return entriesQueued_;
}

// An entry must be queued and not finished, since the writer's job is indexed unchecked. The end
// leaves the job where it is, so a further call gives the end again until Finish moves on.
InflationPipeline::Piece InflationPipeline::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The reference outlives the wait below: jobs_ holds pointers, so inserting or dropping other
    // jobs does not move this one, and DropFinishedJobs removes only jobs before writerDone_.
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
    // Only the last segment can settle the entry's CRC-32; an earlier one just hands over to the
    // next.
    if (job.segment + 1 == job.entry->segments.size()) {
      const bool matches = CrcThrough(job) == job.entry->crc;
      return Piece{nullptr, 0, true, matches ? ArchiveResult::Ok : ArchiveResult::EntryDataFailed};
    }
    AdvanceToNextSegment(job);
    lock.unlock();
    // The next segment's job may now take the last free buffer.
    inflatersWake_.notify_all();
    lock.lock();
  }
}

// Needs the mutex. Inserting right behind the taken job keeps an entry's segments adjacent and
// ahead of later entries: with A0 taken from [A0, B] the queue becomes [A0, A1, B]. Finish, and
// the scans over the entry in place, rely on this.
void InflationPipeline::QueueNextSegment(const Job& job, std::size_t at) {
  if (!job.segmented || job.segment + 1 == job.entry->segments.size()) return;
  auto next = std::make_unique<Job>();
  next->entry = job.entry;
  next->segment = job.segment + 1;
  next->segmented = true;
  jobs_.insert(jobs_.begin() + static_cast<std::ptrdiff_t>(at) + 1, std::move(next));
  jobsWake_.notify_one();
}

// The job may be destroyed in here, so its CRC-32 is taken in first and the caller must look up
// jobs_[writerDone_] afresh. That next job exists already, queued when this one was taken.
void InflationPipeline::AdvanceToNextSegment(const Job& job) {
  writersCrc_ = CrcThrough(job);
  ++writerDone_;
  DropFinishedJobs();
}

// Holds only once the job is produced. Segment 0 ignores writersCrc_, so what the previous entry
// left there needs no reset. Combining needs the length of the second part, here the segment's
// uncompressed size.
std::uint32_t InflationPipeline::CrcThrough(const Job& job) const {
  if (job.segment == 0) return job.crc;
  const std::uint64_t size =
      ExtentOfSegment(job.entry->segments, job.segment, job.entry->compressedSize, job.entry->size)
          .uncompressedSize;
  return static_cast<std::uint32_t>(
      crc32_combine64(writersCrc_, job.crc, static_cast<z_off64_t>(size)));
}

void InflationPipeline::Release(const Piece& piece) {
  if (piece.bytes == nullptr) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ReturnBuffer(const_cast<std::uint8_t*>(piece.bytes));
  }
  // All are woken because the waiting jobs have different conditions: a single wake-up could reach
  // one that may not take this buffer.
  inflatersWake_.notify_all();
}

void InflationPipeline::Finish() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The writer's job and the entry's segments after it.
    const std::shared_ptr<const ArchiveEntry> entry = jobs_[writerDone_]->entry;
    // Jobs are matched by the shared pointer, not by the entry's contents, so an entry queued
    // twice is finished once for each time.
    while (writerDone_ < jobs_.size() && jobs_[writerDone_]->entry == entry) {
      Job& job = *jobs_[writerDone_];
      job.dropped = true;
      // Only pieces still in ready are returned here; one already given to the writer comes back
      // through Release.
      for (const auto& [bytes, size] : job.ready) ReturnBuffer(bytes);
      job.ready.clear();
      ++writerDone_;
    }
    --entriesQueued_;
    if (entry == placedEntry_) {
      // The file is the writer's again only once no thread writes into it.
      roomGrows_.notify_all();
      // A thread marks its job produced after its last write, then wakes the writer. Until then it
      // may still use the file, which the caller is free to close after Finish.
      writerWakes_.wait(lock, [&] { return !PlacedJobWrites(); });
      placedEntry_.reset();
      placedFile_ = nullptr;
    }
    DropFinishedJobs();
  }
  inflatersWake_.notify_all();
  jobsWake_.notify_all();
}

void InflationPipeline::PlaceInFile(File& file, std::uint64_t room) {
  const std::lock_guard<std::mutex> lock(mutex_);
  placedEntry_ = jobs_[writerDone_]->entry;
  placedFile_ = &file;
  room_ = room;
  // Threads held back by the limit on buffering may take this entry's jobs now, so all of them
  // look again.
  jobsWake_.notify_all();
}

void InflationPipeline::SetRoom(std::uint64_t room) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The room never shrinks within an entry, as blocks may already have been written up to the
    // old end.
    if (room <= room_) return;
    room_ = room;
  }
  roomGrows_.notify_all();
}

bool InflationPipeline::IsPlaced(const Job& job) const {
  return job.segmented && job.entry == placedEntry_;
}

std::uint64_t InflationPipeline::SegmentStart(const Job& job) {
  return ExtentOfSegment(job.entry->segments, job.segment, job.entry->compressedSize,
                         job.entry->size)
      .uncompressedOffset;
}

const InflationPipeline::Job* InflationPipeline::FailedPlacedJob() const {
  for (std::size_t i = writerDone_; i < jobs_.size() && jobs_[i]->entry == placedEntry_; ++i) {
    const Job& job = *jobs_[i];
    if (job.produced && job.result != ArchiveResult::Ok) return &job;
  }
  return nullptr;
}

bool InflationPipeline::PlacedJobWaitsForRoom() const {
  for (std::size_t i = writerDone_; i < jobs_.size() && jobs_[i]->entry == placedEntry_; ++i) {
    if (jobs_[i]->waitsForRoom) return true;
  }
  return false;
}

// Goes over all of jobs_, also those before writerDone_, because Finish has already moved past the
// entry's jobs when it asks. A job with no file goes through the buffers and does not count.
bool InflationPipeline::PlacedJobWrites() const {
  return std::any_of(jobs_.begin(), jobs_.end(), [&](const std::unique_ptr<Job>& job) {
    return job->file != nullptr && job->taken && !job->produced;
  });
}

// Progress counts only from the writer's segment on: if it starts at 1000 with 300 bytes placed, a
// writer at 1200 is told 1300, while one at 1300 waits. Segments written early count once those
// before them are done, so through can jump over several in one call.
InflationPipeline::Placed InflationPipeline::NextPlaced(std::uint64_t through, bool roomWanted) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Job& job = *jobs_[writerDone_];
    // A failed segment fails the entry at once, wherever it lies.
    if (const Job* failed = FailedPlacedJob()) {
      return Placed{nullptr, 0, 0, through, false, true, failed->result, failed->errorNumber};
    }
    const std::uint64_t start = SegmentStart(job);
    if (!job.ready.empty()) {
      const auto [bytes, size] = job.ready.front();
      job.ready.pop_front();
      const std::uint64_t offset = start + job.placed;
      // Counted when handed over, before the writer has written it. In a segment starting at 1000,
      // a first piece of 500 bytes gets offset 1000 and the next one 1500.
      job.placed += size;
      return Placed{bytes, size, offset, through, false, false, ArchiveResult::Ok, 0};
    }
    if (job.produced) {
      if (job.segment + 1 == job.entry->segments.size()) {
        const bool matches = CrcThrough(job) == job.entry->crc;
        return Placed{nullptr,
                      0,
                      0,
                      start + job.placed,
                      false,
                      true,
                      matches ? ArchiveResult::Ok : ArchiveResult::EntryDataFailed,
                      0};
      }
      AdvanceToNextSegment(job);
      // The next segment's job may now take the last free buffer.
      inflatersWake_.notify_all();
      continue;
    }
    if (start + job.placed > through) {
      return Placed{nullptr, 0, 0, start + job.placed, false, false, ArchiveResult::Ok, 0};
    }
    if (roomWanted && PlacedJobWaitsForRoom()) {
      return Placed{nullptr, 0, 0, through, true, false, ArchiveResult::Ok, 0};
    }
    // No condition is needed: each wake-up, even a spurious one, goes round the loop and checks
    // everything again.
    writerWakes_.wait(lock);
  }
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

// Stops at the first job a thread still works on, since that thread holds a plain pointer to it.
// writerDone_ moves along to stay on the same job: at 3, with two droppable jobs before one still
// inflating, it becomes 1.
void InflationPipeline::DropFinishedJobs() {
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
  // Later jobs see this flag and stand back; a job busy filling a buffer does not have it set and
  // holds nobody up.
  job.waitsForBuffer = true;
  inflatersWake_.wait(lock, [&] {
    return stopping_ || job.dropped ||
           (!free_.empty() && (free_.size() > 1 || writersOwn()) && !EarlierJobWaitsForBuffer(job));
  });
  job.waitsForBuffer = false;
  if (stopping_ || job.dropped) return nullptr;
  std::uint8_t* buffer = free_.back();
  free_.pop_back();
  peakInUse_ = std::max(peakInUse_, storage_.size() - free_.size());
  // A later job may have waited on this one alone.
  if (!free_.empty()) inflatersWake_.notify_all();
  return buffer;
}

// Called and left with the mutex held. The caller sets produced afterwards, whether the segment
// was completed, failed or was dropped.
void InflationPipeline::PlaceSegment(std::unique_lock<std::mutex>& lock, EntryInflater& inflater,
                                     Job& job, std::uint8_t* block) {
  inflater.StartSegment(*job.entry, job.segment);
  std::uint64_t offset = SegmentStart(job);
  bool completed = false;
  while (!stopping_ && !job.dropped) {
    lock.unlock();
    std::size_t produced = 0;
    bool finished = false;
    const ArchiveResult result = inflater.Produce(block, kPlacingBlockSize, produced, finished);
    lock.lock();
    if (result != ArchiveResult::Ok) {
      job.result = result;
      break;
    }
    if (produced > 0) {
      // The block is written only once it lies within the room: the
      // device may not yet hold more than that of the file.
      if (offset + produced > room_) {
        job.waitsForRoom = true;
        writerWakes_.notify_one();
        roomGrows_.wait(lock,
                        [&] { return stopping_ || job.dropped || offset + produced <= room_; });
        job.waitsForRoom = false;
      }
      // The wait also ends on a stop or a drop, and then the block must not be written.
      if (stopping_ || job.dropped) break;
      lock.unlock();
      const bool wrote = job.file->TryWriteAt(block, produced, offset);
      // Read before the mutex is locked again, as that call could change errno.
      const int errorNumber = wrote ? 0 : errno;
      lock.lock();
      if (!wrote) {
        job.result = ArchiveResult::WriteFailed;
        job.errorNumber = errorNumber;
        break;
      }
      offset += produced;
      // Raised only after the write succeeded, so NextPlaced reports no byte that is not yet in
      // the file.
      job.placed += produced;
      writerWakes_.notify_one();
    }
    // Tested after the write, since the call that finishes the segment may also have produced its
    // last bytes.
    if (finished) {
      completed = true;
      break;
    }
  }
  job.crc = inflater.Crc();
  if (completed) ++segmentsInflated_;
}

void InflationPipeline::Inflate(std::size_t inputBlock) {
  EntryInflater inflater(archive_, inputBlock);
  // The block of the segments written in place, once one is.
  std::unique_ptr<std::uint8_t[]> placingBlock;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Job* job = nullptr;
    std::size_t at = 0;
    // The condition also picks the job: job and at stay valid because the mutex is held from here
    // until the job is marked taken and its next segment queued.
    jobsWake_.wait(lock, [&] {
      if (stopping_) return true;
      for (at = writerDone_; at < jobs_.size(); ++at) {
        if (!jobs_[at]->taken) {
          job = jobs_[at].get();
          // The jobs after the first untaken one wait for it.
          return IsPlaced(*job) || buffering_ < bufferingThreads_;
        }
      }
      return false;
    });
    if (stopping_) return;
    job->taken = true;
    QueueNextSegment(*job, at);
    // Decided once, when the job is taken: one that began in the buffers stays there even if
    // PlaceInFile comes meanwhile.
    if (IsPlaced(*job)) {
      job->file = placedFile_;
      if (!placingBlock) {
        placingBlock = std::make_unique_for_overwrite<std::uint8_t[]>(kPlacingBlockSize);
      }
      PlaceSegment(lock, inflater, *job, placingBlock.get());
      job->produced = true;
      DropFinishedJobs();
      writerWakes_.notify_one();
      inflatersWake_.notify_all();
      continue;
    }
    ++buffering_;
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
      // An empty result goes back at once, so an empty entry has no pieces, only its end, and the
      // writer never gets a piece of size 0.
      if (result == ArchiveResult::Ok && produced > 0 && !job->dropped) {
        job->ready.emplace_back(buffer, produced);
      } else {
        ReturnBuffer(buffer);
      }
      if (result != ArchiveResult::Ok) job->result = result;
      completed = result == ArchiveResult::Ok && finished;
      if (result != ArchiveResult::Ok || finished) break;
      // Pieces of later jobs need no wake-up: the writer checks ready before waiting when it gets
      // to them.
      if (IsWritersJob(*job)) writerWakes_.notify_one();
    }
    job->crc = inflater.Crc();
    if (job->segmented && completed) ++segmentsInflated_;
    job->produced = true;
    --buffering_;
    // The job may be gone after this call, so nothing below may use it.
    DropFinishedJobs();
    writerWakes_.notify_one();
    // A job that leaves the front lets the next one take the last buffer.
    inflatersWake_.notify_all();
    // buffering_ has just gone down, so a thread held back by the limit can take a job.
    jobsWake_.notify_one();
  }
}

}  // namespace tovren
