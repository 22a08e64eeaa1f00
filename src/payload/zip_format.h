// The few values of the ZIP format that the layer reads itself, beside what
// minizip reads for it: the methods it unpacks, the general-purpose flags it
// looks at, the encryption header it checks, and the fixed sizes of the
// records it measures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovren::zip {

// The only methods the installation unpacks: stored and deflated. minizip's own
// check lets others through that it cannot inflate.
inline constexpr int kMethodStored = 0;
inline constexpr int kMethodDeflated = 8;
inline constexpr bool IsUnpackedMethod(unsigned long method) {
  return method == kMethodStored || method == kMethodDeflated;
}

// General-purpose flags.
inline constexpr std::uint16_t kEncryptedFlag = 0x1;
inline constexpr std::uint16_t kDataDescriptorFlag = 0x8;  // sizes and CRC after the data

// Traditional encryption: a header of 12 bytes comes first in an encrypted
// entry's stored bytes. Its last byte decrypts to the high byte of the DOS
// time when the sizes and CRC follow the data, to the high byte of the
// CRC-32 otherwise.
inline constexpr std::size_t kEncryptionHeaderSize = 12;
inline constexpr std::uint8_t EncryptionCheckByte(std::uint16_t generalPurposeFlags,
                                                  std::uint32_t dosDateTime, std::uint32_t crc) {
  return (generalPurposeFlags & kDataDescriptorFlag)
             ? static_cast<std::uint8_t>((dosDateTime >> 8) & 0xFF)
             : static_cast<std::uint8_t>(crc >> 24);
}

// A local header's fixed part; the stored name and the local extra field
// follow it, then the entry's data.
inline constexpr std::uint64_t kLocalHeaderSize = 30;

// The end-of-central-directory record: its signature and fixed size, a
// comment of up to 65535 bytes following.
inline constexpr std::uint8_t kEndRecordSignature[] = {0x50, 0x4B, 0x05, 0x06};
inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kLongestComment = 0xFFFF;
// Where the end record keeps the central directory's size.
inline constexpr std::size_t kEndRecordDirectorySizeAt = 12;
// An archive of 65,535 entries or more without ZIP64 records counts 0xFFFF
// in its end record: its directory alone tells how many it holds.
inline constexpr std::uint64_t kEntryCountToWalk = 0xFFFF;

// A central directory record's fixed part; its name, extra field and comment
// follow it.
inline constexpr std::uint64_t kCentralRecordSize = 46;

}  // namespace tovren::zip
