// One file entry's data, read raw from the archive file, decrypted when the
// entry is encrypted, and inflated (or copied, for a stored entry) into the
// caller's buffers, its CRC-32 checked at the end: the one road of every
// entry's bytes to the device. Used by the inflation threads and by the
// installation's writer; each keeps its own inflater.
#pragma once

#include <isa-l/igzip_lib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "payload/archive_entry.h"
#include "payload/archive_result.h"
#include "payload/traditional_encryption_keys.h"
#include "platform/files.h"

namespace tovren {

// Blocks in which the archive is read and the device is written.
inline constexpr std::size_t kInstallationBlockSize = 256 * 1024;

class EntryInflater {
 public:
  explicit EntryInflater(const File& archive);

  // Starts on the data of one file entry.
  void Start(const ArchiveEntry& entry);

  // The next bytes of the entry into buffer, up to size: Ok with produced
  // set (and finished once the last byte is given and the CRC-32 agrees);
  // EncryptionCheckFailed when an encrypted entry's header does not decrypt
  // with the empty password's keys or is cut short; EntryDataFailed when
  // the data cannot be read, is damaged, ends early, runs past the entry's
  // size or disagrees with its CRC-32.
  ArchiveResult Produce(std::uint8_t* buffer, std::size_t size, std::size_t& produced,
                        bool& finished);

 private:
  // Reads and checks an encrypted entry's header, which comes first.
  ArchiveResult CheckEncryptionHeader();
  // The next stored bytes into the input block, decrypted; false on a read
  // error.
  bool Refill();
  ArchiveResult ProduceStored(std::uint8_t* buffer, std::size_t size, std::size_t& produced);
  ArchiveResult ProduceDeflated(std::uint8_t* buffer, std::size_t size, std::size_t& produced);

  const File& archive_;
  const ArchiveEntry* entry_ = nullptr;
  std::uint64_t readOffset_ = 0;     // of the next stored byte to read
  std::uint64_t storedLeft_ = 0;     // stored bytes not yet read
  std::uint64_t producedSoFar_ = 0;  // uncompressed bytes given
  std::uint32_t crc_ = 0;
  bool streamEnded_ = false;
  bool headerPending_ = false;  // an encrypted entry's header is still to be checked
  std::unique_ptr<std::uint8_t[]> input_;
  std::size_t inputSize_ = 0;  // bytes in input_
  std::size_t inputUsed_ = 0;  // of them, given to the inflater or copied
  std::unique_ptr<inflate_state> state_;
  // The key state of an encrypted entry, advanced by every byte decrypted.
  std::unique_ptr<TovrenEncryptionKeys> keys_;
};

}  // namespace tovren
