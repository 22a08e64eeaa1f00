// Whole runs of the real updater, as a script runs it (no display, no
// terminal), against tmpfs volumes mounted for the test in a private mount
// namespace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mount_namespace.h"
#include "temp_folder.h"
#include "updater_run_fixture.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

const fs::path kUpdater = TOVREN_UPDATER;
const fs::path kUpdaterWithoutPayload = TOVREN_UPDATER_WITHOUT_PAYLOAD;
const fs::path kPayload = TOVREN_SAMPLE_PAYLOAD;
const std::string kMarker = "120831\r\n";

class StreamRunTest : public UpdaterRunFixture {
 protected:
  StreamRunTest() : UpdaterRunFixture(kUpdater) {}
};

TEST_F(StreamRunTest, UpdatesTheOneDeviceAndRecordsTheRelease) {
  RUN_OR_SKIP(outcome, {{"KESTRIN", 0, OldRelease}});
  const fs::path device = outcome.after.at("KESTRIN");
  EXPECT_EQ(outcome.run.exitStatus, 0) << outcome.run.output << outcome.run.errors;
  EXPECT_TRUE(Printed(outcome, "title: Found device on " + MountPoint("KESTRIN")))
      << outcome.run.output;
  EXPECT_TRUE(Printed(outcome, "title: INFORMATION")) << outcome.run.output;
  EXPECT_TRUE(Printed(outcome, "message: Update successful")) << outcome.run.output;
  EXPECT_TRUE(Printed(outcome, "progress: 1024/1024")) << outcome.run.output;
  EXPECT_TRUE(Printed(outcome, "ok: enabled")) << outcome.run.output;

  EXPECT_EQ(ReadFile(device / "version.log"), kMarker);
  // An update deletes the traffic log and the old map folder; the tests below take their still
  // being there as the sign that a device was left alone.
  EXPECT_FALSE(fs::exists(device / "TMC_debug.log"));
  EXPECT_FALSE(fs::exists(device / "Vantrel/Maps/tur.it.2012.01"));
  EXPECT_TRUE(fs::exists(device / "Vantrel/Maps/tur.it.2012.08/tur.dbp"));
  EXPECT_NE(ReadFile(device / "Vantrel/TMC.dll"), "old library");
  // The spill file stays, byte for byte the payload that was embedded.
  EXPECT_TRUE(ReadFile(outcome.workDir / "upd@.zip") == ReadFile(kPayload))
      << "the spill file differs from the payload";
}

// The one volume is mounted with nothing in it, so it does not count as a device. Status 2 stands
// for trouble in settling on a device, 1 for an update that failed.
TEST_F(StreamRunTest, NoDeviceIsAnError) {
  RUN_OR_SKIP(outcome, {{"EMPTY"}});
  EXPECT_EQ(outcome.run.exitStatus, 2);
  EXPECT_TRUE(Printed(outcome, "title: ERROR")) << outcome.run.output;
  EXPECT_TRUE(Printed(
      outcome, "message: No device to update detected ! Please connect your PND and retry !"))
      << outcome.run.output;
  // The payload is spilled only once a single device is found, so no file is left behind here.
  EXPECT_FALSE(fs::exists(outcome.workDir / "upd@.zip"));
}

TEST_F(StreamRunTest, TwoDevicesAreAnErrorAndNeitherIsTouched) {
  RUN_OR_SKIP(outcome, {{"ONE", 0, OldRelease}, {"TWO", 0, OldRelease}});
  EXPECT_EQ(outcome.run.exitStatus, 2);
  EXPECT_TRUE(Printed(outcome, "message: Multiple devices connected !")) << outcome.run.output;
  // The reason tells of the way to update them all.
  EXPECT_TRUE(outcome.run.errors.ends_with("; --all updates them all\n")) << outcome.run.errors;
  EXPECT_FALSE(fs::exists(outcome.workDir / "upd@.zip"));
  for (const char* name : {"ONE", "TWO"}) {
    EXPECT_EQ(ReadFile(outcome.after.at(name) / "TMC_debug.log"), "traffic log") << name;
    EXPECT_TRUE(fs::exists(outcome.after.at(name) / "Vantrel/Maps/tur.it.2012.01")) << name;
  }
}

