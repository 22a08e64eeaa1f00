// The status dialog and its loop, driven through the scripted front end with
// a stand-in start sequence and worker state.
#include "app/status_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>

#include "app/dialog_loop.h"
#include "app/status_dialog_layout.h"
#include "platform/file_error.h"
#include "platform/message_box.h"
#include "scripted_front_end.h"
#include "ui/close_request.h"

namespace tovren {
namespace {

std::vector<StatusPost> TakenPosts(StatusDialog& dialog) {
  std::vector<StatusPost> posts;
  dialog.HandOnPosts([&posts](const StatusPost& post) { posts.push_back(post); });
  return posts;
}

class StatusDialogTest : public ::testing::Test {
 protected:
  // Opens the front end and runs the dialog on it to its end.
  DialogResult Run() {
    StatusDialog dialog(
        StatusDialogLayout(),
        StatusDialogSeams{
            .board = &board_,
            .startSequence =
                [this] {
                  ++starts_;
                  if (startSequence_) startSequence_();
                },
            .workerRunning = [this] { return workerRunning_.load(); },
            .askToStop =
                [this] {
                  ++stopsAsked_;
                  return stopsUnchanged_.load();
                },
            .showMessageBox = [this](const Text& text,
                                     const Text& caption) { ShowMessageBox(text, caption); },
            .applicationName = u"tovren",
        });
    EXPECT_TRUE(frontEnd_.Open(dialog.View()));
    DialogLoop loop(dialog, frontEnd_, [this](FrontEnd::Clock::time_point deadline) {
      return waitForWorkerEnd_ ? waitForWorkerEnd_(deadline) : !workerRunning_.load();
    });
    presentInLoop_ = [&loop](const Text& text, const Text& caption) {
      loop.PresentMessageBox(text, caption);
    };
    closeAskedDuringTick_ = [&loop] { return loop.CloseAskedDuringTick(); };
    const DialogResult result = loop.Run();
    presentInLoop_ = nullptr;
    closeAskedDuringTick_ = nullptr;
    return result;
  }

  // A message box, as the start sequence asks for one: presented by the
  // dialog's loop.
  void ShowMessageBox(const Text& text, const Text& caption) { presentInLoop_(text, caption); }

  // What the front end shows at this point of the script.
  const StatusView& Shown() const { return frontEnd_.shown.back(); }

  void Post(const char16_t* title, const char16_t* message, int progress, bool finished) {
    board_.Post(title, message, progress, finished);
  }

