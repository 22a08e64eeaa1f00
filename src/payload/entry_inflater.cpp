#include "payload/entry_inflater.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>

#include "payload/segment_index.h"
#include "payload/zip_format.h"

namespace tovren {

namespace {

// The traditional ZIP encryption's stored bytes, decrypted in place and in
// order with the keys of the empty password (the installation has no
// other).
void Decrypt(TovrenEncryptionKeys& keys, std::span<std::uint8_t> bytes) {
  for (std::uint8_t& byte : bytes) byte = TovrenDecryptByte(&keys, byte);
}

// Decrypts the header and tells whether its last byte is the check byte.
bool HeaderChecksOut(TovrenEncryptionKeys& keys,
                     std::array<std::uint8_t, zip::kEncryptionHeaderSize>& header,
                     std::uint8_t checkByte) {
  Decrypt(keys, header);
  return header.back() == checkByte;
}

// Up to size bytes at offset: how many came before the archive ended;
// nothing on a read error.
std::optional<std::size_t> ReadUpTo(const File& archive, std::uint8_t* bytes, std::size_t size,
                                    std::uint64_t offset) {
  std::size_t read = 0;
  while (read < size) {
    const std::optional<std::size_t> got = archive.ReadAt(bytes + read, size - read, offset + read);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    read += *got;
  }
  return read;
}

}  // namespace

EntryInflater::EntryInflater(const File& archive, std::size_t inputBlock)
    : archive_(archive), inputBlock_(std::max<std::size_t>(inputBlock, 1)) {}

void EntryInflater::Start(const ArchiveEntry& entry) {
  if (!input_) {
    input_ = std::make_unique_for_overwrite<std::uint8_t[]>(inputBlock_);
    state_ = std::make_unique<inflate_state>();
  }
  entry_ = &entry;
  readOffset_ = entry.dataOffset;
  storedLeft_ = entry.compressedSize;
  producedSoFar_ = 0;
  expectedSize_ = entry.size;
  wholeEntry_ = true;
  endsInFinalBlock_ = true;
  crc_ = 0;
  streamEnded_ = false;
  headerPending_ = entry.encrypted;
  inputSize_ = 0;
  inputUsed_ = 0;
  if (entry.deflated) {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_DEFLATE;  // raw deflate; the CRC-32 is taken here
  }
  if (entry.encrypted) {
    if (!keys_) keys_ = std::make_unique<TovrenEncryptionKeys>();
    TovrenInitKeys(keys_.get(), "");
  }
}

void EntryInflater::StartSegment(const ArchiveEntry& entry, std::size_t segment) {
  Start(entry);
  const SegmentExtent extent =
      ExtentOfSegment(entry.segments, segment, entry.compressedSize, entry.size);
  readOffset_ = entry.dataOffset + extent.compressedOffset;
  storedLeft_ = extent.compressedSize;
  expectedSize_ = extent.uncompressedSize;
  wholeEntry_ = false;
  endsInFinalBlock_ = segment + 1 == entry.segments.size();
}

ArchiveResult EntryInflater::CheckEncryptionHeader() {
  headerPending_ = false;
  std::array<std::uint8_t, zip::kEncryptionHeaderSize> header{};
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(storedLeft_, header.size()));
  const std::optional<std::size_t> read = ReadUpTo(archive_, header.data(), wanted, readOffset_);
  if (!read) return ArchiveResult::EntryDataFailed;
  if (*read < header.size() || !HeaderChecksOut(*keys_, header, entry_->encryptionCheckByte)) {
    return ArchiveResult::EncryptionCheckFailed;
  }
  readOffset_ += header.size();
  storedLeft_ -= header.size();
  return ArchiveResult::Ok;
}

bool EntryInflater::Refill() {
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(storedLeft_, inputBlock_));
  const std::optional<std::size_t> read = ReadUpTo(archive_, input_.get(), wanted, readOffset_);
  if (!read || *read != wanted) return false;
  const std::size_t size = wanted;
  if (entry_->encrypted) Decrypt(*keys_, std::span(input_.get(), size));
  readOffset_ += size;
  storedLeft_ -= size;
  inputSize_ = size;
  inputUsed_ = 0;
  return true;
}

