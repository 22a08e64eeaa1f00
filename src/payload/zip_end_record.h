// The archive's end-of-central-directory record, read in this one place for
// the installation and for the payload packer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tovren::zip {

struct EndRecord {
  std::uint64_t offset = 0;  // of its signature, in the archive file
  std::uint16_t disk = 0;
  std::uint16_t directoryDisk = 0;
  std::uint16_t entriesOnDisk = 0;
  std::uint16_t entries = 0;
  std::uint32_t directorySize = 0;
  std::uint32_t directoryOffset = 0;
  std::uint16_t commentSize = 0;  // the comment follows the record's fixed part
};

// The record at the start of bytes, which lie at offset in the archive file:
// nothing when they do not begin with its signature or end before its fixed
// part does.
std::optional<EndRecord> ReadEndRecord(std::span<const std::uint8_t> bytes, std::uint64_t offset);

// How many of an archive's last bytes can hold its end record and comment.
std::uint64_t EndRecordTailSize(std::uint64_t archiveSize);

// The record that closes an archive of archiveSize bytes, found in tail, its
// last EndRecordTailSize bytes: the last record with the end signature whose
// comment reaches exactly to the file's end.
std::optional<EndRecord> FindEndRecord(std::span<const std::uint8_t> tail,
                                       std::uint64_t archiveSize);

}  // namespace tovren::zip
