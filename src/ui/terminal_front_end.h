// The front end for a terminal (ncurses): the dialog drawn across the
// terminal's whole width, its parts where the layout places them (columns
// scaled to the width, a line for every eight dialog units down). Enter and
// Escape work as in the window; Ctrl+C and the terminal closing are the
// close box (they arrive as signals, which the program turns into close
// requests). Once its input has ended or fails (a terminal hung up), nobody
// can answer: the front end is then unattended, and the run goes on to its
// end by itself. When the dialog ends, its caption and its last title and
// message are written to the terminal as plain lines, so that they stay in
// its scrollback.
#pragma once

#include <cstdio>
#include <string>

#include "ui/front_end.h"

typedef struct screen SCREEN;

namespace tovren {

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
  void DrawParts(int top, int width);
  void DrawBox(int top, int left, int width);
  void EndScreen();
  // After getch gave ERR: the key still to be read, or ERR, noting whether
  // the input has ended.
  int KeyUnlessInputEnded();

  std::FILE* input_;
  std::FILE* output_;
  SCREEN* screen_ = nullptr;
  StatusView view_;
  bool inputEnded_ = false;
  bool boxOpen_ = false;
  Text boxText_;
  Text boxCaption_;
};

}  // namespace tovren
