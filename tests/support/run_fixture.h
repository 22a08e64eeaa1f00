// A whole run's surroundings for tests: a current directory of its own (where
// the spill file lands), volumes backed by folders, and every board post
// recorded in order.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "status/status_board.h"
#include "temp_folder.h"

namespace tovren::testing {

class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Adds a volume (a folder under the scratch folder) and gives its root.
  std::filesystem::path AddVolume(const std::string& name);
  Text VolumeRoot(const std::string& name) const;
  // The current directory of the run.
  const std::filesystem::path& WorkDir() const { return workDir_; }

  std::vector<BoardSnapshot> Posts() const;
  BoardSnapshot LastPost() const;

  TempFolder temp_;

 private:
  std::filesystem::path workDir_;
  std::filesystem::path savedDir_;
  std::vector<std::string> volumes_;
  std::vector<BoardSnapshot> posts_;
};

// Every file below a folder, by relative path, with its content (a content
// of more than 64 bytes by its size and digest).
std::vector<std::pair<std::string, std::string>> FilesBelow(const std::filesystem::path& root);

}  // namespace tovren::testing
