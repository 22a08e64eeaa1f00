#include "workflow/device_preparation.h"

#include <cstdint>
#include <optional>

#include "platform/files.h"
#include "workflow/release.h"

namespace tovren {

namespace {

constexpr char16_t kWalkSeparator = u'\\';

bool IsDotEntry(const Text& name) { return name == u"." || name == u".."; }

void ClearReadOnly(const Text& path) {
  const std::optional<std::uint32_t> attributes = ReadAttributes(path);
  if (attributes) WriteAttributes(path, *attributes & ~kAttributeReadOnly);
}

}  // namespace

void PrepareDevice(const Text& driveRoot, const Text& foundFolder) {
  ClearReadOnlyTree(driveRoot + u"/" + Widen(release::kProductFolder));
  MoveWithoutReplacing(driveRoot + u"/" + foundFolder,
                       driveRoot + u"/" + Widen(release::kNewMapFolder));
  DeleteFileEntry(driveRoot + Widen(release::kTrafficDebugLog));
}

void ClearReadOnlyTree(const Text& folder) {
  Text prefix = folder;
  if (prefix.empty() || prefix.back() != kWalkSeparator) prefix += kWalkSeparator;

  FolderSearch search;
  if (!search.Start(prefix + u"*.*")) return;
  FolderEntry entry;
  while (search.Next(entry)) {
    const bool isFolder = (entry.attributes & kAttributeDirectory) != 0;
    if (isFolder && IsDotEntry(entry.name)) continue;
    if (isFolder) {
      ClearReadOnlyTree(prefix + entry.name);
    } else if (entry.attributes & kAttributeReadOnly) {
      ClearReadOnly(prefix + entry.name);
    }
  }
}

}  // namespace tovren
