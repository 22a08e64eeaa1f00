// The CRC-32 of a span of a file, as the build takes the payload's digest:
// read from the file in blocks, never through a mapped view (whose pages
// would count in the process's memory), on several threads at once, each
// over a range of its own, their CRCs combined into the whole span's.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/files.h"

namespace tovren {

// The CRC-32 of count bytes of file from offset; nothing when a read fails
// or the file ends before them.
std::optional<std::uint32_t> CrcOfFileSpan(const File& file, std::uint64_t offset,
                                           std::uint64_t count);

}  // namespace tovren
