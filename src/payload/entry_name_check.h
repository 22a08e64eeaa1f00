// The rules an entry's name is held to before anything of the archive is
// installed: the name must stay valid once cleaned, fit the device's file
// system as it is, and never aim at the version marker.
#pragma once

#include <optional>
#include <string_view>

#include "platform/text.h"

namespace tovren {

// Why the entry cannot be installed under its name, stored as the archive
// holds it and cleaned as CleanEntryName gives it; nothing when it can. A
// NUL is looked for in the stored bytes: decoding ends the name there.
std::optional<std::u16string_view> NameProblem(std::string_view stored, const Text& name,
                                               bool folder);

}  // namespace tovren
