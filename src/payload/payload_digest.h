// The CRC-32 of a span of a file, as the build takes the payload's digest:
// read from the file in blocks, never through a mapped view (whose pages
// would count in the process's memory).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/files.h"

namespace tovren {

// The CRC-32 of count bytes of file from offset; nothing when a read fails
// or the file ends before them. It is taken on the calling thread alone,
// about 7 ms for 100 MB in the page cache: threads over ranges of their own
// would save a few of them.
std::optional<std::uint32_t> CrcOfFileSpan(const File& file, std::uint64_t offset,
                                           std::uint64_t count);

}  // namespace tovren
