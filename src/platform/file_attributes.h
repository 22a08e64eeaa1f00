// How the attribute bits of platform/files.h are read off a file's status:
// the one rule, shared by the path-based calls and the held folders.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/files.h"

namespace tovren {

inline constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Directory is the file type, archive every regular file, read-only the
// absence of every write bit (a link has no permissions of its own).
inline std::uint32_t AttributesOf(const struct stat& info) {
  std::uint32_t attributes = 0;
  if (S_ISDIR(info.st_mode)) {
    attributes |= kAttributeDirectory;
  } else if (S_ISREG(info.st_mode)) {
    attributes |= kAttributeArchive;
  }
  if ((info.st_mode & kWriteBits) == 0 && !S_ISLNK(info.st_mode)) attributes |= kAttributeReadOnly;
  return attributes;
}

}  // namespace tovren
