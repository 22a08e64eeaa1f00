#include "workflow/core_share.h"

#include <vector>

namespace tovren {

std::optional<cpu_set_t> CoreShare(std::size_t index, std::size_t count) {
  if (count < 2) return std::nullopt;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::nullopt;
  std::vector<int> cores;
  for (int core = 0; core < CPU_SETSIZE; ++core) {
    if (CPU_ISSET(core, &allowed)) cores.push_back(core);
  }
  if (cores.empty()) return std::nullopt;
  // Rounded up: every core is some device's, and a device's share is never
  // smaller than the process's cores divided among them.
  const std::size_t size = (cores.size() + count - 1) / count;
  cpu_set_t share;
  CPU_ZERO(&share);
  for (std::size_t i = 0; i < size; ++i) CPU_SET(cores[(index * size + i) % cores.size()], &share);
  return share;
}

bool KeepToCores(const cpu_set_t& cores) { return sched_setaffinity(0, sizeof cores, &cores) == 0; }

}  // namespace tovren
