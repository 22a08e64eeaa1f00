// Whole runs of the real updater with --all, as a script runs it, against
// several tmpfs devices (and the tests' own FUSE device) mounted in a
// private mount namespace: every device is updated in a run of its own, one
// device's failure leaves the others to go on, and the stream tells each
// device's lines by its mount point and ends with one line per device and
// the summary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "faulty_device.h"
#include "mount_namespace.h"
#include "spill_close.h"
#include "temp_folder.h"
#include "updater_run_fixture.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

const fs::path kUpdater = TOVREN_UPDATER;
const std::string kMarker = "120831\r\n";
constexpr int kNoHang = 60;

// One run with --all.
RunScript AllDevices() {
  return [](const RunPlace& place) {
    return std::vector{RunUpdater(place.updater, place.workDir, kNoHang, {"--all"})};
  };
}

void UpToDate(const fs::path& root) {
  OldRelease(root);
  WriteFile(root / "version.log", kMarker);
}

// What a test does to the updater while a device's writes are held, and
// once the updater has ended: given the faulty device's mount point, and
// the folder it serves.
using WhileHeld = std::function<void(const RunPlace&, UpdaterProcess&, const fs::path& mountPoint)>;
using AfterHeld =
    std::function<void(const RunPlace&, const fs::path& backing, FaultyDevice& device)>;

// One run with --all beside a device named held on the tests' FUSE device
// (over a folder that is no volume of its own), whose writes wait: once its
// first write is held and every other volume's run has ended, act runs,
// then the device's writes go on and the updater is waited for.
RunScript BesideAHeldDevice(const std::string& held, const std::vector<std::string>& others,
                            const fs::path& log, const WhileHeld& act, const AfterHeld& after) {
  return [=](const RunPlace& place) {
    const fs::path backing = place.scratch / "backing";
    const fs::path mountPoint = place.MountPoint(held);
    const fs::path writesGo = place.scratch / "writes-go";
    fs::create_directories(mountPoint);
    OldRelease(backing);
    FaultyDevice device(backing, mountPoint, {"--hold-writes-until", writesGo.string()}, log);
    if (!device.WaitUntilMounted()) {
      place.Note("the faulty device was never mounted");
      return std::vector<UpdaterRun>{};
    }
    UpdaterProcess updater(place.updater, place.workDir, {"--all"});
    const auto othersEnded = [&] {
      for (const std::string& other : others) {
        const std::string ended = place.MountPoint(other).string() + ": ok: enabled\n";
        if (updater.OutputSoFar().find(ended) == std::string::npos) return false;
      }
      return true;
    };
    if (updater.WaitUntil(
            [&] { return ReadFile(log).find("hold: ") != std::string::npos && othersEnded(); })) {
      act(place, updater, mountPoint);
    } else {
      place.Note("the other devices never ended while the faulty one was held");
    }
    WriteFile(writesGo, "");
    std::vector<UpdaterRun> runs = {updater.Finish(kNoHang)};
    after(place, backing, device);
    return runs;
  };
}

class AllDevicesTest : public UpdaterRunFixture {
 protected:
  AllDevicesTest() : UpdaterRunFixture(kUpdater) {}

  static std::string Shown(const UpdaterRun& run) {
    return "\n--- output:\n" + run.output + "--- errors:\n" + run.errors;
  }

  // The device holds the release, recorded, with the old one gone.
  static void ExpectUpdated(const fs::path& device) {
    EXPECT_EQ(ReadFile(device / "version.log"), kMarker) << device;
    EXPECT_FALSE(fs::exists(device / "TMC_debug.log")) << device;
    EXPECT_FALSE(fs::exists(device / "Vantrel/Maps/tur.it.2012.01")) << device;
    EXPECT_TRUE(fs::exists(device / "Vantrel/Maps/tur.it.2012.08/tur.dbp")) << device;
  }
  // The device is as OldRelease left it.
  static void ExpectUnchanged(const fs::path& device) {
    EXPECT_EQ(ReadFile(device / "TMC_debug.log"), "traffic log") << device;
    EXPECT_EQ(ReadFile(device / "Vantrel/Maps/tur.it.2012.01/tur.dbp"), "old map") << device;
  }
};

