/*
 * Plays a queue of steps back to a dialog and records what the dialog does in return. The
 * scripting calls append to the queue, and WaitForEvent takes from its front and moves the clock.
 * OpenDialog keeps a pointer to the caller's live state, which must stay valid until CloseDialog
 * clears it, while renders receives copies that later changes leave alone.
 */
#include "ui/scripted_front_end.h"

#include <thread>

namespace tovren {

ScriptedFrontEnd::Step ScriptedFrontEnd::EventStep(UiEvent::Kind kind, int value) {
  Step step;
  step.event = UiEvent{kind, value};
  return step;
}

void ScriptedFrontEnd::Tick(int count) {
  for (int i = 0; i < count; ++i) {
    Step step;
    step.tick = true;
    script_.push_back(std::move(step));
  }
}

void ScriptedFrontEnd::Press(int virtualKey) {
  script_.push_back(EventStep(UiEvent::Kind::Key, virtualKey));
}

void ScriptedFrontEnd::Click(int buttonId) {
  script_.push_back(EventStep(UiEvent::Kind::Click, buttonId));
}

void ScriptedFrontEnd::CloseBox() { script_.push_back(EventStep(UiEvent::Kind::Close, 0)); }

void ScriptedFrontEnd::Paint() { script_.push_back(EventStep(UiEvent::Kind::Paint, 0)); }

void ScriptedFrontEnd::Minimise() {
  Step step;
  step.minimise = true;
  script_.push_back(std::move(step));
}

void ScriptedFrontEnd::Then(std::function<void()> action) {
  Step step;
  step.action = std::move(action);
  script_.push_back(std::move(step));
}

bool ScriptedFrontEnd::OpenDialog(DialogState& dialog) {
  if (refuseToOpen) return false;
  ++dialogsOpened;
  dialog_ = &dialog;
  renders.push_back(dialog);
  return true;
}

void ScriptedFrontEnd::CloseDialog(const DialogState& dialog, int result) {
  renders.push_back(dialog);
  closedWith = result;
  dialog_ = nullptr;
}

void ScriptedFrontEnd::Render(const DialogState& dialog) { renders.push_back(dialog); }

UiEvent ScriptedFrontEnd::WaitForEvent(Clock::time_point deadline) {
  while (!script_.empty()) {
    Step step = std::move(script_.front());
    script_.pop_front();
    // An action uses up no turn. Its step is already off the queue, so steps the action itself
    // adds run after those still waiting.
    if (step.action) {
      step.action();
      continue;
    }
    if (step.tick) {
      // The clock never runs backwards: at 50 with a deadline of 40 it stays at 50.
      if (now_ < deadline) now_ = deadline;
      return {};
    }
    if (step.minimise) {
      // Written straight into the dialog's own state; with no dialog open the step still uses up
      // its turn.
      if (dialog_) dialog_->iconic = true;
      return {};
    }
    return step.event;
  }
  ranOut_ = true;
  if (now_ < deadline) now_ = deadline;
  // Real time for a worker the dialog may be waiting for.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {UiEvent::Kind::Close, 0};
}

bool ScriptedFrontEnd::OpenMessageBox(const Text& text, const Text& caption) {
  boxes.push_back(Box{text, caption});
  // A box opened before the first render adds no entry, so shownAtBox can be shorter than boxes
  // and their indexes then differ.
  if (!renders.empty()) shownAtBox.push_back(renders.back());
  boxOpen = true;
  return true;
}

void ScriptedFrontEnd::CloseMessageBox() { boxOpen = false; }

}  // namespace tovren
