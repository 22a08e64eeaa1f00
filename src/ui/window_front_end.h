// The front end for a desktop (FLTK 1.3): the dialog as a window, its parts
// laid out from the layout's dialog units and scaled with the display's
// resolution (Xft.dpi, else the screen's size in millimetres), or by
// FLTK_SCALING_FACTOR when it is set. Every text is drawn as it is and
// fitted into its box (ui/text_fit.h), never cut without a sign: "…" stands
// where what does not fit is left out. A failure's reason is shown
// beneath the message, the window growing by its lines; while bytes go to
// the device or are read back, their figures are shown beneath the bar,
// the window growing by their line. While several devices are updated in
// one run, a row for each is listed beneath the bar (its name, its title
// and message or its reason, its bar, its figures, its outcome), then
// their summary beside OK; the window grows with the rows up to the
// screen's height, and the list scrolls beyond. The window's icons are set from the
// icon group before it is first shown (a window manager draws a minimised
// window's icon itself). Message boxes are modal windows of their own.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

#include "ui/front_end.h"

namespace tovren {

class WindowFrontEnd : public FrontEnd {
 public:
  WindowFrontEnd();
  ~WindowFrontEnd() override;

  // Whether a display can be reached at all; looked at before the window
  // front end is chosen, since the toolkit ends the process when it cannot
  // open its display.
  static bool DisplayReachable();

  bool Open(const StatusView& view) override;
  void Show(const StatusView& view) override;
  UserAction WaitForAction(Clock::time_point deadline) override;
  bool OpenMessageBox(const Text& text, const Text& caption) override;
  void CloseMessageBox() override;
  void Close(const StatusView& last, std::string_view outcome) override;

  // Called by the windows' widgets.
  void Push(UserAction action) { pending_.push_back(action); }

 private:
  struct Window;
  struct Box;

  // The dialog's window at the scale, its parts placed from the view's
  // layout, not yet shown.
  std::unique_ptr<Window> MakeWindow(const StatusView& view);

  // Sets the window's parts as the view has them: only those that changed,
  // or all of them.
  void Apply(const StatusView& view, bool everything);
  // Shows a failure's reason beneath the message, or none.
  void ShowReason(const Text& reason);
  // Shows the figures beneath the bar, or none.
  void ShowFigures(const ProgressFigures& figures);
  // Shows the devices' rows and their summary, or none.
  void ShowDevices(const StatusView& view);
  // Places the bar, OK, the figures and the devices' list beneath the
  // message and the reason, and gives the window the height they take; the
  // list's rows are made anew when their number is given, or when the list
  // comes to scroll or stops.
  void PlaceBelowMessage(std::optional<std::size_t> rowsToMake = std::nullopt);
  // The list from top down, the summary and OK beneath it, and the window's
  // height with them, on the screen.
  void PlaceDeviceList(int top, std::optional<std::size_t> rowsToMake);
  // The list's rows, blank, at the list's width.
  void MakeRows(std::size_t count);

  double scale_ = 1.0;
  std::unique_ptr<Window> window_;
  std::unique_ptr<Box> box_;
  std::deque<UserAction> pending_;
};

// The display's resolution as a scale of the layout's 96 dots per inch, in
// quarter steps and never below 1.
double ScaleForDotsPerInch(double dotsPerInch);

}  // namespace tovren