// The old map folder is there too, yet nothing is installed: a version.log equal to the one an
// update records is enough to end the run with 0.
TEST_F(StreamRunTest, AnUpToDateDeviceIsLeftAsItIs) {
  RUN_OR_SKIP(outcome, {{"KESTRIN", 0, [](const fs::path& root) {
                           OldRelease(root);
                           WriteFile(root / "version.log", "120831\r\n");
                         }}});
  EXPECT_EQ(outcome.run.exitStatus, 0);
  EXPECT_TRUE(Printed(outcome, "message: Your version is up-to-date !")) << outcome.run.output;
  EXPECT_TRUE(Printed(outcome, "progress: 1024/1024")) << outcome.run.output;
  // The payload is spilled even when nothing gets installed. Comparing inside EXPECT_TRUE keeps a
  // mismatch from printing both archives, as EXPECT_EQ would.
  EXPECT_TRUE(ReadFile(outcome.workDir / "upd@.zip") == ReadFile(kPayload))
      << "the spill file differs from the payload";
  EXPECT_EQ(ReadFile(outcome.after.at("KESTRIN") / "TMC_debug.log"), "traffic log");
  EXPECT_TRUE(fs::exists(outcome.after.at("KESTRIN") / "Vantrel/Maps/tur.it.2012.01"));
}

// A rerun from the same folder finds the spill file the run before left
// holding the payload, and keeps it: the same file, never written again.
TEST_F(StreamRunTest, ARerunKeepsTheSpillFileTheRunBeforeLeft) {
  RUN_OR_SKIP(outcome, {{"KESTRIN", 0, OldRelease}}, {.script = [](const RunPlace& place) {
                const fs::path spill = place.workDir / "upd@.zip";
                const UpdaterRun first = RunUpdater(place.updater, place.workDir);
                struct stat before {};
                if (stat(spill.c_str(), &before) != 0) {
                  place.Note("the first run left no spill file");
                }
                // The whole release is there; its marker goes.
                fs::remove(place.MountPoint("KESTRIN") / "version.log");
                const UpdaterRun rerun = RunUpdater(place.updater, place.workDir);
                struct stat after {};
                if (stat(spill.c_str(), &after) != 0 || after.st_ino != before.st_ino) {
                  place.Note("the rerun wrote the spill file again");
                }
                if (ReadFile(spill) != ReadFile(kPayload)) place.Note("the spill file differs");
                return std::vector{rerun, first};
              }});
  ASSERT_TRUE(outcome.notes.empty()) << outcome.notes.front();
  const std::string shown =
      "\n--- output:\n" + outcome.run.output + "--- errors:\n" + outcome.run.errors;
  EXPECT_EQ(outcome.runs.at(1).exitStatus, 0) << outcome.runs.at(1).errors;
  EXPECT_EQ(outcome.run.exitStatus, 0) << shown;
  EXPECT_TRUE(Printed(outcome, "message: Update successful")) << shown;
  EXPECT_EQ(ReadFile(outcome.after.at("KESTRIN") / "version.log"), kMarker);
}

// With a read-only current directory the spill file cannot be made. The device itself could be
// updated, so its kept traffic log and missing marker show that the run ended before the
// installation.
TEST_F(StreamRunTest, ASpillThatCannotBeWrittenStopsBeforeTheDevice) {
  RUN_OR_SKIP(outcome, {{"KESTRIN", 0, OldRelease}}, {.readOnlyWorkDir = true});
  EXPECT_EQ(outcome.run.exitStatus, 1);
  EXPECT_TRUE(Printed(outcome, "box: Application Upgrade: Error retriving file upd@.zip"))
      << outcome.run.output;
  EXPECT_TRUE(Printed(outcome, "message: Update error, please retry !")) << outcome.run.output;
  EXPECT_EQ(ReadFile(outcome.after.at("KESTRIN") / "TMC_debug.log"), "traffic log");
  EXPECT_FALSE(fs::exists(outcome.after.at("KESTRIN") / "version.log"));
}