TEST_F(AllDevicesTest, ThreeDevicesAreUpdatedWhileOneTooSmallFailsWithItsReason) {
  // The sample release needs some megabytes; the small device has one.
  RUN_OR_SKIP(outcome,
              {{"A", 0, OldRelease},
               {"B", 0, OldRelease},
               {"SMALL", 1 << 20, OldRelease},
               {"C", 0, OldRelease}},
              {.script = AllDevices()});
  const std::string shown = Shown(outcome.run);
  EXPECT_EQ(outcome.run.exitStatus, 1) << shown;
  for (const char* name : {"A", "B", "C"}) {
    SCOPED_TRACE(name);
    ExpectUpdated(outcome.after.at(name));
    const std::string device = MountPoint(name);
    EXPECT_TRUE(Printed(outcome, device + ": title: Found device on " + device)) << shown;
    EXPECT_TRUE(Printed(outcome, device + ": message: Update successful")) << shown;
    EXPECT_TRUE(Printed(outcome, device + ": ok: enabled")) << shown;
  }
  ExpectUnchanged(outcome.after.at("SMALL"));
  EXPECT_FALSE(fs::exists(outcome.after.at("SMALL") / "version.log"));
  EXPECT_TRUE(Printed(outcome, MountPoint("SMALL") + ": message: Update error, please retry !"))
      << shown;
  // The whole run's own lines are not prefixed; its end says it failed.
  EXPECT_TRUE(Printed(outcome, "title: Searching devices ...")) << shown;
  EXPECT_TRUE(Printed(outcome, "title: Found 4 devices")) << shown;
  EXPECT_TRUE(Printed(outcome, "message: Update error, please retry !")) << shown;
  // One end line per device, in the order found, then the summary.
  ASSERT_GE(outcome.lines.size(), 5u) << shown;
  EXPECT_EQ(std::vector(outcome.lines.end() - 5, outcome.lines.end()),
            (std::vector<std::string>{
                MountPoint("A") + ": end: updated", MountPoint("B") + ": end: updated",
                MountPoint("SMALL") + ": end: failed", MountPoint("C") + ": end: updated",
                "summary: 3 updated, 1 failed"}))
      << shown;
  // The one failure's reason, told once.
  const std::vector<std::string> errors = LinesOf(outcome.run.errors);
  ASSERT_EQ(errors.size(), 1u) << shown;
  EXPECT_TRUE(errors[0].starts_with("tovren: not enough space on " + MountPoint("SMALL") + ": "))
      << errors[0];
  EXPECT_TRUE(fs::exists(outcome.workDir / "upd@.zip"));
}

TEST_F(AllDevicesTest, AnUpToDateDeviceAmongUpdatedOnesIsLeftAsItIsAndTheRunSucceeds) {
  RUN_OR_SKIP(outcome, {{"A", 0, OldRelease}, {"CURRENT", 0, UpToDate}, {"B", 0, OldRelease}},
              {.script = AllDevices()});
  const std::string shown = Shown(outcome.run);
  EXPECT_EQ(outcome.run.exitStatus, 0) << shown;
  ExpectUpdated(outcome.after.at("A"));
  ExpectUpdated(outcome.after.at("B"));
  ExpectUnchanged(outcome.after.at("CURRENT"));
  EXPECT_TRUE(Printed(outcome, MountPoint("CURRENT") + ": message: Your version is up-to-date !"))
      << shown;
  EXPECT_TRUE(Printed(outcome, "message: Update successful")) << shown;
  ASSERT_FALSE(outcome.lines.empty()) << shown;
  EXPECT_EQ(outcome.lines.back(), "summary: 2 updated, 1 up-to-date") << shown;
  EXPECT_TRUE(Printed(outcome, MountPoint("CURRENT") + ": end: up-to-date")) << shown;
  EXPECT_EQ(outcome.run.errors, "") << shown;
}

// The one spill that cannot be written fails every device's run before any
// device is changed, its reason told once.
TEST_F(AllDevicesTest, ASpillThatCannotBeWrittenFailsEveryDeviceUnchanged) {
  RUN_OR_SKIP(outcome, {{"A", 0, OldRelease}, {"B", 0, OldRelease}},
              {.readOnlyWorkDir = true, .script = AllDevices()});
  const std::string shown = Shown(outcome.run);
  EXPECT_EQ(outcome.run.exitStatus, 1) << shown;
  EXPECT_TRUE(Printed(outcome, "box: Application Upgrade: Error retriving file upd@.zip")) << shown;
  for (const char* name : {"A", "B"}) {
    ExpectUnchanged(outcome.after.at(name));
    EXPECT_TRUE(Printed(outcome, MountPoint(name) + ": end: failed")) << shown;
  }
  EXPECT_EQ(outcome.lines.back(), "summary: 2 failed") << shown;
  std::size_t reasons = 0;
  for (const std::string& line : LinesOf(outcome.run.errors)) {
    reasons += line.starts_with("tovren: the payload cannot be written to upd@.zip") ? 1 : 0;
  }
  EXPECT_EQ(reasons, 1u) << shown;
}

