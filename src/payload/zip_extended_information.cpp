#include "payload/zip_extended_information.h"

#include <cstddef>

#include "platform/little_endian.h"

namespace tovren::zip {

namespace {

constexpr std::uint16_t kZip64FieldId = 0x0001;
constexpr std::size_t kBlockHeaderSize = 4;  // 2-byte ID, 2-byte data size

// The data of the ZIP64 block in extra, whose blocks follow one another;
// nothing when it has none, or when the block reaches past the field's end.
std::optional<std::span<const std::uint8_t>> Zip64Block(std::span<const std::uint8_t> extra) {
  std::size_t offset = 0;
  while (offset + kBlockHeaderSize <= extra.size()) {
    const auto id = static_cast<std::uint16_t>(ReadLittleEndian(extra.data() + offset, 2));
    const auto size = static_cast<std::size_t>(ReadLittleEndian(extra.data() + offset + 2, 2));
    const std::size_t data = offset + kBlockHeaderSize;
    if (id == kZip64FieldId) {
      if (size > extra.size() - data) return std::nullopt;
      return extra.subspan(data, size);
    }
    offset = data + size;
  }
  return std::nullopt;
}

}  // namespace

std::optional<RecordSizes> WithZip64Values(RecordSizes recorded,
                                           std::span<const std::uint8_t> extra) {
  std::uint64_t* const fields[] = {&recorded.uncompressed, &recorded.compressed};
  std::optional<std::span<const std::uint8_t>> block;
  std::size_t next = 0;
  for (std::uint64_t* field : fields) {
    if (*field != kInZip64Field) continue;
    if (!block && !(block = Zip64Block(extra))) return std::nullopt;
    if (block->size() < next + 8) return std::nullopt;
    *field = ReadLittleEndian(block->data() + next, 8);
    next += 8;
  }
  return recorded;
}

}  // namespace tovren::zip
