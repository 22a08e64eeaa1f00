#include "workflow/update_space.h"

#include <algorithm>
#include <optional>

#include "payload/archive_paths.h"
#include "platform/entry_folders.h"
#include "release/release.h"

namespace tovren {

namespace {

std::uint64_t WholeUnits(std::uint64_t bytes, std::uint64_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

// Where the file an entry replaces is now: the preparation moves the found
// folder to the new release's place unless that place is taken (newTaken).
Text PlaceNow(const Text& foundFolder, bool newTaken, const Text& target) {
  const Text newFolder = Widen(release::kNewMapFolder) + u"/";
  if (foundFolder == Widen(release::kNewMapFolder) || target.rfind(newFolder, 0) != 0) {
    return target;
  }
  if (newTaken) return target;
  return foundFolder + u"/" + target.substr(newFolder.size());
}

}  // namespace

std::uint64_t SpaceNeeded(const HeldFolder& device, const Text& foundFolder,
                          const ArchiveDirectory& entries, std::uint64_t allocationUnit) {
  const std::uint64_t unit = std::max<std::uint64_t>(allocationUnit, 1);
  // Room taken beyond what the device held at the start; below zero once
  // the new files are smaller than those they replaced. Entries are at most
  // 4 GiB each, so the sums stay far inside 64 bits.
  std::int64_t taken = 0;
  std::int64_t most = 0;
  const bool newTaken = device.Inspect(Widen(release::kNewMapFolder)).has_value();
  // Entries of one folder follow one another: each folder is opened once,
  // and the entries of a folder that is not there are not looked for.
  EntryFolders places(device);
  for (const ArchiveEntry& entry : entries) {
    const EntryFolders::Place place =
        places.Of(PlaceNow(foundFolder, newTaken, WithSlashes(entry.name)));
    const std::optional<EntryInfo> present =
        place.folder ? place.folder->Inspect(place.name) : std::nullopt;
    if (entry.folder) {
      // A new folder takes a unit; an existing one takes nothing more.
      if (!present) taken += static_cast<std::int64_t>(unit);
      most = std::max(most, taken);
      continue;
    }
    const auto written = static_cast<std::int64_t>(WholeUnits(entry.size, unit));
    std::int64_t replaced = 0;
    if (present && present->kind == EntryKind::Regular) {
      replaced =
          static_cast<std::int64_t>(std::max(present->allocated, WholeUnits(present->size, unit)));
    }
    // While the new file is written beside it, the old one keeps its room.
    most = std::max(most, taken + written);
    taken += written - replaced;
  }
  return static_cast<std::uint64_t>(most);
}

}  // namespace tovren
