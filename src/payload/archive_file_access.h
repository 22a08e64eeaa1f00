// How minizip reads the archive file: from the file already open, through
// the platform's positioned reads, with two windows of the file kept in
// memory. minizip reads a record a few bytes at a time and goes back and
// forth between the central directory and the entries' local headers; with
// one window for each, most of its reads need no system call at all.
#pragma once

#include <ioapi.h>

#include "platform/files.h"

namespace tovren {

// The file functions to open the archive with (unzOpen2_64), whatever the
// name given there; archive must stay open while minizip reads it.
zlib_filefunc64_def WindowedArchiveAccess(const File& archive);

}  // namespace tovren
