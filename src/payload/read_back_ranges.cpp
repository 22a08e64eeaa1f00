#include "payload/read_back_ranges.h"

#include <isa-l/crc.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "payload/read_back_problems.h"
#include "platform/entry_folders.h"
#include "platform/thread_cores.h"

namespace tovren {

namespace {

// One thread reads the ranges, one at a time into its buffer, each in one
// direct read that the kernel hands the device as several requests at
// once: the device is asked for the bytes in order and kept busy, and the
// range's CRC-32, taken between two reads, costs little beside them.
// Several threads reading smaller ranges side by side, each taking the
// CRC-32 of its own, read a device past the cache no faster than this and
// often slower, for more buffers.
constexpr int kMostRangeThreads = 1;
// Where the file system is held in memory, the threads copy its ranges
// side by side.
constexpr int kMostInMemoryThreads = 3;
static_assert(kReadBackRangeSize % kDirectReadAlignment == 0);
static_assert(kInMemoryRangeSize % kDirectReadAlignment == 0);
// How many ranges each thread may read ahead of the one taken last.
constexpr std::size_t kRangesAheadPerThread = 4;

std::uint64_t RoundUpToAlignment(std::uint64_t bytes) {
  return (bytes + kDirectReadAlignment - 1) / kDirectReadAlignment * kDirectReadAlignment;
}

}  // namespace

int RangeReadingThreads(const HeldFolder& device) {
  // A run held to its share of the cores reads on that share.
  const int cores = CoresOfCallingThread().value_or(1);
  return cores <= 1
             ? 0
             : std::min(cores, device.HeldInMemory() ? kMostInMemoryThreads : kMostRangeThreads);
}

FileRangesAhead::FileRangesAhead(const HeldFolder& device, const WrittenFiles& files,
                                 std::vector<std::size_t> listed, int threads)
    : device_(device),
      files_(files),
      listed_(std::move(listed)),
      rangeSize_(device.HeldInMemory() ? kInMemoryRangeSize : kReadBackRangeSize),
      results_(kRangesAheadPerThread * static_cast<std::size_t>(std::max(threads, 1))) {
  for (std::size_t k = 0; k < listed_.size(); ++k) jobs_ += RangesOf(k);
  // The buffers are taken here, on the calling thread, rather than by each
  // thread afresh; a range of a huge page's size lands in one.
  for (int i = 0; i < std::max(threads, 1); ++i) {
    buffers_.push_back(std::make_unique<MappedBlock>(rangeSize_));
  }
  for (const std::unique_ptr<MappedBlock>& buffer : buffers_) {
    threads_.emplace_back([this, bytes = buffer->bytes()] { Read(bytes); });
  }
}

FileRangesAhead::~FileRangesAhead() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  opened_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  // The check reads the files as nobody uses them: their access times stay
  // as the installation gave them.
  for (auto& [k, opened] : open_) {
    if (opened.file) opened.file->RestoreAccessTime();
  }
}

std::uint64_t FileRangesAhead::StartOf(std::size_t listed) const {
  return std::min(files_.ReadBackPartAt(listed_[listed]).bytes, files_.SizeAt(listed_[listed]));
}

std::uint64_t FileRangesAhead::RangesOf(std::size_t listed) const {
  const std::uint64_t left = files_.SizeAt(listed_[listed]) - StartOf(listed);
  return std::max<std::uint64_t>((left + rangeSize_ - 1) / rangeSize_, 1);
}

FileRangesAhead::Range FileRangesAhead::TakeNext() {
  std::unique_lock lock(mutex_);
  const auto await = [&] {
    Result& slot = results_[taken_ % results_.size()];
    if (!slot.done) {
      awaited_ = true;
      done_.wait(lock, [&] { return slot.done; });
      awaited_ = false;
    }
    Result result = std::move(slot);
    slot = Result{};
    return result;
  };
  Result result = await();
  Range range;
  std::optional<File> closing;
  if (result.directRefused) {
    // The file's other ranges are read, or refused, by now or soon: each
    // is waited for before its place is given to a range of a later file.
    const std::size_t file = takenFile_;
    closing = PassTaken();
    while (takenFile_ == file) {
      if (readersWaiting_ > 0) room_.notify_all();
      await();
      if (std::optional<File> last = PassTaken()) closing = std::move(last);
    }
    range.readAlone = true;
  } else if (result.problem) {
    range.problem = std::move(result.problem);
  } else {
    // A file read back in part while it was written goes on from that
    // part's CRC-32, its bytes counted with its first range.
    std::uint64_t bytes = result.bytes;
    std::uint64_t before = 0;  // of the file, checked before this range
    if (takenRange_ == 0) {
      before = StartOf(takenFile_);
      takenCrc_ = files_.ReadBackPartAt(listed_[takenFile_]).crc;
      bytes += before;
    }
    takenCrc_ = takenRange_ == 0 && before == 0
                    ? result.crc
                    : static_cast<std::uint32_t>(crc32_combine64(
                          takenCrc_, result.crc, static_cast<z_off64_t>(result.bytes)));
    if (takenRange_ + 1 < RangesOf(takenFile_)) {
      range.bytes = bytes;
    } else {
      const std::uint32_t written = files_.At(listed_[takenFile_]).crc;
      if (takenCrc_ == written) {
        range.bytes = bytes;
        range.last = true;
      } else {
        range.problem = OtherBytesProblem(takenCrc_, written);
      }
    }
    closing = PassTaken();
  }
  // A reader is woken only when one waits for the room taking makes.
  const bool wake = readersWaiting_ > 0;
  lock.unlock();
  if (wake) room_.notify_one();
  if (closing) closing->RestoreAccessTime();
  return range;
}

