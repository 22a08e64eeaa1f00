/*
 * Drives the start sequence of one device, and the worker it may start, over folders that stand
 * for volumes, then checks the posts, the outcome, the message boxes and the files. Run hands the
 * sequence callbacks that record boxes and answer the close probe, then joins the worker, so the
 * checks see an ended run. Tests that go through several cases call NextRun between runs. The
 * out-of-room test runs inside a mount namespace and reports through a numbered status.
 */
#include "workflow/start_sequence.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mount_namespace.h"
#include "platform/file_error.h"
#include "run_fixture.h"
#include "workflow/run_outcome.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

// The payload this test binary carries, and the release tree it was packed from.
const fs::path kPayload = TOVREN_TEST_PAYLOAD;
const fs::path kReleaseTree = TOVREN_TEST_PAYLOAD ".tree";

// The sequence posts this with KeepProgress, so the bar still shows a new board's 0.
const BoardSnapshot kSearching{u"Searching devices ...", u"", 0, false};

class StartSequenceTest : public RunFixture {
 protected:
  // One run as the dialog makes it, waiting for the worker it may start;
  // closeAsked_ stands for a close asked for during the sequence.
  void Run() {
    // A FileError from the spill leaves Run here and skips the join below; no worker has been
    // started by then.
    StartSequence(
        run(),
        [this](const Text& text, const Text& caption) { boxes_.push_back(caption + u": " + text); },
        [this] { return closeAsked_; });
    // Also reached when the sequence ended without starting a worker, so Join has to accept that.
    run().worker().Join();
  }
  Text Found(const std::string& volume) const { return u"Found device on " + VolumeRoot(volume); }
  std::vector<Text> Titles() const {
    std::vector<Text> titles;
    for (const auto& post : Posts()) titles.push_back(post.title);
    return titles;
  }

  std::vector<Text> boxes_;
  // The probe reads this when the sequence asks, so a test sets it before Run.
  bool closeAsked_ = false;
};

