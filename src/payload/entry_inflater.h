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
  // Reads the archive in blocks of inputBlock bytes. The inflater takes its
  // room (the input block and the inflate state) at its first Start only,
  // so that one made and never used costs nothing.
  explicit EntryInflater(const File& archive, std::size_t inputBlock = kInstallationBlockSize);

  // Starts on the data of one file entry.
  void Start(const ArchiveEntry& entry);
  // Starts on one segment of a deflated, unencrypted entry with segments:
  // its stored bytes alone, inflated from a fresh state. It is finished once
  // it gave exactly its share of the entry's bytes and its deflate data
  // ended exactly where its stored bytes do (a segment before the last with
  // a block boundary, the last with the stream's final block); its CRC-32
  // is then Crc(), for the caller to combine with the other segments'.
  void StartSegment(const ArchiveEntry& entry, std::size_t segment);
  // The CRC-32 of the bytes given since the start.
  std::uint32_t Crc() const { return crc_; }

  // The next bytes of the entry into buffer, up to size: Ok with produced
  // set (and finished once the last byte is given and the CRC-32 agrees);
  // EncryptionCheckFailed when an encrypted entry's header does not decrypt
  // with the empty password's keys or is cut short; EntryDataFailed when
  // the data cannot be read, is damaged, ends early, runs past the entry's
  // (or the segment's) size or disagrees with its CRC-32.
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
  // A segment before the last: every stored byte inflated, up to a block
  // boundary, and no output held back.
  bool AtSegmentBoundary() const;

  const File& archive_;
  std::size_t inputBlock_;
  const ArchiveEntry* entry_ = nullptr;
  std::uint64_t readOffset_ = 0;     // of the next stored byte to read
  std::uint64_t storedLeft_ = 0;     // stored bytes not yet read
  std::uint64_t producedSoFar_ = 0;  // uncompressed bytes given
  std::uint64_t expectedSize_ = 0;   // uncompressed bytes to give in all
  bool wholeEntry_ = true;           // otherwise one segment of it
  bool endsInFinalBlock_ = true;     // the entry or its last segment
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
