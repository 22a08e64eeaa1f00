// The payload archive, opened once for the whole update: its file held open
// with a shared read lock, so that no one writes it meanwhile, and its whole
// directory read and checked before the device is touched. The installation
// reads every entry's stored bytes from that one open file.
#pragma once

#include <cstdint>
#include <optional>

#include "payload/archive_directory.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tovren {

struct OpenedArchive;

class Archive {
 public:
  // The archive at path, when it is sound: every entry can be read as the
  // installation reads it. Each central record readable; stored or
  // deflated; its local header agreeing with the record and its local
  // extra field readable; a name that stays valid once cleaned (see
  // entry_name_check.h) and does not aim at the version marker; at most
  // kLargestEntrySize bytes unpacked; its local header and data inside the
  // archive, overlapping no other entry's. An archive of no entries is
  // sound. Otherwise the problem, for one line on standard error:
  // "entry 3 (Vantrel/x): its data overlaps entry 2's".
  static OpenedArchive Open(const Text& path);

  Archive(Archive&&) noexcept = default;
  Archive& operator=(Archive&&) noexcept = default;

  // Read from at any position, by several threads at once.
  const File& file() const { return file_; }
  // In archive order.
  const ArchiveDirectory& entries() const { return entries_; }
  // The sum of every entry's uncompressed size.
  std::uint64_t TotalSize() const;

 private:
  Archive(File file, ArchiveDirectory entries)
      : file_(std::move(file)), entries_(std::move(entries)) {}

  File file_;
  ArchiveDirectory entries_;
};

struct OpenedArchive {
  std::optional<Archive> archive;  // when sound
  Text problem;                    // why not, otherwise
};

}  // namespace tovren
