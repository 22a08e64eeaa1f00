#include "platform/native_path.h"

#include <algorithm>

namespace tovren {

std::string NativePath(const Text& path) {
  std::string native = EncodeUtf8Text(path);
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

}  // namespace tovren
