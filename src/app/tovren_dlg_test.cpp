// The status dialog and the application object, driven through the scripted
// front end, with a stand-in start sequence.
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <optional>

#include "app/start_sequence_stand_in.h"
#include "app/tovren_app.h"
#include "app/tovren_dlg.h"
#include "platform/file_error.h"
#include "platform/message_box.h"
#include "platform/worker_thread.h"
#include "res/resource_ids.h"
#include "status/status_board.h"
#include "ui/scripted_front_end.h"

namespace tovren {
namespace {

using testing::SetStartSequenceBody;
using testing::StartSequenceCalls;

// A missing control is recorded as a failure, and an empty static state is returned in place of a
// null dereference, so the remaining checks still run. ASSERT_NE would not compile here, since it
// returns void.
const ControlState& ControlOf(const DialogState& state, int id) {
  const ControlState* control = state.Control(id);
  EXPECT_NE(control, nullptr) << "control " << id;
  static const ControlState none;
  return control ? *control : none;
}

// A test first queues its script on the front end; the script is then played inside DoModal, so a
// Then step sees the dialog as the earlier steps left it. dialog_ is constructed with the fixture,
// before SetUp installs the front end.
class StatusDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBoard();
    SetFrontEnd(&frontEnd_);
  }
  void TearDown() override {
    // Joined first, so that no worker still posts to the board while the front end and the start
    // sequence body are taken away.
    JoinWorkerThread();
    SetFrontEnd(nullptr);
    // The body may hold references to locals of the test that has just ended.
    SetStartSequenceBody({});
  }

  // What the dialog shows at this point of the script.
  const DialogState& Shown() const { return dialog_.State(); }
  const ControlState& Shown(int id) const { return ControlOf(dialog_.State(), id); }

  ScriptedFrontEnd frontEnd_;
  CTovrenDlg dialog_;
};

TEST_F(StatusDialogTest, OpensFromItsTemplateWithBarHiddenAndEditsEmptyUntilTheFirstTick) {
  SetStartSequenceBody([] { PostStatus(u"Found device on /mnt/a", u"", KeepProgress, false); });
  bool checkedBefore = false;
  // Runs after OnInitDialog but before any tick, so neither ResetBoard, StartSequence nor
  // ApplyBoard has been called by the dialog yet.
  frontEnd_.Then([&] {
    EXPECT_EQ(Shown().caption, u"Kestrin PND Update v120831");
    EXPECT_TRUE(Shown().visible);
    EXPECT_FALSE(Shown(IDC_PROGRESS).visible);
    EXPECT_EQ(Shown(IDC_PROGRESS).rangeLower, 0);
    EXPECT_EQ(Shown(IDC_PROGRESS).rangeUpper, 1024);
    EXPECT_EQ(Shown(IDC_TITLE).text, u"");
    EXPECT_EQ(Shown(IDC_MESSAGE).text, u"");
    EXPECT_TRUE(Shown(IDC_TITLE).caretHidden);
    EXPECT_TRUE(Shown(IDC_MESSAGE).caretHidden);
    EXPECT_FALSE(Shown(IDOK).enabled);
    EXPECT_NE(Shown().bigIcon, nullptr);
    EXPECT_EQ(Shown().bigIcon, Shown().smallIcon);
    EXPECT_EQ(StartSequenceCalls(), 0);
    checkedBefore = true;
  });
  frontEnd_.Tick();
  frontEnd_.Then([&] {
    EXPECT_EQ(StartSequenceCalls(), 1);
    EXPECT_EQ(Shown(IDC_TITLE).text, u"Found device on /mnt/a");
  });
  frontEnd_.Tick(3);

  EXPECT_EQ(dialog_.DoModal(), IDCANCEL);  // the script's end closes it
  // Expectations inside a step that never ran would pass unnoticed; the flag proves this one did.
  EXPECT_TRUE(checkedBefore);
  // Four ticks in all, but m_firstTick is cleared on the first, so the later three only copy the
  // board.
  EXPECT_EQ(StartSequenceCalls(), 1);
  // From the first tick on, every state shown has the bar visible.
  bool ticked = false;
  for (const DialogState& state : frontEnd_.renders) {
    ticked = ticked || ControlOf(state, IDC_TITLE).text == u"Found device on /mnt/a";
    if (ticked) {
      EXPECT_TRUE(ControlOf(state, IDC_PROGRESS).visible);
    }
  }
  // Without this the loop could pass with no state having been checked at all.
  EXPECT_TRUE(ticked);
}

