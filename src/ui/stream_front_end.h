// The front end for scripts and logs: no window, one line on standard
// output per change of what the dialog shows, and one per message box. The
// run ends by itself, as if OK were pressed, once nothing more can happen:
// the first tick (the start sequence) has returned and no worker runs.
//
// The lines, each "<what>: <value>", in the order the changes are seen:
//   dialog: Kestrin PND Update v120831      the dialog opened, its caption
//   title: Found device on /mnt/dev         the title line changed
//   message: Updating /mnt/dev/a.txt        the message line changed
//   progress: 512/1024                      the bar's position (or "hidden")
//   ok: enabled                             the OK button (or "disabled")
//   box: Application Upgrade: Error retriving file upd@.zip
//                                           a message box: caption, text
//   end: ok                                 the dialog ended ("ok", "cancel")
// A line cleared to nothing reads "title:" or "message:". Control
// characters in a text are written as "?", so that every line stays one.
// When several things change at once their lines come in the order above.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "ui/front_end.h"

namespace tovren {

class StreamFrontEnd : public FrontEnd {
 public:
  // busy tells whether work is still under way after the first tick.
  StreamFrontEnd(std::FILE* output, std::function<bool()> busy);

  bool OpenDialog(DialogState& dialog) override;
  void CloseDialog(const DialogState& dialog, int result) override;
  void Render(const DialogState& dialog) override;
  UiEvent WaitForEvent(Clock::time_point deadline) override;
  bool OpenMessageBox(const Text& text, const Text& caption) override;
  void TickStarting() override;
  void TickEnded() override;

 private:
  struct Shown {
    Text title;
    Text message;
    bool progressVisible = false;
    int progress = 0;
    int progressEnd = 0;
    bool okEnabled = false;
  };
  static Shown ShownBy(const DialogState& dialog);
  void PrintLine(const std::string& what, const Text& value);

  std::FILE* output_;
  std::function<bool()> busy_;
  Shown shown_;
  int ticksEnded_ = 0;
  bool idleBeforeTick_ = false;
  bool finish_ = false;
};

}  // namespace tovren
