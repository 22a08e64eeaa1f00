// Whole runs of the real updater, as a script runs it (no display, no
// terminal), against tmpfs volumes mounted for the test in a private mount
// namespace.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mount_namespace.h"
#include "temp_folder.h"
#include "updater_process.h"

namespace tovren {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;
namespace fs = std::filesystem;

const fs::path kUpdater = TOVREN_UPDATER;
const fs::path kUpdaterWithoutPayload = TOVREN_UPDATER_WITHOUT_PAYLOAD;
const fs::path kPayload = TOVREN_SAMPLE_PAYLOAD;
const std::string kMarker = "120831\r\n";

struct Volume {
  std::string name;
  unsigned long long sizeBytes = 0;  // 0: tmpfs's default
  std::function<void(const fs::path& root)> fill = [](const fs::path&) {};
};

// What a run left behind, copied out of the namespace before it ends.
struct Outcome {
  testing::UpdaterRun run;
  std::map<std::string, fs::path> after;  // volume name -> copy of its tree
  fs::path workDir;                       // the run's current directory, kept
  std::vector<std::string> lines;
};

// How a run's surroundings differ from a plain machine.
struct Setting {
  bool readOnlyWorkDir = false;  // the current directory on a read-only file system
  bool hideMountTable = false;   // /proc hidden, so the volumes cannot be listed
  fs::path updater = kUpdater;
};

constexpr int kSettingRefused = 77;

class StreamRunTest : public ::testing::Test {
 protected:
  // Mounts the volumes, runs the updater in a current directory of its own,
  // and copies every volume's tree out. A read-only current directory is a
  // read-only file system, refused even to root.
  std::optional<Outcome> Run(const std::vector<Volume>& volumes, const Setting& setting = {}) {
    Outcome outcome;
    outcome.workDir = temp_.path() / "work";
    fs::create_directories(outcome.workDir);
    const fs::path runLog = temp_.path() / "run";
    std::string whyNot;
    const auto status = testing::RunInMountNamespace(
        [&] {
          for (const Volume& volume : volumes) {
            const fs::path root = temp_.path() / "mnt" / volume.name;
            fs::create_directories(root);
            if (!testing::MountTmpfs(root.string(), volume.sizeBytes)) return 2;
            volume.fill(root);
          }
          if (setting.readOnlyWorkDir) {
            if (!testing::MountTmpfs(outcome.workDir.string()) ||
                mount(nullptr, outcome.workDir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                      nullptr) != 0) {
              return 3;
            }
          }
          if (setting.hideMountTable && !testing::MountTmpfs("/proc")) return kSettingRefused;
          const testing::UpdaterRun run = testing::RunUpdater(setting.updater, outcome.workDir);
          WriteFile(runLog / "status", std::to_string(run.exitStatus));
          WriteFile(runLog / "stdout", run.output);
          WriteFile(runLog / "stderr", run.errors);
          for (const Volume& volume : volumes) {
            const fs::path copy = temp_.path() / "after" / volume.name;
            fs::create_directories(copy);
            fs::copy(temp_.path() / "mnt" / volume.name, copy, fs::copy_options::recursive);
          }
          return 0;
        },
        &whyNot);
    if (!status || *status == kSettingRefused) {
      skipReason_ = status ? "/proc cannot be covered in this namespace" : whyNot;
      return std::nullopt;
    }
    EXPECT_EQ(*status, 0) << "the test's own setup failed";
    outcome.run.exitStatus = std::stoi(ReadFile(runLog / "status"));
    outcome.run.output = ReadFile(runLog / "stdout");
    outcome.run.errors = ReadFile(runLog / "stderr");
    for (const Volume& volume : volumes) outcome.after[volume.name] = temp_.path() / "after" / volume.name;
    size_t start = 0;
    const std::string& text = outcome.run.output;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      outcome.lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return outcome;
  }

  std::string MountPoint(const std::string& name) const {
    return (temp_.path() / "mnt" / name).string();
  }

