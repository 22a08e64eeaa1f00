#include "workflow/update_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "mount_namespace.h"
#include "platform/worker_thread.h"
#include "run_fixture.h"
#include "workflow/run_outcome.h"
#include "workflow/shared_device.h"
#include "test_zip.h"

namespace tovren {
namespace {

using testing::FilesBelow;
using testing::MakeReadOnly;
using testing::ReadFile;
using testing::PatternBytes;
using testing::ReleaseEntry;
using testing::WriteFile;
using testing::TestZipEntry;
using testing::WriteTestZip;
namespace fs = std::filesystem;

const std::string kMarker = "120831\r\n";
const BoardSnapshot kSuccess{u"INFORMATION", u"Update successful", 1024, true};

class UpdateWorkerTest : public testing::RunFixture {
 protected:
  // A spill file in the current directory, as the start sequence leaves it.
  void SpillRelease(const std::vector<TestZipEntry>& entries) {
    WriteTestZip(WorkDir() / "upd@.zip", entries);
  }
  std::vector<TestZipEntry> Release() const {
    return {ReleaseEntry("Vantrel/"),
            ReleaseEntry("Vantrel/TMC.dll", "traffic library"),
            ReleaseEntry("Vantrel/Maps/"),
            ReleaseEntry("Vantrel/Maps/content.info", "content"),
            ReleaseEntry("Vantrel/Maps/tur.it.2012.08/"),
            ReleaseEntry("Vantrel/Maps/tur.it.2012.08/tur.dbp", PatternBytes(300000))};
  }
  void RunWorker(const fs::path& device, const char* folder) {
    DeviceDrive = DecodeUtf8(device.string());
    DeviceMapFolder = Widen(folder);
    EXPECT_EQ(UpdateWorker(nullptr), 0u);
  }
};

TEST_F(UpdateWorkerTest, UpdatesAnOldReleaseAndRecordsIt) {
  const fs::path device = AddVolume("KESTRIN");
  WriteFile(device / "Vantrel/Maps/tur.it.2012.01/tur.dbp", "old map");
  WriteFile(device / "Vantrel/Maps/tur.it.2012.01/stale.bin", "stale");
  WriteFile(device / "Vantrel/TMC.dll", "old library");
  MakeReadOnly(device / "Vantrel/TMC.dll");
  WriteFile(device / "TMC_debug.log", "log");
  SpillRelease(Release());

  RunWorker(device, "Vantrel/Maps/tur.it.2012.01");

  EXPECT_EQ(LastPost(), kSuccess);
  EXPECT_EQ(ReadRunOutcome(), RunOutcome::Updated);
  EXPECT_EQ(ReadFile(device / "version.log"), kMarker);
  EXPECT_FALSE(fs::exists(device / "TMC_debug.log"));
  EXPECT_FALSE(fs::exists(device / "Vantrel/Maps/tur.it.2012.01"));
  EXPECT_EQ(ReadFile(device / "Vantrel/TMC.dll"), "traffic library");
  // The old release's files were carried over by the move; the new ones replace them.
  EXPECT_EQ(FilesBelow(device / "Vantrel/Maps/tur.it.2012.08"),
            (std::vector<std::pair<std::string, std::string>>{
                {"stale.bin", "stale"},
                {"tur.dbp", "300000 bytes, digest " +
                                std::to_string(std::hash<std::string>{}(PatternBytes(300000)))}}));
  EXPECT_TRUE(fs::exists(WorkDir() / "upd@.zip"));
}

TEST_F(UpdateWorkerTest, FailedInstallationsAreToldAndNotRecorded) {
  struct Case {
    const char* label;
    std::function<void(const fs::path& device)> breakIt;
  };
  const Case cases[] = {
      {"a folder stands where a file goes",
       [](const fs::path& device) { fs::create_directories(device / "Vantrel/TMC.dll"); }},
      {"no archive", [this](const fs::path&) { fs::remove(WorkDir() / "upd@.zip"); }},
      {"a corrupted entry",
       [this](const fs::path&) {
         std::string bytes = ReadFile(WorkDir() / "upd@.zip");
         const auto at = bytes.find("tur.dbp") + 7 + 500;
         bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
         WriteFile(WorkDir() / "upd@.zip", bytes);
       }},
  };
  for (const Case& c : cases) {
    const fs::path device = AddVolume(c.label);
    WriteFile(device / "version.log", "120101\r\n");
    fs::create_directories(device / "Vantrel/Maps/tur.it.2012.08");
    SpillRelease(Release());
    c.breakIt(device);
    RunWorker(device, "Vantrel/Maps/tur.it.2012.08");
    EXPECT_EQ(LastPost().title, u"ERROR") << c.label;
    EXPECT_EQ(LastPost().message, u"Update error, please retry !") << c.label;
    EXPECT_TRUE(LastPost().finished) << c.label;
    EXPECT_EQ(ReadRunOutcome(), RunOutcome::Failed) << c.label;
    EXPECT_EQ(ReadFile(device / "version.log"), "120101\r\n") << c.label;
  }
}

TEST_F(UpdateWorkerTest, ADeviceTooSmallForTheReleaseIsNotRecorded) {
  const fs::path device = AddVolume("small");
  SpillRelease({ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/big.map", PatternBytes(2 << 20))});
  std::string whyNot;
  const auto status = testing::RunInMountNamespace(
      [&] {
        if (!testing::MountTmpfs(device.string(), 256 * 1024)) return 2;
        fs::create_directories(device / "Vantrel/Maps/tur.it.2012.01");
        RunWorker(device, "Vantrel/Maps/tur.it.2012.01");
        const BoardSnapshot last = LastPost();
        const bool told = last.title == u"ERROR" && last.message == u"Update error, please retry !" &&
                          last.finished;
        return told && !fs::exists(device / "version.log") ? 0 : 3;
      },
      &whyNot);
  if (!status) GTEST_SKIP() << whyNot;
  EXPECT_EQ(*status, 0);
}

// The worker posts from its own thread while this one reads the board, as
// the dialog does on every tick.
TEST_F(UpdateWorkerTest, RunsBesideAReaderOfTheBoard) {
  const fs::path device = AddVolume("KESTRIN");
  fs::create_directories(device / "Vantrel/Maps/tur.it.2012.01");
  SpillRelease(Release());
  DeviceDrive = DecodeUtf8(device.string());
  DeviceMapFolder = u"Vantrel/Maps/tur.it.2012.01";
  ASSERT_TRUE(StartWorkerThread([] { return UpdateWorker(nullptr); }));
  BoardSnapshot seen;
  while (WorkerRunning() || !seen.finished) {
    seen = ReadBoard();
    if (!seen.title.empty() && seen.title != u"INFORMATION") {
      EXPECT_EQ(seen.title.rfind(u"Updating ", 0), 0u);
    }
  }
  JoinWorkerThread();
  EXPECT_EQ(ReadBoard(), kSuccess);
}

}  // namespace
}  // namespace tovren
