#include "ui/images.h"

#include <cstdint>
#include <cstdlib>

#include "platform/little_endian.h"

namespace tovren {

namespace {

constexpr std::size_t kInfoHeaderSize = 40;

// A bitmap info header and its pixels. An icon's image (icon) counts in its
// height both its colours and the mask that follows them, so the height is
// halved; a 24-bit one takes its transparency from that mask, a 32-bit one
// from its alpha bytes. A bitmap is opaque.
std::optional<Picture> DecodeDib(const unsigned char* bytes, std::size_t size, bool icon) {
  if (size < kInfoHeaderSize || ReadLittleEndian(bytes, 4) < kInfoHeaderSize) return std::nullopt;
  const std::size_t headerSize = ReadLittleEndian(bytes, 4);
  const auto width = static_cast<std::int32_t>(ReadLittleEndian(bytes + 4, 4));
  auto height = static_cast<std::int32_t>(ReadLittleEndian(bytes + 8, 4));
  const int bits = static_cast<int>(ReadLittleEndian(bytes + 14, 2));
  const std::uint64_t compression = ReadLittleEndian(bytes + 16, 4);
  if (compression != 0 || (bits != 24 && bits != 32)) return std::nullopt;
  const bool bottomUp = height > 0;
  height = std::abs(height);
  if (icon) height /= 2;
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || headerSize > size) {
    return std::nullopt;
  }
  const std::size_t stride = (static_cast<std::size_t>(width) * (bits / 8) + 3) & ~std::size_t{3};
  const std::size_t maskStride = (static_cast<std::size_t>(width) + 31) / 32 * 4;
  const std::size_t colours = stride * height;
  const std::size_t needed = headerSize + colours + (icon ? maskStride * height : 0);
  if (needed > size) return std::nullopt;

  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  const unsigned char* pixels = bytes + headerSize;
  const unsigned char* mask = pixels + colours;
  for (int y = 0; y < height; ++y) {
    const int row = bottomUp ? height - 1 - y : y;
    const unsigned char* source = pixels + stride * row;
    unsigned char* target = &picture.rgba[static_cast<std::size_t>(y) * width * 4];
    for (int x = 0; x < width; ++x) {
      const unsigned char* pixel = source + x * (bits / 8);
      target[x * 4 + 0] = pixel[2];
      target[x * 4 + 1] = pixel[1];
      target[x * 4 + 2] = pixel[0];
      unsigned char alpha = 255;
      if (bits == 32 && icon) alpha = pixel[3];
      if (bits == 24 && icon && (mask[maskStride * row + x / 8] & (0x80 >> (x % 8)))) alpha = 0;
      target[x * 4 + 3] = alpha;
    }
  }
  return picture;
}

}  // namespace

std::optional<Picture> DecodeBitmap(const unsigned char* bytes, std::size_t size) {
  if (!bytes) return std::nullopt;
  constexpr std::size_t kFileHeaderSize = 14;
  if (size >= kFileHeaderSize && bytes[0] == 'B' && bytes[1] == 'M') {
    const std::size_t offset = ReadLittleEndian(bytes + 10, 4);
    if (offset < kFileHeaderSize + kInfoHeaderSize || offset > size) return std::nullopt;
    // The info header follows the file header, and the pixels follow the
    // info header: a file whose header puts them anywhere else is refused.
    auto picture = DecodeDib(bytes + kFileHeaderSize, size - kFileHeaderSize, false);
    if (picture && offset != kFileHeaderSize + ReadLittleEndian(bytes + kFileHeaderSize, 4))
      return std::nullopt;
    return picture;
  }
  return DecodeDib(bytes, size, false);
}

std::vector<Picture> DecodeIconGroup(const unsigned char* bytes, std::size_t size) {
  std::vector<Picture> pictures;
  if (!bytes || size < 6 || ReadLittleEndian(bytes, 2) != 0 || ReadLittleEndian(bytes + 2, 2) != 1)
    return pictures;
  const std::size_t count = ReadLittleEndian(bytes + 4, 2);
  if (6 + 16 * count > size) return pictures;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* entry = bytes + 6 + 16 * i;
    const std::size_t length = ReadLittleEndian(entry + 8, 4);
    const std::size_t offset = ReadLittleEndian(entry + 12, 4);
    if (offset > size || length > size - offset) continue;
    if (auto picture = DecodeDib(bytes + offset, length, true))
      pictures.push_back(std::move(*picture));
  }
  return pictures;
}

}  // namespace tovren
