// How minizip reads the archive: from the file already open, where the
// archive lies in it (archive_span.h), through the platform's positioned
// reads, with two windows of the archive kept in memory; nothing outside
// the archive's span is ever read. minizip reads a record a few bytes at a
// time and goes back and forth between the central directory and the
// entries' local headers; with one window for each, most of its reads need
// no system call at all.
#pragma once

#include <ioapi.h>

#include "payload/archive_span.h"
#include "platform/files.h"

namespace tovren {

// An archive and the file that holds it.
struct ArchiveInFile {
  const File& file;
  ArchiveSpan span;
};

// The file functions to open that archive with (unzOpen2_64), whatever the
// name given there; they hand minizip the archive's own offsets. archive,
// and its file, must stay as they are while minizip reads it.
zlib_filefunc64_def WindowedArchiveAccess(const ArchiveInFile& archive);

}  // namespace tovren
