// The front end for a desktop (FLTK): the dialog as a window, its controls
// laid out from the template's dialog units at the template font's scale,
// the banner and the about text drawn, the window's icons set from the icon
// group (a window manager draws a minimised window's icon itself). Message
// boxes are modal windows of their own.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "ui/front_end.h"
#include "ui/images.h"

class Fl_Widget;
class Fl_Window;
class Fl_RGB_Image;

namespace tovren {

class WindowFrontEnd : public FrontEnd {
 public:
  WindowFrontEnd();
  ~WindowFrontEnd() override;

  // Whether a display can be reached at all; looked at before the window
  // front end is chosen, since the toolkit ends the process when it cannot
  // open its display.
  static bool DisplayReachable();

  bool OpenDialog(DialogState& dialog) override;
  void CloseDialog(const DialogState& dialog, int result) override;
  void Render(const DialogState& dialog) override;
  UiEvent WaitForEvent(Clock::time_point deadline) override;
  bool OpenMessageBox(const Text& text, const Text& caption) override;
  void CloseMessageBox() override;

  // Called by the windows' widgets.
  void Push(UiEvent event) { pending_.push_back(event); }

 private:
  struct Shown;
  void MakeControl(const ControlState& control);
  void Apply(const ControlState& control, Shown& shown);

  DialogState* dialog_ = nullptr;
  std::unique_ptr<Fl_Window> window_;
  std::unique_ptr<Fl_Window> box_;
  std::map<int, Fl_Widget*> widgets_;  // by control index
  std::map<int, std::unique_ptr<Shown>> shown_;
  std::deque<Picture> pictures_;  // the images below draw from these in place
  std::vector<std::unique_ptr<Fl_RGB_Image>> images_;
  std::deque<UiEvent> pending_;
};

}  // namespace tovren
