// How the installation and the read-back tell of their progress to whoever
// shows it: the payload layer knows no status board.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace tovren {

// What the installation and the read-back tell of their progress: the file they are at, as
// the user reads its path, and the bar's position (0..1023 while they run).
class InstallationProgress {
 public:
  virtual ~InstallationProgress() = default;
  virtual void Installing(const Text& target, std::int32_t position) = 0;
  virtual void Checking(const Text& target, std::int32_t position) = 0;
};

}  // namespace tovren
