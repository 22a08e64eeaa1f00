// The uncompressed data of the archive's current entry, read in chunks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovren {

class EntryDataStream {
 public:
  virtual ~EntryDataStream() = default;

  // Up to size bytes into buffer: the count given, 0 when nothing more
  // comes, negative when reading or inflating failed.
  virtual int Read(std::uint8_t* buffer, std::size_t size) = 0;
  // True once no uncompressed bytes of the entry remain.
  virtual bool AtEnd() = 0;
  // Closes the stream; false when the whole entry was read and its CRC-32
  // disagrees with the one recorded.
  virtual bool Close() = 0;
};

}  // namespace tovren
