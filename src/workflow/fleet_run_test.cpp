/*
 * Runs the whole-fleet start sequence over folders that stand for volumes, and checks each
 * device's outcome, files and board beside those of the whole run. The fixture gathers the volumes
 * first and makes the fleet on first use; the search callback hands over the list when the search
 * asks for it. Start joins the workers, so the checks after it see ended runs. The stop test adds
 * runs directly, with no search and no worker, and the last test checks how the cores are shared
 * out.
 */
#include "workflow/fleet_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/held_device.h"
#include "run_fixture.h"
#include "temp_folder.h"
#include "workflow/core_share.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

const fs::path kPayload = TOVREN_TEST_PAYLOAD;

class FleetRunTest : public ::testing::Test {
 protected:
  fs::path AddVolume(const std::string& name) {
    volumes_.push_back(temp_.text(name));
    fs::create_directories(temp_.path() / name);
    return temp_.path() / name;
  }
  // Makes the fleet on the first call and returns the same one afterwards. The callback reads
  // volumes_ when it is called, not when it is made, so a volume added before the search still
  // counts.
  FleetRun& fleet() {
    if (!fleet_) {
      RunSettings settings = DefaultRunSettings();
      fs::create_directories(temp_.path() / "work");
      settings.spillFolder = temp_.text("work");
      fleet_.emplace(std::move(settings), [this](std::vector<Text>& roots) {
        roots.insert(roots.end(), volumes_.begin(), volumes_.end());
        return true;
      });
    }
    return *fleet_;
  }
  void Start() {
    FleetStartSequence(
        fleet(), [this](const Text& text, const Text&) { boxes_.push_back(text); },
        [] { return false; });
    // Without this wait the tests would read outcomes and files while workers still change them.
    fleet().JoinWorkers();
  }

  TempFolder temp_;
  std::vector<Text> volumes_;
  std::vector<Text> boxes_;
  // Declared last, so it is destroyed first: its destructor waits for the workers while the
  // temporary folder and the volume list still exist.
  std::optional<FleetRun> fleet_;
};

// A device locked by another update and one up to date end their own runs;
// the two that need the update are updated side by side all the same, from
// the one spill, and the whole run's end counts the failure.
TEST_F(FleetRunTest, EachDeviceEndsItsOwnRunAndTheWholeRunCountsThem) {
  WriteFile(AddVolume("locked") / "Vantrel/Maps/tur.it.2012.01/tur.dbp", "old map");
  const fs::path current = AddVolume("current");
  WriteFile(current / "Vantrel/Maps/tur.it.2012.08/tur.dbp", "map");
  WriteFile(current / "version.log", "120831\r\n");
  AddVolume("plain");  // no device
  const fs::path old = AddVolume("old");
  WriteFile(old / "Vantrel/Maps/tur.it.2012.01/tur.dbp", "old map");
  const fs::path older = AddVolume("older");
  WriteFile(older / "Vantrel/Maps/tur.it.2012.01/tur.dbp", "old map");
  // Stays in scope through Start, so the fleet finds the update lock taken.
  std::optional<HeldDevice> otherUpdate = HeldDevice::Hold(temp_.text("locked"));
  ASSERT_TRUE(otherUpdate && otherUpdate->TakeUpdateLock());

  Start();

  EXPECT_TRUE(boxes_.empty());
  const std::vector<FleetRun::Device>& devices = fleet().devices();
  // Five volumes were added; the plain one gets no run, which leaves four, in the order they were
  // added.
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].drive, temp_.text("locked"));
  EXPECT_EQ(devices[0].run->outcome(), RunOutcome::Failed);
  EXPECT_EQ(devices[0].run->board().Read().reason.rfind(u"another update is running on ", 0), 0u);
  EXPECT_EQ(devices[1].run->outcome(), RunOutcome::UpToDate);
  EXPECT_EQ(devices[2].run->outcome(), RunOutcome::Updated);
  EXPECT_EQ(devices[3].run->outcome(), RunOutcome::Updated);
  EXPECT_EQ(ReadFile(old / "version.log"), "120831\r\n");
  EXPECT_EQ(ReadFile(older / "version.log"), "120831\r\n");
  EXPECT_EQ(ReadFile(current / "Vantrel/Maps/tur.it.2012.08/tur.dbp"), "map");
  EXPECT_EQ(fleet().outcome(), RunOutcome::Failed);
  // Only the locked device counts as failed; the one that was up to date does not, hence 1 of 4.
  EXPECT_EQ(fleet().board().Read(), (BoardSnapshot{u"ERROR", u"Update error, please retry !", 0,
                                                   true, u"the update failed on 1 of 4 devices"}));
  EXPECT_TRUE(ReadFile(temp_.path() / "work/upd@.zip") == ReadFile(kPayload));
}

