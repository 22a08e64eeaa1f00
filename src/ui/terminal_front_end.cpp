#include "ui/terminal_front_end.h"

#include <curses.h>
#include <poll.h>
#include <wchar.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <string>
#include <thread>
#include <vector>

#include "ui/text_fit.h"

namespace tovren {

namespace {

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

// A text as the terminal takes it: code points, with every unit that would
// steer the terminal shown as "?" and a lone surrogate as U+FFFD.
std::wstring Printable(std::u16string_view text) {
  const Text scrubbed = ScrubForDisplay(text);
  std::wstring joined;
  for (std::size_t i = 0; i < scrubbed.size(); ++i) {
    const char32_t high = scrubbed[i];
    if (high >= 0xD800 && high < 0xDC00 && i + 1 < scrubbed.size() && scrubbed[i + 1] >= 0xDC00 &&
        scrubbed[i + 1] < 0xE000) {
      joined.push_back(
          static_cast<wchar_t>(0x10000 + ((high - 0xD800) << 10) + (scrubbed[i + 1] - 0xDC00)));
      ++i;
    } else if (high >= 0xD800 && high < 0xE000) {
      joined.push_back(L'\uFFFD');
    } else {
      joined.push_back(static_cast<wchar_t>(high));
    }
  }
  return joined;
}

// The cells a text takes on the terminal.
int Cells(std::u16string_view text) {
  const std::wstring wide = Printable(text);
  const int cells = wcswidth(wide.c_str(), wide.size());
  return cells < 0 ? static_cast<int>(wide.size()) : cells;
}

void Put(int line, int column, const std::wstring& text, int width) {
  if (width <= 0 || line < 0 || line >= LINES || column < 0 || column >= COLS) return;
  width = std::min(width, COLS - column);
  mvaddnwstr(line, column, text.c_str(), std::min<int>(width, static_cast<int>(text.size())));
}

void Put(int line, int column, const char* text, int width) {
  if (width <= 0 || line < 0 || line >= LINES || column < 0 || column >= COLS) return;
  mvaddnstr(line, column, text, std::min(width, COLS - column));
}

void Blank(int line, int column, int width) {
  if (width > 0) Put(line, column, std::string(width, ' ').c_str(), width);
}

// A status line in up to lines lines of width cells: a path shortened at
// its start, anything else wrapped.
std::vector<Text> StatusLines(const Text& text, int width, int lines) {
  if (NamesAPath(text)) return {ElideInsidePath(text, width, Cells)};
  return KeepLines(WrapLine(text, width, Cells), static_cast<std::size_t>(lines), width, Cells);
}

// The layout's dialog units on the terminal, inside the frame: columns
// share the width inside the frame as dialog units share the dialog's, and
// every eight units down are a line, from the frame's first inner line.
struct TerminalGrid {
  int top;          // the frame's first inner line
  int width;        // the terminal's, the frame's included
  int layoutWidth;  // the dialog's, in units

