/*
 * Feeds an entry's raw stored bytes through one running key state and hands out plain data. Open
 * decrypts the 12 header bytes, which leaves the keys ready for the first data byte; Read then
 * decrypts directly into the caller's buffer or goes through Refill and inflate. Since the keys
 * depend on all earlier bytes and Open does not reset them, an object serves one entry, read in
 * order. Read keeps the running CRC-32 and the count left, which Close judges.
 */
#include "payload/encrypted_entry_stream.h"

#include <algorithm>
#include <limits>
#include <span>

#include "payload/archive_limits.h"
#include "payload/zip_format.h"

namespace tovren {

namespace {

constexpr int kReadFailed = -1;

}  // namespace

std::uint8_t EncryptionCheckByte(std::uint16_t generalPurposeFlags, std::uint32_t dosDateTime,
                                 std::uint32_t crc) {
  // With bit 3 set the CRC-32 is not known when the header is written, so the time stands in:
  // 0x5A8B6C3D gives 0x6C. Otherwise a CRC-32 of 0x12345678 gives 0x12.
  if (generalPurposeFlags & zip::kDataDescriptorFlag) {
    return static_cast<std::uint8_t>((dosDateTime >> 8) & 0xFF);
  }
  return static_cast<std::uint8_t>(crc >> 24);
}

EmptyPasswordDecryption::EmptyPasswordDecryption() { TovrenInitKeys(&keys_, ""); }

bool EmptyPasswordDecryption::HeaderChecksOut(
    const std::array<std::uint8_t, kEncryptionHeaderSize>& header, std::uint8_t checkByte) {
  std::uint8_t last = 0;
  // The earlier bytes are decrypted too, since each one moves the keys on.
  for (std::uint8_t cipher : header) last = TovrenDecryptByte(&keys_, cipher);
  return last == checkByte;
}

void EmptyPasswordDecryption::Decrypt(std::span<std::uint8_t> bytes) {
  for (std::uint8_t& byte : bytes) byte = TovrenDecryptByte(&keys_, byte);
}

EncryptedEntryStream::~EncryptedEntryStream() { Close(); }

ArchiveResult EncryptedEntryStream::Open(const unz_file_info64& info) {
  if (unzOpenCurrentFile2(archive_, nullptr, nullptr, 1) != UNZ_OK) {
    return ArchiveResult::EntryDataFailed;
  }
  open_ = true;
  std::array<std::uint8_t, kEncryptionHeaderSize> header{};
  const int read = unzReadCurrentFile(archive_, header.data(), header.size());
  if (read < 0) return ArchiveResult::EntryDataFailed;
  const std::uint8_t checkByte = EncryptionCheckByte(static_cast<std::uint16_t>(info.flag),
                                                     static_cast<std::uint32_t>(info.dosDate),
                                                     static_cast<std::uint32_t>(info.crc));
  // An entry too short for the header counts as a failed check, not as a read failure.
  if (static_cast<std::size_t>(read) < header.size() ||
      !decryption_.HeaderChecksOut(header, checkByte)) {
    return ArchiveResult::EncryptionCheckFailed;
  }

  // Set after the check: when it fails, the count left is still 0, so Read gives 0.
  remaining_ = info.uncompressed_size;
  recordedCrc_ = static_cast<std::uint32_t>(info.crc);
  deflated_ = info.compression_method == zip::kMethodDeflated;
  if (deflated_) {
    // Negative window bits mean raw deflate, without the zlib header that ZIP entries lack.
    if (inflateInit2(&inflater_, -MAX_WBITS) != Z_OK) return ArchiveResult::EntryDataFailed;
    inflating_ = true;
  }
  return ArchiveResult::Ok;
}

bool EncryptedEntryStream::Refill() {
  const int read = unzReadCurrentFile(archive_, input_.data(), input_.size());
  if (read < 0) return false;
  if (read == 0) storedBytesEnded_ = true;
  decryption_.Decrypt(std::span(input_.data(), static_cast<std::size_t>(read)));
  inflater_.next_in = input_.data();
  inflater_.avail_in = static_cast<uInt>(read);
  return true;
}

int EncryptedEntryStream::Read(std::uint8_t* buffer, std::size_t size) {
  if (!open_) return kReadFailed;
  // The count must fit the int returned. With 1000 bytes left, a request for 4096 becomes 1000,
  // and the next gives 0.
  const std::size_t wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>({size, remaining_, std::numeric_limits<int>::max()}));
  if (wanted == 0) return 0;
  const int produced = deflated_ ? ReadDeflated(buffer, wanted) : ReadStored(buffer, wanted);
  if (produced > 0) {
    crc_ = static_cast<std::uint32_t>(crc32(crc_, buffer, static_cast<uInt>(produced)));
    remaining_ -= static_cast<std::uint64_t>(produced);
  }
  return produced;
}

int EncryptedEntryStream::ReadStored(std::uint8_t* buffer, std::size_t size) {
  const int read = unzReadCurrentFile(archive_, buffer, static_cast<unsigned>(size));
  if (read > 0) decryption_.Decrypt(std::span(buffer, static_cast<std::size_t>(read)));
  return read;
}

int EncryptedEntryStream::ReadDeflated(std::uint8_t* buffer, std::size_t size) {
  inflater_.next_out = buffer;
  inflater_.avail_out = static_cast<uInt>(size);
  while (inflater_.avail_out > 0) {
    // Input left over from the previous call is used up first, as Refill overwrites it.
    if (inflater_.avail_in == 0 && !storedBytesEnded_ && !Refill()) return kReadFailed;
    const int status = inflate(&inflater_, Z_SYNC_FLUSH);
    if (status == Z_STREAM_END) break;
    // No progress is possible only when the stored bytes ran out early.
    if (status == Z_BUF_ERROR && storedBytesEnded_ && inflater_.avail_in == 0) {
      return kReadFailed;
    }
    if (status != Z_OK && status != Z_BUF_ERROR) return kReadFailed;
  }
  return static_cast<int>(size - inflater_.avail_out);
}

bool EncryptedEntryStream::Close() {
  if (inflating_) inflateEnd(&inflater_);
  inflating_ = false;
  if (open_) unzCloseCurrentFile(archive_);
  const bool wasOpen = open_;
  open_ = false;
  // A partly read entry has only a partial CRC-32, so it is not judged. A second Close, as from
  // the destructor, returns true.
  return !(wasOpen && remaining_ == 0 && crc_ != recordedCrc_);
}

}  // namespace tovren
