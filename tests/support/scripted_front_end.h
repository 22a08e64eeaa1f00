// The front end of tests: the test writes a script of ticks, keys, clicks
// and closes, and reads back every view the dialog showed and every message
// box it opened. Time is the script's own: a tick moves the clock to the
// next tick's due time, so a run takes no real time at all.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/front_end.h"

namespace tovren {

class ScriptedFrontEnd : public FrontEnd {
 public:
  struct Box {
    Text text;
    Text caption;
  };

  // Script steps, taken in order, one per turn of the dialog loop.
  void Tick(int count = 1);
  void Do(UserAction action);
  // Runs the action at this point of the script, then goes on.
  void Then(std::function<void()> action);

  // Once the script has run out, every turn moves the clock on and asks for
  // a close, so that a test always ends.
  bool ScriptRanOut() const { return ranOut_; }

  // When set, Open fails.
  bool refuseToOpen = false;
  // When cleared, the front end acts as one nobody answers.
  bool attended = true;

  int opened = 0;
  std::vector<StatusView> shown;  // every view shown, the first one included
  std::vector<Box> boxes;
  bool boxOpen = false;
  bool closed = false;
  std::string outcome;

  bool Open(const StatusView& view) override;
  void Show(const StatusView& view) override;
  UserAction WaitForAction(Clock::time_point deadline) override;
  bool OpenMessageBox(const Text& text, const Text& caption) override;
  void CloseMessageBox() override;
  void Close(const StatusView& last, std::string_view outcome) override;
  bool Attended() const override { return attended; }
  Clock::time_point Now() override { return now_; }

 private:
  struct Step {
    bool tick = false;
    UserAction action = UserAction::Nothing;
    std::function<void()> then;
  };

  std::deque<Step> script_;
  Clock::time_point now_{};
  bool ranOut_ = false;
};

}  // namespace tovren
