#include "payload/payload_digest.h"

#include <isa-l/crc.h>

#include <algorithm>

#include "payload/mapped_block.h"

namespace tovren {

namespace {

// Large enough that a block costs few calls, small enough that it stays in
// the processor's cache from its read through its CRC.
constexpr std::size_t kBlockSize = 128 << 10;

}  // namespace

std::optional<std::uint32_t> CrcOfFileSpan(const File& file, std::uint64_t offset,
                                           std::uint64_t count) {
  const MappedBlock block(kBlockSize);
  if (block.bytes() == nullptr) return std::nullopt;
  std::uint32_t crc = 0;
  for (std::uint64_t done = 0; done < count;) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kBlockSize));
    const std::optional<std::size_t> got = file.ReadAt(block.bytes(), wanted, offset + done);
    if (!got || *got == 0) return std::nullopt;
    crc = crc32_gzip_refl(crc, block.bytes(), *got);
    done += *got;
  }
  return crc;
}

}  // namespace tovren
