/*
 * Normalises separators in entry targets and measures native paths against the system's limits, in
 * bytes rather than UTF-16 units.
 */
#include "payload/archive_paths.h"

#include <climits>
#include <cstddef>
#include <string>

#include "platform/native_path.h"

namespace tovren {

bool IsPathSeparator(char16_t unit) { return unit == u'/' || unit == u'\\'; }

Text WithSlashes(const Text& target) {
  Text slashed = target;
  for (char16_t& unit : slashed) {
    if (IsPathSeparator(unit)) unit = u'/';
  }
  return slashed;
}

bool PlatformCanName(const Text& path) {
  const std::string native = NativePath(path);
  // PATH_MAX counts the terminating NUL, so a path of exactly that many bytes is already too long.
  if (native.size() >= PATH_MAX) return false;
  std::size_t partStart = 0;
  while (partStart <= native.size()) {
    std::size_t partEnd = native.find('/', partStart);
    if (partEnd == std::string::npos) partEnd = native.size();
    if (partEnd - partStart > NAME_MAX) return false;
    partStart = partEnd + 1;
  }
  return true;
}

}  // namespace tovren
