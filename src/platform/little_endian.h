// Numbers stored least significant byte first, as the ZIP records, their
// extra fields and the bitmap and icon headers hold them: the one reader.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovren {

// The count bytes (at most 8) at the place, least significant first.
inline std::uint64_t ReadLittleEndian(const unsigned char* at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i-- > 0;) value = value << 8 | at[i];
  return value;
}

}  // namespace tovren
