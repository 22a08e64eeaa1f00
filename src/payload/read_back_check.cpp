#include "payload/read_back_check.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "payload/bar_position.h"
#include "payload/inflation_pipeline.h"
#include "payload/read_back_problems.h"
#include "payload/read_back_ranges.h"
#include "platform/entry_folders.h"
#include "platform/files.h"

namespace tovren {

namespace {

// Large enough that a device reads at its full pace, small enough to stay a
// fraction of the memory the whole update takes.
constexpr std::size_t kReadBackBlockSize = 1 << 20;
static_assert(kReadBackBlockSize % kDirectReadAlignment == 0);

// Files up to this size are read back on threads of their own, ahead of the
// one being told, each in one block of this size: a release of many small
// files spends its read-back on opening them, one after another, and the
// device answers several at once as fast as one.
constexpr std::size_t kSmallFileSize = 64 << 10;
static_assert(kSmallFileSize % kDirectReadAlignment == 0);
// How far ahead of the file being told they may read, and how many small
// files it takes for the threads to be worth starting.
constexpr std::size_t kSmallFilesAhead = 256;
constexpr std::size_t kSmallFilesForThreads = 64;

struct FreeAligned {
  void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};

// Reads written files back, one at a time, into a block of its own.
class FileReader {
 public:
  FileReader(const HeldFolder& device, std::size_t blockSize)
      : folders_(device),
        blockSize_(blockSize),
        block_(static_cast<std::uint8_t*>(std::aligned_alloc(kDirectReadAlignment, blockSize))) {}

  // Nothing when the file holds what was written; otherwise how it fails.
  // counted is told of the bytes as they are checked.
  template <typename Counted>
  std::optional<Text> Check(const WrittenFile& written, Counted&& counted) {
    if (!block_) return u"no memory to read it";
    // The check reads the file as nobody uses it: its access time stays the
    // one the installation gave it (the open sees to that). A device that
    // will not take that time back still holds the bytes, so that is no
    // failure of the check.
    std::uint64_t size = 0;
    std::optional<File> file = OpenAgain(written.relative, size);
    if (!file) return ReopenFailedProblem(errno);
    std::optional<Text> problem = CheckBytes(*file, size, written, counted);
    file->RestoreAccessTime();
    return problem;
  }

 private:
  template <typename Counted>
  std::optional<Text> CheckBytes(File& file, std::uint64_t size, const WrittenFile& written,
                                 Counted& counted) {
    if (size != written.size) return OtherSizeProblem(size, written.size);
    std::uint64_t read = 0;
    std::uint32_t crc = 0;
    while (read < written.size) {
      // Whole blocks, the last one too: a direct read takes no other size,
      // and the file's end makes it short.
      const std::optional<std::size_t> got = file.Read(block_.get(), blockSize_);
      if (!got) return ReadFailedProblem(errno);
      if (*got == 0) return ReadsBackShortProblem(read, written.size);
      const std::size_t checked =
          static_cast<std::size_t>(std::min<std::uint64_t>(*got, written.size - read));
      crc = crc32_gzip_refl(crc, block_.get(), checked);
      read += checked;
      counted(checked);
    }
    if (crc != written.crc) return OtherBytesProblem(crc, written.crc);
    return std::nullopt;
  }

  // The files were written folder by folder, so each folder is opened
  // once, beneath the device, for the files in it.
  std::optional<File> OpenAgain(const Text& relative, std::uint64_t& size) {
    const EntryFolders::Place place = folders_.Of(relative);
    if (!place.folder) return std::nullopt;
    return place.folder->OpenForReadingBack(place.name, &size);
  }

