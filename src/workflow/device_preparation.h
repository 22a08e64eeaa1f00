// Device preparation: the changes made to the device's file tree before the
// payload is extracted onto it.
#pragma once

#include "platform/text.h"

namespace tovren {

// Makes every file under the product folder writable, moves the found map
// release folder to the new release's path (never over an existing one) and
// deletes the traffic debug log, in that order. Each step's outcome is
// ignored and the next one runs regardless.
void PrepareDevice(const Text& driveRoot, const Text& foundFolder);

// Clears the read-only attribute of every file below the folder, depth
// first, keeping the file's other attributes. Folders keep their own
// attributes; a folder that cannot be listed is passed over.
void ClearReadOnlyTree(const Text& folder);

}  // namespace tovren
