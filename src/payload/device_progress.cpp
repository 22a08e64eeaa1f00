#include "payload/device_progress.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "payload/bar_position.h"

namespace tovren {

namespace {

// The bytes of the file being written that are handed to the device at
// once. Small enough that a slow stick takes them well within the pace's
// period, since the bar waits for one such step when the writer is ahead;
// large enough that the calls cost nothing beside the bytes.
constexpr std::uint64_t kWritebackStep = 256 * 1024;
// Steps' worth of closed files' bytes that call for their confirmation
// through the file system, which waits for all of them at once.
constexpr std::uint64_t kClosedSteps = 2;
// A wait for one step that takes longer than the pace's period divided by
// this found the device still taking the step.
constexpr int kBusyWaitDivisor = 20;

// The held device: its files' ranges and its file system, by the system's
// own calls, and the machine's clock.
class HeldDeviceWriteback : public WritebackDevice {
 public:
  // The file system is flushed through a descriptor of its own: a write
  // error that a flush reports is reported once to each descriptor, so
  // these flushes, whose failures only keep the bar where it is, leave it
  // to the run's own flush of the held device to tell.
  explicit HeldDeviceWriteback(const HeldFolder& device) : root_(device.OpenFolder(u".")) {}

  void Start(File& file, std::uint64_t offset, std::uint64_t length) override {
    // A range that cannot be started is written when it is waited for.
    file.StartWriteback(offset, length);
  }
  bool WaitHeld(File& file, std::uint64_t offset, std::uint64_t length) override {
    return file.SyncRange(offset, length);
  }
  bool HoldEverything() override { return root_ && root_->FlushFileSystem(); }
  std::chrono::steady_clock::time_point Now() const override {
    return std::chrono::steady_clock::now();
  }

