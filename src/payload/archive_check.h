// The check of a whole archive before anything of it is extracted: an
// archive that would fail half-way, fill the device with overlapping
// entries or write the version marker itself is refused while the device
// is still untouched.
#pragma once

#include <cstdint>
#include <vector>

#include "payload/archive_reader.h"
#include "payload/archive_times.h"
#include "platform/text.h"

namespace tovren {

// One entry of an archive that passed the check, with all the installation
// needs of it, so that no record is read twice.
struct CheckedEntry {
  Text name;                     // cleaned, as GetArchiveEntry gives it
  bool folder = false;           // the directory bit of its attributes
  std::uint64_t size = 0;        // uncompressed
  std::uint32_t crc = 0;         // CRC-32 of its data as recorded
  std::uint32_t attributes = 0;  // as GetArchiveEntry gives them
  EntryTimes times;              // as GetArchiveEntry gives them
  EntryData data;                // as LocateEntryData gives it
};

struct ArchiveCheck {
  bool sound = false;
  // Why not, for one line on standard error:
  // "entry 3 (Vantrel/x): its data overlaps entry 2's".
  Text problem;
  std::vector<CheckedEntry> entries;  // in archive order, when sound
};

// Opens the archive at path and checks its whole directory before anything
// is extracted. Sound means every entry can be read as the installation
// reads it: each central record readable; stored or deflated; its local
// header agreeing with the record and its local extra field readable; a
// name that stays valid once cleaned (see archive_check.cpp) and does not
// aim at the version marker; at most kLargestEntrySize bytes unpacked; its
// local header and data inside the archive, overlapping no other entry's.
// An archive of no entries is sound.
ArchiveCheck CheckArchive(const Text& archivePath);

}  // namespace tovren
