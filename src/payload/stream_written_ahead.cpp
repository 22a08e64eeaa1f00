/*
 * Inflates an archive entry on one thread and writes it to a file on a second, while the caller
 * follows how far the file has come. A few blocks go round between them: from free_ to the
 * inflater, through filled_ in stream order to the writer, and back once written. The writer goes
 * no further than the room granted, and Now and Wait hand out copies of its state. mutex_ guards
 * the lists, flags and state, and is let go during the inflating and writing themselves.
 */
#include "payload/stream_written_ahead.h"

#include <cerrno>

namespace tovren {

namespace {

// The blocks between the two threads: one filled while one is written and
// the others wait, few and small, since the stream's file may be written
// beside the writer's own entries and their buffers.
constexpr std::size_t kBlocks = 4;
constexpr std::size_t kBlockSize = 128 * 1024;
// The blocks in which the archive is read.
constexpr std::size_t kInputBlock = 64 * 1024;

}  // namespace

StreamWrittenAhead::StreamWrittenAhead(const File& archive, const ArchiveEntry& entry, File& file,
                                       std::uint64_t room)
    : file_(file), inflater_(archive, kInputBlock), entry_(entry), room_(room) {
  for (std::size_t i = 0; i < kBlocks; ++i) {
    storage_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBlockSize));
    free_.push_back(storage_.back().get());
  }
  inflating_ = std::thread([this] { Inflate(); });
  try {
    writing_ = std::thread([this] { WriteBlocks(); });
  } catch (...) {
    // The destructor does not run when the constructor throws, and destroying a thread still
    // joinable would end the program, so the inflating thread is joined here.
    Stop();
    throw;
  }
}

StreamWrittenAhead::~StreamWrittenAhead() { Stop(); }

void StreamWrittenAhead::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  inflaterWakes_.notify_all();
  blocksWake_.notify_all();
  if (inflating_.joinable()) inflating_.join();
  if (writing_.joinable()) writing_.join();
}

void StreamWrittenAhead::SetRoom(std::uint64_t room) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Room only grows: a smaller value arriving late changes nothing.
    if (room <= room_) return;
    room_ = room;
  }
  blocksWake_.notify_all();
}

StreamWrittenAhead::State StreamWrittenAhead::Now() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

// Returns once more than through bytes are written, so a caller passes the count it already knows;
// the end returns too, perhaps with nothing more written.
StreamWrittenAhead::State StreamWrittenAhead::Wait(std::uint64_t through, bool roomWanted) {
  std::unique_lock<std::mutex> lock(mutex_);
  writerWakes_.wait(lock, [&] {
    return state_.end || state_.written > through || (roomWanted && state_.waitsForRoom);
  });
  return state_;
}

void StreamWrittenAhead::Inflate() {
  inflater_.Start(entry_);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    inflaterWakes_.wait(lock, [&] { return stopping_ || !free_.empty(); });
    if (stopping_) return;
    std::uint8_t* block = free_.back();
    free_.pop_back();
    lock.unlock();
    std::size_t produced = 0;
    bool finished = false;
    const ArchiveResult result = inflater_.Produce(block, kBlockSize, produced, finished);
    lock.lock();
    // The call that ends the stream may still yield bytes, so they are queued before inflated_ is
    // set; those of a failing call are dropped.
    if (result == ArchiveResult::Ok && produced > 0) {
      filled_.emplace_back(block, produced);
    } else {
      free_.push_back(block);
    }
    if (result != ArchiveResult::Ok || finished) {
      inflated_ = true;
      inflation_ = result;
    }
    blocksWake_.notify_all();
    if (inflated_) return;
  }
}

void StreamWrittenAhead::WriteBlocks() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    blocksWake_.wait(lock, [&] { return stopping_ || !filled_.empty() || inflated_; });
    if (stopping_) return;
    if (filled_.empty()) {
      // Every block before the inflation's end is written: a damaged entry
      // fails here, after its good bytes, as it does in order.
      state_.end = true;
      state_.result = inflation_;
      writerWakes_.notify_all();
      return;
    }
    const auto [block, size] = filled_.front();
    filled_.pop_front();
    const std::uint64_t offset = state_.written;
    const std::uint64_t end = offset + size;
    // With room for 300 KiB, full blocks ending at 128 and 256 KiB are written, and the one ending
    // at 384 KiB waits whole.
    if (end > room_) {
      state_.waitsForRoom = true;
      writerWakes_.notify_all();
      blocksWake_.wait(lock, [&] { return stopping_ || end <= room_; });
      state_.waitsForRoom = false;
      if (stopping_) return;
    }
    lock.unlock();
    const bool wrote = file_.TryWriteAt(block, size, offset);
    // Taken before locking again, which could change errno.
    const int errorNumber = wrote ? 0 : errno;
    lock.lock();
    free_.push_back(block);
    inflaterWakes_.notify_one();
    if (!wrote) {
      state_.end = true;
      state_.result = ArchiveResult::WriteFailed;
      state_.errorNumber = errorNumber;
      // Nothing more is written: the inflation stops too.
      stopping_ = true;
      inflaterWakes_.notify_one();
      writerWakes_.notify_all();
      return;
    }
    state_.written = offset + size;
    writerWakes_.notify_all();
  }
}

}  // namespace tovren