TEST_F(StartSequenceTest, UpdatesADeviceHoldingTheOldRelease) {
  const fs::path device = AddVolume("KESTRIN");
  // The old release's copy of a payload file, read-only, and the traffic log.
  WriteFile(device / "Vantrel/Maps/tur.it.2012.01/tur.dbp", "old map");
  // The update must remove this copy although it is read-only.
  MakeReadOnly(device / "Vantrel/Maps/tur.it.2012.01/tur.dbp");
  WriteFile(device / "TMC_debug.log", "log");

  Run();

  const auto posts = Posts();
  // At least the search, the device found, one entry and the end.
  ASSERT_GE(posts.size(), 4u);
  EXPECT_EQ(posts[0], kSearching);
  EXPECT_EQ(posts[1], (BoardSnapshot{Found("KESTRIN"), u"", 0, false}));
  // Each entry of the release posts its title before it, and may post it
  // again as the device takes its bytes: eleven titles, the bar moving
  // forward only and below the full bar. Then every file written is read
  // back, the bar starting again: a title for each, in the order written.
  const Text drive = VolumeRoot("KESTRIN");
  std::vector<Text> entryTitles;
  std::vector<Text> checkTitles;
  // Skips the two opening posts and the closing one, which are checked on their own.
  for (size_t i = 2; i + 1 < posts.size(); ++i) {
    const bool checking = posts[i].title.starts_with(u"Checking ");
    // With a start position of 0, rfind matches only at the beginning, so a result of 0 means the
    // title starts with this prefix.
    EXPECT_EQ(
        posts[i].title.rfind((checking ? u"Checking " : u"Updating ") + drive + u"/Vantrel/", 0),
        0u);
    EXPECT_FALSE(posts[i].finished);
    EXPECT_LT(posts[i].progress, 1024);
    // True for the first checking post only, because its title is added to checkTitles below. That
    // is the one place where the bar may go back.
    const bool firstCheck = checking && checkTitles.empty();
    if (i > 2 && !firstCheck) {
      EXPECT_GE(posts[i].progress, posts[i - 1].progress);
    }
    if (firstCheck) {
      EXPECT_EQ(entryTitles.size(), 11u) << "the check starts once every entry is written";
    }
    std::vector<Text>& titles = checking ? checkTitles : entryTitles;
    // Posts repeated under one title are counted once, so the lists hold entries rather than
    // posts.
    if (titles.empty() || titles.back() != posts[i].title) titles.push_back(posts[i].title);
  }
  EXPECT_EQ(entryTitles.size(), 11u);
  std::vector<Text> writtenFiles;
  for (const Text& title : entryTitles) {
    // Titles ending in a slash are left out, as no check is expected for them. The prefix
    // "Updating " is 9 characters long, so substr(9) keeps the path and the new prefix turns it
    // into the expected check title.
    if (!title.ends_with(u"/")) writtenFiles.push_back(u"Checking " + title.substr(9));
  }
  EXPECT_EQ(checkTitles, writtenFiles);
  EXPECT_EQ(LastPost(), (BoardSnapshot{u"INFORMATION", u"Update successful", 1024, true}));
  EXPECT_EQ(run().outcome(), RunOutcome::Updated);
  EXPECT_EQ(run().device().shownPath(), VolumeRoot("KESTRIN"));
  // The run keeps the folder name as the search found it, even though the update has since removed
  // that folder.
  EXPECT_EQ(run().mapFolder(), u"Vantrel/Maps/tur.it.2012.01");

  // Equality also shows that no file of the old release is left under this folder.
  EXPECT_EQ(FilesBelow(device / "Vantrel"), FilesBelow(kReleaseTree / "Vantrel"));
  EXPECT_FALSE(fs::exists(device / "Vantrel/Maps/tur.it.2012.01"));
  EXPECT_EQ(ReadFile(device / "version.log"), "120831\r\n");
  EXPECT_FALSE(fs::exists(device / "TMC_debug.log"));
  EXPECT_TRUE(ReadFile(WorkDir() / "upd@.zip") == ReadFile(kPayload))
      << "the spill file differs from the payload";
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(StartSequenceTest, TheNewReleaseFolderStaysAndIsOverwritten) {
  // The empty string stands for a device with no version.log at all; the other is a marker that
  // does not match the release.
  for (const char* marker : {"", "120101\r\n"}) {
    // The marker's length makes the folder name unique: dev0 for the empty one, dev8 for the six
    // digits with CR and LF.
    const fs::path device = AddVolume(std::string("dev") + std::to_string(std::strlen(marker)));
    WriteFile(device / "Vantrel/Maps/tur.it.2012.08/tur.dbp", "older copy");
    if (*marker) WriteFile(device / "version.log", marker);
    Run();
    EXPECT_EQ(LastPost().message, u"Update successful");
    EXPECT_EQ(FilesBelow(device / "Vantrel"), FilesBelow(kReleaseTree / "Vantrel"));
    EXPECT_EQ(ReadFile(device / "version.log"), "120831\r\n");
    NextRun();
    // Moves the updated device away from its path, so that the next round's search finds one
    // device and not two.
    fs::rename(device, temp_.path() / ("done" + std::to_string(std::strlen(marker))));
  }
}

TEST_F(StartSequenceTest, AnUpToDateDeviceIsOnlyReported) {
  const fs::path device = AddVolume("KESTRIN");
  WriteFile(device / "Vantrel/Maps/tur.it.2012.01/tur.dbp", "old map");
  // The marker decides, not the map folder: the device counts as up to date although it holds the
  // old release's folder.
  WriteFile(device / "version.log", "120831\r\n");
  WriteFile(device / "TMC_debug.log", "log");
  const auto before = FilesBelow(device);

  Run();

  EXPECT_EQ(Titles(),
            (std::vector<Text>{u"Searching devices ...", Found("KESTRIN"), u"INFORMATION"}));
  EXPECT_EQ(LastPost(),
            (BoardSnapshot{u"INFORMATION", u"Your version is up-to-date !", 1024, true}));
  EXPECT_EQ(run().outcome(), RunOutcome::UpToDate);
  EXPECT_EQ(FilesBelow(device), before);
  EXPECT_TRUE(ReadFile(WorkDir() / "upd@.zip") == ReadFile(kPayload))
      << "the spill file differs from the payload";
}

TEST_F(StartSequenceTest, NoDeviceOrSeveralAreErrorsThatTouchNothing) {
  struct Case {
    const char* label;
    int devices;
    const char16_t* message;
    const char16_t* reasonStart;
    RunOutcome outcome;
  };
  const Case cases[] = {
      {"none", 0, u"No device to update detected ! Please connect your PND and retry !",
       u"no device: no volume holds ", RunOutcome::NoDevice},
      {"two", 2, u"Multiple devices connected !", u"more than one volume holds ",
       RunOutcome::SeveralDevices},
  };
  for (const Case& c : cases) {
    std::vector<fs::path> devices;
    // A volume without the release folders, which the search must not count.
    AddVolume(std::string(c.label) + "-empty");
    for (int i = 0; i < c.devices; ++i) {
      devices.push_back(AddVolume(std::string(c.label) + std::to_string(i)));
      WriteFile(devices.back() / "Vantrel/Maps/tur.it.2012.01/tur.dbp", "old map");
    }
    NextRun();
    Run();
    // Only the start of the reason is fixed here. The full text then goes into the expected
    // snapshot, so that the comparison below tests the other fields.
    const Text reason = LastPost().reason;
    EXPECT_EQ(reason.rfind(c.reasonStart, 0), 0u) << c.label;
    EXPECT_EQ(LastPost(), (BoardSnapshot{u"ERROR", c.message, 0, true, reason})) << c.label;
    EXPECT_EQ(run().outcome(), c.outcome) << c.label;
    // The search fails before the spill is reached, so no payload file is written.
    EXPECT_FALSE(fs::exists(WorkDir() / "upd@.zip")) << c.label;
    for (const auto& device : devices) {
      // The one file is the old map the test put there.
      EXPECT_EQ(FilesBelow(device).size(), 1u) << c.label;
      EXPECT_FALSE(fs::exists(device / "version.log")) << c.label;
    }
  }
}

TEST_F(StartSequenceTest, ASpillThatCannotBeWrittenEndsTheRunWithAnError) {
  const fs::path device = AddVolume("KESTRIN");
  WriteFile(device / "Vantrel/Maps/tur.it.2012.01/tur.dbp", "old map");
  WriteFile(WorkDir() / "upd@.zip", "an older spill");
  // The read-only file makes the spill fail before any of the payload is written, so the older
  // content must survive.
  MakeReadOnly(WorkDir() / "upd@.zip");

  Run();

  EXPECT_EQ(boxes_, std::vector<Text>{u"Application Upgrade: Error retriving file upd@.zip"});
  // This failure comes back as a reason rather than as a FileError, so the sequence posts an ERROR
  // end as well as showing the box.
  EXPECT_EQ(Titles(), (std::vector<Text>{u"Searching devices ...", Found("KESTRIN"), u"ERROR"}));
  EXPECT_EQ(LastPost(),
            (BoardSnapshot{u"ERROR", u"Update error, please retry !", 0, true,
                           u"the payload cannot be written to upd@.zip in " +
                               DecodeUtf8(WorkDir().string()) + u": Permission denied"}));
  EXPECT_EQ(ReadFile(WorkDir() / "upd@.zip"), "an older spill");
  EXPECT_EQ(ReadFile(device / "Vantrel/Maps/tur.it.2012.01/tur.dbp"), "old map");
  EXPECT_FALSE(fs::exists(device / "version.log"));
}

// A spill that runs out of room leaves the failed write to the dialog's
// error box; the run has failed with it and told why, before the device.
TEST_F(StartSequenceTest, ASpillThatRunsOutOfRoomFailsTheRunAndTellsWhy) {
  const fs::path device = AddVolume("KESTRIN");
  WriteFile(device / "Vantrel/Maps/tur.it.2012.01/tur.dbp", "old map");
  std::string whyNot;
  // The body returns 0 when all holds and a number from 10 to 16 that tells which step failed.
  const auto status = RunInMountNamespace(
      [&] {
        // The work folder gets a file system of 64 KiB, too small for the payload, so the write
        // runs out of room midway.
        if (!MountTmpfs(WorkDir().string(), 64 * 1024)) return 10;
        ::testing::internal::CaptureStderr();
        // Stays 0 when nothing is raised, which the ENOSPC test below then reports as 11.
        int raised = 0;
        try {
          Run();
        } catch (const FileError& error) {
          raised = error.errorNumber();
        }
        const std::string errors = ::testing::internal::GetCapturedStderr();
        if (raised != ENOSPC) return 11;
        if (run().outcome() != RunOutcome::Failed) return 12;
        if (errors != "tovren: the payload cannot be written to upd@.zip in " + WorkDir().string() +
                          ": No space left on device\n") {
          return 13;
        }
        // No ERROR title here: the run fails unposted, because the caller reports the FileError in
        // its own box.
        if (Titles() != std::vector<Text>{u"Searching devices ...", Found("KESTRIN")}) return 14;
        // The partly written spill must not be left behind.
        if (fs::exists(WorkDir() / "upd@.zip")) return 15;
        return ReadFile(device / "Vantrel/Maps/tur.it.2012.01/tur.dbp") == "old map" ? 0 : 16;
      },
      &whyNot);
  // No status means the body could not be run in a namespace, so the test is skipped rather than
  // failed.
  if (!status) GTEST_SKIP() << whyNot;
  EXPECT_EQ(*status, 0);
}

// A close asked for while the payload is spilled ends the run once the
// spill is written: no worker starts and the device stays as it was.
TEST_F(StartSequenceTest, ACloseDuringTheSpillEndsTheRunBeforeTheDevice) {
  const fs::path device = AddVolume("KESTRIN");
  WriteFile(device / "Vantrel/Maps/tur.it.2012.01/tur.dbp", "old map");
  WriteFile(device / "TMC_debug.log", "log");
  const auto before = FilesBelow(device);
  // The probe says yes from the start, but the sequence asks only after the spill, so the payload
  // file is still complete at the end.
  closeAsked_ = true;

  Run();

  EXPECT_EQ(run().outcome(), RunOutcome::Cancelled);
  EXPECT_EQ(Titles(), (std::vector<Text>{u"Searching devices ...", Found("KESTRIN")}));
  // A stopped run posts no end of its own; the last post is still the device found.
  EXPECT_FALSE(LastPost().finished);
  EXPECT_EQ(FilesBelow(device), before);
  EXPECT_TRUE(ReadFile(WorkDir() / "upd@.zip") == ReadFile(kPayload))
      << "the spill file differs from the payload";
  EXPECT_TRUE(boxes_.empty());
}

}  // namespace
}  // namespace tovren::test
