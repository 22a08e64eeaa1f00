// How a file read back fails, as the user reads it beside the file's path:
// the same words whichever thread read the file, and however it was read.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace tovren {

// The file could not be opened again beneath the device (errno as the open
// left it).
Text ReopenFailedProblem(int error);
// The device holds a file of another size.
Text OtherSizeProblem(std::uint64_t size, std::uint64_t written);
// A read failed (errno as the read left it): a read error, or the device gone.
Text ReadFailedProblem(int error);
// The file ended after read of its written bytes.
Text ReadsBackShortProblem(std::uint64_t read, std::uint64_t written);
// Its bytes are not those written: their CRC-32 is another.
Text OtherBytesProblem(std::uint32_t crc, std::uint32_t written);

}  // namespace tovren
