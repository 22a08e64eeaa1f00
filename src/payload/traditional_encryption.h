// The traditional ZIP encryption, as far as the reader needs it: the check
// of an entry's 12-byte encryption header and the decryption of its data,
// with the keys of the empty password (the reader has no other).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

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

}  // namespace tovren