// A failed write of the spill is reported in the error box, and ends the
// run as failed, its reason told, before the device is changed.
TEST_F(StreamRunTest, ASpillThatRunsOutOfRoomIsAFailureWithItsReason) {
  // The script mounts a tmpfs of 64 * 1024 = 65536 bytes over the current directory before it
  // starts the updater, so the spill fails on a full volume, not on a read-only one.
  RUN_OR_SKIP(outcome, {{"KESTRIN", 0, OldRelease}}, {.script = [](const RunPlace& place) {
                // Far too small for the payload.
                if (!MountTmpfs(place.workDir.string(), 64 * 1024)) {
                  place.Note("no tmpfs for the current directory");
                }
                return std::vector{RunUpdater(place.updater, place.workDir)};
              }});
  // A note means the small volume was not mounted; the spill might then succeed, and the checks
  // below would say nothing about a lack of room.
  ASSERT_TRUE(outcome.notes.empty()) << outcome.notes.front();
  const std::string shown =
      "\n--- output:\n" + outcome.run.output + "--- errors:\n" + outcome.run.errors;
  EXPECT_EQ(outcome.run.exitStatus, 1) << shown;
  EXPECT_TRUE(Printed(outcome, "box: tovren: A write to upd@.zip failed: No space left on device"))
      << shown;
  ASSERT_FALSE(outcome.lines.empty()) << shown;
  EXPECT_EQ(outcome.lines.back(), "end: failed") << shown;
  // The reason, then the box.
  EXPECT_EQ(LinesOf(outcome.run.errors),
            (std::vector<std::string>{
                "tovren: the payload cannot be written to upd@.zip in " + WorkDir().string() +
                    ": No space left on device",
                "box: tovren: A write to upd@.zip failed: No space left on device"}))
      << shown;
  EXPECT_EQ(ReadFile(outcome.after.at("KESTRIN") / "TMC_debug.log"), "traffic log");
  EXPECT_TRUE(fs::exists(outcome.after.at("KESTRIN") / "Vantrel/Maps/tur.it.2012.01"));
}

// The volume has a map folder, enough to be taken for a device, but its 64 KiB cannot hold the
// release: the status is 1, not 2, as it is the update that fails.
TEST_F(StreamRunTest, ADeviceTooSmallIsAnErrorAndNotRecorded) {
  RUN_OR_SKIP(outcome, {{"SMALL", 64 * 1024, [](const fs::path& root) {
                           fs::create_directories(root / "Vantrel/Maps/tur.it.2012.01");
                         }}});
  EXPECT_EQ(outcome.run.exitStatus, 1);
  EXPECT_TRUE(Printed(outcome, "title: ERROR")) << outcome.run.output;
  EXPECT_TRUE(Printed(outcome, "message: Update error, please retry !")) << outcome.run.output;
  // A marker here would make the next run call this device up to date.
  EXPECT_FALSE(fs::exists(outcome.after.at("SMALL") / "version.log"));
}

// The updater named in the options replaces the fixture's for this run. With no payload to spill,
// it fails with 1 and leaves neither a spill file nor a changed device.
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
  // A sanitizer build's leak check cannot run without /proc either: once the
  // run has ended, it ends the process with 1 of its own.
  const bool leakCheckFailed =
      outcome.run.errors.find("LeakSanitizer has encountered a fatal error") != std::string::npos;
  // The leak check's 1 replaces the updater's own 2, so the errors decide which status is
  // expected; the printed lines below must be there in both cases.
  EXPECT_EQ(outcome.run.exitStatus, leakCheckFailed ? 1 : 2) << outcome.run.errors;
  EXPECT_TRUE(Printed(outcome, "title: ERROR")) << outcome.run.output;
  EXPECT_TRUE(Printed(outcome, "message: Problem with reading a device !")) << outcome.run.output;
  EXPECT_FALSE(fs::exists(outcome.workDir / "upd@.zip"));
}

// A volume of the machine's own that holds a release is never seen by a
// test's run: the namespace a test runs in hides it.
TEST(MachineVolumesTest, AreNeverSeenByATestsRun) {
  // Two namespaces, one within the other: the outer plays the machine, with a volume holding an
  // old map, and the inner is the one a test's run gets. The folders are made before either, so
  // both see them.
  TempFolder temp;
  const fs::path machine = temp.path() / "machine";
  const fs::path work = temp.path() / "work";
  fs::create_directories(machine);
  fs::create_directories(work);
  std::string whyNot;
  const auto status = RunInMountNamespace(
      [&] {
        // Each step that fails has its own number, from 10 to 14, so the status compared at the
        // end tells which it was.
        if (!MountTmpfs(machine.string())) return 10;
        WriteFile(machine / "Vantrel/Maps/tur.it.2012.01/tur.dbp", "the machine's map");
        const auto run =
            RunInMountNamespace([&] { return RunUpdater(kUpdater, work).exitStatus; }, nullptr);
        if (!run) return 11;
        // Status 0 means a device was updated or found up to date; with the volume hidden there is
        // no device, which ends in 2.
        if (*run == 0) return 12;  // it found the machine's volume and updated it
        if (ReadFile(machine / "Vantrel/Maps/tur.it.2012.01/tur.dbp") != "the machine's map") {
          return 13;
        }
        return fs::exists(machine / "version.log") ? 14 : 0;
      },
      &whyNot);
  // An outer namespace that cannot be made is a reason to skip, but an inner one gives 11 and
  // fails the test.
  if (!status) GTEST_SKIP() << whyNot;
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace tovren::test
