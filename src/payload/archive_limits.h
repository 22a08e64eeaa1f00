// The limits a payload's entries are held to, shared by the packer that
// makes a payload and the installation that checks it before the device is
// changed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovren {

// The largest file the device's FAT32 file system holds: 4 GiB less one byte.
// No entry may unpack to more.
inline constexpr std::uint64_t kLargestEntrySize = 0xFFFFFFFFull;

// The longest stored name, in bytes, that an entry's name of 259 units
// holds; a longer one is refused rather than cut.
inline constexpr std::size_t kLongestStoredName = 259;

}  // namespace tovren
