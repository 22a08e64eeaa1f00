#include "payload/payload_digest.h"

#include <algorithm>
#include <cerrno>

#include "payload/span_crc.h"
#include "platform/thread_cores.h"

namespace tovren {

namespace {

// Large enough that a block costs few calls, small enough that it stays in
// the processor's cache from its read through its CRC.
constexpr std::size_t kBlockSize = 128 << 10;
// Each reader takes this much of the span at a time, so that the readers
// share a span of some 100 MB evenly.
constexpr std::uint64_t kRangeSize = 2 << 20;
// The span mostly lies in the page cache: a few readers take it at memory
// speed, and more only take the cores from the rest of the start.
constexpr int kMostReaders = 4;

}  // namespace

std::optional<std::uint32_t> CrcOfFileSpan(const File& file, std::uint64_t offset,
                                           std::uint64_t count) {
  const int readers = std::min(CoresOfCallingThread().value_or(1), kMostReaders);
  const SpanCrc span =
      CrcOfSpan(file, offset, count, SpanReading{kRangeSize, kBlockSize, readers, false});
  if (!span.crc) errno = span.errorNumber;
  return span.crc;
}

}  // namespace tovren
