/*
 * Builds ZIP archives for tests, including ones whose records disagree with their data, and edits
 * or reads finished archives. WriteTestZip prepares each entry's bytes itself and hands them to
 * minizip raw, so sizes, checksums and flags can be set freely. The later helpers load a whole
 * archive, find a record by walking back from the end-of-directory record to the central
 * directory, and rewrite bytes there. Most failures throw, so a broken setup stops the test
 * instead of passing for a result.
 */
#include "test_zip.h"

#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "payload/zip_format.h"
#include "platform/little_endian.h"
#include "test_zip_encryption.h"

namespace tovren::test {

namespace {

// Negative window bits give a bare deflate stream without zlib's header and trailer, which is the
// form a ZIP entry holds. deflateBound sizes the output so that a single Z_FINISH call completes
// the stream.
std::string RawDeflate(const std::string& data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

// Gives an empty string on failure, which looks the same as an entry that is truly empty. The size
// is an upper limit: a stream that has not ended within it is a failure, while a shorter result is
// cut to its real length.
std::string RawInflate(const std::string& deflated, std::size_t size) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return {};
  std::string out(size, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  stream.avail_in = static_cast<uInt>(deflated.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return {};
  out.resize(stream.total_out);
  return out;
}

namespace {

std::uint32_t Crc32Of(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// The 12-byte encryption header and the data, encrypted with the password.
std::string Encrypt(const std::string& password, std::uint8_t checkByte,
                    const std::string& stored) {
  // These eleven bytes are fixed rather than random, so the same entry gives the same archive each
  // time. The check byte follows as the twelfth, and header and data are then encrypted as one run
  // because the cipher's state carries over from one to the other.
  std::string plain = "\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB";
  plain.push_back(static_cast<char>(checkByte));
  plain += stored;
  TestZipEncrypt(password.c_str(), reinterpret_cast<unsigned char*>(plain.data()), plain.size());
  return plain;
}

// The order matters: the checksum is taken over the data before compression, the check byte needs
// the final flags and checksum, and the cut comes last so that it shortens the encrypted bytes. An
// override changes only what is recorded, so an entry can claim a checksum or size that its data
// does not have.
void AddEntry(zipFile zip, const TestZipEntry& entry) {
  std::string stored = entry.deflated ? RawDeflate(entry.data) : entry.data;
  const std::uint32_t crc = entry.recordedCrc.value_or(Crc32Of(entry.data));
  // Bit 3 announces a data descriptor; bit 0, set below, marks the entry as encrypted.
  uLong flags = entry.dataDescriptorFlag ? 0x8 : 0;
  if (entry.password) {
    flags |= 0x1;
    const std::uint8_t check = entry.checkByte.value_or(
        zip::EncryptionCheckByte(static_cast<std::uint16_t>(flags), entry.dosDateTime, crc));
    stored = Encrypt(*entry.password, check, stored);
  }
  // The minimum keeps resize from padding the entry with zeros when the limit exceeds its length.
  if (entry.storedBytesKept) stored.resize(std::min(stored.size(), *entry.storedBytesKept));

  const std::uint64_t recordedSize = entry.recordedSize.value_or(entry.data.size());
  // 0xFFFFFFFF in a 32-bit size field is the marker for a ZIP64 size, so that value already needs
  // the ZIP64 form.
  const int zip64 = recordedSize >= 0xFFFFFFFFull ? 1 : 0;
  zip_fileinfo info{};
  info.dosDate = entry.dosDateTime;
  info.external_fa = entry.externalAttributes;
  // Written raw: the bytes go into the archive exactly as prepared here.
  if (zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, entry.localExtra.data(),
                              static_cast<uInt>(entry.localExtra.size()), nullptr, 0, nullptr,
                              entry.deflated ? Z_DEFLATED : 0, Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS,
                              8, Z_DEFAULT_STRATEGY, nullptr, 0, entry.versionMadeBy, flags,
                              zip64) != ZIP_OK ||
      zipWriteInFileInZip(zip, stored.data(), static_cast<unsigned>(stored.size())) != ZIP_OK ||
      zipCloseFileInZipRaw64(zip, recordedSize, crc) != ZIP_OK) {
    throw std::runtime_error("cannot add " + entry.name);
  }
}

void PutUint16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

// The size may be at most 4, since the result is cut to 32 bits.
std::uint32_t ReadUint(const std::string& bytes, std::size_t offset, int size) {
  if (offset + static_cast<std::size_t>(size) > bytes.size()) {
    throw std::runtime_error("record past the end of the archive");
  }
  return static_cast<std::uint32_t>(
      ReadLittleEndian(reinterpret_cast<const unsigned char*>(bytes.data()) + offset,
                       static_cast<std::size_t>(size)));
}

// Writes the low byte first: 0x0102 with size 2 becomes 02 01. There is no bounds check, so the
// caller must make sure that the field lies within the string.
void PutUint(std::string& bytes, std::size_t offset, int size, std::uint32_t value) {
  for (int i = 0; i < size; ++i) {
    bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  }
}

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The archives made here have no comment and no ZIP64 directory: the
// end-of-directory record is the last 22 bytes.
constexpr std::size_t kEndRecordSize = 22;
// The fixed part of a central record, before its name, extra field and comment.
constexpr std::size_t kCentralRecordSize = 46;

// Looks for the signature at exactly 22 bytes from the end, so an archive with a comment is
// refused rather than searched.
std::size_t EndRecordOffset(const std::string& bytes) {
  if (bytes.size() < kEndRecordSize ||
      bytes.compare(bytes.size() - kEndRecordSize, 4, "PK\x05\x06") != 0) {
    throw std::runtime_error("no end-of-directory record at the end of the archive");
  }
  return bytes.size() - kEndRecordSize;
}

// The two-byte fields at 28, 30 and 32 hold the lengths of name, extra field and comment. A 5-byte
// name with neither of the others gives 46 + 5 = 51.
std::size_t CentralRecordLength(const std::string& bytes, std::size_t offset) {
  return kCentralRecordSize + ReadUint(bytes, offset + 28, 2) + ReadUint(bytes, offset + 30, 2) +
         ReadUint(bytes, offset + 32, 2);
}

// Central records vary in length, so the one wanted is reached by stepping over those before it.
// The end record gives the entry count at 10 and the directory's start at 16.
std::size_t CentralRecordAt(const std::string& bytes, std::size_t index) {
  const std::size_t end = EndRecordOffset(bytes);
  if (index >= ReadUint(bytes, end + 10, 2)) throw std::runtime_error("no such entry");
  std::size_t offset = ReadUint(bytes, end + 16, 4);
  for (std::size_t i = 0; i < index; ++i) offset += CentralRecordLength(bytes, offset);
  return offset;
}

}  // namespace

// Packs the date into the high half and the time into the low half. 2012-08-31 12:30:10 gives the
// date 32 << 9 | 8 << 5 | 31 = 0x411F and the time 12 << 11 | 30 << 5 | 5 = 0x63C5, so 0x411F63C5.
// Seconds are kept in steps of two, so an odd one is rounded down; years before 1980 cannot be
// held.
std::uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
  const std::uint32_t date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  const std::uint32_t time =
      static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

void WriteTestZip(const std::filesystem::path& path, const std::vector<TestZipEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) throw std::runtime_error("cannot create " + path.string());
  for (const TestZipEntry& entry : entries) AddEntry(zip, entry);
  // Closing writes the central directory, so the archive is unusable until this has succeeded.
  if (zipClose(zip, nullptr) != ZIP_OK) throw std::runtime_error("cannot close " + path.string());
}

// The length counts the flag byte and four bytes per time: two times give 9, and 13 bytes with the
// id and length. Flags are not checked against the number of times, so a test can make a block
// where they disagree.
std::string TimestampBlock(std::uint8_t flags, const std::vector<std::int32_t>& seconds) {
  std::string block = "UT";
  PutUint16(block, static_cast<std::uint16_t>(1 + 4 * seconds.size()));
  block.push_back(static_cast<char>(flags));
  for (std::int32_t value : seconds) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) block.push_back(static_cast<char>(bits >> shift));
  }
  return block;
}

std::string OtherBlock(std::uint16_t id, std::size_t dataSize) {
  std::string block;
  PutUint16(block, id);
  PutUint16(block, static_cast<std::uint16_t>(dataSize));
  block.append(dataSize, 'x');
  return block;
}

RecordOffsets FindRecords(const std::filesystem::path& path, std::size_t index) {
  const std::string bytes = ReadWhole(path);
  const std::size_t central = CentralRecordAt(bytes, index);
  // Offset 42 of a central record holds the position of the entry's local header.
  return {central, ReadUint(bytes, central + 42, 4)};
}

// Puts the copies between the last central record and the end record, so the directory's start
// stays valid and only its counts and size change. All copies point to the same local header. With
// one 51-byte record, two copies raise the count from 1 to 3 and the size from 51 to 153. The
// total must fit the two-byte count.
void RepeatCentralRecord(const std::filesystem::path& path, std::size_t index, std::size_t copies) {
  std::string bytes = ReadWhole(path);
  const std::size_t central = CentralRecordAt(bytes, index);
  const std::string record = bytes.substr(central, CentralRecordLength(bytes, central));
  std::string end = bytes.substr(EndRecordOffset(bytes));
  bytes.resize(bytes.size() - kEndRecordSize);
  for (std::size_t i = 0; i < copies; ++i) bytes += record;
  const std::uint32_t count = ReadUint(end, 10, 2) + static_cast<std::uint32_t>(copies);
  // The count stands twice, for this disk and for the whole archive, and both must agree.
  PutUint(end, 8, 2, count);
  PutUint(end, 10, 2, count);
  PutUint(end, 12, 4, ReadUint(end, 12, 4) + static_cast<std::uint32_t>(copies * record.size()));
  bytes += end;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::string LittleEndian32(std::uint32_t value) {
  std::string bytes(4, '\0');
  PutUint(bytes, 0, 4, value);
  return bytes;
}

void PatchFile(const std::filesystem::path& path, std::size_t offset, const std::string& bytes) {
  // Opening for both reading and writing keeps the rest of the file and requires that it exists.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot patch " + path.string());
}

std::size_t FindInFile(const std::filesystem::path& path, const std::string& bytes) {
  const std::string content = ReadWhole(path);
  // Gives the first match only, so the pattern must not occur earlier in the archive by chance.
  const std::size_t found = content.find(bytes);
  if (found == std::string::npos) throw std::runtime_error("pattern not in " + path.string());
  return found;
}

// A fixed seed makes the bytes the same on every run, so a test can build the expected content
// again from the size alone.
std::string PatternBytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    // The low bits of such a generator repeat quickly, so higher ones choose among the 16
    // characters.
    bytes[i] = static_cast<char>("tovren map data "[(state >> 16) % 16]);
  }
  return bytes;
}

TestZipEntry ReleaseEntry(const std::string& name, const std::string& data, bool stored) {
  TestZipEntry entry;
  entry.name = name;
  entry.data = data;
  // A trailing slash marks a folder, which is never deflated whatever the stored argument says.
  const bool folder = !name.empty() && name.back() == '/';
  entry.externalAttributes = folder ? 0x30 : 0x20;
  entry.deflated = !folder && !stored;
  return entry;
}

std::string EntryData(const std::filesystem::path& archive, const std::string& name) {
  std::string data;
  unzFile zip = unzOpen64(archive.c_str());
  if (zip == nullptr) return data;
  // The name is matched with case. A missing archive or entry gives an empty string, and a read
  // error ends the loop with what was read so far.
  if (unzLocateFile(zip, name.c_str(), 1) == UNZ_OK && unzOpenCurrentFile(zip) == UNZ_OK) {
    char buffer[4096];
    int read = 0;
    while ((read = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) data.append(buffer, read);
    unzCloseCurrentFile(zip);
  }
  unzClose(zip);
  return data;
}

}  // namespace tovren::test
