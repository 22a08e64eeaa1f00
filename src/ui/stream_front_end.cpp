#include "ui/stream_front_end.h"

#include <thread>
#include <utility>

#include "res/resource_ids.h"
#include "ui/window_messages.h"

namespace tovren {

namespace {

Text OneLine(const Text& text) { return ScrubForDisplay(text); }

}  // namespace

StreamFrontEnd::StreamFrontEnd(std::FILE* output, std::function<bool()> busy)
    : output_(output), busy_(std::move(busy)) {}

StreamFrontEnd::Shown StreamFrontEnd::ShownBy(const DialogState& dialog) {
  Shown shown;
  if (const ControlState* title = dialog.Control(IDC_TITLE)) shown.title = title->text;
  if (const ControlState* message = dialog.Control(IDC_MESSAGE)) shown.message = message->text;
  if (const ControlState* bar = dialog.Control(IDC_PROGRESS)) {
    shown.progressVisible = bar->visible;
    shown.progress = bar->position;
    shown.progressEnd = bar->rangeUpper;
  }
  if (const ControlState* ok = dialog.Control(IDOK)) shown.okEnabled = ok->enabled;
  return shown;
}

void StreamFrontEnd::PrintLine(const std::string& what, const Text& value) {
  const std::string text = EncodeUtf8Text(OneLine(value));
  if (text.empty()) {
    std::fprintf(output_, "%s:\n", what.c_str());
  } else {
    std::fprintf(output_, "%s: %s\n", what.c_str(), text.c_str());
  }
  std::fflush(output_);
}

bool StreamFrontEnd::OpenDialog(DialogState& dialog) {
  shown_ = ShownBy(dialog);
  PrintLine("dialog", dialog.caption);
  return true;
}

void StreamFrontEnd::CloseDialog(const DialogState& dialog, int result) {
  Render(dialog);
  PrintLine("end", Widen(result == IDOK ? "ok" : "cancel"));
}

void StreamFrontEnd::Render(const DialogState& dialog) {
  const Shown now = ShownBy(dialog);
  if (now.title != shown_.title) PrintLine("title", now.title);
  if (now.message != shown_.message) PrintLine("message", now.message);
  if (now.progressVisible != shown_.progressVisible ||
      (now.progressVisible && (now.progress != shown_.progress || now.progressEnd != shown_.progressEnd))) {
    PrintLine("progress", now.progressVisible
                              ? Widen(std::to_string(now.progress) + "/" + std::to_string(now.progressEnd))
                              : Widen("hidden"));
  }
  if (now.okEnabled != shown_.okEnabled) PrintLine("ok", Widen(now.okEnabled ? "enabled" : "disabled"));
  shown_ = now;
}

UiEvent StreamFrontEnd::WaitForEvent(Clock::time_point deadline) {
  if (finish_) return {UiEvent::Kind::Finish, 0};
  std::this_thread::sleep_until(deadline);
  return {};
}

bool StreamFrontEnd::OpenMessageBox(const Text& text, const Text& caption) {
  PrintLine("box", caption + u": " + text);
  return false;
}

// Whether anything was still under way is looked at before the tick, so
// that the tick which ends the run shows everything posted before then.
void StreamFrontEnd::TickStarting() { idleBeforeTick_ = ticksEnded_ > 0 && !(busy_ && busy_()); }

void StreamFrontEnd::TickEnded() {
  ++ticksEnded_;
  if (idleBeforeTick_) finish_ = true;
}

}  // namespace tovren
