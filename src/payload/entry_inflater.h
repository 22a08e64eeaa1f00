// One file entry's data, read raw from the archive file and inflated (or
// copied, for a stored entry) into the caller's buffers, its CRC-32 checked
// at the end. Used by the inflation threads of the installation; each one
// keeps its own inflater.
#pragma once

#include <isa-l/igzip_lib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "payload/archive_reader.h"
#include "platform/files.h"

namespace tovren {

// Blocks in which the archive is read and the device is written.
inline constexpr std::size_t kInstallationBlockSize = 256 * 1024;

class EntryInflater {
 public:
  explicit EntryInflater(const File& archive);

  // Starts on the data of one unencrypted entry.
  void Start(const EntryData& data);

  // The next bytes of the entry into buffer, up to size: Ok with produced
  // set (and finished once the last byte is given and the CRC-32 agrees),
  // or EntryDataFailed when the data cannot be read, is damaged, ends early,
  // runs past the entry's size or disagrees with its CRC-32.
  ArchiveResult Produce(std::uint8_t* buffer, std::size_t size, std::size_t& produced,
                        bool& finished);

 private:
  // The next stored bytes into the input block; false on a read error.
  bool Refill();
  ArchiveResult ProduceStored(std::uint8_t* buffer, std::size_t size, std::size_t& produced);
  ArchiveResult ProduceDeflated(std::uint8_t* buffer, std::size_t size, std::size_t& produced);

  const File& archive_;
  EntryData data_;
  std::uint64_t readOffset_ = 0;     // of the next stored byte to read
  std::uint64_t storedLeft_ = 0;     // stored bytes not yet read
  std::uint64_t producedSoFar_ = 0;  // uncompressed bytes given
  std::uint32_t crc_ = 0;
  bool streamEnded_ = false;
  std::unique_ptr<std::uint8_t[]> input_;
  std::size_t inputSize_ = 0;  // bytes in input_
  std::size_t inputUsed_ = 0;  // of them, given to the inflater or copied
  std::unique_ptr<inflate_state> state_;
};

}  // namespace tovren
