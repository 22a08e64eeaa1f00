// The file attribute bits of an entry, from the host system that made it.
#pragma once

#include <cstdint>

namespace tovren {

// versionMadeBy's high byte names the host. Hosts that store attribute bits
// of their own (0, 7, 11, 14) give their low bits; every other host stores a
// Unix mode in the high 16 bits, read for its folder type and owner-write bit.
std::uint32_t EntryAttributes(std::uint16_t versionMadeBy, std::uint32_t externalAttributes);

}  // namespace tovren