  int Span(int units) const { return units * (width - 2) / std::max(layoutWidth, 1); }
  int Column(int units) const { return 1 + Span(units); }
  int Line(int units) const { return top + units / kUnitsPerLine; }
};

// As many lines of the banner's picture as its place has room for, the
// first (the product name) bold.
void DrawBanner(const DialogRect& place, const TerminalGrid& grid) {
  for (int i = 0; i < place.height / kUnitsPerLine && i < static_cast<int>(std::size(kBannerArt));
       ++i) {
    if (i == 0) attron(A_BOLD);
    Put(grid.Line(place.y) + i, grid.Column(place.x), kBannerArt[i], grid.Span(place.width));
    if (i == 0) attroff(A_BOLD);
  }
}

// The about text, wrapped into the room up to the frame, on the lines its
// place has.
void DrawAbout(const Text& text, const DialogRect& place, const TerminalGrid& grid) {
  const int room = grid.width - 1 - grid.Column(place.x);
  const auto lines = WrapText(text, room, Cells);
  for (int i = 0; i < place.height / kUnitsPerLine && i < static_cast<int>(lines.size()); ++i) {
    Put(grid.Line(place.y) + i, grid.Column(place.x), Printable(lines[i]), room);
  }
}

// A status line at its place, run on into the lines down to the part below
// it (the title into the line above the message, the message into the
// lines above the bar), in the width up to a blank before the frame.
void DrawStatusLine(const Text& text, const DialogRect& place, int roomDownTo,
                    const TerminalGrid& grid) {
  const int room = grid.width - 2 - grid.Column(place.x);
  const int lineCount = std::max((roomDownTo - place.y) / kUnitsPerLine, 1);
  const auto lines = StatusLines(text, room, lineCount);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Put(grid.Line(place.y) + static_cast<int>(i), grid.Column(place.x), Printable(lines[i]), room);
  }
}

// The bar between brackets, "#" for the part done and "-" for the rest.
void DrawProgressBar(int progress, int progressEnd, const DialogRect& place,
                     const TerminalGrid& grid) {
  const int barWidth = grid.Span(place.width);
  const int filled =
      std::clamp(progress * (barWidth - 2) / std::max(progressEnd, 1), 0, barWidth - 2);
  const int line = grid.Line(place.y);
  const int at = grid.Column(place.x);
  Put(line, at, "[", 1);
  Put(line, at + 1, std::string(filled, '#').c_str(), filled);
  Put(line, at + 1 + filled, std::string(barWidth - 2 - filled, '-').c_str(),
      barWidth - 2 - filled);
  Put(line, at + barWidth - 1, "]", 1);
}

// An enabled OK is drawn bright between brackets, a disabled one dim
// between parentheses.
void DrawOk(bool enabled, const DialogRect& place, const TerminalGrid& grid) {
  const int okWidth = std::max(grid.Span(place.width), 4);
  const int pad = std::max(0, (okWidth - 4) / 2);
  const std::string face = std::string(pad, ' ') + "OK" + std::string(okWidth - 4 - pad, ' ');
  attron(enabled ? A_REVERSE | A_BOLD : A_DIM);
  Put(grid.Line(place.y), grid.Column(place.x),
      ((enabled ? "[" : "(") + face + (enabled ? "]" : ")")).c_str(), okWidth);
  attroff(A_REVERSE | A_BOLD | A_DIM);
}

}  // namespace

TerminalFrontEnd::TerminalFrontEnd(std::FILE* input, std::FILE* output)
    : input_(input), output_(output) {}

TerminalFrontEnd::~TerminalFrontEnd() { EndScreen(); }

bool TerminalFrontEnd::Open(const StatusView& view) {
  std::setlocale(LC_CTYPE, "");
  // newterm, unlike initscr, gives an unknown terminal back to the program
  // instead of ending it.
  screen_ = newterm(nullptr, output_, input_);
  if (!screen_) return false;
  const char* moveCursor = tigetstr(const_cast<char*>("cup"));
  if (moveCursor == nullptr || moveCursor == reinterpret_cast<const char*>(-1)) {
    EndScreen();
    return false;
  }
  cbreak();  // Ctrl+C stays a signal
  noecho();
  keypad(stdscr, true);
  set_escdelay(25);
  curs_set(0);
  view_ = view;
  Draw();
  return true;
}

void TerminalFrontEnd::EndScreen() {
  if (!screen_) return;
  endwin();
  delscreen(screen_);
  screen_ = nullptr;
}

void TerminalFrontEnd::Close(const StatusView& last, std::string_view) {
  if (!screen_) return;
  EndScreen();
  // The screen the dialog was drawn on goes with it; these lines stay.
  for (const Text& line : {last.caption, last.title, last.message}) {
    if (line.empty()) continue;
    std::fprintf(output_, "%s\n", EncodeUtf8Text(ScrubForDisplay(line)).c_str());
  }
  std::fflush(output_);
}

void TerminalFrontEnd::Show(const StatusView& view) {
  if (view == view_) return;
  view_ = view;
  Draw();
}

void TerminalFrontEnd::Draw() {
  if (!screen_) return;
  erase();
  const int width = COLS;
  const int height = view_.layout.height / kUnitsPerLine + 2;
  const int top = std::max(0, (LINES - height) / 2);
  DrawFrame(top, width, height);
  DrawParts(top + 1, width);
  if (boxOpen_) DrawBox(top + 3, 4, width - 8);
  refresh();
}