std::optional<File> FileRangesAhead::PassTaken() {
  ++taken_;
  if (++takenRange_ < RangesOf(takenFile_)) return std::nullopt;
  std::optional<File> closing;
  if (const auto it = open_.find(takenFile_); it != open_.end()) {
    closing = std::move(it->second.file);
    open_.erase(it);
  }
  ++takenFile_;
  takenRange_ = 0;
  return closing;
}

void FileRangesAhead::Read(std::uint8_t* buffer) {
  EntryFolders folders(device_);
  std::unique_lock lock(mutex_);
  for (;;) {
    ++readersWaiting_;
    room_.wait(lock,
               [this] { return stopping_ || next_ == jobs_ || next_ < taken_ + results_.size(); });
    --readersWaiting_;
    if (stopping_ || next_ == jobs_) return;
    const std::size_t job = next_++;
    const std::size_t listed = nextFile_;
    const std::uint64_t range = nextRange_;
    if (++nextRange_ == RangesOf(listed)) {
      ++nextFile_;
      nextRange_ = 0;
    }
    // The thread that reads a file's first range opens it for all of them;
    // the others wait for that.
    Opened* opened = nullptr;
    if (range == 0) {
      opened = &open_[listed];
      lock.unlock();
      const WrittenFile written = files_.At(listed_[listed]);
      std::optional<File> file;
      Result failed;
      const EntryFolders::Place place = folders.Of(written.relative);
      std::uint64_t size = 0;
      if (place.folder) file = place.folder->OpenForReadingBack(place.name, &size);
      if (!file) {
        failed.problem = ReopenFailedProblem(errno);
      } else if (size != written.size) {
        failed.problem = OtherSizeProblem(size, written.size);
      }
      lock.lock();
      opened->ready = true;
      opened->failing = failed.problem.has_value();
      opened->file = std::move(file);
      opened_.notify_all();
      if (opened->failing) {
        Post(job, std::move(failed), lock);
        continue;
      }
    } else {
      opened = &open_.at(listed);
      opened_.wait(lock, [&] { return stopping_ || opened->ready; });
      if (stopping_) return;
      if (opened->failing) {
        Post(job, Result{}, lock);
        continue;
      }
    }
    const File& file = *opened->file;
    const std::uint64_t size = files_.SizeAt(listed_[listed]);
    lock.unlock();
    const std::uint64_t start = StartOf(listed);
    Result result = ReadRange(file, size, start + range * rangeSize_, buffer);
    lock.lock();
    Post(job, std::move(result), lock);
  }
}

FileRangesAhead::Result FileRangesAhead::ReadRange(const File& file, std::uint64_t size,
                                                   std::uint64_t from, std::uint8_t* buffer) const {
  Result result;
  if (!buffer) {
    result.problem = u"no memory to read it";
    return result;
  }
  const std::uint64_t length = std::min<std::uint64_t>(rangeSize_, size - from);
  std::uint64_t read = 0;
  std::uint32_t crc = 0;
  while (read < length && !stopping_) {
    // Whole multiples of the alignment, at the file's end too: a direct
    // read takes no other size, and the file's end makes it short.
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(rangeSize_, RoundUpToAlignment(length - read)));
    const std::optional<std::size_t> got = file.ReadAt(buffer, wanted, from + read);
    if (!got) {
      // Refused at this position: the file system takes no direct reads.
      if (errno == EINVAL) {
        result.directRefused = true;
      } else {
        result.problem = ReadFailedProblem(errno);
      }
      return result;
    }
    if (*got == 0) {
      result.problem = ReadsBackShortProblem(from + read, size);
      return result;
    }
    const std::size_t checked =
        static_cast<std::size_t>(std::min<std::uint64_t>(*got, length - read));
    crc = crc32_gzip_refl(crc, buffer, checked);
    read += checked;
  }
  result.crc = crc;
  result.bytes = read;
  return result;
}

void FileRangesAhead::Post(std::size_t job, Result result, std::unique_lock<std::mutex>& lock) {
  result.done = true;
  results_[job % results_.size()] = std::move(result);
  // Only the next range to take is waited for.
  if (awaited_ && job == taken_) {
    lock.unlock();
    done_.notify_one();
    lock.lock();
  }
}

}  // namespace tovren
