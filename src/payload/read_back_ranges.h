// The larger written files read back in ranges on threads of their own,
// ahead of the calling thread, which tells them in order: the device reads
// on while the calling thread tells the bar and opens the next files. Each
// range is read into its thread's own buffer and its CRC-32 taken; the
// file's is put together from them in order and compared with the one
// written.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "payload/mapped_block.h"
#include "payload/written_files.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/text.h"

namespace tovren {

// The bytes of a file read as one range (its last one may be shorter). On a
// device, a direct read large enough that the device is given several
// requests of it at once and reads at its full pace, its buffer still a
// small share of the memory the whole update takes; one thread reads them.
// On a file system held in memory a read is a copy, work for the cores:
// smaller ranges, read by several threads at once, spread it over them.
inline constexpr std::uint64_t kReadBackRangeSize = 2 << 20;
inline constexpr std::uint64_t kInMemoryRangeSize = 512 << 10;

// How many threads read ranges of the device's files in a run whose calling
// thread may run on the cores it does: none on a single core, where the
// calling thread reads every file alone. Several devices updated at once
// hold each run's thread to its share of the cores, so the share is what
// counts.
int RangeReadingThreads(const HeldFolder& device);

class FileRangesAhead {
 public:
  // listed: the files to read back, by their index in files, in the order
  // they are taken. The threads read a bounded number of ranges ahead of
  // the one taken last, so that a file that fails stops them soon; the
  // ranges are as large as the device calls for (kReadBackRangeSize).
  FileRangesAhead(const HeldFolder& device, const WrittenFiles& files,
                  std::vector<std::size_t> listed, int threads);
  ~FileRangesAhead();
  FileRangesAhead(const FileRangesAhead&) = delete;
  FileRangesAhead& operator=(const FileRangesAhead&) = delete;

  // The next range of the listed file being taken, once it is read.
  struct Range {
    std::uint64_t bytes = 0;  // of the file, checked in this range
    bool last = false;        // the file's last range: the file holds what was written
    // How the file fails, none of this range's bytes counted; nothing is
    // to be taken after it.
    std::optional<Text> problem;
    // The file system refuses direct reads at a file's positions: the file
    // is to be read back alone, from its start, as it allows. Its ranges
    // are all taken.
    bool readAlone = false;
  };
  Range TakeNext();

 private:
  // The file whose ranges are being read, once opened.
  struct Opened {
    bool ready = false;    // opened, its size looked at, or found failing
    bool failing = false;  // its ranges are passed over
    std::optional<File> file;
  };
  struct Result {
    bool done = false;
    std::uint32_t crc = 0;
    std::uint64_t bytes = 0;
    std::optional<Text> problem;
    bool directRefused = false;
  };

  // Where the ranges of a listed file begin: past its part read back while
  // it was written (WrittenFiles::ReadBackPartAt), at its start otherwise.
  std::uint64_t StartOf(std::size_t listed) const;
  std::uint64_t RangesOf(std::size_t listed) const;
  // A thread's work, a range at a time into its buffer (null when there
  // was no memory for it).
  void Read(std::uint8_t* buffer);
  // The range of the file's bytes from from (aligned), rangeSize_ of them
  // or to its end.
  Result ReadRange(const File& file, std::uint64_t size, std::uint64_t from,
                   std::uint8_t* buffer) const;
  void Post(std::size_t job, Result result, std::unique_lock<std::mutex>& lock);
  // Moves past the range taken; after a file's last, the file is given
  // back, to be closed once the lock is let go.
  std::optional<File> PassTaken();

  const HeldFolder& device_;
  const WrittenFiles& files_;
  const std::vector<std::size_t> listed_;  // the files to read, by their index in files_
  const std::uint64_t rangeSize_;
  std::size_t jobs_ = 0;  // the ranges of all of them
  std::mutex mutex_;
  std::condition_variable done_;        // a range was read
  std::condition_variable room_;        // a range was taken, or the threads stop
  std::condition_variable opened_;      // a file was opened
  std::vector<Result> results_;         // of range job j at j % their size
  std::map<std::size_t, Opened> open_;  // by their place in listed_, from the first not taken
  // Every range of every listed file in order is one job.
  std::size_t next_ = 0;      // the first job not yet begun
  std::size_t nextFile_ = 0;  // of next_: its file in listed_ and range
  std::uint64_t nextRange_ = 0;
  std::size_t taken_ = 0;  // the first job not yet taken
  std::size_t takenFile_ = 0;
  std::uint64_t takenRange_ = 0;
  std::uint32_t takenCrc_ = 0;  // of the file being taken, through its ranges taken
  bool awaited_ = false;        // TakeNext waits for job taken_
  std::size_t readersWaiting_ = 0;
  std::atomic<bool> stopping_ = false;
  std::vector<std::unique_ptr<MappedBlock>> buffers_;  // one a thread
  std::vector<std::thread> threads_;
};

}  // namespace tovren
