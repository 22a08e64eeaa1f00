// The loop that runs the status dialog over a front end: a tick every
// 100 ms, the user's keys, clicks and closes, and message boxes, during
// which the ticks go on (a tick then only refreshes the view). Closes asked
// for by signals (ui/close_request.h) count as the close box.
#pragma once

#include "app/status_dialog.h"
#include "ui/front_end.h"

namespace tovren {

class DialogLoop {
 public:
  DialogLoop(StatusDialog& dialog, FrontEnd& frontEnd);

  // Runs the dialog from OnInitDialog until it ends. The front end must be
  // open. Message boxes asked for with ShowMessageBox on this thread
  // meanwhile are presented here; one asked for on another thread cannot
  // wait here and is written to standard error.
  DialogResult Run();

  // Presents a message box and returns once the user has dismissed it,
  // serving the dialog meanwhile.
  void PresentMessageBox(const Text& text, const Text& caption);

 private:
  // One turn: waits for the user or the next tick, and hands on what came.
  // boxOpen is null outside a message box, and is cleared when the user
  // dismisses the box.
  void Turn(bool* boxOpen);

  StatusDialog& dialog_;
  FrontEnd& frontEnd_;
  FrontEnd::Clock::time_point nextTick_{};
  bool closeAfterBox_ = false;
};

}  // namespace tovren
