// Where an archive lies in the file that holds it: the whole file (the
// spill file), or a span of it (the payload within the executable's own
// file). The offsets within the archive count from its first byte.
#pragma once

#include <cstdint>

namespace tovren {

struct ArchiveSpan {
  std::uint64_t start = 0;  // its first byte's offset in the file
  std::uint64_t size = 0;
};

}  // namespace tovren
