// A front end draws the dialog and brings in what the user does. The one
// dialog logic (ui/dialog.h) runs its modal loop over whichever front end is
// current: a window, a terminal, a plain output stream, or a test's script.
#pragma once

#include <chrono>

#include "platform/text.h"
#include "ui/window_state.h"

namespace tovren {

// What the user did, as the modal loop receives it.
struct UiEvent {
  enum class Kind {
    None,    // nothing happened before the deadline
    Key,     // a key went down: value is its virtual key
    Click,   // a button of the dialog was clicked: value is its id
    Close,   // the close box, or whatever the front end takes for it
    Paint,   // the window needs painting
    Finish,  // nothing more can happen: end as if OK were pressed
  };
  Kind kind = Kind::None;
  int value = 0;
};

class FrontEnd {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~FrontEnd() = default;

  // Creates the window for a dialog just made from its template. False when
  // it cannot be shown; the dialog then ends at once.
  virtual bool OpenDialog(DialogState& dialog) = 0;
  virtual void CloseDialog(const DialogState& dialog, int result) = 0;

  // Shows what the dialog holds now. Called after every message the dialog
  // has handled, and whenever the dialog updates its window.
  virtual void Render(const DialogState& dialog) = 0;

  // Waits until something happens or the deadline has passed.
  virtual UiEvent WaitForEvent(Clock::time_point deadline) = 0;

  // Opens a message box over the dialog. True when it now waits for the
  // user, who answers through WaitForEvent; false when it has been told and
  // needs no answer.
  virtual bool OpenMessageBox(const Text& text, const Text& caption) = 0;
  virtual void CloseMessageBox() {}

  virtual Clock::time_point Now() { return Clock::now(); }

  // Around every timer tick of the modal loop itself (not those inside a
  // message box).
  virtual void TickStarting() {}
  virtual void TickEnded() {}
};

// The front end that dialogs run on from now on; null for none.
void SetFrontEnd(FrontEnd* frontEnd);
FrontEnd* CurrentFrontEnd();

}  // namespace tovren
