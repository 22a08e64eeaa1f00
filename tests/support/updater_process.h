// Runs the real updater executable the way a script would: no display, no
// terminal (standard input from /dev/null, output to files), in a given
// current directory.
#pragma once

#include <filesystem>
#include <string>

namespace tovren::testing {

struct UpdaterRun {
  int exitStatus = -1;  // 128 + signal when it was killed
  std::string output;   // what it wrote to standard output
  std::string errors;   // what it wrote to standard error
};

UpdaterRun RunUpdater(const std::filesystem::path& executable,
                      const std::filesystem::path& currentDirectory, int timeoutSeconds = 120);

}  // namespace tovren::testing