  EntryFolders folders_;  // the folder of the files last read, held
  std::size_t blockSize_;
  std::unique_ptr<std::uint8_t, FreeAligned> block_;
};

// The small files read back on threads of their own, in the order listed,
// never more than kSmallFilesAhead ahead of the one taken last.
class SmallFilesAhead {
 public:
  SmallFilesAhead(const HeldFolder& device, const WrittenFiles& files,
                  std::vector<std::size_t> small, int threads)
      : device_(device), files_(files), small_(std::move(small)), results_(kSmallFilesAhead) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Read(); });
  }
  ~SmallFilesAhead() {
    {
      std::lock_guard guard(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  SmallFilesAhead(const SmallFilesAhead&) = delete;
  SmallFilesAhead& operator=(const SmallFilesAhead&) = delete;

  // How the next small file in the list fails, if it does: waits until it
  // was read. A thread is woken only when one waits: this one for the file
  // it takes, a reader for the room taking it makes. Woken for every file,
  // all of them would cost more than the reads.
  std::optional<Text> TakeNext() {
    std::unique_lock lock(mutex_);
    Result& result = results_[taken_ % results_.size()];
    if (!result.done) {
      awaited_ = true;
      done_.wait(lock, [&] { return result.done; });
      awaited_ = false;
    }
    result.done = false;
    ++taken_;
    std::optional<Text> problem = std::move(result.problem);
    const bool wake = readersWaiting_ > 0;
    lock.unlock();
    if (wake) room_.notify_one();
    return problem;
  }

 private:
  struct Result {
    bool done = false;
    std::optional<Text> problem;
  };

  void Read() {
    FileReader reader(device_, kSmallFileSize);
    std::unique_lock lock(mutex_);
    for (;;) {
      ++readersWaiting_;
      room_.wait(lock, [this] {
        return stopping_ || next_ == small_.size() || next_ < taken_ + results_.size();
      });
      --readersWaiting_;
      if (stopping_ || next_ == small_.size()) return;
      const std::size_t k = next_++;
      lock.unlock();
      std::optional<Text> problem = reader.Check(files_.At(small_[k]), [](std::size_t) {});
      lock.lock();
      results_[k % results_.size()] = Result{true, std::move(problem)};
      // Only the next file to take is waited for.
      if (awaited_ && k == taken_) {
        lock.unlock();
        done_.notify_one();
        lock.lock();
      }
    }
  }

  const HeldFolder& device_;
  const WrittenFiles& files_;
  const std::vector<std::size_t> small_;  // the files to read, by their index in files_
  std::mutex mutex_;
  std::condition_variable done_;    // a file was read
  std::condition_variable room_;    // a result was taken, or the threads stop
  std::vector<Result> results_;     // of small_[k] at k % their size
  std::size_t next_ = 0;            // of small_, the first not yet begun
  std::size_t taken_ = 0;           // of small_, the results taken
  bool awaited_ = false;            // TakeNext waits for the result of small_[taken_]
  std::size_t readersWaiting_ = 0;  // threads waiting for room
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The bar over the bytes read back, and the file being told.
class ReadBackBar {
 public:
  ReadBackBar(std::uint64_t totalBytes, InstallationProgress& progress)
      : progress_(progress), totalBytes_(totalBytes) {}

  void Begin(const Text& target) {
    target_ = target;
    Tell();
  }
  void Advance(std::uint64_t bytes) {
    done_ += bytes;
    if (BarPosition(done_, totalBytes_) != told_) Tell();
  }

 private:
  void Tell() {
    told_ = BarPosition(done_, totalBytes_);
    progress_.Checking(target_, told_, {done_, totalBytes_});
  }

  InstallationProgress& progress_;
  std::uint64_t totalBytes_;
  Text target_;
  std::uint64_t done_ = 0;
  std::int32_t told_ = -1;
};

// The next file of the ranges read ahead, its bar moved by each range
// checked, in order.
std::optional<Text> CheckInRanges(FileRangesAhead& ranges, FileReader& reader,
                                  const WrittenFile& written, ReadBackBar& bar) {
  std::uint64_t counted = 0;
  for (;;) {
    FileRangesAhead::Range range = ranges.TakeNext();
    if (range.readAlone) {
      // Read again from its start: the bar holds the bytes counted so far.
      std::uint64_t seen = 0;
      return reader.Check(written, [&](std::size_t bytes) {
        const std::uint64_t before = seen;
        seen += bytes;
        if (seen > counted) bar.Advance(seen - std::max(before, counted));
      });
    }
    if (range.problem) return std::move(range.problem);
    bar.Advance(range.bytes);
    counted += range.bytes;
    if (range.last) return std::nullopt;
  }
}

}  // namespace

ReadBackReport ReadBackWrittenFiles(const HeldFolder& device, const WrittenFiles& files,
                                    InstallationProgress& progress) {
  ReadBackReport report;
  // A file that a later one replaced holds that one's bytes: only the last
  // at each place is read back, and not when the device was just seen to
  // give back its bytes.
  std::vector<bool> toRead = files.LastAtTheirPlace();
  for (std::size_t i = 0; i < files.Count(); ++i) {
    if (files.ReadBackAt(i)) toRead[i] = false;
  }
  std::uint64_t totalBytes = 0;
  std::vector<std::size_t> small;
  std::vector<std::size_t> large;
  for (std::size_t i = 0; i < files.Count(); ++i) {
    if (!toRead[i]) continue;
    totalBytes += files.SizeAt(i);
    (files.SizeAt(i) <= kSmallFileSize ? small : large).push_back(i);
  }
  std::optional<SmallFilesAhead> ahead;
  if (small.size() >= kSmallFilesForThreads) {
    ahead.emplace(device, files, std::move(small), InflationThreads());
  }
  // The larger files are read in ranges on threads of their own, where the
  // run has more than one core; on one, by this thread alone.
  std::optional<FileRangesAhead> ranges;
  if (const int threads = RangeReadingThreads(device); threads > 0 && !large.empty()) {
    ranges.emplace(device, files, std::move(large), threads);
  }
  // With the larger files read in ranges, this thread reads only the small
  // ones not read ahead: one small block does, and a direct read into a
  // larger block brings all of it into memory, for a file of a few bytes.
  FileReader reader(device, ranges ? kSmallFileSize : kReadBackBlockSize);
  ReadBackBar bar(totalBytes, progress);
  // Every file is told in the order written, the bar moving with its bytes
  // once they are checked, whichever thread read them.
  for (std::size_t i = 0; i < files.Count(); ++i) {
    if (!toRead[i]) continue;
    const WrittenFile written = files.At(i);
    const Text target = device.ShownPathOf(written.relative);
    bar.Begin(target);
    std::optional<Text> problem;
    if (ahead && written.size <= kSmallFileSize) {
      problem = ahead->TakeNext();
      if (!problem) bar.Advance(written.size);
    } else if (ranges && written.size > kSmallFileSize) {
      problem = CheckInRanges(*ranges, reader, written, bar);
    } else {
      problem = reader.Check(written, [&bar](std::size_t bytes) { bar.Advance(bytes); });
    }
    if (problem) {
      report.held = false;
      report.failedTarget = target;
      report.problem = std::move(*problem);
      return report;
    }
  }
  return report;
}

}  // namespace tovren
