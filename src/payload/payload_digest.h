// The CRC-32 of a span of a file, as the build takes the payload's digest:
// read from the file in blocks, never through a mapped view (whose pages
// would count in the process's memory).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/files.h"

namespace tovren {

// The CRC-32 of count bytes of file from offset; nothing when a read fails
// or the file ends before them. It is taken on the calling thread alone:
// threads over ranges of their own take it in half the time, but threads
// that end before the update bring the code of a thread's end into the
// process's memory ahead of the update's busiest moment, above its bound.
std::optional<std::uint32_t> CrcOfFileSpan(const File& file, std::uint64_t offset,
                                           std::uint64_t count);

}  // namespace tovren
