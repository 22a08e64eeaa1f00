#include "payload/entry_inflater.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace tovren {

EntryInflater::EntryInflater(const File& archive)
    : archive_(archive),
      input_(std::make_unique<std::uint8_t[]>(kInstallationBlockSize)),
      state_(std::make_unique<inflate_state>()) {}

void EntryInflater::Start(const EntryData& data) {
  data_ = data;
  readOffset_ = data.offset;
  storedLeft_ = data.compressedSize;
  producedSoFar_ = 0;
  crc_ = 0;
  streamEnded_ = false;
  inputSize_ = 0;
  inputUsed_ = 0;
  if (data.deflated) {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_DEFLATE;  // raw deflate; the CRC-32 is taken here
  }
}

bool EntryInflater::Refill() {
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(storedLeft_, kInstallationBlockSize));
  std::size_t size = 0;
  while (size < wanted) {
    const std::optional<std::size_t> read =
        archive_.ReadAt(input_.get() + size, wanted - size, readOffset_ + size);
    if (!read || *read == 0) return false;
    size += *read;
  }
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
  const ArchiveResult result = data_.deflated ? ProduceDeflated(buffer, size, produced)
                                              : ProduceStored(buffer, size, produced);
  if (result != ArchiveResult::Ok) return result;
  producedSoFar_ += produced;
  if (producedSoFar_ > data_.uncompressedSize) return ArchiveResult::EntryDataFailed;
  crc_ = crc32_gzip_refl(crc_, buffer, produced);
  if (!streamEnded_) {
    // A buffer left unfilled means nothing more can come.
    return produced == size ? ArchiveResult::Ok : ArchiveResult::EntryDataFailed;
  }
  if (producedSoFar_ != data_.uncompressedSize || crc_ != data_.crc) {
    return ArchiveResult::EntryDataFailed;
  }
  finished = true;
  return ArchiveResult::Ok;
}

}  // namespace tovren
