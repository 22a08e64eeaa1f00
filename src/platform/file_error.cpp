/*
 * Words a failed write from its path and the system's error text, keeping path and number for
 * handlers.
 */
#include "platform/file_error.h"

#include <cstring>

namespace tovren {

FileError::FileError(const Text& path, int errorNumber)
    : std::runtime_error("A write to " + EncodeUtf8Text(path) +
                         " failed: " + std::strerror(errorNumber)),
      path_(path),
      errorNumber_(errorNumber) {}

}  // namespace tovren
