// The file written ahead read back while its thread still writes it: the
// bytes the device confirmed holding are read again from the device itself,
// past the machine's cache, in order from the file's start, and their CRC-32
// taken, so that once the file is whole only its tail is left for the
// read-back check. Nothing is judged here: a read that fails, or a file
// system that takes no direct reads, only ends the reading early, and the
// check reads the rest in its turn, where it tells how the file fails.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "payload/mapped_block.h"
#include "payload/written_files.h"
#include "platform/files.h"

namespace tovren {

class ReadBackWhileWritten {
 public:
  // Starts a thread reading back file, a second descriptor of the file
  // being written that reads past the cache, as far as SetHeld allows.
  // Nothing when the file reads through the cache only, or there is no
  // memory or thread for it.
  static std::unique_ptr<ReadBackWhileWritten> Begin(File file);
  ~ReadBackWhileWritten();
  ReadBackWhileWritten(const ReadBackWhileWritten&) = delete;
  ReadBackWhileWritten& operator=(const ReadBackWhileWritten&) = delete;

  // The device holds the file's bytes from its start up to held.
  void SetHeld(std::uint64_t held);

  // Stops after the read under way, before the file's times are set (the
  // reads must not move its access time afterwards): the bytes read back
  // from its start, with their CRC-32.
  WrittenFiles::ReadBackPart Stop();

 private:
  ReadBackWhileWritten(File file, std::unique_ptr<MappedBlock> buffer);
  void Read();

  File file_;
  std::unique_ptr<MappedBlock> buffer_;
  std::mutex mutex_;
  std::condition_variable wake_;  // more is held, or the thread stops
  std::uint64_t held_ = 0;
  bool stopping_ = false;
  WrittenFiles::ReadBackPart part_;  // the thread's alone until it ends
  std::thread thread_;
};

}  // namespace tovren
