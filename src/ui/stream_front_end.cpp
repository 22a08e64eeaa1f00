#include "ui/stream_front_end.h"

#include <thread>

namespace tovren {

StreamFrontEnd::StreamFrontEnd(std::FILE* output, std::FILE* alerts)
    : output_(output), alerts_(alerts) {}

void StreamFrontEnd::PrintLine(std::FILE* to, std::string_view what, const Text& value) {
  const std::string text = EncodeUtf8Text(ScrubForDisplay(value));
  std::fprintf(to, "%.*s:%s%s\n", static_cast<int>(what.size()), what.data(),
               text.empty() ? "" : " ", text.c_str());
  std::fflush(to);
}

void StreamFrontEnd::Posted(const Text& title, const Text& message, int progress, bool finished) {
  std::lock_guard guard(lock_);
  // A post that only moves the bar while an entry is written (the same
  // title) is one progress line, not the title again.
  if (!posted_ || title != title_) PrintLine(output_, "title", title);
  if (message != message_) PrintLine(output_, "message", message);
  if (!posted_ || progress != progress_) {
    PrintLine(output_, "progress",
              Widen(std::to_string(progress) + "/" + std::to_string(progressEnd_)));
  }
  // OK stays enabled once a run has ended, as in the dialog.
  if (finished && !finished_) PrintLine(output_, "ok", u"enabled");
  posted_ = true;
  title_ = title;
  message_ = message;
  progress_ = progress;
  finished_ = finished_ || finished;
}

bool StreamFrontEnd::Open(const StatusView& view) {
  std::lock_guard guard(lock_);
  progressEnd_ = view.progressEnd;
  PrintLine(output_, "dialog", view.caption);
  return true;
}

void StreamFrontEnd::Show(const StatusView& view) {
  std::lock_guard guard(lock_);
  if (!view.closeHeldNotice.empty() && !closeHeld_)
    PrintLine(output_, "close", view.closeHeldNotice);
  closeHeld_ = !view.closeHeldNotice.empty();
}

UserAction StreamFrontEnd::WaitForAction(Clock::time_point deadline) {
  std::this_thread::sleep_until(deadline);
  return UserAction::Nothing;
}

bool StreamFrontEnd::OpenMessageBox(const Text& text, const Text& caption) {
  std::lock_guard guard(lock_);
  // The log keeps the box in its place among the lines; standard error
  // carries it for whoever watches only for trouble.
  PrintLine(output_, "box", caption + u": " + text);
  if (alerts_ != output_) PrintLine(alerts_, "box", caption + u": " + text);
  return false;
}

void StreamFrontEnd::Close(const StatusView&, std::string_view outcome) {
  std::lock_guard guard(lock_);
  PrintLine(output_, "end", Widen(outcome));
}

}  // namespace tovren
