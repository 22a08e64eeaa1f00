#include "ui/terminal_front_end.h"

#include <curses.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <string>
#include <vector>

#include "ui/window_messages.h"

namespace tovren {

namespace {

constexpr int kUnitsPerColumn = 4;
constexpr int kUnitsPerLine = 8;

// Our own picture for the banner, in plain characters: the product name,
// the traffic badge, a skyline and the road leading to it.
const char* const kBannerArt[] = {
    " K E S T R I N                  (!)",
    "                 _   __      _",
    "     __  _|=|_  | |_|  |  __| |_  __",
    "  __|  ||     |_|      |_|      ||  |__",
    " ==================.  .=================",
    "                  /  |  \\",
    "                 /   |   \\",
    "                /    |    \\",
    "               /     |     \\",
    "              /      |      \\",
};

int Column(int units) { return units / kUnitsPerColumn; }
int Line(int units) { return units / kUnitsPerLine; }

std::wstring Printable(const Text& text) {
  std::wstring wide;
  // Surrogate pairs stay whole; controls never reach the terminal, so a name
  // cannot move the cursor, change the screen or turn the line around.
  for (char16_t unit : ScrubForDisplay(text)) wide.push_back(static_cast<wchar_t>(unit));
  // Pair up surrogates into code points.
  std::wstring joined;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const wchar_t high = wide[i];
    if (high >= 0xD800 && high < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] < 0xE000) {
      joined.push_back(static_cast<wchar_t>(0x10000 + ((high - 0xD800) << 10) + (wide[i + 1] - 0xDC00)));
      ++i;
    } else if (high >= 0xD800 && high < 0xE000) {
      joined.push_back(L'\uFFFD');
    } else {
      joined.push_back(high);
    }
  }
  return joined;
}

void Put(int line, int column, const std::wstring& text, int width) {
  if (width <= 0 || line < 0 || line >= LINES || column >= COLS) return;
  width = std::min(width, COLS - column);
  mvaddnwstr(line, column, text.c_str(), std::min<int>(width, static_cast<int>(text.size())));
}

void Put(int line, int column, const char* text, int width) {
  if (width <= 0 || line < 0 || line >= LINES || column >= COLS) return;
  width = std::min(width, COLS - column);
  mvaddnstr(line, column, text, width);
}

void Blank(int line, int column, int width) {
  Put(line, column, std::string(std::max(width, 0), ' ').c_str(), width);
}

