// A whole run's surroundings for tests: a run of its own, whose spill file
// lands in a work folder of the test's, whose volumes are folders of the
// test's, and whose board's posts are kept in order.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "status/status_board.h"
#include "temp_folder.h"
#include "workflow/update_run.h"

namespace tovren::test {

class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  // Waits for the run's worker and lets the device it held go, with its
  // update lock.
  void TearDown() override;

  // The run, made on first use.
  UpdateRun& run();
  // Ends the run (its worker waited for, its device let go) so that the
  // next use makes another; the posts made so far are kept.
  void NextRun();

  // Adds a volume (a folder under the scratch folder) and gives its root.
  std::filesystem::path AddVolume(const std::string& name);
  Text VolumeRoot(const std::string& name) const;
  // Where the run's spill file lands.
  const std::filesystem::path& WorkDir() const { return workDir_; }

  // Every post made on the run's board so far, in order.
  std::vector<BoardSnapshot> Posts() const;
  BoardSnapshot LastPost() const;

  TempFolder temp_;

 private:
  std::filesystem::path workDir_;
  std::vector<std::string> volumes_;
  mutable std::optional<UpdateRun> run_;
  mutable std::vector<BoardSnapshot> posts_;  // taken from the board
};

// Every file below a folder, by relative path, with its content (a content
// of more than 64 bytes by its size and digest).
std::vector<std::pair<std::string, std::string>> FilesBelow(const std::filesystem::path& root);

}  // namespace tovren::test