TEST_F(StatusDialogTest, EnterAndEscapeAreSwallowedUntilTheRunHasEndedAndThenEndTheDialog) {
  for (const auto& [key, result] : {std::pair{VK_RETURN, IDOK}, std::pair{VK_ESCAPE, IDCANCEL}}) {
    SCOPED_TRACE(key);
    ResetBoard();
    ScriptedFrontEnd frontEnd;
    SetFrontEnd(&frontEnd);
    SetStartSequenceBody([] { PostStatus(u"Found device on /mnt/a", u"", KeepProgress, false); });
    frontEnd.Tick();
    frontEnd.Press(VK_RETURN);
    frontEnd.Press(VK_ESCAPE);
    frontEnd.Tick();
    // Posting finished changes only the board. PreTranslateMessage asks the OK button, which
    // ApplyBoard enables on the next tick, so the key pressed straight after this step is still
    // swallowed.
    frontEnd.Then([] { PostStatus(u"INFORMATION", u"Update successful", 1024, true); });
    frontEnd.Press(key);  // still before the tick that shows finished
    frontEnd.Tick();
    frontEnd.Press(key);

    CTovrenDlg dialog;
    EXPECT_EQ(dialog.DoModal(), result);
    // The script's end also closes the dialog with IDCANCEL, so the result alone would not show
    // that Escape did it.
    EXPECT_FALSE(frontEnd.ScriptRanOut());
    EXPECT_TRUE(ControlOf(dialog.State(), IDOK).enabled);
  }
}

TEST_F(StatusDialogTest, OkStaysEnabledAndEmptyTextsClearTheEdits) {
  SetStartSequenceBody([] { PostStatus(u"ERROR", u"Multiple devices connected !", 300, true); });
  frontEnd_.Tick();
  frontEnd_.Then([&] {
    EXPECT_TRUE(Shown(IDOK).enabled);
    EXPECT_EQ(Shown(IDC_PROGRESS).position, 300);
    // Posts finished as false after true: ApplyBoard only ever enables OK, so the button keeps its
    // state. KeepProgress leaves the position at 300, while the empty texts do replace the old
    // ones.
    PostStatus(u"", u"", KeepProgress, false);
  });
  frontEnd_.Tick();
  frontEnd_.Then([&] {
    EXPECT_TRUE(Shown(IDOK).enabled);
    EXPECT_EQ(Shown(IDC_TITLE).text, u"");
    EXPECT_EQ(Shown(IDC_MESSAGE).text, u"");
    EXPECT_EQ(Shown(IDC_PROGRESS).position, 300);
  });
  frontEnd_.Press(VK_RETURN);

  EXPECT_EQ(dialog_.DoModal(), IDOK);
  EXPECT_FALSE(frontEnd_.ScriptRanOut());
}

// The message box runs inside the first OnTimer call, so the ticks played while it is open enter
// OnTimer again. They find m_firstTick already cleared and go straight to ApplyBoard.
TEST_F(StatusDialogTest, TicksDuringAMessageBoxRefreshTheControlsWithoutStartingAgain) {
  SetStartSequenceBody([] {
    PostStatus(u"Found device on /mnt/a", u"", KeepProgress, false);
    ShowMessageBox(u"Error retriving file upd@.zip", u"Application Upgrade");
  });
  frontEnd_.Tick();  // opens the box
  frontEnd_.Tick(2);
  frontEnd_.Then([&] {
    EXPECT_TRUE(frontEnd_.boxOpen);
    EXPECT_EQ(StartSequenceCalls(), 1);
    // The first tick is still waiting in StartSequence, so this title can only have come from the
    // nested ticks.
    EXPECT_EQ(Shown(IDC_TITLE).text, u"Found device on /mnt/a");
    EXPECT_TRUE(Shown(IDC_PROGRESS).visible);
  });
  frontEnd_.Press(VK_RETURN);  // dismisses the box, not the dialog
  frontEnd_.Tick(2);
  frontEnd_.Then([&] {
    EXPECT_FALSE(frontEnd_.boxOpen);
    EXPECT_FALSE(Shown(IDOK).enabled);
  });
  // No finished status was posted, so OK is disabled and both keys are swallowed; the script then
  // runs out, which closes the dialog.
  frontEnd_.Press(VK_RETURN);
  frontEnd_.Press(VK_ESCAPE);

  // Only the close box ends a run whose spill failed.
  EXPECT_EQ(dialog_.DoModal(), IDCANCEL);
  EXPECT_TRUE(frontEnd_.ScriptRanOut());
  EXPECT_EQ(StartSequenceCalls(), 1);
  ASSERT_EQ(frontEnd_.boxes.size(), 1u);
  EXPECT_EQ(frontEnd_.boxes[0].caption, u"Application Upgrade");
}

// The exception leaves OnTimer after m_firstTick was cleared but before ApplyBoard. The next tick
// therefore shows what was posted before the throw and does not start the sequence again.
TEST_F(StatusDialogTest, AFileErrorLeavingTheStartSequenceIsReportedAndTheTicksGoOn) {
  SetStartSequenceBody([] {
    PostStatus(u"Found device on /mnt/a", u"", KeepProgress, false);
    throw FileError(u"upd@.zip", ENOSPC);
  });
  frontEnd_.Tick();
  frontEnd_.Then([&] {
    EXPECT_TRUE(frontEnd_.boxOpen);
    // The error left the tick before the board was shown.
    EXPECT_EQ(Shown(IDC_TITLE).text, u"");
  });
  frontEnd_.Press(VK_RETURN);
  frontEnd_.Tick(2);
  frontEnd_.Then([&] {
    EXPECT_EQ(Shown(IDC_TITLE).text, u"Found device on /mnt/a");
    EXPECT_FALSE(Shown(IDOK).enabled);
  });

  EXPECT_EQ(dialog_.DoModal(), IDCANCEL);
  EXPECT_EQ(StartSequenceCalls(), 1);
  ASSERT_EQ(frontEnd_.boxes.size(), 1u);
  // The body opens no box itself; the application name as caption shows that the report was made
  // by the code that caught the error.
  EXPECT_EQ(frontEnd_.boxes[0].caption, AfxGetAppName());
  EXPECT_NE(frontEnd_.boxes[0].text.find(u"upd@.zip"), Text::npos);
}

