// Where the payload is spilled: the current directory, or the user's cache
// folder for this program when the command line asks for it (as the desktop
// entry does, so that a 100 MB file does not land in the home folder) or
// when the current directory lies on a device, where the spill would take
// the room the update needs.
#pragma once

#include "platform/text.h"
#include "platform/volumes.h"

namespace tovren {

// The spill folder: "." for the current directory, else the cache folder
// ($XDG_CACHE_HOME/tovren, or ~/.cache/tovren; made private to the user if
// missing). A spill moved off the device, and a cache folder that cannot be
// had (the current directory is then kept), are told on standard error.
Text SpillFolder(bool inCache, const VolumeSource& volumes);

}  // namespace tovren
