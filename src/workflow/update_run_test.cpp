#include "workflow/update_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_fixture.h"
#include "temp_folder.h"
#include "workflow/start_sequence.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

// The release tree the payload this test binary carries was packed from.
const fs::path kReleaseTree = TOVREN_TEST_PAYLOAD ".tree";

// A run of its own: its one volume, its own spill folder.
UpdateRun MakeRun(const TempFolder& temp, const std::string& name) {
  fs::create_directories(temp.path() / (name + "-work"));
  RunSettings settings = DefaultRunSettings();
  settings.spillFolder = temp.text(name + "-work");
  return UpdateRun(std::move(settings), [root = temp.text(name)](std::vector<Text>& roots) {
    roots.push_back(root);
    return true;
  });
}

std::vector<Text> TitlesOf(UpdateRun& run) {
  std::vector<Text> titles;
  for (const BoardSnapshot& post : run.board().TakePosts()) {
    if (titles.empty() || titles.back() != post.title) titles.push_back(post.title);
  }
  return titles;
}

// Runs in one process, two of their workers at work at the same time, share
// nothing: each finds its own device, spills to its own folder, posts on
// its own board and ends with its own outcome.
TEST(UpdateRunTest, TwoRunsSideBySideEachKeepTheirOwn) {
  TempFolder temp;
  WriteFile(temp.path() / "one/Vantrel/Maps/tur.it.2012.01/tur.dbp", "old map");
  WriteFile(temp.path() / "two/Vantrel/Maps/tur.it.2012.08/tur.dbp", "older copy");
  WriteFile(temp.path() / "current/Vantrel/Maps/tur.it.2012.08/tur.dbp", "map");
  WriteFile(temp.path() / "current/version.log", "120831\r\n");
  UpdateRun one = MakeRun(temp, "one");
  UpdateRun two = MakeRun(temp, "two");
  UpdateRun current = MakeRun(temp, "current");
  std::vector<Text> boxes;
  const MessageBoxPresenter recordBox = [&](const Text& text, const Text&) {
    boxes.push_back(text);
  };

  const CloseProbe noClose = [] { return false; };
  StartSequence(one, recordBox, noClose);
  StartSequence(two, recordBox, noClose);
  StartSequence(current, recordBox, noClose);
  one.worker().Join();
  two.worker().Join();

  EXPECT_TRUE(boxes.empty());
  for (auto [run, name] : {std::pair<UpdateRun*, const char*>{&one, "one"}, {&two, "two"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run->outcome(), RunOutcome::Updated);
    EXPECT_EQ(run->device().shownPath(), temp.text(name));
    const std::vector<Text> titles = TitlesOf(*run);
    ASSERT_GE(titles.size(), 3u);
    EXPECT_EQ(titles[1], u"Found device on " + temp.text(name));
    for (const Text& title : titles) {
      EXPECT_EQ(title.find(temp.text(name == std::string("one") ? "two" : "one")), Text::npos)
          << "a post of the other run: " << EncodeUtf8Text(title);
    }
    EXPECT_EQ(run->board().Read().message, u"Update successful");
    EXPECT_EQ(FilesBelow(temp.path() / name / "Vantrel"), FilesBelow(kReleaseTree / "Vantrel"));
    EXPECT_EQ(ReadFile(temp.path() / name / "version.log"), "120831\r\n");
    EXPECT_TRUE(fs::exists(temp.path() / (std::string(name) + "-work") / "upd@.zip"));
  }
  EXPECT_EQ(one.mapFolder(), u"Vantrel/Maps/tur.it.2012.01");
  EXPECT_EQ(two.mapFolder(), u"Vantrel/Maps/tur.it.2012.08");
  EXPECT_EQ(current.outcome(), RunOutcome::UpToDate);
  EXPECT_EQ(current.board().Read().message, u"Your version is up-to-date !");
  EXPECT_EQ(ReadFile(temp.path() / "current/Vantrel/Maps/tur.it.2012.08/tur.dbp"), "map");
}

// A run asked to stop before its worker changes the device stops so, and is
// cancelled; once the device is being changed, or the run has ended, a stop
// asked for changes nothing.
TEST(UpdateRunTest, StopsWhenAskedOnlyBeforeTheDeviceIsChanged) {
  const VolumeSource noVolumes = [](std::vector<Text>&) { return true; };
  UpdateRun early(DefaultRunSettings(), noVolumes);
  EXPECT_TRUE(early.AskToStop());
  EXPECT_TRUE(early.AskToStop()) << "asked again";
  EXPECT_FALSE(early.BeginChangingDevice());
  EXPECT_EQ(early.outcome(), RunOutcome::Cancelled);

  UpdateRun late(DefaultRunSettings(), noVolumes);
  EXPECT_TRUE(late.BeginChangingDevice());
  EXPECT_FALSE(late.AskToStop());
  EXPECT_EQ(late.outcome(), RunOutcome::Pending);

  UpdateRun ended(DefaultRunSettings(), noVolumes);
  ended.End(RunOutcome::UpToDate, "info", "maps.uptodate", 1024);
  ended.AskToStop();
  EXPECT_EQ(ended.outcome(), RunOutcome::UpToDate);
}

// A failure's reason is told on standard error and posted with the error,
// for the front end to show beside the catalogue's message.
TEST(UpdateRunTest, AFailuresReasonGoesToStandardErrorAndWithItsPost) {
  UpdateRun run(DefaultRunSettings(), [](std::vector<Text>&) { return true; });
  ::testing::internal::CaptureStderr();
  run.Fail(RunOutcome::Failed, "update.error", u"not enough space on /mnt/k: 5.0 MB needed");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tovren: not enough space on /mnt/k: 5.0 MB needed\n");
  EXPECT_EQ(run.board().Read(), (BoardSnapshot{u"ERROR", u"Update error, please retry !", 0, true,
                                               u"not enough space on /mnt/k: 5.0 MB needed"}));
  EXPECT_EQ(run.outcome(), RunOutcome::Failed);
}

}  // namespace
}  // namespace tovren::test
