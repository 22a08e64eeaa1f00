// An encrypted entry's data. The distribution's minizip is built without
// decryption (it refuses every password), so the entry's stored bytes are
// read raw through minizip, decrypted here with the traditional ZIP
// encryption's keys of the empty password (the reader has no other), inflated
// with zlib and checked against their CRC-32.
#pragma once

#include <unzip.h>
#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "payload/archive_reader.h"
#include "payload/entry_data_stream.h"
#include "payload/traditional_encryption_keys.h"

namespace tovren {

inline constexpr std::size_t kEncryptionHeaderSize = 12;

// The byte the header's last byte must decrypt to: the high byte of the DOS
// time when general-purpose bit 3 (sizes and CRC after the data) is set, the
// high byte of the CRC-32 otherwise.
std::uint8_t EncryptionCheckByte(std::uint16_t generalPurposeFlags, std::uint32_t dosDateTime,
                                 std::uint32_t crc);

// The key state of one entry, advanced by every byte decrypted.
class EmptyPasswordDecryption {
 public:
  EmptyPasswordDecryption();

  // Decrypts the header, which comes first in the entry's stored bytes, and
  // tells whether its last byte is the check byte.
  bool HeaderChecksOut(const std::array<std::uint8_t, kEncryptionHeaderSize>& header,
                       std::uint8_t checkByte);
  // Decrypts the stored bytes that follow, in place and in order.
  void Decrypt(std::span<std::uint8_t> bytes);

 private:
  TovrenEncryptionKeys keys_;
};

class EncryptedEntryStream : public EntryDataStream {
 public:
  explicit EncryptedEntryStream(unzFile archive) : archive_(archive) {}
  ~EncryptedEntryStream() override;
  EncryptedEntryStream(const EncryptedEntryStream&) = delete;
  EncryptedEntryStream& operator=(const EncryptedEntryStream&) = delete;

  // Opens the current entry, described by info, and checks its encryption
  // header: Ok, EncryptionCheckFailed, or EntryDataFailed when its stored
  // bytes cannot be read. Whatever the result, Close ends what was opened.
  ArchiveResult Open(const unz_file_info64& info);

  int Read(std::uint8_t* buffer, std::size_t size) override;
  bool AtEnd() override { return remaining_ == 0; }
  bool Close() override;

 private:
  // Decrypted stored bytes into input_; false on a read failure.
  bool Refill();
  int ReadStored(std::uint8_t* buffer, std::size_t size);
  int ReadDeflated(std::uint8_t* buffer, std::size_t size);

  unzFile archive_;
  bool open_ = false;
  bool deflated_ = false;
  bool inflating_ = false;
  bool storedBytesEnded_ = false;
  EmptyPasswordDecryption decryption_;
  z_stream inflater_{};
  std::array<std::uint8_t, 16384> input_{};
  std::uint64_t remaining_ = 0;
  std::uint32_t crc_ = 0;
  std::uint32_t recordedCrc_ = 0;
};

}  // namespace tovren
