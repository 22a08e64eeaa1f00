// The payload spill: the archive carried in the executable's resources
// (type "FILE", id 4444), written byte for byte to an ordinary file so that
// the archive reader can open it, and checked on the way against the digest
// the build took of it (type "DIGEST", the same id: the CRC-32 of the whole
// archive, least significant byte first), so that a damaged program file is
// refused before anything on the device changes.
#pragma once

#include <cstdint>

#include "platform/message_box.h"
#include "platform/text.h"

namespace tovren {

enum class SpillResult {
  Written,  // the file holds all the payload's bytes, as the build embedded them
  Failed,   // no payload, or the file cannot be written
  // The payload's bytes are not those the build took the digest of (or no
  // digest is carried to tell): the program file is damaged.
  ProgramDamaged,
};

// Where the spill file given as path lies: a relative path within folder
// ("." for the current directory), an absolute one as it is.
Text SpillFilePlace(const Text& path, const Text& folder);

// Writes the payload to path, a relative one taken within folder ("." for
// the current directory). On a failure a message box tells it, with the path
// as given: "Cannot access resources for " + path when there is no payload
// (no file touched), "Error retriving file " + path when the file cannot be
// opened for writing or the payload is damaged (an existing file stays
// unchanged, and no damaged one takes its place). A file that cannot be
// opened leaves errno as its system call set it (0 when there is no
// payload). A failed write raises FileError, which passes through.
SpillResult SpillPayload(const Text& path, const Text& folder,
                         const MessageBoxPresenter& showMessageBox);

// Creates the file or truncates an existing one, opened for writing and
// shared with nobody, writes all count bytes in one request and closes it.
// False, with nothing written, when the file cannot be opened; a failed
// write or close raises FileError.
bool WriteFileBytes(const Text& path, const void* bytes, std::uint32_t count);

}  // namespace tovren