  static bool Printed(const Outcome& outcome, const std::string& line) {
    return std::find(outcome.lines.begin(), outcome.lines.end(), line) != outcome.lines.end();
  }

  TempFolder temp_;
  std::string skipReason_;
};

#define RUN_OR_SKIP(outcome, ...)                        \
  auto outcome##Maybe = Run(__VA_ARGS__);                \
  if (!outcome##Maybe) GTEST_SKIP() << skipReason_;      \
  const Outcome& outcome = *outcome##Maybe

void OldRelease(const fs::path& root) {
  WriteFile(root / "Vantrel/Maps/tur.it.2012.01/tur.dbp", "old map");
  WriteFile(root / "Vantrel/TMC.dll", "old library");
  fs::permissions(root / "Vantrel/TMC.dll", fs::perms::owner_read);
  WriteFile(root / "TMC_debug.log", "traffic log");
}

TEST_F(StreamRunTest, UpdatesTheOneDeviceAndRecordsTheRelease) {
  RUN_OR_SKIP(outcome, {{"KESTRIN", 0, OldRelease}});
  const fs::path device = outcome.after.at("KESTRIN");
  EXPECT_EQ(outcome.run.exitStatus, 0) << outcome.run.output << outcome.run.errors;
  EXPECT_TRUE(Printed(outcome, "title: Found device on " + MountPoint("KESTRIN"))) << outcome.run.output;
  EXPECT_TRUE(Printed(outcome, "title: INFORMATION")) << outcome.run.output;
  EXPECT_TRUE(Printed(outcome, "message: Update successful")) << outcome.run.output;
  EXPECT_TRUE(Printed(outcome, "progress: 1024/1024")) << outcome.run.output;
  EXPECT_TRUE(Printed(outcome, "ok: enabled")) << outcome.run.output;

  EXPECT_EQ(ReadFile(device / "version.log"), kMarker);
  EXPECT_FALSE(fs::exists(device / "TMC_debug.log"));
  EXPECT_FALSE(fs::exists(device / "Vantrel/Maps/tur.it.2012.01"));
  EXPECT_TRUE(fs::exists(device / "Vantrel/Maps/tur.it.2012.08/tur.dbp"));
  EXPECT_NE(ReadFile(device / "Vantrel/TMC.dll"), "old library");
  // The spill file stays, byte for byte the payload that was embedded.
  EXPECT_TRUE(ReadFile(outcome.workDir / "upd@.zip") == ReadFile(kPayload)) << "the spill file differs from the payload";
}

TEST_F(StreamRunTest, NoDeviceIsAnError) {
  RUN_OR_SKIP(outcome, {{"EMPTY"}});
  EXPECT_EQ(outcome.run.exitStatus, 1);
  EXPECT_TRUE(Printed(outcome, "title: ERROR")) << outcome.run.output;
  EXPECT_TRUE(Printed(outcome,
                      "message: No device to update detected ! Please connect your PND and retry !"))
      << outcome.run.output;
  EXPECT_FALSE(fs::exists(outcome.workDir / "upd@.zip"));
}

TEST_F(StreamRunTest, TwoDevicesAreAnErrorAndNeitherIsTouched) {
  RUN_OR_SKIP(outcome, {{"ONE", 0, OldRelease}, {"TWO", 0, OldRelease}});
  EXPECT_EQ(outcome.run.exitStatus, 1);
  EXPECT_TRUE(Printed(outcome, "message: Multiple devices connected !")) << outcome.run.output;
  EXPECT_FALSE(fs::exists(outcome.workDir / "upd@.zip"));
  for (const char* name : {"ONE", "TWO"}) {
    EXPECT_EQ(ReadFile(outcome.after.at(name) / "TMC_debug.log"), "traffic log") << name;
    EXPECT_TRUE(fs::exists(outcome.after.at(name) / "Vantrel/Maps/tur.it.2012.01")) << name;
  }
}

TEST_F(StreamRunTest, AnUpToDateDeviceIsLeftAsItIs) {
  RUN_OR_SKIP(outcome, {{"KESTRIN", 0, [](const fs::path& root) {
                           OldRelease(root);
                           WriteFile(root / "version.log", "120831\r\n");
                         }}});
  EXPECT_EQ(outcome.run.exitStatus, 0);
  EXPECT_TRUE(Printed(outcome, "message: Your version is up-to-date !")) << outcome.run.output;
  EXPECT_TRUE(Printed(outcome, "progress: 1024/1024")) << outcome.run.output;
  EXPECT_TRUE(ReadFile(outcome.workDir / "upd@.zip") == ReadFile(kPayload)) << "the spill file differs from the payload";
  EXPECT_EQ(ReadFile(outcome.after.at("KESTRIN") / "TMC_debug.log"), "traffic log");
  EXPECT_TRUE(fs::exists(outcome.after.at("KESTRIN") / "Vantrel/Maps/tur.it.2012.01"));
}

TEST_F(StreamRunTest, ASpillThatCannotBeWrittenStopsBeforeTheDevice) {
  RUN_OR_SKIP(outcome, {{"KESTRIN", 0, OldRelease}}, {.readOnlyWorkDir = true});
  EXPECT_EQ(outcome.run.exitStatus, 1);
  EXPECT_TRUE(Printed(outcome, "box: Application Upgrade: Error retriving file upd@.zip"))
      << outcome.run.output;
  EXPECT_TRUE(Printed(outcome, "message: Update error, please retry !")) << outcome.run.output;
  EXPECT_EQ(ReadFile(outcome.after.at("KESTRIN") / "TMC_debug.log"), "traffic log");
  EXPECT_FALSE(fs::exists(outcome.after.at("KESTRIN") / "version.log"));
}

TEST_F(StreamRunTest, ADeviceTooSmallIsAnErrorAndNotRecorded) {
  RUN_OR_SKIP(outcome, {{"SMALL", 64 * 1024, [](const fs::path& root) {
                           fs::create_directories(root / "Vantrel/Maps/tur.it.2012.01");
                         }}});
  EXPECT_EQ(outcome.run.exitStatus, 1);
  EXPECT_TRUE(Printed(outcome, "title: ERROR")) << outcome.run.output;
  EXPECT_TRUE(Printed(outcome, "message: Update error, please retry !")) << outcome.run.output;
  EXPECT_FALSE(fs::exists(outcome.after.at("SMALL") / "version.log"));
}

TEST_F(StreamRunTest, AnUpdaterWithoutItsPayloadSaysSoAndTouchesNothing) {
  RUN_OR_SKIP(outcome, {{"KESTRIN", 0, OldRelease}}, {.updater = kUpdaterWithoutPayload});
  EXPECT_EQ(outcome.run.exitStatus, 1);
  EXPECT_TRUE(Printed(outcome, "box: Application Upgrade: Cannot access resources for upd@.zip"))
      << outcome.run.output;
  EXPECT_TRUE(Printed(outcome, "message: Update error, please retry !")) << outcome.run.output;
  EXPECT_FALSE(fs::exists(outcome.workDir / "upd@.zip"));
  EXPECT_EQ(ReadFile(outcome.after.at("KESTRIN") / "TMC_debug.log"), "traffic log");
}

TEST_F(StreamRunTest, VolumesThatCannotBeListedAreAProblemWithTheDevice) {
  RUN_OR_SKIP(outcome, {{"KESTRIN", 0, OldRelease}}, {.hideMountTable = true});
  EXPECT_EQ(outcome.run.exitStatus, 1);
  EXPECT_TRUE(Printed(outcome, "title: ERROR")) << outcome.run.output;
  EXPECT_TRUE(Printed(outcome, "message: Problem with reading a device !")) << outcome.run.output;
  EXPECT_FALSE(fs::exists(outcome.workDir / "upd@.zip"));
}

}  // namespace
}  // namespace tovren
