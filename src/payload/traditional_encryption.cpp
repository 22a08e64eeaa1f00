/*
 * Decrypts ZIP entries with one running key state, so an object serves a single entry.
 * HeaderChecksOut must come first, as Decrypt goes on from the keys it leaves, over one call or
 * several.
 */
#include "payload/traditional_encryption.h"

namespace tovren {

namespace {

constexpr std::uint16_t kDataDescriptorFlag = 0x8;

}  // namespace

std::uint8_t EncryptionCheckByte(std::uint16_t generalPurposeFlags, std::uint32_t dosDateTime,
                                 std::uint32_t crc) {
  if (generalPurposeFlags & kDataDescriptorFlag) {
    return static_cast<std::uint8_t>((dosDateTime >> 8) & 0xFF);
  }
  return static_cast<std::uint8_t>(crc >> 24);
}

EmptyPasswordDecryption::EmptyPasswordDecryption() { TovrenInitKeys(&keys_, ""); }

bool EmptyPasswordDecryption::HeaderChecksOut(
    const std::array<std::uint8_t, kEncryptionHeaderSize>& header, std::uint8_t checkByte) {
  std::uint8_t last = 0;
  // Only the last byte is compared, but each must pass through to advance the keys.
  for (std::uint8_t cipher : header) last = TovrenDecryptByte(&keys_, cipher);
  return last == checkByte;
}

void EmptyPasswordDecryption::Decrypt(std::span<std::uint8_t> bytes) {
  for (std::uint8_t& byte : bytes) byte = TovrenDecryptByte(&keys_, byte);
}

}  // namespace tovren