TEST_F(FleetRunTest, EveryDeviceUpToDateOrUpdatedEndsTheWholeRunWell) {
  // Both devices already carry the marker, so the whole run ends as UpToDate rather than Updated.
  for (const char* name : {"one", "two"}) {
    WriteFile(AddVolume(name) / "Vantrel/Maps/tur.it.2012.08/tur.dbp", "map");
    WriteFile(temp_.path() / name / "version.log", "120831\r\n");
  }
  Start();
  EXPECT_EQ(fleet().outcome(), RunOutcome::UpToDate);
  EXPECT_EQ(fleet().board().Read(),
            (BoardSnapshot{u"INFORMATION", u"Your version is up-to-date !", 1024, true}));
}

// A close asks every device's run to stop: one already changing its device
// goes on (and the close is not carried out unchanged), the others stop.
TEST_F(FleetRunTest, AStopStopsTheRunsThatHaveNotChangedTheirDevice) {
  UpdateRun& changing = fleet().AddDevice(u"/nowhere/a");
  UpdateRun& waiting = fleet().AddDevice(u"/nowhere/b");
  // From here on this run can no longer be stopped, so AskToStop returns false for the fleet
  // although the other run does stop.
  ASSERT_TRUE(changing.BeginChangingDevice());
  EXPECT_FALSE(fleet().AskToStop());
  EXPECT_FALSE(changing.StopAsked());
  EXPECT_TRUE(waiting.StopAsked());
  EXPECT_EQ(waiting.outcome(), RunOutcome::Cancelled);
  // A run added once the stop was asked for stops at once.
  EXPECT_TRUE(fleet().AddDevice(u"/nowhere/c").StopAsked());
}

TEST(CoreShareTest, SharesSpreadOverEveryCoreAndKeepOneEach) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const std::size_t cores = static_cast<std::size_t>(CPU_COUNT(&allowed));
  EXPECT_FALSE(CoreShare(0, 1)) << "one device keeps every core";
  // The last count exceeds the number of cores, so some devices must share one.
  for (const std::size_t devices : {std::size_t{2}, std::size_t{4}, cores + 3}) {
    SCOPED_TRACE(devices);
    // Rounded up, so that shares overlap rather than leave a core unused. With 8 cores, 2 devices
    // get 4 each, 4 get 2 each, and 11 get (8 + 10) / 11 = 1 each.
    const std::size_t size = (cores + devices - 1) / devices;
    cpu_set_t covered;
    CPU_ZERO(&covered);
    for (std::size_t i = 0; i < devices; ++i) {
      const std::optional<cpu_set_t> share = CoreShare(i, devices);
      ASSERT_TRUE(share);
      EXPECT_EQ(static_cast<std::size_t>(CPU_COUNT(&*share)), size);
      cpu_set_t outside;
      // Leaves the cores that are in the share but not allowed. With cores 0 to 7 allowed and a
      // share of 1 and 9, the XOR gives 0, 2 to 7 and 9, and the AND with the share keeps 9.
      CPU_XOR(&outside, &*share, &allowed);
      CPU_AND(&outside, &outside, &*share);
      EXPECT_EQ(CPU_COUNT(&outside), 0) << "a core the process may not use";
      CPU_OR(&covered, &covered, &*share);
    }
    EXPECT_TRUE(CPU_EQUAL(&covered, &allowed));
  }
}

}  // namespace
}  // namespace tovren::test