// Splits a text into lines of at most width characters, at its line breaks
// and else anywhere.
std::vector<std::wstring> Lines(const Text& text, int width) {
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(u'\n', start);
    const std::wstring line = Printable(text.substr(start, end == Text::npos ? Text::npos : end - start));
    std::size_t at = 0;
    do {
      lines.push_back(line.substr(at, static_cast<std::size_t>(std::max(width, 1))));
      at += static_cast<std::size_t>(std::max(width, 1));
    } while (at < line.size());
    if (end == Text::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

TerminalFrontEnd::TerminalFrontEnd() = default;

TerminalFrontEnd::~TerminalFrontEnd() {
  if (open_) endwin();
}

bool TerminalFrontEnd::OpenDialog(DialogState&) {
  std::setlocale(LC_CTYPE, "");
  if (!initscr()) return false;
  open_ = true;
  cbreak();  // Ctrl+C stays a signal
  noecho();
  keypad(stdscr, true);
  set_escdelay(25);
  curs_set(0);
  return true;
}

void TerminalFrontEnd::CloseDialog(const DialogState&, int) {
  if (!open_) return;
  endwin();
  open_ = false;
}

void TerminalFrontEnd::Render(const DialogState& dialog) {
  shown_ = &dialog;
  erase();
  if (dialog.visible && dialog.dialogTemplate) {
    const int width = Column(dialog.dialogTemplate->width) + 2;
    const int height = Line(dialog.dialogTemplate->height) + 2;
    const int top = std::max(0, (LINES - height) / 2);
    const int left = std::max(0, (COLS - width) / 2);
    DrawFrame(dialog, top, left);
    for (const ControlState& control : dialog.controls) {
      DrawControl(control, top + 1, left + 1, width - 2);
    }
    if (boxOpen_) DrawBox(top + 3, left + 6, width - 12);
  } else if (boxOpen_) {
    DrawBox(2, 2, std::min(COLS - 4, 60));
  }
  refresh();
}

void TerminalFrontEnd::DrawFrame(const DialogState& dialog, int top, int left) {
  const int width = Column(dialog.dialogTemplate->width) + 2;
  const int height = Line(dialog.dialogTemplate->height) + 2;
  for (int line = 0; line < height; ++line) Blank(top + line, left, width);
  mvhline(top, left + 1, ACS_HLINE, width - 2);
  mvhline(top + height - 1, left + 1, ACS_HLINE, width - 2);
  mvvline(top + 1, left, ACS_VLINE, height - 2);
  mvvline(top + 1, left + width - 1, ACS_VLINE, height - 2);
  mvaddch(top, left, ACS_ULCORNER);
  mvaddch(top, left + width - 1, ACS_URCORNER);
  mvaddch(top + height - 1, left, ACS_LLCORNER);
  mvaddch(top + height - 1, left + width - 1, ACS_LRCORNER);
  attron(A_BOLD);
  Put(top, left + 2, L" " + Printable(dialog.caption) + L" ", width - 8);
  attroff(A_BOLD);
  Put(top, left + width - 5, "[x]", 3);
  Put(top + height - 1, left + 2, " Ctrl+C: close ", width - 4);
}

void TerminalFrontEnd::DrawControl(const ControlState& control, int top, int left,
                                   int innerWidth) {
  if (!control.visible) return;
  const int line = top + Line(control.y);
  const int column = left + Column(control.x);
  const int width = Column(control.width);
  const int lines = std::max(1, Line(control.height));
  switch (control.kind) {
    case ControlKind::Edit:
      Put(line, column, Printable(control.text), width);
      break;
    case ControlKind::ProgressBar: {
      const int inner = width - 2;
      const int span = std::max(1, control.rangeUpper - control.rangeLower);
      const int filled = std::clamp((control.position - control.rangeLower) * inner / span, 0, inner);
      Put(line, column, "[", 1);
      Put(line, column + 1, std::string(filled, '#').c_str(), filled);
      Put(line, column + 1 + filled, std::string(inner - filled, '-').c_str(), inner - filled);
      Put(line, column + 1 + inner, "]", 1);
      break;
    }
    case ControlKind::PushButton: {
      const std::wstring label = Printable(control.text);
      const int pad = std::max(0, (width - 2 - static_cast<int>(label.size())) / 2);
      const std::wstring face = std::wstring(pad, L' ') + label + std::wstring(pad, L' ');
      // An enabled button is drawn bright between brackets, a disabled one
      // dim between parentheses.
      attron(control.enabled ? A_REVERSE | A_BOLD : A_DIM);
      Put(line, column, (control.enabled ? L"[" : L"(") + face + (control.enabled ? L"]" : L")"), width);
      attroff(A_REVERSE | A_BOLD | A_DIM);
      break;
    }
    case ControlKind::StaticText: {
      // Character cells are coarser than dialog units: the text may use the
      // room up to the frame, so that a line of the about text stays whole.
      const int room = std::max(width, left + innerWidth - column);
      const auto textLines = Lines(control.text, room);
      for (int i = 0; i < lines && i < static_cast<int>(textLines.size()); ++i) {
        Put(line + i, column, textLines[i], room);
      }
      break;
    }
    case ControlKind::StaticPicture:
      for (int i = 0; i < lines && i < static_cast<int>(std::size(kBannerArt)); ++i) {
        if (i == 0) attron(A_BOLD);
        Put(line + i, column, kBannerArt[i], width);
        if (i == 0) attroff(A_BOLD);
      }
      break;
  }
}

void TerminalFrontEnd::DrawBox(int top, int left, int width) {
  const auto textLines = Lines(boxText_, width - 4);
  const int height = static_cast<int>(textLines.size()) + 5;
  for (int line = 0; line < height; ++line) Blank(top + line, left, width);
  attron(A_REVERSE);
  Blank(top, left, width);
  Put(top, left + 1, Printable(boxCaption_), width - 2);
  attroff(A_REVERSE);
  for (std::size_t i = 0; i < textLines.size(); ++i) {
    Put(top + 2 + static_cast<int>(i), left + 2, textLines[i], width - 4);
  }
  attron(A_REVERSE | A_BOLD);
  Put(top + height - 2, left + (width - 6) / 2, "[ OK ]", 6);
  attroff(A_REVERSE | A_BOLD);
  mvhline(top + height - 1, left, ACS_HLINE, width);
}

UiEvent TerminalFrontEnd::WaitForEvent(Clock::time_point deadline) {
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  timeout(static_cast<int>(std::clamp<long long>(wait.count(), 0, 1000)));
  const int key = getch();
  switch (key) {
    case '\n':
    case '\r':
    case KEY_ENTER:
      return {UiEvent::Kind::Key, VK_RETURN};
    case 27:
      return {UiEvent::Kind::Key, VK_ESCAPE};
    case ' ':
      return {UiEvent::Kind::Key, VK_SPACE};
    case KEY_RESIZE:
      if (shown_) Render(*shown_);
      return {};
    default:
      return {};
  }
}

bool TerminalFrontEnd::OpenMessageBox(const Text& text, const Text& caption) {
  boxOpen_ = true;
  boxText_ = text;
  boxCaption_ = caption;
  if (shown_) Render(*shown_);
  return true;
}

void TerminalFrontEnd::CloseMessageBox() { boxOpen_ = false; }

}  // namespace tovren