void TerminalFrontEnd::DrawFrame(int top, int width, int height) {
  mvhline(top, 1, ACS_HLINE, width - 2);
  mvhline(top + height - 1, 1, ACS_HLINE, width - 2);
  mvvline(top + 1, 0, ACS_VLINE, height - 2);
  mvvline(top + 1, width - 1, ACS_VLINE, height - 2);
  mvaddch(top, 0, ACS_ULCORNER);
  mvaddch(top, width - 1, ACS_URCORNER);
  mvaddch(top + height - 1, 0, ACS_LLCORNER);
  mvaddch(top + height - 1, width - 1, ACS_LRCORNER);
  attron(A_BOLD);
  Put(top, 2, L" " + Printable(view_.caption) + L" ", width - 8);
  attroff(A_BOLD);
  Put(top, width - 5, "[x]", 3);
  if (view_.closeHeldNotice.empty()) {
    Put(top + height - 1, 2, " Ctrl+C: close ", width - 4);
  } else {
    attron(A_BOLD | A_REVERSE);
    Put(top + height - 1, 2, L" " + Printable(view_.closeHeldNotice) + L" ", width - 4);
    attroff(A_BOLD | A_REVERSE);
  }
}

void TerminalFrontEnd::DrawParts(int top, int width) {
  const StatusLayout& layout = view_.layout;
  const TerminalGrid grid{top, width, layout.width};
  DrawBanner(layout.banner, grid);
  DrawAbout(view_.aboutText, layout.about, grid);
  DrawStatusLine(view_.title, layout.title, layout.message.y, grid);
  DrawStatusLine(view_.message, layout.message, layout.progress.y, grid);
  if (view_.progressShown) {
    DrawProgressBar(view_.progress, view_.progressEnd, layout.progress, grid);
  }
  DrawOk(view_.okEnabled, layout.ok, grid);
}

void TerminalFrontEnd::DrawBox(int top, int left, int width) {
  const auto textLines = WrapText(boxText_, width - 4, Cells);
  const int height = static_cast<int>(textLines.size()) + 5;
  for (int line = 0; line < height; ++line) Blank(top + line, left, width);
  attron(A_REVERSE);
  Blank(top, left, width);
  const auto caption = WrapText(boxCaption_, width - 2, Cells);
  Put(top, left + 1, Printable(caption.front()), width - 2);
  attroff(A_REVERSE);
  for (std::size_t i = 0; i < textLines.size(); ++i) {
    Put(top + 2 + static_cast<int>(i), left + 2, Printable(textLines[i]), width - 4);
  }
  attron(A_REVERSE | A_BOLD);
  Put(top + height - 2, left + (width - 6) / 2, "[ OK ]", 6);
  attroff(A_REVERSE | A_BOLD);
  mvhline(top + height - 1, left, ACS_HLINE, width);
}

UserAction TerminalFrontEnd::WaitForAction(Clock::time_point deadline) {
  if (inputEnded_) {
    // Nobody can answer any more: the dialog is served by its deadlines
    // alone, without reading an input that has nothing left to give.
    std::this_thread::sleep_until(deadline);
    return UserAction::Nothing;
  }
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  timeout(static_cast<int>(std::clamp<long long>(wait.count(), 0, 1000)));
  int key = getch();
  if (key == ERR) key = KeyUnlessInputEnded();
  if (inputEnded_) {
    // A box waiting for an answer that cannot come is taken as answered.
    return boxOpen_ ? UserAction::ClickOk : UserAction::Nothing;
  }
  switch (key) {
    case '\n':
    case '\r':
    case KEY_ENTER:
      return UserAction::Enter;
    case 27:
      return UserAction::Escape;
    case ' ':
      // The box's one button has the focus: the space bar presses it.
      return boxOpen_ ? UserAction::ClickOk : UserAction::Nothing;
    case KEY_RESIZE:
      Draw();
      return UserAction::Nothing;
    default:
      return UserAction::Nothing;
  }
}

int TerminalFrontEnd::KeyUnlessInputEnded() {
  // getch gives ERR both when the wait ran out and when the input is at its
  // end or failed (its read gave 0 or an error). An input that has nothing
  // to read is merely quiet; one that polls readable and still gives no key
  // has ended (a terminal hung up, a closed pseudo-terminal).
  pollfd in{fileno(input_), POLLIN, 0};
  if (poll(&in, 1, 0) <= 0) return ERR;
  timeout(0);
  const int key = getch();
  if (key == ERR) inputEnded_ = true;
  return key;
}

bool TerminalFrontEnd::OpenMessageBox(const Text& text, const Text& caption) {
  boxOpen_ = true;
  boxText_ = text;
  boxCaption_ = caption;
  Draw();
  // Once the input has ended the box stays drawn over the dialog, and the
  // run goes on without an answer.
  return !inputEnded_;
}

void TerminalFrontEnd::CloseMessageBox() {
  boxOpen_ = false;
  Draw();
}

}  // namespace tovren
