// The one place where a Text path becomes a path the kernel understands.
#pragma once

#include <string>

#include "platform/text.h"

namespace tovren {

// UTF-8, with every backslash turned into "/". The workflow joins its paths
// with both separators (the read-only walk adds backslashes); on this system
// both name the same thing. The kept bytes of a native name (a mount point,
// see DecodeNativeName) become the bytes they keep, a kept backslash
// included: a DriveRoot reaches the kernel exactly as the mount table gave it.
std::string NativePath(const Text& path);

}  // namespace tovren
