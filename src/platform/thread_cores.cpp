#include "platform/thread_cores.h"

#include <sched.h>

namespace tovren {

std::optional<int> CoresOfCallingThread() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::nullopt;
  return CPU_COUNT(&allowed);
}

}  // namespace tovren
