// Entry names as the archive stores them, turned into names that are safe to
// place below a target root.
#pragma once

#include <string_view>

#include "platform/text.h"

namespace tovren {

// The stored bytes up to the first NUL, decoded as UTF-8 whatever the
// entry's language-encoding flag says; malformed sequences become U+FFFD.
Text DecodeStoredName(std::string_view stored);

// Drops drive prefixes, leading separators and every part that climbs
// ("../", "..", and everything up to a "/../" in either separator), until
// the name is relative and stays below its root. A trailing "/" stays.
Text CleanEntryName(Text name);

}  // namespace tovren
