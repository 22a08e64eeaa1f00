#include "payload/stream_written_ahead.h"

#include <cerrno>

namespace tovren {

StreamWrittenAhead::StreamWrittenAhead(const File& archive, const ArchiveEntry& entry, File& file,
                                       std::uint64_t room)
    : file_(file), inflater_(archive), entry_(entry), room_(room) {
  thread_ = std::thread([this] { Write(); });
}

StreamWrittenAhead::~StreamWrittenAhead() { Stop(); }

void StreamWrittenAhead::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  roomGrows_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void StreamWrittenAhead::SetRoom(std::uint64_t room) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (room <= room_) return;
    room_ = room;
  }
  roomGrows_.notify_all();
}

StreamWrittenAhead::State StreamWrittenAhead::Now() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

StreamWrittenAhead::State StreamWrittenAhead::Wait(std::uint64_t through, bool roomWanted) {
  std::unique_lock<std::mutex> lock(mutex_);
  writerWakes_.wait(lock, [&] {
    return state_.end || state_.written > through || (roomWanted && state_.waitsForRoom);
  });
  return state_;
}

void StreamWrittenAhead::End(ArchiveResult result, int errorNumber) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    state_.end = true;
    state_.result = result;
    state_.errorNumber = errorNumber;
  }
  writerWakes_.notify_all();
}

void StreamWrittenAhead::Write() {
  // Only this thread moves state_.written, so it reads it without the lock.
  std::unique_ptr<std::uint8_t[]> block =
      std::make_unique_for_overwrite<std::uint8_t[]>(kInstallationBlockSize);
  inflater_.Start(entry_);
  for (;;) {
    std::size_t produced = 0;
    bool finished = false;
    const ArchiveResult result =
        inflater_.Produce(block.get(), kInstallationBlockSize, produced, finished);
    if (result != ArchiveResult::Ok) return End(result, 0);
    const std::uint64_t offset = state_.written;
    if (produced > 0) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (offset + produced > room_ && !stopping_) {
          state_.waitsForRoom = true;
          writerWakes_.notify_all();
          roomGrows_.wait(lock, [&] { return stopping_ || offset + produced <= room_; });
          state_.waitsForRoom = false;
        }
        if (stopping_) return;
      }
      if (!file_.TryWriteAt(block.get(), produced, offset)) {
        return End(ArchiveResult::WriteFailed, errno);
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        state_.written = offset + produced;
      }
      writerWakes_.notify_all();
    }
    if (finished) return End(ArchiveResult::Ok, 0);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
  }
}

}  // namespace tovren
