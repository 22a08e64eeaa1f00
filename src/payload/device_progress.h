// The installation's progress bar, told as the device takes the bytes: the
// position is the share of the release's uncompressed bytes that the device
// has confirmed holding, never the share merely handed to the page cache.
// Written data is pushed to the device as it comes, at most a few MiB at a
// time, so the bar moves steadily and never runs far ahead of the device,
// and the final flush finds little left to do.
#pragma once

#include <chrono>
#include <cstdint>

#include "payload/installation_progress.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/text.h"

namespace tovren {

struct InstallationPace {
  // Written bytes that the device may not yet hold; the bar never counts them.
  std::uint64_t unconfirmedBytes = 8 << 20;
  // The device is asked to confirm what it took at least this often while
  // bytes are written, and the bar told, so that it is never still long.
  std::chrono::milliseconds confirmEvery{500};
};

class DeviceProgress {
 public:
  DeviceProgress(const HeldFolder& device, std::uint64_t totalBytes, const InstallationPace& pace,
                 InstallationProgress& progress);

  // Tells of the entry's target, as the user reads it, with the position the
  // device has reached.
  void BeginEntry(const Text& target);
  // size more bytes were written to file, the entry's file being written.
  void Wrote(File& file, std::uint64_t size);
  // The file being written is whole: the device starts taking its tail now,
  // before it is closed.
  void EndFile(File& file);
  // An entry's bytes that will never be written (a failed entry, a read-only
  // file that already holds them) count as taken, so that the bar's share
  // stays that of the whole release.
  void Settle(std::uint64_t bytes);
  // Everything is written: the device is asked to hold all of it, so that
  // the final flush finds little left to do. Nothing is told: the next
  // news is the worker's, with the full bar or the failure.
  void Complete();

  // 0..1023: the full bar is the worker's to post, once it has checked the
  // device.
  std::int32_t Position() const;

 private:
  // Waits until the device holds every byte written so far.
  void Confirm(File* file);
  void Tell();

  const HeldFolder& device_;
  InstallationProgress& progress_;
  std::uint64_t totalBytes_;
  InstallationPace pace_;
  Text target_;
  std::uint64_t written_ = 0;    // handed to the file system, settled bytes included
  std::uint64_t confirmed_ = 0;  // of them, held by the device
  // Of the file being written: bytes written, and the first not yet confirmed.
  std::uint64_t fileWritten_ = 0;
  std::uint64_t fileConfirmed_ = 0;
  bool closedFilesUnconfirmed_ = false;
  std::uint64_t confirmAfter_;  // unconfirmed bytes that call for a confirmation
  std::chrono::steady_clock::time_point lastConfirmed_;
};

}  // namespace tovren
