// The CRC-32 of a span of a file, read in ranges on several threads at once.
// One thread reading alone leaves the device idle while it takes the CRC-32
// of a block, and itself idle while the device reads the next; ranges read
// side by side keep several requests before the device and the cores busy
// together. Each range's CRC-32 is taken into its thread's own buffer, and
// the span's is put together from them in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/files.h"

namespace tovren {

struct SpanReading {
  // The bytes a thread takes at a time, read in blocks of blockSize; both
  // multiples of kDirectReadAlignment where the file reads past the cache.
  std::uint64_t rangeSize = 0;
  std::size_t blockSize = 0;
  // The readers, the calling thread among them: 1 reads alone.
  int threads = 1;
  // The file is to end where the span does: one byte more is asked for at
  // its end, and a file found longer does not give the span's CRC-32. An
  // empty span is not read at all.
  bool endsThere = false;
};

struct SpanCrc {
  // Nothing when a read failed, the file ended before the span, or it goes
  // on past a span that endsThere.
  std::optional<std::uint32_t> crc;
  // The error number of the read that failed; 0 when the file's length was
  // the fault.
  int errorNumber = 0;
};

// The CRC-32 of count bytes of file from offset, read by ReadAt, which
// leaves the file's position as it is. A file that reads past the cache
// (File::ReadPastCache) and refuses a direct read at one of the positions
// fails with EINVAL; it is then to be read in order, as File::Read allows.
SpanCrc CrcOfSpan(const File& file, std::uint64_t offset, std::uint64_t count,
                  const SpanReading& how);

}  // namespace tovren
