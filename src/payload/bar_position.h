// The progress bar's position, as the installation and the read-back move it.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tovren {

// The bar's position for done of total bytes: the share of them, below the
// full bar of 1024, which is the worker's to show once it has told success.
inline std::int32_t BarPosition(std::uint64_t done, std::uint64_t total) {
  constexpr std::int32_t kFullBar = 1024;
  if (total == 0) return 0;
  const auto position = static_cast<std::int32_t>(static_cast<double>(std::min(done, total)) /
                                                  static_cast<double>(total) * kFullBar);
  return std::min(position, kFullBar - 1);
}

}  // namespace tovren
