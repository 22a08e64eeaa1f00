// ZIP archives for tests, with every field the installation looks at under
// the test's control: host, attributes, DOS time, local extra field, method,
// traditional encryption, and damage to sizes, CRC and data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovren::test {

// The DOS date (high 16 bits) and time (low 16 bits) of a calendar time.
std::uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second);

inline constexpr std::uint16_t kMadeOnDos = 0x0014;   // host 0, version 2.0
inline constexpr std::uint16_t kMadeOnUnix = 0x0314;  // host 3

struct TestZipEntry {
  std::string name;
  std::string data;
  bool deflated = true;
  std::uint16_t versionMadeBy = kMadeOnDos;
  std::uint32_t externalAttributes = 0x20;
  std::uint32_t dosDateTime = DosDateTime(2012, 8, 31, 12, 34, 56);
  std::string localExtra;

  // Traditional encryption with this password ("" is a password too).
  std::optional<std::string> password;
  // General-purpose bit 3: the encryption check byte is then the DOS time's.
  bool dataDescriptorFlag = false;
  // The plain value of the encryption header's last byte, when it is to be
  // other than the one the scheme asks for.
  std::optional<std::uint8_t> checkByte;

  // Damage: only this many of the bytes to be stored (encryption header and
  // data) are written; the size and the CRC-32 recorded for the entry.
  std::optional<std::size_t> storedBytesKept;
  // A size of 4 GiB less one byte or more is recorded in ZIP64 fields.
  std::optional<std::uint64_t> recordedSize;
  std::optional<std::uint32_t> recordedCrc;
};

void WriteTestZip(const std::filesystem::path& path, const std::vector<TestZipEntry>& entries);

// An entry made the way a release payload is made: a folder (its name ends
// in "/") stored with attributes 0x30, a file deflated, or stored when asked,
// with 0x20.
TestZipEntry ReleaseEntry(const std::string& name, const std::string& data = "",
                          bool stored = false);

// A "UT" extended-timestamp block with the given flags and times.
std::string TimestampBlock(std::uint8_t flags, const std::vector<std::int32_t>& seconds);
// An extra-field block of some other kind with dataSize bytes of data.
std::string OtherBlock(std::uint16_t id, std::size_t dataSize);

// Where entry index lies in an archive WriteTestZip made: its central
// record and the local header that record points at.
struct RecordOffsets {
  std::size_t central = 0;
  std::size_t local = 0;
};
RecordOffsets FindRecords(const std::filesystem::path& path, std::size_t index);

// Appends copies of entry index's central record to the archive's directory:
// records that point at that entry's local header again, as a directory
// that lies about its entries does.
void RepeatCentralRecord(const std::filesystem::path& path, std::size_t index, std::size_t copies);

// The bytes of a little-endian 32-bit value, for patching records.
std::string LittleEndian32(std::uint32_t value);

// Overwrites bytes of a file in place.
void PatchFile(const std::filesystem::path& path, std::size_t offset, const std::string& bytes);
// The offset of the first occurrence of bytes in the file.
std::size_t FindInFile(const std::filesystem::path& path, const std::string& bytes);

// The data of the archive's entry of that name, as minizip unpacks it;
// empty when there is no such entry.
std::string EntryData(const std::filesystem::path& archive, const std::string& name);

// The raw deflate stream inflated, size bytes expected; empty when it does
// not inflate.
std::string RawInflate(const std::string& deflated, std::size_t size);

// Bytes that deflate well but are not all alike.
std::string PatternBytes(std::size_t size);

}  // namespace tovren::test
