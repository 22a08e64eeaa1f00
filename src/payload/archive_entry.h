// One entry of the payload archive, as its directory and its local header
// describe it: read once, when the archive is opened, for the check, the
// space the update needs, the installation and the read-back, and kept
// compact in the archive's directory (archive_directory.h) until it is used.
#pragma once

#include <cstdint>
#include <vector>

#include "payload/archive_times.h"
#include "payload/segment_index.h"
#include "platform/text.h"

namespace tovren {

struct ArchiveEntry {
  Text name;                     // cleaned: relative, never climbing; a folder keeps its "/"
  bool folder = false;           // the directory bit of its attributes
  std::uint32_t attributes = 0;  // the kAttribute* bits of platform/files.h
  EntryTimes times;
  std::uint32_t dosDateTime = 0;  // as recorded: the times unless its local extra field has others
  std::uint64_t compressedSize = 0;  // of its stored bytes, an encryption header included
  std::uint64_t size = 0;            // uncompressed
  std::uint32_t crc = 0;             // CRC-32 of the uncompressed bytes, as recorded
  std::uint64_t dataOffset = 0;      // of the first stored byte, in the archive file
  bool deflated = false;             // otherwise stored
  // Traditional encryption: its 12-byte header comes first in the stored
  // bytes, and its last byte decrypts to the check byte.
  bool encrypted = false;
  std::uint8_t encryptionCheckByte = 0;
  // Where its independent segments start, first at 0, 0, when a deflated
  // entry is indexed so; empty when it is one stream.
  std::vector<DeflateSegment> segments;
};

}  // namespace tovren
