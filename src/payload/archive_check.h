// The check of an archive's whole directory, read once through minizip
// into the entries the installation takes: an archive that would fail
// half-way, fill the device with overlapping entries or write the version
// marker itself is refused while the device is still untouched.
#pragma once

#include <unzip.h>

#include <cstdint>
#include <optional>

#include "payload/archive_directory.h"
#include "payload/archive_file_access.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tovren {

struct DirectoryCheck {
  ArchiveDirectory entries;     // in archive order, when sound
  std::optional<Text> problem;  // "entry 3 (Vantrel/x): its data overlaps entry 2's"
};

// Every entry of archive, minizip's view of source, read and checked by the
// rules of Archive::Open (archive.h). The entries' data offsets are those
// in source's file, so that the installation reads them there as they are.
DirectoryCheck CheckDirectory(unzFile archive, const ArchiveInFile& source);

}  // namespace tovren
