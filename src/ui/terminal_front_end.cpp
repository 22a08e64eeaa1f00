#include "ui/terminal_front_end.h"

#include <curses.h>
#include <poll.h>
#include <wchar.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ui/figures_text.h"
#include "ui/terminal_layout.h"
#include "ui/text_fit.h"

namespace tovren {

namespace {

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

BannerSize BannerArtSize() {
  BannerSize size{0, static_cast<int>(std::size(kBannerArt))};
  for (const char* line : kBannerArt)
    size.width = std::max(size.width, static_cast<int>(std::strlen(line)));
  return size;
}

// The banner's picture, the first line (the product name) bold.
void DrawBanner(const TerminalLayout& placed) {
  for (int i = 0; i < placed.bannerLines; ++i) {
    if (i == 0) attron(A_BOLD);
    Put(placed.bannerLine + i, placed.bannerColumn, kBannerArt[i], placed.bannerWidth);
    if (i == 0) attroff(A_BOLD);
  }
}

void DrawLines(const PlacedLines& text) {
  for (std::size_t i = 0; i < text.lines.size(); ++i) {
    Put(text.line + static_cast<int>(i), text.column, Printable(text.lines[i]), text.width);
  }
}

// A bar between brackets at its line, "#" for the part done and "-" for
// the rest; nothing where it has no room.
void DrawBar(int progress, int progressEnd, int line, int at, int barWidth) {
  if (barWidth < 3) return;
  const int filled =
      std::clamp(progress * (barWidth - 2) / std::max(progressEnd, 1), 0, barWidth - 2);
  Put(line, at, "[", 1);
  Put(line, at + 1, std::string(filled, '#').c_str(), filled);
  Put(line, at + 1 + filled, std::string(barWidth - 2 - filled, '-').c_str(),
      barWidth - 2 - filled);
  Put(line, at + barWidth - 1, "]", 1);
}

// The run's bar.
void DrawProgressBar(int progress, int progressEnd, const TerminalLayout& placed) {
  DrawBar(progress, progressEnd, placed.barLine, placed.barColumn, placed.barWidth);
}

// A device's row: its name, its bar, where it stands (bold once its run has
// ended), its figures, and the reason its run failed beneath.
void DrawDeviceRow(const DeviceRowView& row, int progressEnd, const PlacedDeviceRow& placed) {
  Put(placed.line, placed.deviceColumn, Printable(placed.name),
      placed.barColumn - 1 - placed.deviceColumn);
  DrawBar(row.progress, progressEnd, placed.line, placed.barColumn, placed.barWidth);
  if (!row.outcome.empty()) attron(A_BOLD);
  Put(placed.line, placed.stateColumn, Printable(placed.state), COLS);
  attroff(A_BOLD);
  Put(placed.line, placed.figuresColumn, Printable(placed.figures), COLS);
  DrawLines(placed.reason);
}

// An enabled OK is drawn bright between brackets, a disabled one dim
// between parentheses.
void DrawOk(bool enabled, const TerminalLayout& placed) {
  const int okWidth = placed.okWidth;
  const int pad = std::max(0, (okWidth - 4) / 2);
  const std::string face = std::string(pad, ' ') + "OK" + std::string(okWidth - 4 - pad, ' ');
  attron(enabled ? A_REVERSE | A_BOLD : A_DIM);
  Put(placed.okLine, placed.okColumn,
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
  heldErrors_.HoldIfTerminal();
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
  heldErrors_.Release();
}

void TerminalFrontEnd::Close(const StatusView& last, std::string_view) {
  if (!screen_) return;
  EndScreen();
  // The screen the dialog was drawn on goes with it; these lines stay,
  // below what standard error was given meanwhile.
  std::vector<Text> lines{last.caption, last.title, last.message, last.reason};
  // Every device's outcome too, each line naming its device, and the count.
  for (const DeviceRowView& row : last.devices) {
    Text line = row.device + u": " + DeviceRowState(row, last.progressEnd);
    if (!row.reason.empty()) line += u": " + row.reason;
    lines.push_back(std::move(line));
  }
  if (!last.devices.empty()) lines.push_back(last.summary);
  for (const Text& line : lines) {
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
  const TerminalLayout placed = LayOutTerminal(view_, COLS, LINES, BannerArtSize(), Cells);
  // A dialog that moved up or down (a reason came, or went) is drawn anew
  // rather than scrolled into place, which not every terminal does well.
  const std::pair<int, int> frameLines{placed.frameTop, placed.frameBottom};
  if (frameLines != drawnFrameLines_) clearok(curscr, true);
  drawnFrameLines_ = frameLines;
  if (placed.frame) DrawFrame(placed.frameTop, COLS, placed.frameBottom - placed.frameTop + 1);
  DrawParts(placed);
  if (boxOpen_) DrawBox(placed.frameTop + 3, 4, COLS - 8);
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

void TerminalFrontEnd::DrawParts(const TerminalLayout& placed) {
  DrawBanner(placed);
  DrawLines(placed.about);
  DrawLines(placed.title);
  DrawLines(placed.message);
  DrawLines(placed.reason);
  if (view_.progressShown) DrawProgressBar(view_.progress, view_.progressEnd, placed);
  DrawOk(view_.okEnabled, placed);
  DrawLines(placed.figures);
  for (const PlacedDeviceRow& row : placed.devices)
    DrawDeviceRow(view_.devices[row.device], view_.progressEnd, row);
  DrawLines(placed.more);
  DrawLines(placed.summary);
}

void TerminalFrontEnd::DrawBox(int top, int left, int width) {
  const auto textLines = WrapText(boxText_, width - 4, Cells);
  const int height = static_cast<int>(textLines.size()) + 5;
  // On a short terminal the box moves up, so that its OK stays in view.
  top = std::max(0, std::min(top, LINES - height));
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
