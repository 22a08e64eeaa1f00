#include "ui/stream_front_end.h"

#include <string>
#include <thread>

#include "ui/figures_text.h"

namespace tovren {

StreamFrontEnd::StreamFrontEnd(std::FILE* output, std::FILE* alerts)
    : output_(output), alerts_(alerts) {}

void StreamFrontEnd::PrintLine(std::FILE* to, const Text& prefix, std::string_view what,
                               const Text& value) {
  const std::string device = EncodeUtf8Text(ScrubForDisplay(prefix));
  const std::string text = EncodeUtf8Text(ScrubForDisplay(value));
  std::fprintf(to, "%s%s%.*s:%s%s\n", device.c_str(), device.empty() ? "" : ": ",
               static_cast<int>(what.size()), what.data(), text.empty() ? "" : " ", text.c_str());
  std::fflush(to);
}

void StreamFrontEnd::Posted(const StatusPost& post) {
  Told& told = post.device.empty() ? run_ : devices_[post.device];
  const Text& prefix = post.device;
  // A post that only moves the bar while an entry is written (the same
  // title) is one progress line, not the title again.
  if (!told.posted || post.title != told.title) PrintLine(output_, prefix, "title", post.title);
  if (post.message != told.message) PrintLine(output_, prefix, "message", post.message);
  if (!told.posted || post.progress != told.progress) {
    // The bytes follow the position, so that a reader of the position
    // alone reads the line as before.
    Text line = Widen(std::to_string(post.progress) + "/" + std::to_string(progressEnd_));
    if (const Text bytes = BytesOfTotal(post.figures); !bytes.empty()) line += u" " + bytes;
    PrintLine(output_, prefix, "progress", line);
  }
  // OK stays enabled once a run has ended, as in the dialog.
  if (post.finished && !told.finished) PrintLine(output_, prefix, "ok", u"enabled");
  told.posted = true;
  told.title = post.title;
  told.message = post.message;
  told.progress = post.progress;
  told.finished = told.finished || post.finished;
}

bool StreamFrontEnd::Open(const StatusView& view) {
  progressEnd_ = view.progressEnd;
  PrintLine(output_, Text(), "dialog", view.caption);
  return true;
}

void StreamFrontEnd::Show(const StatusView& view) {
  if (!view.closeHeldNotice.empty() && !closeHeld_)
    PrintLine(output_, Text(), "close", view.closeHeldNotice);
  closeHeld_ = !view.closeHeldNotice.empty();
}

UserAction StreamFrontEnd::WaitForAction(Clock::time_point deadline) {
  std::this_thread::sleep_until(deadline);
  return UserAction::Nothing;
}

bool StreamFrontEnd::OpenMessageBox(const Text& text, const Text& caption) {
  // The log keeps the box in its place among the lines; standard error
  // carries it for whoever watches only for trouble.
  PrintLine(output_, Text(), "box", caption + u": " + text);
  if (alerts_ != output_) PrintLine(alerts_, Text(), "box", caption + u": " + text);
  return false;
}

void StreamFrontEnd::Close(const StatusView& last, std::string_view outcome) {
  if (last.devices.empty()) {
    PrintLine(output_, Text(), "end", Widen(outcome));
    return;
  }
  for (const DeviceRowView& row : last.devices) {
    PrintLine(output_, row.device, "end", Widen(row.outcome));
  }
  PrintLine(output_, Text(), "summary", last.summary);
}

}  // namespace tovren
