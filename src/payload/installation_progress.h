// How the installation and the read-back tell of their progress to whoever
// shows it: the payload layer knows no status board.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace tovren {

// The bytes behind the bar's position: done of total.
struct ByteProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;

  bool operator==(const ByteProgress&) const = default;
};

// What the installation and the read-back tell of their progress: the file they are at, as
// the user reads its path, the bar's position (0..1023 while they run) and the bytes it
// stands for (the release's bytes the device has confirmed holding, or the bytes read
// back, of all there are).
class InstallationProgress {
 public:
  virtual ~InstallationProgress() = default;
  virtual void Installing(const Text& target, std::int32_t position, ByteProgress bytes) = 0;
  virtual void Checking(const Text& target, std::int32_t position, ByteProgress bytes) = 0;
};

}  // namespace tovren
