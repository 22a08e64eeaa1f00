// The front end of tests: the test writes a script of ticks, keys, clicks
// and closes, and reads back every state the dialog showed and every
// message box it opened. Time is the script's own: a tick moves the clock to
// the next timer's due time, so a run takes no real time at all.
#pragma once

#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "ui/front_end.h"

namespace tovren {

class ScriptedFrontEnd : public FrontEnd {
 public:
  struct Box {
    Text text;
    Text caption;
  };

  // Script steps, taken in order, one per turn of the dialog's loop.
  void Tick(int count = 1);
  void Press(int virtualKey);
  void Click(int buttonId);
  void CloseBox();
  void Paint();
  void Minimise();
  // Runs the action at this point of the script, then goes on.
  void Then(std::function<void()> action);

  // Once the script has run out, every turn moves the clock on and asks for
  // a close, so that a test always ends.
  bool ScriptRanOut() const { return ranOut_; }

  // When set, the dialog cannot be created.
  bool refuseToOpen = false;

  int dialogsOpened = 0;
  int closedWith = 0;
  std::vector<DialogState> renders;
  std::vector<Box> boxes;
  bool boxOpen = false;
  // What the dialog showed when each box opened.
  std::vector<DialogState> shownAtBox;

  bool OpenDialog(DialogState& dialog) override;
  void CloseDialog(const DialogState& dialog, int result) override;
  void Render(const DialogState& dialog) override;
  UiEvent WaitForEvent(Clock::time_point deadline) override;
  bool OpenMessageBox(const Text& text, const Text& caption) override;
  void CloseMessageBox() override;
  Clock::time_point Now() override { return now_; }

 private:
  struct Step {
    bool tick = false;
    bool minimise = false;
    UiEvent event;
    std::function<void()> action;
  };

  static Step EventStep(UiEvent::Kind kind, int value);

  std::deque<Step> script_;
  DialogState* dialog_ = nullptr;
  Clock::time_point now_{};
  bool ranOut_ = false;
};

}  // namespace tovren
