// The loop that runs the status dialog over a front end: a tick every
// 100 ms, the user's keys, clicks and closes, and message boxes, during
// which the ticks go on (a tick then only refreshes the view). Every post on
// the run's board is handed to the front end, in order, on this thread: on
// a front end nobody answers, between the ticks too, so that a run that
// posts faster than the ticks come never waits for them. Closes asked
// for by signals (ui/close_request.h) count as the close box. On a front end
// nobody answers, the worker's end brings the next tick at once: the run
// ends as soon as nothing more can happen, not at the next tick's time.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <thread>

#include "app/status_dialog.h"
#include "ui/front_end.h"

namespace tovren {

// Waits until the update worker has ended or the deadline has passed; true
// when no worker runs.
using WorkerEndWait = std::function<bool(FrontEnd::Clock::time_point deadline)>;

class DialogLoop {
 public:
  // waitForWorkerEnd serves a front end nobody answers: it waits for the
  // run's worker.
  DialogLoop(StatusDialog& dialog, FrontEnd& frontEnd, WorkerEndWait waitForWorkerEnd);

  // Runs the dialog from OnInitDialog until it ends. The front end must be
  // open.
  DialogResult Run();

  // Presents a message box and returns once the user has dismissed it,
  // serving the dialog meanwhile; the posts made before it are shown first.
  // One asked for on another thread, or while the loop does not run, cannot
  // wait here and is written to standard error.
  void PresentMessageBox(const Text& text, const Text& caption);

  // Whether a close has been asked for while the dialog is busy in a tick
  // (the start sequence writing the spill): by a signal, or by the close
  // box among what the front end has queued meanwhile. What it finds is
  // handed on once the tick is over, the close included. Off the loop's
  // thread only a signal is looked for.
  bool CloseAskedDuringTick();

 private:
  // One turn: waits for the user or the next tick (or, on a front end
  // nobody answers, the worker's end), and hands on what came. boxOpen is
  // null outside a message box, and is cleared when the user dismisses the
  // box.
  void Turn(bool* boxOpen);
  // On a front end nobody answers, once the run has started and outside a
  // box: waits until the worker ends or the next tick is due, handing on
  // the posts made meanwhile; true when it ended.
  bool WaitForWorkerIfUnattended(const bool* boxOpen);
  // The user's action, to the open box or the dialog.
  void HandOn(UserAction action, bool* boxOpen);
  // Hands the posts made since the last time to the front end.
  void ForwardPosts();

  StatusDialog& dialog_;
  FrontEnd& frontEnd_;
  WorkerEndWait waitForWorkerEnd_;
  std::optional<std::thread::id> loopThread_;  // while Run runs
  FrontEnd::Clock::time_point nextTick_{};
  bool ticked_ = false;  // the first tick, which runs the start sequence, has returned
  bool closeAfterBox_ = false;
  std::deque<UserAction> heldActions_;  // taken from the front end during a tick
};

}  // namespace tovren
