#include "app/spill_folder.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure_reason.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "release/release.h"
#include "workflow/device_discovery.h"

namespace tovren {

namespace {

// The user's cache folder for this program: $XDG_CACHE_HOME/tovren, else
// ~/.cache/tovren (a relative XDG_CACHE_HOME counts as unset), made private
// to the user if missing. Nothing, with the reason, when it cannot be had.
std::optional<std::string> UserCacheFolder(std::string& whyNot) {
  std::string base;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') {
    base = cache;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') {
      const passwd* user = getpwuid(getuid());
      home = user ? user->pw_dir : nullptr;
    }
    if (!home || *home != '/') {
      whyNot = "no home folder is known";
      return std::nullopt;
    }
    base = std::string(home) + "/.cache";
  }
  const std::string folder = base + "/tovren";
  for (const std::string& made : {base, folder}) {
    if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      whyNot = made + " cannot be made: " + EncodeUtf8Text(ErrorText(errno));
      return std::nullopt;
    }
  }
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    whyNot = folder + " is not a folder";
    return std::nullopt;
  }
  return folder;
}

// Whether the current directory lies on a device: on the file system of a
// volume the search looks at that holds the old or the new map release
// folder. A spill there would take the room the update needs.
bool CurrentDirectoryOnADevice(const VolumeSource& volumes) {
  struct stat here {};
  std::vector<Text> roots;
  if (stat(".", &here) != 0 || !volumes(roots)) return false;
  for (const Text& root : roots) {
    struct stat volume {};
    if (stat(NativePath(root).c_str(), &volume) != 0 || volume.st_dev != here.st_dev) continue;
    for (std::string_view folder : {release::kOldMapFolder, release::kNewMapFolder}) {
      if (ProbeOnDrive(root, u"$DISK/" + Widen(folder))) return true;
    }
  }
  return false;
}

}  // namespace

Text SpillFolder(bool inCache, const VolumeSource& volumes) {
  const bool onDevice = CurrentDirectoryOnADevice(volumes);
  if (!inCache && !onDevice) return u".";
  std::string whyNot;
  const std::optional<std::string> cache = UserCacheFolder(whyNot);
  const Text spill = Widen(release::kSpillFile);
  if (!cache) {
    TellFailureReason(u"the user's cache folder cannot be used (" + DecodeUtf8(whyNot) + u"); " +
                      spill + u" is written to the current directory");
    return u".";
  }
  if (onDevice) {
    TellFailureReason(u"the current directory " + CurrentDirectory() + u" is on the device; " +
                      spill + u" is written to " + DecodeUtf8(*cache) + u" instead");
  }
  return DecodeUtf8(*cache);
}

}  // namespace tovren