ArchiveResult EntryInflater::ProduceStored(std::uint8_t* buffer, std::size_t size,
                                           std::size_t& produced) {
  while (produced < size && (inputUsed_ < inputSize_ || storedLeft_ > 0)) {
    if (inputUsed_ == inputSize_ && !Refill()) return ArchiveResult::EntryDataFailed;
    const std::size_t step = std::min(size - produced, inputSize_ - inputUsed_);
    std::memcpy(buffer + produced, input_.get() + inputUsed_, step);
    inputUsed_ += step;
    produced += step;
  }
  streamEnded_ = inputUsed_ == inputSize_ && storedLeft_ == 0;
  return ArchiveResult::Ok;
}

bool EntryInflater::AtSegmentBoundary() const {
  const inflate_state& state = *state_;
  // Past the last block, the inflater waits on the next one's header
  // without a bit of it read.
  const bool betweenBlocks =
      state.block_state == ISAL_BLOCK_NEW_HDR || state.block_state == ISAL_BLOCK_HDR;
  return storedLeft_ == 0 && state.avail_in == 0 && state.tmp_in_size == 0 &&
         state.read_in_length == 0 && betweenBlocks &&
         state.tmp_out_valid == state.tmp_out_processed;
}

ArchiveResult EntryInflater::ProduceDeflated(std::uint8_t* buffer, std::size_t size,
                                             std::size_t& produced) {
  inflate_state& state = *state_;
  state.next_out = buffer;
  state.avail_out = static_cast<std::uint32_t>(size);
  while (state.avail_out > 0 && state.block_state != ISAL_BLOCK_FINISH) {
    if (state.avail_in == 0 && storedLeft_ > 0) {
      if (!Refill()) return ArchiveResult::EntryDataFailed;
      state.next_in = input_.get();
      state.avail_in = static_cast<std::uint32_t>(inputSize_);
    }
    const std::uint32_t outBefore = state.avail_out;
    const std::uint32_t inBefore = state.avail_in;
    if (isal_inflate(&state) < 0) return ArchiveResult::EntryDataFailed;
    if (!endsInFinalBlock_ && AtSegmentBoundary()) {
      produced = size - state.avail_out;
      streamEnded_ = true;
      return ArchiveResult::Ok;
    }
    // Nothing taken and nothing given: the stored bytes ended before the
    // deflate stream did.
    if (state.avail_out == outBefore && state.avail_in == inBefore &&
        state.block_state != ISAL_BLOCK_FINISH) {
      return ArchiveResult::EntryDataFailed;
    }
  }
  produced = size - state.avail_out;
  streamEnded_ = state.block_state == ISAL_BLOCK_FINISH;
  return ArchiveResult::Ok;
}

ArchiveResult EntryInflater::Produce(std::uint8_t* buffer, std::size_t size, std::size_t& produced,
                                     bool& finished) {
  produced = 0;
  finished = false;
  if (headerPending_) {
    if (const ArchiveResult checked = CheckEncryptionHeader(); checked != ArchiveResult::Ok) {
      return checked;
    }
  }
  const ArchiveResult result = entry_->deflated ? ProduceDeflated(buffer, size, produced)
                                                : ProduceStored(buffer, size, produced);
  if (result != ArchiveResult::Ok) return result;
  producedSoFar_ += produced;
  if (producedSoFar_ > expectedSize_) return ArchiveResult::EntryDataFailed;
  crc_ = crc32_gzip_refl(crc_, buffer, produced);
  if (!streamEnded_) {
    // A buffer left unfilled means nothing more can come.
    return produced == size ? ArchiveResult::Ok : ArchiveResult::EntryDataFailed;
  }
  if (producedSoFar_ != expectedSize_) return ArchiveResult::EntryDataFailed;
  if (wholeEntry_ && crc_ != entry_->crc) return ArchiveResult::EntryDataFailed;
  // A segment's stream that ends before its stored bytes do (a final block
  // before the last segment, or whole bytes left after it, read ahead into
  // the inflater's bits or not) leaves the next segment's start in doubt.
  constexpr int kBitsInAByte = 8;
  if (!wholeEntry_ &&
      (storedLeft_ > 0 || state_->avail_in > 0 || state_->read_in_length >= kBitsInAByte ||
       (!endsInFinalBlock_ && state_->block_state == ISAL_BLOCK_FINISH))) {
    return ArchiveResult::EntryDataFailed;
  }
  finished = true;
  return ArchiveResult::Ok;
}

}  // namespace tovren
