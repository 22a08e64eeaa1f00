// The reason behind a failure, for whoever reads standard error: the status
// window shows the catalogue's texts, and one line here says what failed and
// where ("tovren: not enough space on /media/x/KESTRIN: ...").
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace tovren {

// Writes "tovren: " and the reason as one line to standard error, shown as
// the front ends show texts (controls as "?").
void TellFailureReason(const Text& reason);

// The system's text for an error number ("No space left on device").
Text ErrorText(int errorNumber);

// A size for people: "120 MB", "4.0 KB", "17 bytes".
Text SizeText(std::uint64_t bytes);

}  // namespace tovren
