// How minizip reads the archive file: through the platform's positioned
// reads, with two windows of the file kept in memory. minizip reads a
// record a few bytes at a time and goes back and forth between the central
// directory and the entries' local headers; with one window for each, most
// of its reads need no system call at all.
#pragma once

#include <ioapi.h>

namespace tovren {

// The file functions to open an archive with (unzOpen2_64).
zlib_filefunc64_def* WindowedArchiveAccess();

}  // namespace tovren
