// The payload spill: the archive carried in the executable's resources
// (type "FILE", id 4444), written byte for byte to an ordinary file so that
// the archive reader can open it.
#pragma once

#include <cstdint>

#include "platform/message_box.h"
#include "platform/text.h"

namespace tovren {

// Writes the payload to path, a relative one taken within folder ("." for
// the current directory). 1 when the file holds all the bytes; -1 after a
// message box told the failure, with the path as given: "Cannot access
// resources for " + path when there is no payload (no file touched), "Error
// retriving file " + path when the file cannot be opened for writing (an
// existing one stays unchanged). A failed write raises FileError, which
// passes through.
int SpillPayload(const Text& path, const Text& folder, const MessageBoxPresenter& showMessageBox);

// Creates the file or truncates an existing one, opened for writing and
// shared with nobody, writes all count bytes in one request and closes it.
// False, with nothing written, when the file cannot be opened; a failed
// write or close raises FileError.
bool WriteFileBytes(const Text& path, const void* bytes, std::uint32_t count);

}  // namespace tovren