 private:
  std::optional<HeldFolder> root_;
};

}  // namespace

DeviceProgress::DeviceProgress(const HeldFolder& device, std::uint64_t totalBytes,
                               const InstallationPace& pace, InstallationProgress& progress)
    : DeviceProgress(std::make_unique<HeldDeviceWriteback>(device), nullptr, totalBytes, pace,
                     progress) {}

DeviceProgress::DeviceProgress(WritebackDevice& device, std::uint64_t totalBytes,
                               const InstallationPace& pace, InstallationProgress& progress)
    : DeviceProgress(nullptr, &device, totalBytes, pace, progress) {}

DeviceProgress::DeviceProgress(std::unique_ptr<WritebackDevice> ownDevice, WritebackDevice* device,
                               std::uint64_t totalBytes, const InstallationPace& pace,
                               InstallationProgress& progress)
    : ownDevice_(std::move(ownDevice)),
      device_(device != nullptr ? *device : *ownDevice_),
      progress_(progress),
      totalBytes_(totalBytes),
      pace_(pace),
      // Room for a step beside the oldest one, below the bytes that may be
      // unconfirmed.
      step_(std::max<std::uint64_t>(1, std::min(kWritebackStep, pace.unconfirmedBytes / 2))),
      lastConfirmed_(device_.Now()) {}

DeviceProgress::~DeviceProgress() = default;

std::int32_t DeviceProgress::Position() const { return BarPosition(confirmed_, totalBytes_); }

void DeviceProgress::Tell() {
  progress_.Installing(target_, Position(), {std::min(confirmed_, totalBytes_), totalBytes_});
}

void DeviceProgress::BeginEntry(const Text& target) {
  target_ = target;
  Tell();
}

void DeviceProgress::Wrote(File& file, std::uint64_t size) {
  fileWritten_ += size;
  written_ += size;
  // The device takes the bytes as they come, not only once they are waited
  // for: a wait then finds most of them taken already.
  if (fileWritten_ - fileStarted_ >= step_) {
    device_.Start(file, fileStarted_, fileWritten_ - fileStarted_);
    fileStarted_ = fileWritten_;
  }
  const bool full = written_ - confirmed_ >= OwnUnconfirmed();
  const bool due = device_.Now() - lastConfirmed_ >= pace_.confirmEvery;
  if (closedUnconfirmed_ > 0 &&
      (full || due || fileStarted_ > 0 || closedUnconfirmed_ >= kClosedSteps * step_)) {
    // The files closed before this one are confirmed through their file
    // system, which waits for this file's bytes as well: so it is done as
    // soon as this file's first step is with the device, while little of it
    // is, or once a few steps of small files are, not once the device has
    // been handed many MiB.
    ConfirmEverything();
  } else if (full) {
    // The writer is ahead of the device: it waits for the oldest bytes only,
    // those the device is taking now, until there is room for a step.
    const std::uint64_t room = OwnUnconfirmed() > step_ ? OwnUnconfirmed() - step_ : 0;
    ConfirmFileUpTo(file, fileWritten_ - std::min(fileWritten_, room));
  } else if (due) {
    CatchUp(file);
  } else {
    return;
  }
  Tell();
}

void DeviceProgress::Held(std::uint64_t size) {
  const std::int32_t before = Position();
  fileWritten_ += size;
  fileStarted_ = fileWritten_;
  fileConfirmed_ = fileWritten_;
  Settle(size);
  if (Position() != before) Tell();
}

std::uint64_t DeviceProgress::RoomEnd() const {
  if (confirmFailed_) return std::numeric_limits<std::uint64_t>::max();
  return fileConfirmed_ + OwnUnconfirmed() - std::min(closedUnconfirmed_, OwnUnconfirmed());
}

std::uint64_t DeviceProgress::OwnUnconfirmed() const {
  return pace_.unconfirmedBytes - aheadShare_;
}

void DeviceProgress::BeginAhead() {
  aheadShare_ = pace_.unconfirmedBytes / 2;
  aheadWritten_ = 0;
  aheadStarted_ = 0;
  aheadConfirmed_ = 0;
  aheadConfirmFailed_ = false;
}

std::uint64_t DeviceProgress::AheadRoomEnd() const {
  if (aheadConfirmFailed_) return std::numeric_limits<std::uint64_t>::max();
  return aheadConfirmed_ + aheadShare_;
}

void DeviceProgress::FollowAhead(File& file, std::uint64_t written) {
  aheadWritten_ = std::max(aheadWritten_, written);
  if (aheadWritten_ - aheadStarted_ >= step_) {
    device_.Start(file, aheadStarted_, aheadWritten_ - aheadStarted_);
    aheadStarted_ = aheadWritten_;
  }
  // Near the end of its room, the oldest steps are waited for until there
  // is room for a step again: the thread then writes on while the device
  // takes the steps after them.
  bool moved = false;
  while (!aheadConfirmFailed_ && aheadConfirmed_ < aheadWritten_ &&
         aheadWritten_ - aheadConfirmed_ + step_ > aheadShare_) {
    const std::uint64_t upTo = std::min(aheadWritten_, aheadConfirmed_ + step_);
    const bool held = device_.WaitHeld(file, aheadConfirmed_, upTo - aheadConfirmed_);
    lastConfirmed_ = device_.Now();
    aheadStarted_ = std::max(aheadStarted_, upTo);
    if (!held) {
      aheadConfirmFailed_ = true;
      break;
    }
    // Held by the device, so written and taken at once.
    written_ += upTo - aheadConfirmed_;
    confirmed_ += upTo - aheadConfirmed_;
    aheadConfirmed_ = upTo;
    moved = true;
  }
  if (moved) Tell();
}

std::uint64_t DeviceProgress::TakeOverAhead() {
  // Its confirmed bytes are counted already; the others are the file's
  // written bytes from now on.
  written_ += aheadWritten_ - aheadConfirmed_;
  fileWritten_ = aheadWritten_;
  fileStarted_ = aheadStarted_;
  fileConfirmed_ = aheadConfirmed_;
  confirmFailed_ = aheadConfirmFailed_;
  aheadShare_ = 0;
  aheadWritten_ = 0;
  aheadStarted_ = 0;
  aheadConfirmed_ = 0;
  aheadConfirmFailed_ = false;
  return fileWritten_;
}

bool DeviceProgress::CanMakeRoom() const {
  return closedUnconfirmed_ > 0 || fileConfirmed_ < fileWritten_;
}

bool DeviceProgress::MakeRoom(File& file) {
  if (closedUnconfirmed_ > 0) {
    ConfirmEverything();
  } else if (fileConfirmed_ < fileWritten_) {
    if (fileStarted_ < fileWritten_) {
      device_.Start(file, fileStarted_, fileWritten_ - fileStarted_);
      fileStarted_ = fileWritten_;
    }
    if (!ConfirmFileUpTo(file, std::min(fileWritten_, fileConfirmed_ + step_))) {
      confirmFailed_ = true;
    }
  } else {
    return false;
  }
  Tell();
  return true;
}

void DeviceProgress::EndFile(File& file) {
  if (fileWritten_ > fileStarted_) device_.Start(file, fileStarted_, fileWritten_ - fileStarted_);
  // Once closed, the file is reached through its file system only, all of
  // it at once: what it has with the device is confirmed here, a step at a
  // time, down to its last step.
  while (fileWritten_ - fileConfirmed_ > step_ && ConfirmFileUpTo(file, fileConfirmed_ + step_)) {
    Tell();
  }
  closedUnconfirmed_ += fileWritten_ - fileConfirmed_;
  fileWritten_ = 0;
  fileStarted_ = 0;
  fileConfirmed_ = 0;
  confirmFailed_ = false;
}

void DeviceProgress::Settle(std::uint64_t bytes) {
  written_ += bytes;
  confirmed_ += bytes;
}

void DeviceProgress::Complete() {
  if (written_ > confirmed_) ConfirmEverything();
}

void DeviceProgress::CatchUp(File& file) {
  while (fileConfirmed_ < fileStarted_) {
    const auto start = device_.Now();
    if (!ConfirmFileUpTo(file, std::min(fileStarted_, fileConfirmed_ + step_))) return;
    // A step the device still had to take tells where it is now: the steps
    // after it are waited for later, not in one long wait.
    if (device_.Now() - start >= pace_.confirmEvery / kBusyWaitDivisor) return;
  }
}

bool DeviceProgress::ConfirmFileUpTo(File& file, std::uint64_t upTo) {
  const bool held =
      upTo <= fileConfirmed_ || device_.WaitHeld(file, fileConfirmed_, upTo - fileConfirmed_);
  lastConfirmed_ = device_.Now();
  // The wait handed the device whatever of the range it did not have yet.
  fileStarted_ = std::max(fileStarted_, upTo);
  // A device that cannot confirm keeps the bar where it is; the write
  // errors themselves surface where the files are closed and flushed.
  if (!held) return false;
  confirmed_ += upTo - fileConfirmed_;
  fileConfirmed_ = upTo;
  return true;
}

void DeviceProgress::ConfirmEverything() {
  const bool held = device_.HoldEverything();
  lastConfirmed_ = device_.Now();
  fileStarted_ = fileWritten_;
  // Closed files the device could not confirm are not asked for again: the
  // bar leaves them out, and the final flush tells the failure.
  const std::uint64_t closed = std::exchange(closedUnconfirmed_, 0);
  if (!held) return;
  confirmed_ += closed + (fileWritten_ - fileConfirmed_);
  fileConfirmed_ = fileWritten_;
}

}  // namespace tovren
