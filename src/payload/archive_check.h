// The check of an archive's whole directory, read once through minizip
// into the entries the installation takes: an archive that would fail
// half-way, fill the device with overlapping entries or write the version
// marker itself is refused while the device is still untouched.
#pragma once

#include <unzip.h>

#include <cstdint>
#include <optional>

#include "payload/archive_directory.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tovren {

struct DirectoryCheck {
  ArchiveDirectory entries;     // in archive order, when sound
  std::optional<Text> problem;  // "entry 3 (Vantrel/x): its data overlaps entry 2's"
};

// Every entry of archive, minizip's view of file, an archive of archiveSize
// bytes, read and checked by the rules of Archive::Open (archive.h).
DirectoryCheck CheckDirectory(unzFile archive, const File& file, std::uint64_t archiveSize);

}  // namespace tovren
