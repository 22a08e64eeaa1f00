// Whole runs of the real updater, as a script runs it (no display, no
// terminal), against tmpfs volumes mounted for the test in a private mount
// namespace. What the runs left behind (their output, every volume's tree) is
// copied out before the namespace ends.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "temp_folder.h"
#include "updater_process.h"

namespace tovren::test {

struct Volume {
  std::string name;
  unsigned long long sizeBytes = 0;  // 0: tmpfs's default
  std::function<void(const std::filesystem::path& root)> fill = [](const std::filesystem::path&) {};
};

// Where the runs take place, seen from inside the namespace.
struct RunPlace {
  std::filesystem::path updater;
  std::filesystem::path workDir;  // the current directory of the run
  std::filesystem::path scratch;  // the test's scratch folder, shared with the test
  std::filesystem::path MountPoint(const std::string& volume) const;
  // Keeps a line for the test to read, e.g. a step that did not happen.
  void Note(const std::string& line) const;
};

// Runs the updater inside the namespace, once or more, acting on it or on
// the volumes meanwhile; gives every run, the one the test is about first.
// It runs in a child process: it reports through its runs and notes, never
// through test assertions.
using RunScript = std::function<std::vector<UpdaterRun>(const RunPlace& place)>;

// How a run's surroundings differ from a plain machine.
struct Setting {
  bool readOnlyWorkDir = false;        // the current directory on a read-only file system
  bool hideMountTable = false;         // /proc hidden, so the volumes cannot be listed
  std::filesystem::path updater = {};  // empty: the fixture's own
  int timeoutSeconds = 120;            // for the one plain run
  RunScript script = {};               // empty: one plain run
};

// What the runs left behind.
struct Outcome {
  UpdaterRun run;                  // the first run
  std::vector<UpdaterRun> runs;    // every run, the first included
  std::vector<std::string> lines;  // the first run's standard output
  std::vector<std::string> notes;
  std::map<std::string, std::filesystem::path> after;  // volume name -> copy of its tree
  std::filesystem::path workDir;                       // the run's current directory, kept
};

class UpdaterRunFixture : public ::testing::Test {
 protected:
  explicit UpdaterRunFixture(std::filesystem::path updater) : updater_(std::move(updater)) {}

  // Mounts the volumes, runs the updater in a current directory of its own,
  // and copies every volume's tree out. A read-only current directory is a
  // read-only file system, refused even to root. Nothing when the namespace
  // or the setting cannot be had here; the reason is then in skipReason_.
  std::optional<Outcome> Run(const std::vector<Volume>& volumes, const Setting& setting = {});

  std::string MountPoint(const std::string& name) const;
  // The run's current directory; a test may fill it before the run.
  std::filesystem::path WorkDir() const { return temp_.path() / "work"; }

  static bool Printed(const Outcome& outcome, const std::string& line);
  static bool Printed(const UpdaterRun& run, const std::string& line);

  TempFolder temp_;
  std::string skipReason_;

 private:
  std::filesystem::path updater_;
};

#define RUN_OR_SKIP(outcome, ...)                   \
  auto outcome##Maybe = Run(__VA_ARGS__);           \
  if (!outcome##Maybe) GTEST_SKIP() << skipReason_; \
  const ::tovren::test::Outcome& outcome = *outcome##Maybe

// A device holding the old release: its map folder, a read-only library and
// the traffic log.
void OldRelease(const std::filesystem::path& root);

// Copies a tree as it is: links as links (never followed), FIFOs as FIFOs,
// the permission bits kept.
void CopyTree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tovren::test
