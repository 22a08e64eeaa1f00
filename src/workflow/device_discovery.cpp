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
  if (!path.empty() && path.back() == u'\\') path.pop_back();
  return EntryExists(path);
}

int FindDevice(const VolumeSource& volumes, Text& drive, Text& folder, Text* whyNone) {
  folder.clear();
  drive.clear();
  std::vector<Text> drives;
  Text whyNoVolume;
  if (!volumes(drives, whyNoVolume)) return kDiscoveryFailed;
  if (whyNone != nullptr) *whyNone = whyNoVolume;

  const Text oldFolder = Widen(release::kOldMapFolder);
  const Text newFolder = Widen(release::kNewMapFolder);
  const Text oldTemplate = u"$DISK/" + oldFolder;
  const Text newTemplate = u"$DISK/" + newFolder;

  int count = 0;
  for (const Text& d : drives) {
    bool found = false;
    if (ProbeOnDrive(d, oldTemplate)) {
      folder = oldFolder;
      found = true;
    }
    // The new folder is probed on every drive, so that it wins on a drive
    // holding both.
    if (ProbeOnDrive(d, newTemplate)) {
      folder = newFolder;
      found = true;
    }
    if (found) {
      drive = d;
      if (++count == 2) return 2;
    }
  }
  return count;
}

}  // namespace tovren
