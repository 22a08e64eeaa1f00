// The CRC-32 of a span of a file, as the build takes the payload's digest:
// read from the file in blocks, never through a mapped view (whose pages
// would count in the process's memory).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/files.h"

namespace tovren {

// The CRC-32 of count bytes of file from offset; nothing, with errno set
// (0 when the file ends before them), when a read fails or the file ends
// before them. It is taken in ranges on a few threads within the calling
// thread's share of the cores: about 7 ms for 100 MB in the page cache on
// one thread alone, some 2 ms on four.
std::optional<std::uint32_t> CrcOfFileSpan(const File& file, std::uint64_t offset,
                                           std::uint64_t count);

}  // namespace tovren
