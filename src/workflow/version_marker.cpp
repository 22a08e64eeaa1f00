#include "workflow/version_marker.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "release/release.h"
#include "workflow/text_lines.h"

namespace tovren {

namespace {

// Only the first line counts; a few more are read so that a marker with
// trailing lines reads like any other.
constexpr int kMarkerLinesRead = 10;
// Ample for those lines as the reader keeps them; a marker is never read
// further, however large the file in its place.
constexpr std::uint64_t kMarkerBytesRead = 64 * 1024;

const Text& MarkerName() {
  static const Text name = Widen(release::kVersionMarkerName);
  return name;
}

// Gives a read-only marker file its write permission back; true also when
// there is nothing to clear (no marker, or another kind of entry).
bool ClearReadOnlyMarker(const HeldFolder& device) {
  const std::optional<EntryInfo> marker = device.Inspect(MarkerName());
  if (!marker) return errno == ENOENT;
  if (marker->kind != EntryKind::Regular || !(marker->attributes & kAttributeReadOnly)) return true;
  return device.ClearReadOnly(MarkerName());
}

}  // namespace

bool IsReleaseInstalled(const HeldFolder& device) {
  std::optional<File> marker = device.OpenForReading(MarkerName(), Sharing::None);
  if (!marker) return false;
  std::vector<Text> lines;
  ReadTextLines(*marker, lines, kMarkerLinesRead, kMarkerBytesRead);
  if (lines.empty() || lines.front().empty()) return false;
  return lines.front() == Widen(release::kReleaseId);
}

bool WriteReleaseMarker(const HeldFolder& device) {
  // A marker write cut short leaves its temporary file at the root, as a
  // file of the release does in its folder.
  device.RemoveLeftoverReplacements();
  if (!ClearReadOnlyMarker(device)) return false;
  std::optional<FileReplacement> marker = device.BeginReplacement(MarkerName());
  if (!marker) return false;
  // Dropped without Commit, a marker that could not be written is removed
  // and the entry in its place stays as it was.
  return WriteTextLines(marker->file(), {Widen(release::kReleaseId)}) && marker->Commit();
}

bool RemoveReleaseMarker(const HeldFolder& device) {
  if (!ClearReadOnlyMarker(device)) return false;
  return device.DeleteFile(MarkerName()) || errno == ENOENT;
}

}  // namespace tovren
