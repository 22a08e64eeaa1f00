#include "payload/device_progress.h"

#include <algorithm>

#include "payload/bar_position.h"

namespace tovren {

namespace {

// The least the device is asked to confirm at once: below that, the waits
// cost more than they tell.
constexpr std::uint64_t kSmallestConfirmation = 256 * 1024;

}  // namespace

DeviceProgress::DeviceProgress(const HeldFolder& device, std::uint64_t totalBytes,
                               const InstallationPace& pace, InstallationProgress& progress)
    : device_(device),
      progress_(progress),
      totalBytes_(totalBytes),
      pace_(pace),
      confirmAfter_(pace.unconfirmedBytes),
      lastConfirmed_(std::chrono::steady_clock::now()) {}

std::int32_t DeviceProgress::Position() const { return BarPosition(confirmed_, totalBytes_); }

void DeviceProgress::Tell() { progress_.Installing(target_, Position()); }

void DeviceProgress::BeginEntry(const Text& target) {
  target_ = target;
  Tell();
}

void DeviceProgress::Wrote(File& file, std::uint64_t size) {
  fileWritten_ += size;
  written_ += size;
  const auto now = std::chrono::steady_clock::now();
  if (written_ - confirmed_ >= confirmAfter_ || now - lastConfirmed_ >= pace_.confirmEvery) {
    Confirm(&file);
    Tell();
  }
}

void DeviceProgress::EndFile(File& file) {
  if (fileWritten_ > fileConfirmed_) {
    file.StartWriteback(fileConfirmed_, fileWritten_ - fileConfirmed_);
    closedFilesUnconfirmed_ = true;
  }
  fileWritten_ = 0;
  fileConfirmed_ = 0;
}

void DeviceProgress::Settle(std::uint64_t bytes) {
  written_ += bytes;
  confirmed_ += bytes;
}

void DeviceProgress::Complete() {
  if (written_ > confirmed_ || closedFilesUnconfirmed_) Confirm(nullptr);
}

void DeviceProgress::Confirm(File* file) {
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t unconfirmed = written_ - confirmed_;
  // Bytes of files already closed are reached through their file system
  // only; the file being written alone is confirmed by its range.
  const bool held = closedFilesUnconfirmed_ || file == nullptr
                        ? device_.FlushFileSystem()
                        : file->SyncRange(fileConfirmed_, fileWritten_ - fileConfirmed_);
  const auto end = std::chrono::steady_clock::now();
  lastConfirmed_ = end;
  // A device that cannot confirm keeps the bar where it is; the write
  // errors themselves surface where the files are closed and flushed.
  if (!held) return;
  confirmed_ = written_;
  fileConfirmed_ = fileWritten_;
  closedFilesUnconfirmed_ = false;
  // A slow device confirms smaller amounts, so that the bar still moves
  // within each period.
  const double seconds = std::chrono::duration<double>(end - start).count();
  if (seconds > 0 && unconfirmed > 0) {
    const double period = std::chrono::duration<double>(pace_.confirmEvery).count();
    const double affordable = static_cast<double>(unconfirmed) / seconds * period;
    confirmAfter_ = std::clamp<std::uint64_t>(
        static_cast<std::uint64_t>(affordable),
        std::min(kSmallestConfirmation, pace_.unconfirmedBytes), pace_.unconfirmedBytes);
  }
}

}  // namespace tovren
