#include "payload/archive_paths.h"

#include <climits>
#include <cstddef>
#include <string>

#include "platform/files.h"
#include "platform/native_path.h"

namespace tovren {

bool IsPathSeparator(char16_t unit) { return unit == u'/' || unit == u'\\'; }

bool IsAbsoluteTarget(const Text& path) {
  return (!path.empty() && IsPathSeparator(path[0])) || (path.size() >= 2 && path[1] == u':');
}

void EnsureDirectoryPath(const Text* base, const Text& path) {
  if (base != nullptr && !EntryExists(*base)) MakeFolder(*base);
  if (path.empty()) return;
  const Text full = base != nullptr ? *base + path : path;
  const std::size_t baseLength = full.size() - path.size();
  auto ensure = [](const Text& folder) {
    if (!EntryExists(folder)) MakeFolder(folder);
  };
  // A separator at the very start is the root, never a folder to make.
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (IsPathSeparator(path[i])) ensure(full.substr(0, baseLength + i));
  }
  ensure(full);
}

ComposedTarget ComposeFolderTarget(const Text& baseDirectory, const Text& target) {
  if (IsAbsoluteTarget(target)) return ComposedTarget{target, false, target};
  return ComposedTarget{baseDirectory + target, true, target};
}

ComposedTarget ComposeFileTarget(const Text& baseDirectory, const Text& target) {
  std::size_t lastSeparator = Text::npos;
  for (std::size_t i = target.size(); i-- > 0;) {
    if (IsPathSeparator(target[i])) {
      lastSeparator = i;
      break;
    }
  }
  if (lastSeparator == Text::npos) return ComposedTarget{baseDirectory + target, true, Text()};
  const Text folderPart = target.substr(0, lastSeparator + 1);
  if (IsAbsoluteTarget(folderPart)) return ComposedTarget{target, false, folderPart};
  return ComposedTarget{baseDirectory + target, true, folderPart};
}

bool PlatformCanName(const Text& path) {
  const std::string native = NativePath(path);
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
