// The loop that runs the status dialog over a front end: a tick every
// 100 ms, the user's keys, clicks and closes, and message boxes, during
// which the ticks go on (a tick then only refreshes the view). Closes asked
// for by signals (ui/close_request.h) count as the close box. On a front end
// nobody answers, the worker's end brings the next tick at once: the run
// ends as soon as nothing more can happen, not at the next tick's time.
#pragma once

#include <functional>

#include "app/status_dialog.h"
#include "platform/worker_thread.h"
#include "ui/front_end.h"

namespace tovren {

// Waits until the update worker has ended or the deadline has passed; true
// when no worker runs.
using WorkerEndWait = std::function<bool(FrontEnd::Clock::time_point deadline)>;

class DialogLoop {
 public:
  // waitForWorkerEnd serves a front end nobody answers; the process's
  // worker (platform/worker_thread.h) unless a test stands in for it.
  DialogLoop(StatusDialog& dialog, FrontEnd& frontEnd,
             WorkerEndWait waitForWorkerEnd = WaitForWorkerEnd);

  // Runs the dialog from OnInitDialog until it ends. The front end must be
  // open. Message boxes asked for with ShowMessageBox on this thread
  // meanwhile are presented here; one asked for on another thread cannot
  // wait here and is written to standard error.
  DialogResult Run();

  // Presents a message box and returns once the user has dismissed it,
  // serving the dialog meanwhile.
  void PresentMessageBox(const Text& text, const Text& caption);

 private:
  // One turn: waits for the user or the next tick (or, on a front end
  // nobody answers, the worker's end), and hands on what came. boxOpen is
  // null outside a message box, and is cleared when the user dismisses the
  // box.
  void Turn(bool* boxOpen);

  StatusDialog& dialog_;
  FrontEnd& frontEnd_;
  WorkerEndWait waitForWorkerEnd_;
  FrontEnd::Clock::time_point nextTick_{};
  bool ticked_ = false;  // the first tick, which runs the start sequence, has returned
  bool closeAfterBox_ = false;
};

}  // namespace tovren
