#include "workflow/device_preparation.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/failure_reason.h"
#include "platform/files.h"
#include "release/release.h"

namespace tovren {

namespace {

// Each level of the walk holds its folder open while it goes down, so the
// depth bounds the descriptors the walk uses. No release tree comes near it;
// it ends the walk on a damaged or changing file system whose folders do not
// tell their identity truthfully.
constexpr std::size_t kWalkDepthLimit = 256;

struct FolderIdentity {
  std::uint64_t fileSystem = 0;
  std::uint64_t fileNumber = 0;
  bool operator==(const FolderIdentity&) const = default;
};

// The walk below one folder; ancestors are the folders on the way down to
// it, so that a folder that reappears below itself is not entered again.
void ClearReadOnlyBelow(const HeldFolder& folder, std::vector<FolderIdentity>& ancestors) {
  const auto entries = folder.List();
  if (!entries) return;
  for (const auto& [name, info] : *entries) {
    if (info.kind == EntryKind::Regular) {
      if (info.attributes & kAttributeReadOnly) folder.ClearReadOnly(name);
      continue;
    }
    if (info.kind != EntryKind::Folder) continue;
    const FolderIdentity identity{info.fileSystem, info.fileNumber};
    if (ancestors.size() >= kWalkDepthLimit ||
        std::find(ancestors.begin(), ancestors.end(), identity) != ancestors.end()) {
      continue;
    }
    // The name is one name, whatever it holds; another mount or a link that
    // took the folder's place since the listing is refused here.
    const std::optional<HeldFolder> below = folder.OpenFolder(name);
    if (!below) continue;
    ancestors.push_back(identity);
    ClearReadOnlyBelow(*below, ancestors);
    ancestors.pop_back();
  }
}

// A move refused because its target is there (a folder already at the new
// release's path, found by the file system with or without the no-replace
// rename).
bool NewFolderIsThere(int error) { return error == EEXIST || error == ENOTEMPTY; }

}  // namespace

std::optional<Text> PrepareDevice(const HeldFolder& device, const Text& foundFolder) {
  if (const std::optional<HeldFolder> product = device.OpenFolder(Widen(release::kProductFolder))) {
    ClearReadOnlyTree(*product);
  }
  const Text newFolder = Widen(release::kNewMapFolder);
  if (foundFolder != newFolder && !device.MoveWithoutReplacing(foundFolder, newFolder) &&
      !NewFolderIsThere(errno)) {
    // The old release's files would stay in the old folder while the new
    // release went into a folder of its own: half of each, both kept.
    return u"cannot move " + device.ShownPathOf(foundFolder) + u" to " +
           device.ShownPathOf(newFolder) + u": " + ErrorText(errno);
  }
  const Text log = Widen(release::kTrafficDebugLogName);
  device.ClearReadOnly(log);
  device.DeleteFile(log);
  return std::nullopt;
}

void ClearReadOnlyTree(const HeldFolder& folder) {
  std::vector<FolderIdentity> ancestors;
  ClearReadOnlyBelow(folder, ancestors);
}

std::optional<Text> LinkAmongReleaseFolders(const HeldFolder& device, const Text& foundFolder) {
  const Text folders[] = {Widen(release::kProductFolder), Widen(release::kMapsFolder), foundFolder,
                          Widen(release::kNewMapFolder)};
  for (const Text& folder : folders) {
    const std::optional<EntryInfo> info = device.Inspect(folder);
    if (info && info->kind == EntryKind::Link) return folder;
  }
  return std::nullopt;
}

}  // namespace tovren
