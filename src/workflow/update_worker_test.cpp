#include "workflow/update_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "mount_namespace.h"
#include "run_fixture.h"
#include "test_zip.h"
#include "workflow/run_outcome.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

const std::string kMarker = "120831\r\n";
const BoardSnapshot kSuccess{u"INFORMATION", u"Update successful", 1024, true};

class UpdateWorkerTest : public RunFixture {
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
  // The device as the start sequence leaves it for the worker of a new
  // run: held, locked, and its map release folder named.
  void HandOver(const fs::path& device, const char* folder) {
    NextRun();
    std::optional<HeldDevice> held = HeldDevice::Hold(DecodeUtf8(device.string()));
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->TakeUpdateLock());
    run().TakeDevice(std::move(*held), Widen(folder));
  }
  void RunWorker(const fs::path& device, const char* folder) {
    HandOver(device, folder);
    UpdateWorker(run());
  }
  void ExpectUpdateError(const std::string& label) {
    EXPECT_EQ(LastPost().title, u"ERROR") << label;
    EXPECT_EQ(LastPost().message, u"Update error, please retry !") << label;
    EXPECT_TRUE(LastPost().finished) << label;
    EXPECT_EQ(run().outcome(), RunOutcome::Failed) << label;
  }
};

// A device holding the old release: its map, a read-only library, the log.
void PutOldRelease(const fs::path& device) {
  WriteFile(device / "Vantrel/Maps/tur.it.2012.01/tur.dbp", "old map");
  WriteFile(device / "Vantrel/TMC.dll", "old library");
  MakeReadOnly(device / "Vantrel/TMC.dll");
  WriteFile(device / "TMC_debug.log", "log");
}