  StatusBoard board_;
  ScriptedFrontEnd frontEnd_;
  MessageBoxPresenter presentInLoop_;
  // The loop's look for a close, as the start sequence asks it.
  std::function<bool()> closeAskedDuringTick_;
  std::function<void()> startSequence_;
  int starts_ = 0;
  std::atomic<bool> workerRunning_{false};
  // Whether the run stops before the device changes when asked to; by
  // default the device is being changed.
  std::atomic<bool> stopsUnchanged_{false};
  int stopsAsked_ = 0;
  // Stands in for the wait on the worker's end; unless set, the deadline
  // passes at once with the worker as workerRunning_ has it.
  WorkerEndWait waitForWorkerEnd_;
};

TEST_F(StatusDialogTest, ShowsNothingUntilTheFirstTickWhichClearsTheBoardAndStartsTheRun) {
  Post(u"left over", u"from before", 700, true);
  startSequence_ = [this] {
    EXPECT_EQ(board_.Read(), BoardSnapshot{}) << "the first tick clears the board first";
    Post(u"Found device on /mnt/a", u"", KeepProgress, false);
  };
  frontEnd_.Then([&] {
    EXPECT_EQ(Shown().caption, u"Kestrin PND Update v120831");
    EXPECT_NE(Shown().aboutText.find(u"Release version 120831"), Text::npos);
    EXPECT_NE(Shown().icon, nullptr);
    EXPECT_NE(Shown().banner, nullptr);
    EXPECT_FALSE(Shown().progressShown);
    EXPECT_EQ(Shown().progressEnd, 1024);
    EXPECT_EQ(Shown().title, u"");
    EXPECT_EQ(Shown().message, u"");
    EXPECT_FALSE(Shown().okEnabled);
    EXPECT_EQ(starts_, 0);
  });
  frontEnd_.Tick();
  frontEnd_.Then([&] {
    EXPECT_EQ(starts_, 1);
    EXPECT_EQ(Shown().title, u"Found device on /mnt/a");
    EXPECT_EQ(Shown().progress, 0);
  });
  frontEnd_.Tick(3);

  EXPECT_EQ(Run(), DialogResult::Cancel);  // the script's end closes it
  EXPECT_EQ(starts_, 1);
  // From the first tick on, every view shown has the bar.
  bool ticked = false;
  for (const StatusView& view : frontEnd_.shown) {
    ticked = ticked || view.title == u"Found device on /mnt/a";
    if (ticked) {
      EXPECT_TRUE(view.progressShown);
    }
  }
  EXPECT_TRUE(ticked);
}

// The bytes beside the bar are shown while the installation posts them, and
// gone once the run has ended.
TEST_F(StatusDialogTest, TheFiguresFollowTheBoardAndGoWithTheRunsEnd) {
  const TransferFigures posted{true, 43'000'000, 159'000'000, 12e6, 10};
  startSequence_ = [&] { board_.Post(u"Checking /mnt/a/x", u"", 280, false, Text(), posted); };
  frontEnd_.Tick();
  frontEnd_.Then([&] {
    EXPECT_EQ(Shown().figures, (ProgressFigures{true, 43'000'000, 159'000'000, 12e6, 10}));
    Post(u"INFORMATION", u"Update successful", 1024, true);
  });
  frontEnd_.Tick();
  frontEnd_.Then([&] { EXPECT_FALSE(Shown().figures.Shown()); });
  Run();
}

TEST_F(StatusDialogTest, EnterEscapeAndClicksDoNothingUntilTheRunHasEndedAndThenEndTheDialog) {
  const struct {
    UserAction action;
    DialogResult result;
  } endings[] = {{UserAction::Enter, DialogResult::Ok},
                 {UserAction::Escape, DialogResult::Cancel},
                 {UserAction::ClickOk, DialogResult::Ok}};
  for (const auto& ending : endings) {
    SCOPED_TRACE(static_cast<int>(ending.action));
    frontEnd_ = ScriptedFrontEnd();
    startSequence_ = [this] { Post(u"Found device on /mnt/a", u"", KeepProgress, false); };
    frontEnd_.Tick();
    for (UserAction action : {UserAction::Enter, UserAction::Escape, UserAction::ClickOk}) {
      frontEnd_.Do(action);
    }
    frontEnd_.Tick();
    frontEnd_.Then([this] { Post(u"INFORMATION", u"Update successful", 1024, true); });
    frontEnd_.Do(ending.action);  // still before the tick that shows finished
    frontEnd_.Tick();
    frontEnd_.Do(ending.action);

    EXPECT_EQ(Run(), ending.result);
    EXPECT_FALSE(frontEnd_.ScriptRanOut());
    EXPECT_TRUE(Shown().okEnabled);
  }
}

TEST_F(StatusDialogTest, OkStaysEnabledWhateverIsPostedLaterAndEmptyTextsClearTheLines) {
  startSequence_ = [this] { Post(u"ERROR", u"Multiple devices connected !", 300, true); };
  frontEnd_.Tick();
  frontEnd_.Then([&] {
    EXPECT_TRUE(Shown().okEnabled);
    EXPECT_EQ(Shown().progress, 300);
    Post(u"", u"", KeepProgress, false);
  });
  frontEnd_.Tick();
  frontEnd_.Then([&] {
    EXPECT_TRUE(Shown().okEnabled);
    EXPECT_EQ(Shown().title, u"");
    EXPECT_EQ(Shown().message, u"");
    EXPECT_EQ(Shown().progress, 300);
  });
  frontEnd_.Do(UserAction::Enter);

  EXPECT_EQ(Run(), DialogResult::Ok);
  EXPECT_FALSE(frontEnd_.ScriptRanOut());
}

TEST_F(StatusDialogTest, TicksDuringAMessageBoxRefreshTheViewWithoutStartingAgain) {
  startSequence_ = [this] {
    Post(u"Found device on /mnt/a", u"", KeepProgress, false);
    ShowMessageBox(u"Error retriving file upd@.zip", u"Application Upgrade");
    Post(u"ERROR", u"Update error, please retry !", KeepProgress, false);
  };
  frontEnd_.Tick();  // opens the box
  frontEnd_.Tick(2);
  frontEnd_.Then([&] {
    EXPECT_TRUE(frontEnd_.boxOpen);
    EXPECT_EQ(starts_, 1);
    EXPECT_EQ(Shown().title, u"Found device on /mnt/a");
    EXPECT_TRUE(Shown().progressShown);
  });
  frontEnd_.Do(UserAction::Enter);  // dismisses the box, not the dialog
  frontEnd_.Tick(2);
  frontEnd_.Then([&] {
    EXPECT_FALSE(frontEnd_.boxOpen);
    EXPECT_EQ(Shown().title, u"ERROR");
    EXPECT_FALSE(Shown().okEnabled);
  });
  frontEnd_.Do(UserAction::Enter);
  frontEnd_.Do(UserAction::Escape);
  frontEnd_.Do(UserAction::ClickOk);

  // Only the close box ends a run whose spill failed.
  EXPECT_EQ(Run(), DialogResult::Cancel);
  EXPECT_TRUE(frontEnd_.ScriptRanOut());
  EXPECT_EQ(starts_, 1);
  ASSERT_EQ(frontEnd_.boxes.size(), 1u);
  EXPECT_EQ(frontEnd_.boxes[0].caption, u"Application Upgrade");
  EXPECT_EQ(frontEnd_.boxes[0].text, u"Error retriving file upd@.zip");
}

TEST_F(StatusDialogTest, ACloseDuringAMessageBoxDismissesItAndThenClosesTheDialog) {
  startSequence_ = [this] {
    ShowMessageBox(u"Error retriving file upd@.zip", u"Application Upgrade");
    Post(u"ERROR", u"Update error, please retry !", KeepProgress, false);
  };
  frontEnd_.Tick();
  frontEnd_.Do(UserAction::Close);

  EXPECT_EQ(Run(), DialogResult::Cancel);
  EXPECT_FALSE(frontEnd_.ScriptRanOut());
  EXPECT_FALSE(frontEnd_.boxOpen);
  // The start sequence went on to its end before the dialog closed.
  EXPECT_EQ(board_.Read().title, u"ERROR");
}

TEST_F(StatusDialogTest, AFileErrorLeavingTheStartSequenceIsReportedAndTheTicksGoOn) {
  startSequence_ = [this] {
    Post(u"Found device on /mnt/a", u"", KeepProgress, false);
    throw FileError(u"upd@.zip", ENOSPC);
  };
  frontEnd_.Tick();
  frontEnd_.Then([&] {
    EXPECT_TRUE(frontEnd_.boxOpen);
    // The error left the tick before the board was shown.
    EXPECT_EQ(Shown().title, u"");
  });
  frontEnd_.Do(UserAction::Enter);
  frontEnd_.Tick(2);
  frontEnd_.Then([&] {
    EXPECT_EQ(Shown().title, u"Found device on /mnt/a");
    EXPECT_FALSE(Shown().okEnabled);
  });

  EXPECT_EQ(Run(), DialogResult::Cancel);
  EXPECT_EQ(starts_, 1);
  ASSERT_EQ(frontEnd_.boxes.size(), 1u);
  EXPECT_EQ(frontEnd_.boxes[0].caption, u"tovren");
  EXPECT_NE(frontEnd_.boxes[0].text.find(u"upd@.zip"), Text::npos);
}

// A close while the worker runs ends the dialog once the worker has ended.
// One that comes while the device is being changed is held and said so; a
// worker that has not begun to change the device stops, and nothing is said.
TEST_F(StatusDialogTest, ACloseWhileTheWorkerRunsEndsTheDialogOnceTheWorkerHasEnded) {
  for (const bool changingTheDevice : {true, false}) {
    SCOPED_TRACE(changingTheDevice ? "changing the device" : "before the device changes");
    frontEnd_ = ScriptedFrontEnd();
    stopsAsked_ = 0;
    stopsUnchanged_ = !changingTheDevice;
    startSequence_ = [this] {
      workerRunning_ = true;
      Post(u"Updating /mnt/a/x", u"", 512, false);
    };
    frontEnd_.Tick();
    frontEnd_.Then([&] { EXPECT_EQ(Shown().closeHeldNotice, u""); });
    frontEnd_.Do(UserAction::Close);
    frontEnd_.Then([&] {
      EXPECT_EQ(stopsAsked_, 1);
      EXPECT_EQ(Shown().closeHeldNotice.empty(), !changingTheDevice);
    });
    frontEnd_.Tick(3);
    frontEnd_.Then([&] {
      EXPECT_EQ(Shown().closeHeldNotice.empty(), !changingTheDevice);
      if (changingTheDevice) Post(u"INFORMATION", u"Update successful", 1024, true);
      workerRunning_ = false;
    });
    frontEnd_.Tick();
    frontEnd_.Then([] { ADD_FAILURE() << "the close was not carried out"; });

    EXPECT_EQ(Run(), DialogResult::Cancel);
    EXPECT_FALSE(frontEnd_.ScriptRanOut());
    // The worker's last post was shown before the dialog closed.
    if (changingTheDevice) {
      EXPECT_EQ(Shown().message, u"Update successful");
    }
  }
}

// A close held while the device is changed, and then a failure: the dialog
// stays, showing the failure and its reason with the notice gone, until the
// user answers it with OK.
TEST_F(StatusDialogTest, AFailureAfterAHeldCloseStaysOnScreenUntilOk) {
  startSequence_ = [this] {
    workerRunning_ = true;
    Post(u"Updating /mnt/a/x", u"", 512, false);
  };
  frontEnd_.Tick();
  frontEnd_.Do(UserAction::Close);
  frontEnd_.Then([&] {
    EXPECT_FALSE(Shown().closeHeldNotice.empty());
    board_.Post(u"ERROR", u"Update error, please retry !", KeepProgress, true,
                u"the device does not hold what was written to /mnt/a/x");
    workerRunning_ = false;
  });
  frontEnd_.Tick(5);
  frontEnd_.Then([&] {
    EXPECT_EQ(Shown().message, u"Update error, please retry !");
    EXPECT_EQ(Shown().reason, u"the device does not hold what was written to /mnt/a/x");
    EXPECT_EQ(Shown().closeHeldNotice, u"");
    EXPECT_TRUE(Shown().okEnabled);
  });
  frontEnd_.Do(UserAction::ClickOk);
  frontEnd_.Then([] { ADD_FAILURE() << "OK did not end the dialog"; });

  EXPECT_EQ(Run(), DialogResult::Ok);
  EXPECT_FALSE(frontEnd_.ScriptRanOut());
}

// A close asked for while the first tick is busy (the spill being written)
// is found within the tick, before the run's worker would start, and then
// closes the dialog: the close box among what the front end has queued, or
// a signal.
TEST_F(StatusDialogTest, ACloseAskedForDuringTheFirstTickIsFoundWithinItAndCarriedOut) {
  for (const bool bySignal : {false, true}) {
    SCOPED_TRACE(bySignal ? "a signal" : "the close box");
    frontEnd_ = ScriptedFrontEnd();
    stopsAsked_ = 0;
    stopsUnchanged_ = true;
    bool found = false;
    startSequence_ = [&] {
      if (bySignal) RequestClose();
      found = closeAskedDuringTick_();
    };
    frontEnd_.Tick();
    if (bySignal) {
      frontEnd_.Do(UserAction::Nothing);  // the turn after the tick, which takes the close
    } else {
      frontEnd_.Do(UserAction::Enter);  // queued before it, and handed on as it was
      frontEnd_.Do(UserAction::Close);
    }
    frontEnd_.Then([] { ADD_FAILURE() << "the dialog went on after the close"; });

    EXPECT_EQ(Run(), DialogResult::Cancel);
    EXPECT_TRUE(found);
    EXPECT_EQ(stopsAsked_, 1);
    EXPECT_FALSE(TakeCloseRequest());
  }
}

// A close before the first tick ends the dialog at once: the run is asked
// to stop and never starts.
TEST_F(StatusDialogTest, ACloseBeforeTheFirstTickEndsTheDialogBeforeTheRunStarts) {
  stopsUnchanged_ = true;
  frontEnd_.Do(UserAction::Close);
  frontEnd_.Then([] { ADD_FAILURE() << "the dialog went on after the close"; });

  EXPECT_EQ(Run(), DialogResult::Cancel);
  EXPECT_EQ(starts_, 0);
  EXPECT_EQ(stopsAsked_, 1);
}

TEST_F(StatusDialogTest, NobodyAnsweringTheDialogEndsItOnceTheStartSequenceAndTheWorkerAreDone) {
  frontEnd_.attended = false;
  startSequence_ = [this] {
    workerRunning_ = true;
    Post(u"Updating /mnt/a/x", u"", 512, false);
  };
  frontEnd_.Tick(5);
  frontEnd_.Then([&] { workerRunning_ = false; });
  frontEnd_.Tick();
  frontEnd_.Then([] { ADD_FAILURE() << "the dialog went on after the worker had ended"; });

  EXPECT_EQ(Run(), DialogResult::Ok);
  EXPECT_FALSE(frontEnd_.ScriptRanOut());
}

TEST_F(StatusDialogTest, NobodyAnsweringTheDialogEndsItAtTheWorkersEndWithoutWaitingForTheTick) {
  frontEnd_.attended = false;
  startSequence_ = [this] {
    workerRunning_ = true;
    Post(u"Updating /mnt/a/x", u"", 512, false);
  };
  int waits = 0;
  waitForWorkerEnd_ = [&](FrontEnd::Clock::time_point deadline) {
    ++waits;
    EXPECT_EQ(starts_, 1) << "the first tick keeps its time";
    EXPECT_GT(deadline, frontEnd_.Now());
    if (waits < 3) return false;  // the deadline passes, the worker still running
    // The worker makes its last post and ends while the loop waits.
    Post(u"INFORMATION", u"Update successful", 1024, true);
    workerRunning_ = false;
    return true;
  };
  frontEnd_.Tick(3);
  // A turn on which the clock does not reach the next tick.
  frontEnd_.Do(UserAction::Nothing);
  frontEnd_.Then([] { ADD_FAILURE() << "the dialog waited for the tick after the worker ended"; });

  EXPECT_EQ(Run(), DialogResult::Ok);
  EXPECT_FALSE(frontEnd_.ScriptRanOut());
  EXPECT_EQ(waits, 3);
  // The tick that came at once showed the worker's last post.
  EXPECT_EQ(Shown().message, u"Update successful");
  EXPECT_TRUE(Shown().okEnabled);
}

// A window or a terminal is shown for a tick's period before the run starts;
// where nobody watches, the run starts on the first turn.
TEST_F(StatusDialogTest, TheFirstTickWaitsItsPeriodOnlyWhereSomebodyWatches) {
  for (const bool attended : {true, false}) {
    SCOPED_TRACE(attended ? "attended" : "nobody answering");
    frontEnd_ = ScriptedFrontEnd();
    frontEnd_.attended = attended;
    starts_ = 0;
    startSequence_ = [this] { Post(u"INFORMATION", u"Your version is up-to-date !", 1024, true); };
    // A turn on which the clock does not move.
    frontEnd_.Do(UserAction::Nothing);
    frontEnd_.Then([&] { EXPECT_EQ(starts_, attended ? 0 : 1); });
    frontEnd_.Tick();
    if (attended) frontEnd_.Do(UserAction::ClickOk);
    EXPECT_EQ(Run(), DialogResult::Ok);
    EXPECT_EQ(starts_, 1);
  }
}

// While several devices are updated, each device's board fills its row,
// the summary counts the rows' outcomes, the whole run's bar is the share
// of the devices' work done, OK follows the whole run's board alone, and
// the posts are handed on with their device, the whole run's end last.
TEST(StatusDialogDevicesTest, RowsSummaryBarAndOkFollowTheDevicesAndTheWholeRun) {
  StatusBoard whole;
  StatusBoard boards[2];
  std::string outcomes[2];
  std::vector<DeviceRunSeams> runs;
  StatusDialog dialog(StatusDialogLayout(),
                      StatusDialogSeams{
                          .board = &whole,
                          .startSequence =
                              [&] {
                                whole.Post(u"Found 2 devices", u"", KeepProgress, false);
                                for (int i = 0; i < 2; ++i) {
                                  runs.push_back({i == 0 ? u"/m/a" : u"/m/b", &boards[i],
                                                  [&outcomes, i] { return outcomes[i]; }});
                                }
                                boards[0].Post(u"Updating /m/a/x", u"", 512, false);
                              },
                          .workerRunning = [] { return false; },
                          .askToStop = [] { return true; },
                          .showMessageBox = [](const Text&, const Text&) {},
                          .applicationName = u"tovren",
                          .deviceRuns = [&runs] { return runs; },
                      });
  dialog.OnInitDialog();
  dialog.OnTimer();
  const StatusView& view = dialog.View();
  ASSERT_EQ(view.devices.size(), 2u);
  EXPECT_EQ(view.devices[0].device, u"/m/a");
  EXPECT_EQ(view.devices[0].title, u"Updating /m/a/x");
  EXPECT_EQ(view.devices[0].progress, 512);
  EXPECT_EQ(view.devices[1].title, u"");
  EXPECT_EQ(view.summary, u"2 running");
  EXPECT_EQ(view.title, u"Found 2 devices");
  EXPECT_EQ(view.progress, 256);
  std::vector<StatusPost> posts = TakenPosts(dialog);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].device, u"");
  EXPECT_EQ(posts[1].device, u"/m/a");

