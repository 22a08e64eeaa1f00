// The room an update needs on the device, told before anything is changed.
#pragma once

#include <cstdint>

#include "payload/archive_directory.h"
#include "platform/held_folder.h"
#include "platform/text.h"

namespace tovren {

// The most room the installation takes on the device at any moment: every
// file is written beside the one it replaces, in archive order, and takes
// whole allocation units; a replaced file's room comes back once the new
// one has taken its place. The files an entry replaces are looked up where
// they are before the device is prepared: below the found map release
// folder when it is the one that becomes the new release's folder.
std::uint64_t SpaceNeeded(const HeldFolder& device, const Text& foundFolder,
                          const ArchiveDirectory& entries, std::uint64_t allocationUnit);

}  // namespace tovren
