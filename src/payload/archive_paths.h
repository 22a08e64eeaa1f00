// Where an extracted entry lands: the separators of entry names and the
// limits of the paths this system can name.
#pragma once

#include "platform/text.h"

namespace tovren {

// The slash and the backslash both separate path parts of an entry name.
bool IsPathSeparator(char16_t unit);

// An entry's target with every separator written as "/", the one separator
// of paths below a held folder.
Text WithSlashes(const Text& target);

// False when the path is longer than this system can name (the whole path
// or one of its parts); such a target is refused rather than cut.
bool PlatformCanName(const Text& path);

}  // namespace tovren
