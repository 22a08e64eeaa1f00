// The installation's progress bar, told as the device takes the bytes: the
// position is the share of the release's uncompressed bytes that the device
// has confirmed holding, never the share merely handed to the page cache.
// Written data is handed to the device as it comes, a few hundred KiB at a
// time, so that the device is never idle while the bar waits; the bar waits
// for the oldest of it only, so it moves in small steady steps, never runs
// far ahead of the device, and the final flush finds little left to do.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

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
  std::chrono::milliseconds confirmEvery{250};
};

// What the progress asks of the device, and the time as it passes: the held
// device's own file system and clock, or a test's stand-in.
class WritebackDevice {
 public:
  virtual ~WritebackDevice() = default;
  // Starts the device taking the file's bytes in [offset, offset + length)
  // and returns at once.
  virtual void Start(File& file, std::uint64_t offset, std::uint64_t length) = 0;
  // Waits until the device holds the file's bytes in [offset, offset +
  // length), starting those not yet started; false when it cannot.
  virtual bool WaitHeld(File& file, std::uint64_t offset, std::uint64_t length) = 0;
  // Waits until the device holds everything written to its file system, the
  // files already closed among it; false when it cannot.
  virtual bool HoldEverything() = 0;
  virtual std::chrono::steady_clock::time_point Now() const = 0;
};

class DeviceProgress {
 public:
  // On the held device itself.
  DeviceProgress(const HeldFolder& device, std::uint64_t totalBytes, const InstallationPace& pace,
                 InstallationProgress& progress);
  DeviceProgress(WritebackDevice& device, std::uint64_t totalBytes, const InstallationPace& pace,
                 InstallationProgress& progress);
  ~DeviceProgress();
  DeviceProgress(const DeviceProgress&) = delete;
  DeviceProgress& operator=(const DeviceProgress&) = delete;

  // Tells of the entry's target, as the user reads it, with the position the
  // device has reached.
  void BeginEntry(const Text& target);
  // size more bytes were written to file, the entry's file being written.
  void Wrote(File& file, std::uint64_t size);
  // size more bytes of the file being written were found on the device
  // already (a file an earlier run left half-written, taken over): they
  // count as taken, and the writes after them follow them in the file.
  // Only before anything of the file is written.
  void Held(std::uint64_t size);
  // The file being written may be written out of order, ahead of the bytes
  // Wrote told of (those written in order from its start): RoomEnd is the
  // end of the bytes of it that may be written now, so that the written
  // bytes the device may not yet hold, the closed files' among them, stay
  // within the pace's; unbounded once the device could not confirm, as the
  // writes then go on unconfirmed. MakeRoom waits until the device holds
  // the closed files' bytes, or else the oldest step of the file's, and
  // tells the bar; false when there is nothing to wait for (CanMakeRoom).
  std::uint64_t RoomEnd() const;
  bool CanMakeRoom() const;
  bool MakeRoom(File& file);
  // The file being written is whole: the device starts taking its tail now,
  // before it is closed.
  void EndFile(File& file);

  // A file written ahead, by a thread of its own, while the writer is on
  // the files before it (one at a time): it takes half the pace's bytes
  // that the device may not yet hold, the writer's files the other half.
  // AheadRoomEnd is the end of the bytes of it that may be written now
  // (unbounded once the device could not confirm). FollowAhead tells how
  // far it is written from its start: the device is handed its steps, and
  // its oldest ones are waited for once it nears the end of its room; its
  // bytes count on the bar once the device holds them. TakeOverAhead makes
  // it the file being written, its bytes written so far told: how many.
  // Only between files.
  void BeginAhead();
  std::uint64_t AheadRoomEnd() const;
  // How far from its start the device holds the file written ahead, and,
  // once taken over, the file being written, as confirmed so far.
  std::uint64_t AheadHeld() const { return aheadConfirmed_; }
  std::uint64_t FileHeld() const { return fileConfirmed_; }
  void FollowAhead(File& file, std::uint64_t written);
  std::uint64_t TakeOverAhead();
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
  DeviceProgress(std::unique_ptr<WritebackDevice> ownDevice, WritebackDevice* device,
                 std::uint64_t totalBytes, const InstallationPace& pace,
                 InstallationProgress& progress);
  // Waits until the device holds the file being written up to upTo; false
  // when it cannot.
  bool ConfirmFileUpTo(File& file, std::uint64_t upTo);
  // Confirms, step after step, what the device has already taken of the
  // file being written, up to the step it is taking now.
  void CatchUp(File& file);
  // Waits until the device holds every byte written so far.
  void ConfirmEverything();
  void Tell();
  // The bytes the writer's own files may have that the device does not yet
  // hold: the pace's, less the share of the file written ahead.
  std::uint64_t OwnUnconfirmed() const;

  std::unique_ptr<WritebackDevice> ownDevice_;  // the held device's, where no other was given
  WritebackDevice& device_;
  InstallationProgress& progress_;
  std::uint64_t totalBytes_;
  InstallationPace pace_;
  // The bytes handed to the device at once, and the least the bar waits for.
  std::uint64_t step_;
  Text target_;
  std::uint64_t written_ = 0;    // handed to the file system, settled bytes included
  std::uint64_t confirmed_ = 0;  // of them, held by the device
  // Of the file being written: bytes written, the first not yet handed to
  // the device, and the first not yet confirmed.
  std::uint64_t fileWritten_ = 0;
  std::uint64_t fileStarted_ = 0;
  std::uint64_t fileConfirmed_ = 0;
  // Bytes of files already closed that the device has not confirmed: they
  // are reached through the file system only.
  std::uint64_t closedUnconfirmed_ = 0;
  std::chrono::steady_clock::time_point lastConfirmed_;
  bool confirmFailed_ = false;  // the device could not confirm a range of the file
  // Of the file written ahead: its share of the pace (0 while there is
  // none), its bytes written, the first not yet handed to the device, the
  // first not yet confirmed, and whether the device could not confirm.
  std::uint64_t aheadShare_ = 0;
  std::uint64_t aheadWritten_ = 0;
  std::uint64_t aheadStarted_ = 0;
  std::uint64_t aheadConfirmed_ = 0;
  bool aheadConfirmFailed_ = false;
};

}  // namespace tovren