TEST_F(UpdateWorkerTest, UpdatesAnOldReleaseAndRecordsIt) {
  const fs::path device = AddVolume("KESTRIN");
  PutOldRelease(device);
  WriteFile(device / "Vantrel/Maps/tur.it.2012.01/stale.bin", "stale");
  SpillRelease(Release());

  RunWorker(device, "Vantrel/Maps/tur.it.2012.01");

  EXPECT_EQ(LastPost(), kSuccess);
  EXPECT_EQ(run().outcome(), RunOutcome::Updated);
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

// What can be told before the device is changed leaves it exactly as it
// was, marker included: a link among the release folders, a marker that
// cannot be removed, a payload that cannot be read or aims at the marker (a
// device without room for it is shown on a small file system below).
TEST_F(UpdateWorkerTest, WhatFailsBeforeTheStartLeavesTheDeviceAsItWas) {
  const fs::path outside = temp_.path() / "outside";
  WriteFile(outside / "Maps/tur.it.2012.01/tur.dbp", "someone else's map");
  struct Case {
    const char* label;
    std::function<void(const fs::path& device)> breakIt;
  };
  const Case cases[] = {
      {"no archive", [this](const fs::path&) { fs::remove(WorkDir() / "upd@.zip"); }},
      {"a truncated archive",
       [this](const fs::path&) {
         const std::string bytes = ReadFile(WorkDir() / "upd@.zip");
         WriteFile(WorkDir() / "upd@.zip", bytes.substr(0, bytes.size() - 30));
       }},
      {"an entry aiming at the marker",
       [this](const fs::path&) {
         auto entries = Release();
         entries.push_back(ReleaseEntry("version.log", "120831\r\n"));
         SpillRelease(entries);
       }},
      {"a folder in the marker's place",
       [](const fs::path& device) {
         fs::remove(device / "version.log");
         WriteFile(device / "version.log/inside.txt", "kept");
       }},
      {"the maps folder is a link",
       [&outside](const fs::path& device) {
         fs::remove_all(device / "Vantrel/Maps");
         fs::create_directory_symlink(outside / "Maps", device / "Vantrel/Maps");
       }},
  };
  for (const Case& c : cases) {
    const fs::path device = AddVolume(c.label);
    WriteFile(device / "version.log", "120101\r\n");
    PutOldRelease(device);
    SpillRelease(Release());
    c.breakIt(device);
    const auto before = FilesBelow(device);
    RunWorker(device, "Vantrel/Maps/tur.it.2012.01");
    ExpectUpdateError(c.label);
    EXPECT_EQ(FilesBelow(device), before) << c.label;
    EXPECT_TRUE(IsReadOnly(device / "Vantrel/TMC.dll")) << c.label;
  }
  EXPECT_EQ(ReadFile(outside / "Maps/tur.it.2012.01/tur.dbp"), "someone else's map");
  EXPECT_FALSE(fs::exists(outside / "Maps/tur.it.2012.08"));
}

// What fails once the device is being changed is told, and the marker is
// gone: no run is ever taken for complete that was not.
TEST_F(UpdateWorkerTest, AFailedInstallationLeavesNoMarker) {
  struct Case {
    const char* label;
    std::function<void(const fs::path& device)> breakIt;
  };
  const Case cases[] = {
      {"a folder stands where a file goes",
       [](const fs::path& device) { fs::create_directories(device / "Vantrel/TMC.dll"); }},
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
    ExpectUpdateError(c.label);
    EXPECT_FALSE(fs::exists(fs::symlink_status(device / "version.log"))) << c.label;
  }
}

TEST_F(UpdateWorkerTest, ADeviceTooSmallKeepsItsOldReleaseByteForByte) {
  const fs::path device = AddVolume("small");
  SpillRelease({ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/Maps/"),
                ReleaseEntry("Vantrel/Maps/tur.it.2012.08/"),
                ReleaseEntry("Vantrel/Maps/tur.it.2012.08/tur.dbp", PatternBytes(2 << 20))});
  std::string whyNot;
  const auto status = RunInMountNamespace(
      [&] {
        if (!MountTmpfs(device.string(), 1024 * 1024)) return 2;
        WriteFile(device / "Vantrel/Maps/tur.it.2012.01/tur.dbp", PatternBytes(300000));
        WriteFile(device / "TMC_debug.log", "log");
        const auto before = FilesBelow(device);
        RunWorker(device, "Vantrel/Maps/tur.it.2012.01");
        const BoardSnapshot last = LastPost();
        if (last.title != u"ERROR" || last.message != u"Update error, please retry !") return 3;
        return FilesBelow(device) == before ? 0 : 4;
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
  HandOver(device, "Vantrel/Maps/tur.it.2012.01");
  ASSERT_TRUE(run().worker().Start([this] { UpdateWorker(run()); }));
  BoardSnapshot seen;
  while (run().worker().Running() || !seen.finished) {
    seen = run().board().Read();
    if (!seen.title.empty() && seen.title != u"INFORMATION") {
      EXPECT_TRUE(seen.title.starts_with(u"Updating ") || seen.title.starts_with(u"Checking "))
          << EncodeUtf8Text(seen.title);
    }
  }
  run().worker().Join();
  EXPECT_EQ(run().board().Read(), kSuccess);
}

// A stop asked for while the worker checks what it needs ends the run
// before the marker goes: the device stays as it was.
TEST_F(UpdateWorkerTest, AStopAskedBeforeTheDeviceChangesLeavesItAsItWas) {
  const fs::path device = AddVolume("KESTRIN");
  WriteFile(device / "version.log", "120101\r\n");
  PutOldRelease(device);
  SpillRelease(Release());
  const auto before = FilesBelow(device);
  HandOver(device, "Vantrel/Maps/tur.it.2012.01");
  ASSERT_TRUE(run().AskToStop());

  UpdateWorker(run());

  EXPECT_EQ(run().outcome(), RunOutcome::Cancelled);
  EXPECT_TRUE(Posts().empty());
  EXPECT_EQ(FilesBelow(device), before);
  EXPECT_TRUE(IsReadOnly(device / "Vantrel/TMC.dll"));
}

}  // namespace
}  // namespace tovren::test