  // A device's own end does not enable OK; the whole run's does.
  outcomes[1] = "failed";
  boards[1].Post(u"ERROR", u"Update error, please retry !", KeepProgress, true, u"gone");
  dialog.OnTimer();
  EXPECT_FALSE(view.okEnabled);
  EXPECT_EQ(view.devices[1].reason, u"gone");
  EXPECT_EQ(view.devices[1].outcome, "failed");
  EXPECT_EQ(view.summary, u"1 failed, 1 running");
  EXPECT_EQ(view.progress, (512 + 1024) / 2);

  outcomes[0] = "updated";
  boards[0].Post(u"INFORMATION", u"Update successful", 1024, true);
  whole.Post(u"ERROR", u"Update error, please retry !", KeepProgress, true, u"1 of 2");
  dialog.OnTimer();
  EXPECT_TRUE(view.okEnabled);
  EXPECT_EQ(view.summary, u"1 updated, 1 failed");
  EXPECT_EQ(view.progress, 1024);
  posts = TakenPosts(dialog);
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].device, u"/m/a");
  EXPECT_EQ(posts[1].device, u"/m/b");
  EXPECT_EQ(posts[2].device, u"");
  EXPECT_TRUE(posts[2].finished);
}

TEST(StatusDialogDevicesTest, TheSummaryCountsInTheOrderOfTheOutcomeWords) {
  std::vector<DeviceRowView> rows(6);
  const char* outcomes[] = {"failed", "", "up-to-date", "updated", "failed", "cancelled"};
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].outcome = outcomes[i];
  EXPECT_EQ(SummaryOf(rows), u"1 updated, 1 up-to-date, 1 cancelled, 2 failed, 1 running");
  EXPECT_EQ(SummaryOf({}), u"");
}

}  // namespace
}  // namespace tovren
