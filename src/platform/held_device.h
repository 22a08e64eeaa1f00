// The device, held: once the one device is chosen, its root is opened and
// kept for the run. Every operation on it resolves beneath that descriptor
// (held_folder.h); the DriveRoot Text stays what the user reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/held_folder.h"
#include "platform/text.h"

namespace tovren {

class HeldDevice : public HeldFolder {
 public:
  // Opens the root of the volume at driveRoot, at exactly the bytes its
  // mount point has (a DriveRoot keeps them, see DecodeNativeName); its shown
  // path is the DriveRoot as the user may read it (ShowNativeName). Nothing,
  // with errno set, when it cannot be opened.
  static std::optional<HeldDevice> Hold(const Text& driveRoot);

  // Takes the device's update lock, kept until the device is released: one
  // update per device at a time. False, with errno EWOULDBLOCK, when another
  // updater holds it. A file system that cannot lock at all is taken as it
  // is.
  bool TakeUpdateLock();

  struct Space {
    std::uint64_t freeBytes = 0;       // what an ordinary writer may still use
    std::uint64_t allocationUnit = 1;  // a file takes whole units of this size
    bool readOnly = false;             // mounted read-only, as a write-protected stick is
  };
  std::optional<Space> FreeSpace() const;

  // Flushes everything written to the device's file system, as
  // FlushFileSystem does.
  bool Flush() const { return FlushFileSystem(); }

  // True while the volume held is still the one mounted at the DriveRoot:
  // false once it has been unmounted, even lazily, or replaced.
  bool StillMounted() const;

 private:
  HeldDevice(int descriptor, std::string mountPoint, Text shownPath)
      : HeldFolder(descriptor, std::move(shownPath)), mountPoint_(std::move(mountPoint)) {}

  // The mount point's bytes, where StillMounted looks.
  std::string mountPoint_;

  // The root's identity when it was held, to tell it from what the DriveRoot
  // names later.
  std::uint64_t rootFileSystem_ = 0;
  std::uint64_t rootFileNumber_ = 0;
};

}  // namespace tovren
