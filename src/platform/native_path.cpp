#include "platform/native_path.h"

#include <algorithm>

namespace tovren {

std::string NativePath(const Text& path) {
  // Only the separators the system writes itself are turned: a backslash of
  // a native name is a kept byte, not a backslash, here.
  Text slashed = path;
  std::replace(slashed.begin(), slashed.end(), u'\\', u'/');
  return EncodeNativeName(slashed);
}

}  // namespace tovren
