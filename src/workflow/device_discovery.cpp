/*
 * Finds the drives that hold either of two map folders. FindDevices takes the drives from the
 * volume source and probes each for both paths; FindDevice reduces its list to one drive, one
 * folder and a count.
 */
#include "workflow/device_discovery.h"

#include "platform/files.h"
#include "release/release.h"

namespace tovren {

bool ProbeOnDrive(const Text& drive, const Text& pathTemplate) {
  static const Text marker = u"$DISK";
  Text path;
  for (size_t i = 0; i < pathTemplate.size();) {
    if (pathTemplate.compare(i, marker.size(), marker) == 0) {
      path += drive;
      i += marker.size();
    } else {
      path.push_back(pathTemplate[i++]);
    }
  }
  // One closing backslash is dropped before the lookup; a closing slash stays.
  if (!path.empty() && path.back() == u'\\') path.pop_back();
  return EntryExists(path);
}

bool FindDevices(const VolumeSource& volumes, std::vector<FoundDevice>& found, Text* whyNone,
                 std::size_t atMost) {
  found.clear();
  std::vector<Text> drives;
  Text whyNoVolume;
  if (!volumes(drives, whyNoVolume)) return false;
  // Set even when devices are then found, so the return value and the list decide, not this text;
  // a failed source leaves it untouched.
  if (whyNone != nullptr) *whyNone = whyNoVolume;

  const Text oldFolder = Widen(release::kOldMapFolder);
  const Text newFolder = Widen(release::kNewMapFolder);
  const Text oldTemplate = u"$DISK/" + oldFolder;
  const Text newTemplate = u"$DISK/" + newFolder;

  for (const Text& d : drives) {
    if (found.size() >= atMost) break;
    Text folder;
    if (ProbeOnDrive(d, oldTemplate)) folder = oldFolder;
    // The new folder is probed on every drive, so that it wins on a drive
    // holding both.
    if (ProbeOnDrive(d, newTemplate)) folder = newFolder;
    if (!folder.empty()) found.push_back({d, std::move(folder)});
  }
  return true;
}

int FindDevice(const VolumeSource& volumes, Text& drive, Text& folder, Text* whyNone) {
  folder.clear();
  drive.clear();
  // The search stops at the second device: more than one is one too many.
  std::vector<FoundDevice> found;
  if (!FindDevices(volumes, found, whyNone, 2)) return kDiscoveryFailed;
  if (found.empty()) return 0;
  // With the limit of 2, a result of 2 means two or more, and drive and folder are then the second
  // match's.
  drive = found.back().drive;
  folder = found.back().folder;
  return static_cast<int>(found.size());
}

}  // namespace tovren
