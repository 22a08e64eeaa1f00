#include "payload/read_back_while_written.h"

#include <isa-l/crc.h>

#include <system_error>
#include <utility>

namespace tovren {

namespace {

// The bytes read at once: half the step in which the device's pace confirms
// the file, so that each confirmation lets two reads go, in a buffer small
// beside the writing threads' own, since it is taken while they write.
constexpr std::uint64_t kChunk = 128 << 10;
static_assert(kChunk % kDirectReadAlignment == 0);

}  // namespace

std::unique_ptr<ReadBackWhileWritten> ReadBackWhileWritten::Begin(File file) {
  // Read through the cache, the bytes just written would come back from
  // memory: only direct reads tell what the device holds.
  if (!file.ReadsDirect()) return nullptr;
  auto buffer = std::make_unique<MappedBlock>(kChunk);
  if (buffer->bytes() == nullptr) return nullptr;
  try {
    return std::unique_ptr<ReadBackWhileWritten>(
        new ReadBackWhileWritten(std::move(file), std::move(buffer)));
  } catch (const std::system_error&) {
    return nullptr;
  }
}

ReadBackWhileWritten::ReadBackWhileWritten(File file, std::unique_ptr<MappedBlock> buffer)
    : file_(std::move(file)), buffer_(std::move(buffer)) {
  // The reads leave the file's access time as it stands.
  file_.KeepAccessTime();
  thread_ = std::thread([this] { Read(); });
}

ReadBackWhileWritten::~ReadBackWhileWritten() { Stop(); }

void ReadBackWhileWritten::SetHeld(std::uint64_t held) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (held <= held_) return;
    held_ = held;
  }
  wake_.notify_one();
}

WrittenFiles::ReadBackPart ReadBackWhileWritten::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) {
    thread_.join();
    file_.RestoreAccessTime();
  }
  return part_;
}

void ReadBackWhileWritten::Read() {
  WrittenFiles::ReadBackPart part;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Whole chunks only: a direct read takes aligned sizes, and the tail is
    // the check's.
    wake_.wait(lock, [&] { return stopping_ || held_ >= part.bytes + kChunk; });
    if (stopping_) break;
    lock.unlock();
    const std::optional<std::size_t> got = file_.ReadAt(buffer_->bytes(), kChunk, part.bytes);
    if (!got || *got != kChunk) break;
    part.crc = crc32_gzip_refl(part.crc, buffer_->bytes(), kChunk);
    part.bytes += kChunk;
    lock.lock();
  }
  // Stop reads it once the thread is joined.
  part_ = part;
}

}  // namespace tovren