TEST_F(AllDevicesTest, NoDeviceAtAllIsTheNoDeviceError) {
  RUN_OR_SKIP(outcome, {{"EMPTY"}}, {.script = AllDevices()});
  const std::string shown = Shown(outcome.run);
  EXPECT_EQ(outcome.run.exitStatus, 2) << shown;
  EXPECT_TRUE(Printed(
      outcome, "message: No device to update detected ! Please connect your PND and retry !"))
      << shown;
  ASSERT_FALSE(outcome.lines.empty()) << shown;
  EXPECT_EQ(outcome.lines.back(), "end: failed") << shown;
  EXPECT_FALSE(fs::exists(outcome.workDir / "upd@.zip"));
}

// With --eject, each device that holds the release is unmounted and told
// of by its mount point: one the test keeps busy is told as such, one that
// failed is not ejected.
TEST_F(AllDevicesTest, EjectUnmountsEachDeviceThatHoldsTheRelease) {
  RUN_OR_SKIP(
      outcome, {{"FREE", 0, OldRelease}, {"BUSY", 0, UpToDate}, {"SMALL", 1 << 20, OldRelease}},
      {.script = [](const RunPlace& place) {
        const int held = open(place.MountPoint("BUSY").c_str(), O_RDONLY);
        auto runs =
            std::vector{RunUpdater(place.updater, place.workDir, kNoHang, {"--all", "--eject"})};
        if (held >= 0) close(held);
        return runs;
      }});
  const std::string shown = Shown(outcome.run);
  EXPECT_EQ(outcome.run.exitStatus, 1) << shown;
  const std::string box = "box: Kestrin PND Update v120831: ";
  EXPECT_TRUE(Printed(outcome, box + MountPoint("FREE") + ": You can now unplug the device"))
      << shown;
  bool busyTold = false;
  for (const std::string& line : outcome.lines) {
    EXPECT_EQ(line.find(box + MountPoint("SMALL")), std::string::npos) << shown;
    busyTold = busyTold ||
               line.starts_with(box + MountPoint("BUSY") + ": The device could not be unmounted (");
  }
  EXPECT_TRUE(busyTold) << shown;
  // The mount point shows what the update wrote only while still mounted.
  EXPECT_FALSE(fs::exists(outcome.after.at("FREE") / "version.log"));
  EXPECT_TRUE(fs::exists(outcome.after.at("BUSY") / "version.log"));
  EXPECT_TRUE(fs::exists(outcome.after.at("SMALL") / "TMC_debug.log"));
}

// A device unmounted while its writes are held (the faulty device stalls
// them) fails, told as gone, while the two others are updated to the end.
TEST_F(AllDevicesTest, ADeviceUnmountedMidRunFailsWhileTheOthersComplete) {
  if (const std::string why = WhyNoFaultyDevice(); !why.empty()) GTEST_SKIP() << why;
  const fs::path log = temp_.path() / "faulty_device.log";
  RUN_OR_SKIP(outcome, {{"ONE", 0, OldRelease}, {"TWO", 0, OldRelease}},
              {.script = BesideAHeldDevice(
                   "PULLED", {"ONE", "TWO"}, log,
                   [](const RunPlace& place, UpdaterProcess&, const fs::path& mountPoint) {
                     if (!UnmountLazily(mountPoint.string())) place.Note("umount failed");
                   },
                   [](const RunPlace& place, const fs::path& backing, FaultyDevice&) {
                     if (fs::exists(backing / "version.log")) {
                       place.Note("the device pulled got a marker");
                     }
                   })});
  const std::string pulled = MountPoint("PULLED");
  const std::string shown = Shown(outcome.run);
  ASSERT_TRUE(outcome.notes.empty()) << outcome.notes.front() << shown << "\n--- device:\n"
                                     << ReadFile(log);
  ASSERT_FALSE(outcome.run.timedOut) << shown;
  EXPECT_EQ(outcome.run.exitStatus, 1) << shown;
  ExpectUpdated(outcome.after.at("ONE"));
  ExpectUpdated(outcome.after.at("TWO"));
  ASSERT_GE(outcome.lines.size(), 4u) << shown;
  EXPECT_EQ(std::vector(outcome.lines.end() - 4, outcome.lines.end()),
            (std::vector<std::string>{MountPoint("ONE") + ": end: updated",
                                      MountPoint("TWO") + ": end: updated",
                                      pulled + ": end: failed", "summary: 2 updated, 1 failed"}))
      << shown;
  const std::vector<std::string> errors = LinesOf(outcome.run.errors);
  ASSERT_EQ(errors.size(), 1u) << shown;
  EXPECT_NE(errors[0].find(pulled), std::string::npos) << errors[0];
}

