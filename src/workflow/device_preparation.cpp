#include "workflow/device_preparation.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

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

}  // namespace

void PrepareDevice(const HeldFolder& device, const Text& foundFolder) {
  if (const std::optional<HeldFolder> product = device.OpenFolder(Widen(release::kProductFolder))) {
    ClearReadOnlyTree(*product);
  }
  device.MoveWithoutReplacing(foundFolder, Widen(release::kNewMapFolder));
  device.DeleteFile(Widen(release::kTrafficDebugLogName));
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
