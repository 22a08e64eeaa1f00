#include "ui/stream_front_end.h"

#include <string>
#include <thread>

#include "ui/figures_text.h"

namespace tovren {

StreamFrontEnd::StreamFrontEnd(std::FILE* output, std::FILE* alerts)
    : output_(output), alerts_(alerts) {}

void StreamFrontEnd::PrintLine(std::FILE* to, std::string_view what, const Text& value) {
  const std::string text = EncodeUtf8Text(ScrubForDisplay(value));
  std::fprintf(to, "%.*s:%s%s\n", static_cast<int>(what.size()), what.data(),
               text.empty() ? "" : " ", text.c_str());
  std::fflush(to);
}

void StreamFrontEnd::Posted(const StatusPost& post) {
  // A post that only moves the bar while an entry is written (the same
  // title) is one progress line, not the title again.
  if (!posted_ || post.title != title_) PrintLine(output_, "title", post.title);
  if (post.message != message_) PrintLine(output_, "message", post.message);
  if (!posted_ || post.progress != progress_) {
    // The bytes follow the position, so that a reader of the position
    // alone reads the line as before.
    Text line = Widen(std::to_string(post.progress) + "/" + std::to_string(progressEnd_));
    if (const Text bytes = BytesOfTotal(post.figures); !bytes.empty()) line += u" " + bytes;
    PrintLine(output_, "progress", line);
  }
  // OK stays enabled once a run has ended, as in the dialog.
  if (post.finished && !finished_) PrintLine(output_, "ok", u"enabled");
  posted_ = true;
  title_ = post.title;
  message_ = post.message;
  progress_ = post.progress;
  finished_ = finished_ || post.finished;
}

bool StreamFrontEnd::Open(const StatusView& view) {
  progressEnd_ = view.progressEnd;
  PrintLine(output_, "dialog", view.caption);
  return true;
}

void StreamFrontEnd::Show(const StatusView& view) {
  if (!view.closeHeldNotice.empty() && !closeHeld_)
    PrintLine(output_, "close", view.closeHeldNotice);
  closeHeld_ = !view.closeHeldNotice.empty();
}

UserAction StreamFrontEnd::WaitForAction(Clock::time_point deadline) {
  std::this_thread::sleep_until(deadline);
  return UserAction::Nothing;
}

bool StreamFrontEnd::OpenMessageBox(const Text& text, const Text& caption) {
  // The log keeps the box in its place among the lines; standard error
  // carries it for whoever watches only for trouble.
  PrintLine(output_, "box", caption + u": " + text);
  if (alerts_ != output_) PrintLine(alerts_, "box", caption + u": " + text);
  return false;
}

void StreamFrontEnd::Close(const StatusView&, std::string_view outcome) {
  PrintLine(output_, "end", Widen(outcome));
}

}  // namespace tovren
