// Where an extracted entry lands: target paths composed with the reader's
// base directory, and the folders made along them.
#pragma once

#include "platform/text.h"

namespace tovren {

// The slash and the backslash both separate path parts.
bool IsPathSeparator(char16_t unit);

// A path that names its place without the base directory: it begins with a
// separator, or with a drive prefix ("E:").
bool IsAbsoluteTarget(const Text& path);

// Makes base (that one folder only) when it is given and missing, then every
// missing folder of base followed by path, parents before children: each
// prefix of path that ends before a separator, and last the whole path.
// Failures are not looked at; a folder that could not be made shows up when
// a file inside it cannot be created.
void EnsureDirectoryPath(const Text* base, const Text& path);

struct ComposedTarget {
  Text fullPath;         // where the file or folder lands
  bool foldersBelowBase;  // whether the folders are made below the base directory
  Text folders;          // the path handed to EnsureDirectoryPath
};

// A folder entry's target: absolute as it stands, else below the base.
ComposedTarget ComposeFolderTarget(const Text& baseDirectory, const Text& target);

// A file entry's target, split after its last separator: a bare file name
// lands in the base directory; an absolute folder part is taken as it
// stands; a relative one lies below the base.
ComposedTarget ComposeFileTarget(const Text& baseDirectory, const Text& target);

// False when the path is longer than this system can name (the whole path
// or one of its parts); such a target is refused rather than cut.
bool PlatformCanName(const Text& path);

}  // namespace tovren