// A close asked for while the one spill is written (held by the faulty
// device under the spill folder), every device being changed meanwhile,
// waits for every device's update and for the spill: each ends updated.
TEST_F(AllDevicesTest, ACloseDuringTheSpillWaitsForEveryDeviceBeingChanged) {
  if (const std::string why = WhyNoFaultyDevice(); !why.empty()) GTEST_SKIP() << why;
  const fs::path log = temp_.path() / "spill-folder.log";
  const fs::path spilled = temp_.path() / "spilled";
  const std::string changingA = MountPoint("A") + ": title: Updating ";
  const std::string changingB = MountPoint("B") + ": title: Updating ";
  RUN_OR_SKIP(outcome, {{"A", 0, OldRelease}, {"B", 0, OldRelease}},
              {.script = [&](const RunPlace& place) {
                return RunClosedDuringTheSpill(
                    place, spilled, log, {"--all"}, [&](const std::string& output) {
                      return output.find(changingA) != std::string::npos &&
                             output.find(changingB) != std::string::npos;
                    });
              }});
  const std::string shown = Shown(outcome.run);
  ASSERT_TRUE(outcome.notes.empty()) << outcome.notes.front() << shown;
  EXPECT_EQ(outcome.run.exitStatus, 0) << shown;
  for (const char* name : {"A", "B"}) {
    ExpectUpdated(outcome.after.at(name));
    EXPECT_TRUE(Printed(outcome, MountPoint(name) + ": end: updated")) << shown;
  }
  ASSERT_FALSE(outcome.lines.empty()) << shown;
  EXPECT_EQ(outcome.lines.back(), "summary: 2 updated") << shown;
  EXPECT_EQ(outcome.run.errors, "") << shown;
  EXPECT_TRUE(fs::exists(spilled / "upd@.zip")) << shown;
}

// A close asked for while a device is being changed is held, and said so,
// until that device's update has ended: it goes on to its end, as the
// device done before it did.
TEST_F(AllDevicesTest, ACloseWhileADeviceIsChangedWaitsForItsEnd) {
  if (const std::string why = WhyNoFaultyDevice(); !why.empty()) GTEST_SKIP() << why;
  const fs::path log = temp_.path() / "faulty_device.log";
  RUN_OR_SKIP(outcome, {{"ONE", 0, OldRelease}},
              {.script = BesideAHeldDevice(
                   "HELD", {"ONE"}, log,
                   [](const RunPlace& place, UpdaterProcess& updater, const fs::path&) {
                     updater.Signal(SIGTERM);
                     if (!updater.WaitForLine("close: Closing once the update has finished")) {
                       place.Note("the close was not said to be held");
                     }
                   },
                   [](const RunPlace& place, const fs::path& backing, FaultyDevice& device) {
                     if (ReadFile(backing / "version.log") != kMarker) {
                       place.Note("the held device was not updated to its end");
                     }
                     if (!device.Unmount()) place.Note("the faulty device did not unmount cleanly");
                   })});
  const std::string shown = Shown(outcome.run);
  ASSERT_TRUE(outcome.notes.empty()) << outcome.notes.front() << shown << "\n--- device:\n"
                                     << ReadFile(log);
  EXPECT_EQ(outcome.run.exitStatus, 0) << shown;
  ExpectUpdated(outcome.after.at("ONE"));
  ASSERT_FALSE(outcome.lines.empty()) << shown;
  EXPECT_EQ(outcome.lines.back(), "summary: 2 updated") << shown;
}

}  // namespace
}  // namespace tovren::test
