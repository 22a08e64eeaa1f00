#include "app/dialog_loop.h"

#include <thread>
#include <utility>

#include "platform/message_box.h"
#include "ui/close_request.h"

namespace tovren {

namespace {
constexpr auto kTickPeriod = std::chrono::milliseconds(100);
// While the loop waits for the worker, the posts made meanwhile are handed
// on this often: a run of many small files posts tens of thousands a
// second, and its board holds a post back once too many wait to be taken.
constexpr auto kPostsPeriod = std::chrono::milliseconds(10);
// Long enough for a window to take up the events queued for it.
constexpr auto kQueuedActionsWait = std::chrono::milliseconds(1);
}  // namespace

DialogLoop::DialogLoop(StatusDialog& dialog, FrontEnd& frontEnd, WorkerEndWait waitForWorkerEnd)
    : dialog_(dialog), frontEnd_(frontEnd), waitForWorkerEnd_(std::move(waitForWorkerEnd)) {}

DialogResult DialogLoop::Run() {
  loopThread_ = std::this_thread::get_id();
  closeAfterBox_ = false;
  ticked_ = false;
  heldActions_.clear();
  dialog_.OnInitDialog();
  frontEnd_.Show(dialog_.View());
  // Where nobody watches, nothing is gained by showing the dialog for a
  // period before the first tick starts the run; a window or a terminal
  // shows itself first.
  nextTick_ = frontEnd_.Now();
  if (frontEnd_.Attended()) nextTick_ += kTickPeriod;
  while (!dialog_.Ended()) Turn(nullptr);
  loopThread_.reset();
  return dialog_.Result();
}

void DialogLoop::ForwardPosts() {
  dialog_.HandOnPosts([this](const StatusPost& post) { frontEnd_.Posted(post); });
}

void DialogLoop::PresentMessageBox(const Text& text, const Text& caption) {
  if (loopThread_ != std::this_thread::get_id()) {
    WriteMessageBoxToStandardError(text, caption);
    return;
  }
  // The box comes after what the run posted before asking for it.
  ForwardPosts();
  if (!frontEnd_.OpenMessageBox(text, caption)) return;
  bool open = true;
  while (open && !dialog_.Ended()) Turn(&open);
  frontEnd_.CloseMessageBox();
  frontEnd_.Show(dialog_.View());
}

bool DialogLoop::CloseAskedDuringTick() {
  if (CloseRequestPending()) return true;
  if (loopThread_ != std::this_thread::get_id()) return false;
  for (;;) {
    const UserAction action = frontEnd_.WaitForAction(frontEnd_.Now() + kQueuedActionsWait);
    if (action == UserAction::Nothing) return false;
    heldActions_.push_back(action);
    if (action == UserAction::Close) return true;
  }
}

void DialogLoop::Turn(bool* boxOpen) {
  const bool workerEnded = WaitForWorkerIfUnattended(boxOpen);
  UserAction action = UserAction::Nothing;
  if (heldActions_.empty()) {
    action = frontEnd_.WaitForAction(workerEnded ? frontEnd_.Now() : nextTick_);
  } else {
    action = heldActions_.front();
    heldActions_.pop_front();
  }
  if (TakeCloseRequest()) action = UserAction::Close;
  HandOn(action, boxOpen);
  if (!dialog_.Ended() && (workerEnded || frontEnd_.Now() >= nextTick_)) {
    // Late ticks are not made up for: one tick, then a full period.
    nextTick_ = frontEnd_.Now() + kTickPeriod;
    dialog_.OnTimer();
    ticked_ = true;
  }
  ForwardPosts();
  if (!boxOpen && closeAfterBox_ && !dialog_.Ended()) {
    closeAfterBox_ = false;
    dialog_.OnClose();
  }
  if (!boxOpen && !frontEnd_.Attended() && !dialog_.Ended() && dialog_.Settled()) {
    // What the worker posted between this turn's tick and its end is shown
    // before the dialog ends.
    dialog_.ShowBoard();
    ForwardPosts();
    dialog_.Finish();
  }
  // Shown even when the dialog has just ended: a held close shows the
  // worker's last post before the window goes.
  frontEnd_.Show(dialog_.View());
}

bool DialogLoop::WaitForWorkerIfUnattended(const bool* boxOpen) {
  // A front end nobody answers brings nothing but the deadline, and past the
  // first tick the dialog is unsettled only while the worker runs: the loop
  // waits for the worker's end itself, so that the tick that shows the
  // worker's last post and ends the run comes as soon as the worker is done.
  if (frontEnd_.Attended() || boxOpen || !ticked_ || dialog_.Settled()) return false;
  // The wait goes a period at a time, the posts taken between: the ticks
  // keep their time, and the worker's end is seen as soon as it comes.
  for (auto until = frontEnd_.Now() + kPostsPeriod;; until += kPostsPeriod) {
    if (until >= nextTick_) return waitForWorkerEnd_(nextTick_);
    if (waitForWorkerEnd_(until)) return true;
    ForwardPosts();
  }
}

void DialogLoop::HandOn(UserAction action, bool* boxOpen) {
  switch (action) {
    case UserAction::Nothing:
      break;
    case UserAction::Enter:
    case UserAction::Escape:
    case UserAction::ClickOk:
      if (boxOpen) {
        *boxOpen = false;
      } else if (action == UserAction::ClickOk) {
        dialog_.OnOkClicked();
      } else {
        dialog_.OnKey(action == UserAction::Enter ? DialogKey::Enter : DialogKey::Escape);
      }
      break;
    case UserAction::Close:
      // The box goes first; the dialog takes the close once it is back in
      // its own loop.
      if (boxOpen) {
        *boxOpen = false;
        closeAfterBox_ = true;
      } else {
        dialog_.OnClose();
      }
      break;
  }
}

}  // namespace tovren
