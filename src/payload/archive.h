// The payload archive, opened once for the whole update: its file held open
// with a shared read lock, so that no one writes it meanwhile, and its whole
// directory read and checked before the device is touched. The installation
// reads every entry's stored bytes from that one open file, at the entries'
// data offsets, which are offsets in the file: the archive may be the whole
// file (the spill file) or lie within it (the payload in the executable's
// own file).
#pragma once

#include <cstdint>
#include <optional>

#include "payload/archive_directory.h"
#include "payload/archive_span.h"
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
  // The archive that lies in the file at path at span, opened and checked
  // as Open does; nothing of the file outside the span is ever read, and an
  // archive that would reach past the file's end is not sound.
  static OpenedArchive OpenWithin(const Text& path, ArchiveSpan span);

  Archive(Archive&&) noexcept = default;
  Archive& operator=(Archive&&) noexcept = default;

  // Read from at any position, by several threads at once.
  const File& file() const { return file_; }
  // Where the archive lies in file().
  ArchiveSpan span() const { return span_; }
  // In archive order.
  const ArchiveDirectory& entries() const { return entries_; }
  // The sum of every entry's uncompressed size.
  std::uint64_t TotalSize() const;

 private:
  Archive(File file, ArchiveSpan span, ArchiveDirectory entries)
      : file_(std::move(file)), span_(span), entries_(std::move(entries)) {}

  static OpenedArchive OpenFile(File file, ArchiveSpan span);

  File file_;
  ArchiveSpan span_;
  ArchiveDirectory entries_;
};

struct OpenedArchive {
  std::optional<Archive> archive;  // when sound
  Text problem;                    // why not, otherwise
};

}  // namespace tovren
