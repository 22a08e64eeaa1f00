// The pictures of the executable's resources, decoded for drawing: the
// banner bitmap (a device-independent bitmap, with or without the file
// header of a .bmp file) and the images of an icon group (the bytes of an
// .ico file whose images are device-independent bitmaps).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace tovren {

// Top-down rows of red, green, blue and alpha bytes.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
};

// An uncompressed bitmap of 24 or 32 bits per pixel; nothing for any other
// kind and for bytes that end too early.
std::optional<Picture> DecodeBitmap(const unsigned char* bytes, std::size_t size);

// Every image of the group that decodes, in the group's order. A 24-bit
// image takes its transparency from its mask.
std::vector<Picture> DecodeIconGroup(const unsigned char* bytes, std::size_t size);

}  // namespace tovren
