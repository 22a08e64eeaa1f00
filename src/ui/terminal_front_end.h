// The front end for a terminal (ncurses): the dialog drawn as text where its
// template places it, a character column for every four dialog units across
// and a line for every eight down. Enter and Escape work as in the window;
// Ctrl+C and the terminal closing are the close box (they arrive as signals,
// which the program turns into close requests).
#pragma once

#include "ui/front_end.h"

namespace tovren {

class TerminalFrontEnd : public FrontEnd {
 public:
  TerminalFrontEnd();
  ~TerminalFrontEnd() override;

  bool OpenDialog(DialogState& dialog) override;
  void CloseDialog(const DialogState& dialog, int result) override;
  void Render(const DialogState& dialog) override;
  UiEvent WaitForEvent(Clock::time_point deadline) override;
  bool OpenMessageBox(const Text& text, const Text& caption) override;
  void CloseMessageBox() override;

 private:
  void DrawFrame(const DialogState& dialog, int top, int left);
  void DrawControl(const ControlState& control, int top, int left, int innerWidth);
  void DrawBox(int top, int left, int width);

  bool open_ = false;
  bool boxOpen_ = false;
  Text boxText_;
  Text boxCaption_;
  const DialogState* shown_ = nullptr;
};

}  // namespace tovren
