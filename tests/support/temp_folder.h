// Scratch folders for tests: real folders under the system's temporary
// directory, removed with everything in them (read-only entries included).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace tovren::test {

class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }
  // The folder as a Text, as the workflow names paths.
  Text text() const;
  // A path below the folder, as a Text.
  Text text(std::string_view relative) const;

 private:
  std::filesystem::path path_;
};

// Writes a file with the given bytes, making its parent folders.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
// Waits until the file's written bytes are on its disk, so that none of
// its cached pages is still being written back when the test reads it.
void FlushFile(const std::filesystem::path& path);
// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Removes every write permission bit, as the read-only attribute does.
void MakeReadOnly(const std::filesystem::path& path);
bool IsReadOnly(const std::filesystem::path& path);

}  // namespace tovren::test