// The worker blocks on a future that the script releases only after the close box and three more
// ticks. Reaching that step at all shows that the close was held.
TEST_F(StatusDialogTest, ACloseWhileTheWorkerRunsIsHeldUntilItHasEnded) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> markerWritten{false};
  SetStartSequenceBody([&] {
    // The shared future is copied into the worker, while markerWritten is captured by reference
    // and is atomic because two threads use it.
    StartWorkerThread([&, released]() -> unsigned {
      PostStatus(u"Updating /mnt/a/x", u"", 512, false);
      released.wait();
      PostStatus(u"INFORMATION", u"Update successful", 1024, true);
      markerWritten = true;  // what the worker does after its final post
      return 0;
    });
  });
  frontEnd_.Tick();
  frontEnd_.CloseBox();
  frontEnd_.Tick(3);
  frontEnd_.Then([&] {
    // Still open: the script goes on.
    EXPECT_TRUE(WorkerRunning());
    EXPECT_FALSE(markerWritten);
    release.set_value();
  });

  EXPECT_EQ(dialog_.DoModal(), IDCANCEL);
  // The marker is set after the finished status is posted, so this fails if the close waits only
  // for that status and not for the worker's end.
  EXPECT_TRUE(markerWritten);
  EXPECT_FALSE(WorkerRunning());
}

TEST_F(StatusDialogTest, TheMinimisedWindowPaintsItsIconCentred) {
  frontEnd_.Tick();
  frontEnd_.Paint();
  // A window that is not minimised takes the CDialog::OnPaint branch, which draws no icon.
  frontEnd_.Then([&] { EXPECT_FALSE(Shown().paintedIcon.has_value()); });
  frontEnd_.Minimise();
  frontEnd_.Paint();
  frontEnd_.Then([&] {
    // An ASSERT in a lambda leaves only that lambda; here it keeps the lines below from reading an
    // empty optional.
    ASSERT_TRUE(Shown().paintedIcon.has_value());
    // A 396 x 251 pixel client area and a 32 pixel icon.
    EXPECT_EQ(Shown().paintedIcon->x, (396 - 32 + 1) / 2);
    // Integer division rounds down: x is 365 / 2 = 182 and y is 220 / 2 = 110.
    EXPECT_EQ(Shown().paintedIcon->y, (251 - 32 + 1) / 2);
    EXPECT_EQ(Shown().paintedIcon->icon, Shown().bigIcon);
    EXPECT_EQ(reinterpret_cast<HICON>(dialog_.SendMessage(WM_QUERYDRAGICON)), Shown().bigIcon);
  });

  dialog_.DoModal();
}

// Each ending gives DoModal a different course, yet InitInstance must return false and leave
// m_pMainWnd null, as the dialog it pointed to is a local of InitInstance.
TEST(StatusApplicationTest, InitInstanceReturnsFalseHoweverTheDialogEnded) {
  struct Ending {
    const char* name;
    std::function<void(ScriptedFrontEnd&)> script;
    bool refuseToOpen;
    int result;
  };
  const Ending endings[] = {
      {"ok", [](ScriptedFrontEnd& s) { s.Tick(); s.Press(VK_RETURN); }, false, IDOK},
      {"cancel", [](ScriptedFrontEnd& s) { s.Tick(); s.Press(VK_ESCAPE); }, false, IDCANCEL},
      {"close box", [](ScriptedFrontEnd& s) { s.CloseBox(); }, false, IDCANCEL},
      {"no window", [](ScriptedFrontEnd&) {}, true, 0},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    ResetBoard();
    ScriptedFrontEnd frontEnd;
    frontEnd.refuseToOpen = ending.refuseToOpen;
    ending.script(frontEnd);
    SetFrontEnd(&frontEnd);
    // Finished is posted on the first tick, which enables OK, so the Enter and Escape that follow
    // it reach the dialog. The close box case has no tick and never runs this body.
    SetStartSequenceBody([] { PostStatus(u"ERROR", u"No device", KeepProgress, true); });

    EXPECT_FALSE(theApp.InitInstance());
    EXPECT_EQ(frontEnd.dialogsOpened, ending.refuseToOpen ? 0 : 1);
    EXPECT_EQ(frontEnd.closedWith, ending.result);
    EXPECT_FALSE(frontEnd.ScriptRanOut());
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
  }
  SetFrontEnd(nullptr);
  SetStartSequenceBody({});
}

}  // namespace
}  // namespace tovren
