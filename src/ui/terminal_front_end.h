// The front end for a terminal (ncurses): the dialog drawn across the
// terminal's whole width, its parts in the columns the layout's dialog
// units give them and on the lines ui/terminal_layout.h gives them, so that
// on a short or narrow terminal the status lines, the bar and OK keep their
// place and the banner and the about panel give way. Enter and Escape work
// as in the window; Ctrl+C and the terminal closing are the close box (they
// arrive as signals, which the program turns into close requests). Once its
// input has ended or fails (a terminal hung up), nobody can answer: the
// front end is then unattended, and the run goes on to its end by itself.
// While the dialog is drawn, what is written to standard error is held back;
// when the dialog ends, that is written out, then the dialog's caption and
// its last title, message and reason as plain lines, so that they stay in
// the terminal's scrollback.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

#include "ui/front_end.h"
#include "ui/held_standard_error.h"

typedef struct screen SCREEN;

namespace tovren {

struct TerminalLayout;

class TerminalFrontEnd : public FrontEnd {
 public:
  TerminalFrontEnd(std::FILE* input, std::FILE* output);
  ~TerminalFrontEnd() override;

  // False when the terminal is unknown (no description for TERM) or cannot
  // place the cursor.
  bool Open(const StatusView& view) override;
  void Show(const StatusView& view) override;
  UserAction WaitForAction(Clock::time_point deadline) override;
  bool OpenMessageBox(const Text& text, const Text& caption) override;
  void CloseMessageBox() override;
  void Close(const StatusView& last, std::string_view outcome) override;
  bool Attended() const override { return !inputEnded_; }

 private:
  void Draw();
  void DrawFrame(int top, int width, int height);
  void DrawParts(const TerminalLayout& placed);
  void DrawBox(int top, int left, int width);
  void EndScreen();
  // After getch gave ERR: the key still to be read, or ERR, noting whether
  // the input has ended.
  int KeyUnlessInputEnded();

  std::FILE* input_;
  std::FILE* output_;
  SCREEN* screen_ = nullptr;
  HeldStandardError heldErrors_;
  StatusView view_;
  bool inputEnded_ = false;
  bool boxOpen_ = false;
  Text boxText_;
  Text boxCaption_;
  std::pair<int, int> drawnFrameLines_{-1, -1};  // the frame's top and bottom line as last drawn
};

}  // namespace tovren
