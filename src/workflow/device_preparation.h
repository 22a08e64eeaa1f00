// Device preparation: the changes made to the device's file tree before the
// payload is extracted onto it. Everything is done beneath the held device:
// no link on it is followed and no other mount is entered.
#pragma once

#include <optional>

#include "platform/held_folder.h"
#include "platform/text.h"

namespace tovren {

// Makes every file under the product folder writable, moves the found map
// release folder to the new release's path (never over an existing one, and
// never through a link) and deletes the traffic debug log, read-only or
// not, in that order. A file that stays read-only and a log that cannot be
// deleted are passed over. A move refused because the new release folder
// is there already leaves both folders, and the installation writes into
// the new one. Nothing when the installation may follow; otherwise why not:
// the move was refused for another reason, and the preparation ended there.
std::optional<Text> PrepareDevice(const HeldFolder& device, const Text& foundFolder);

// Clears the read-only attribute of every regular file below the folder,
// depth first, keeping the file's other attributes. Folders keep their own
// attributes; a folder that cannot be listed or opened is passed over, and
// links, special files and other mounts are left alone, never followed.
void ClearReadOnlyTree(const HeldFolder& folder);

// The first of the folders the preparation works on (the product folder,
// its maps folder, the found map release folder and the new one) that is a
// link on the device, as its path relative to the device; nothing when none
// is. A link there would lead the preparation off the device, so the update
// must not begin.
std::optional<Text> LinkAmongReleaseFolders(const HeldFolder& device, const Text& foundFolder);

}  // namespace tovren
