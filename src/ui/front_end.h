// A front end draws the status dialog's view and brings in what the user
// does: a window, a terminal, a plain stream of lines, or a test's script.
// The dialog loop (app/dialog_loop.h) drives whichever one is in use.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/text.h"
#include "ui/status_view.h"

namespace tovren {

// What the user did, as the dialog loop receives it.
enum class UserAction {
  Nothing,  // nothing before the deadline
  Enter,    // the Enter key
  Escape,   // the Escape key
  ClickOk,  // OK clicked (the dialog's, or the open message box's)
  Close,    // the close box, or whatever the front end takes for it
};

// One status the run posted, as it left the run's status board: title,
// message, the bar's position, whether it ended the run, why it failed
// when it ended the run in failure, and the bytes beside the bar. While
// several devices are updated in one run, device names the one whose run
// posted it (its mount point, shown); it is empty for a run of one device
// and for what the run as a whole posts (the search, the spill).
struct StatusPost {
  Text title;
  Text message;
  int progress = 0;
  bool finished = false;
  Text reason;
  ProgressFigures figures;
  Text device;
};

class FrontEnd {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~FrontEnd() = default;

  // Makes the dialog's window and shows its first view. False when this
  // front end cannot show anything here; the next one is then tried.
  virtual bool Open(const StatusView& view) = 0;

  // Shows the view; called after every tick, key and close.
  virtual void Show(const StatusView& view) = 0;

  // Every status the run posts, in order, on the dialog's thread, before
  // the view that shows it; a front end that draws only the view lets them
  // pass.
  virtual void Posted(const StatusPost& /*post*/) {}

  // Waits until the user does something or the deadline has passed.
  virtual UserAction WaitForAction(Clock::time_point deadline) = 0;

  // Opens a message box over the dialog. True when it now waits for the
  // user, who answers through WaitForAction; false when it has been told
  // and needs no answer.
  virtual bool OpenMessageBox(const Text& text, const Text& caption) = 0;
  virtual void CloseMessageBox() {}

  // The dialog has ended and the run with it; outcome says in a word how
  // the run ended ("updated", "up-to-date", "failed", ...).
  virtual void Close(const StatusView& last, std::string_view outcome) = 0;

  // False for a front end nobody answers: the loop then ends the dialog by
  // itself once nothing more can happen.
  virtual bool Attended() const { return true; }

  virtual Clock::time_point Now() { return Clock::now(); }
};

}  // namespace tovren
