/*
 * Plays a test's script to the dialog through the FrontEnd interface and records what the dialog
 * shows. Tick, Do and Then queue steps; WaitForAction takes them from the front until one yields
 * an action. The clock moves only when a tick is taken or the script is empty.
 */
#include "scripted_front_end.h"

#include <thread>
#include <utility>

namespace tovren {

void ScriptedFrontEnd::Tick(int count) {
  for (int i = 0; i < count; ++i) script_.push_back(Step{true, UserAction::Nothing, {}});
}

void ScriptedFrontEnd::Do(UserAction action) { script_.push_back(Step{false, action, {}}); }

void ScriptedFrontEnd::Then(std::function<void()> action) {
  // An empty function makes this a step that yields Nothing without moving the clock.
  script_.push_back(Step{false, UserAction::Nothing, std::move(action)});
}

bool ScriptedFrontEnd::Open(const StatusView& view) {
  if (refuseToOpen) return false;
  ++opened;
  shown.push_back(view);
  return true;
}

void ScriptedFrontEnd::Show(const StatusView& view) { shown.push_back(view); }

UserAction ScriptedFrontEnd::WaitForAction(Clock::time_point deadline) {
  while (!script_.empty()) {
    // The step leaves the queue before it runs, so its function may queue further steps, which go
    // to the end.
    Step step = std::move(script_.front());
    script_.pop_front();
    if (step.then) {
      step.then();
      continue;
    }
    if (step.tick) {
      // A deadline already past leaves the clock alone, so time does not run backwards.
      if (now_ < deadline) now_ = deadline;
      return UserAction::Nothing;
    }
    return step.action;
  }
  ranOut_ = true;
  if (now_ < deadline) now_ = deadline;
  // Real time for a worker the dialog may be waiting for.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return UserAction::Close;
}

bool ScriptedFrontEnd::OpenMessageBox(const Text& text, const Text& caption) {
  boxes.push_back(Box{text, caption});
  boxOpen = true;
  return true;
}

void ScriptedFrontEnd::CloseMessageBox() { boxOpen = false; }

void ScriptedFrontEnd::Close(const StatusView& last, std::string_view how) {
  shown.push_back(last);
  closed = true;
  outcome = std::string(how);
}

}  // namespace tovren
