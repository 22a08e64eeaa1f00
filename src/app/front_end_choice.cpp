#include "app/front_end_choice.h"

#include <curses.h>
#include <errno.h>
#include <fontconfig/fontconfig.h>
#include <term.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ui/stream_front_end.h"
#include "ui/terminal_front_end.h"
#include "ui/window_front_end.h"

namespace tovren {

namespace {

// Whether the font configuration lists any font at all: a window without
// one would draw no text (a root without /etc/fonts, say). The library's own
// start-up writes "Fontconfig error" lines to standard error where it finds
// no configuration file, so the file is first looked for quietly, through a
// configuration of this function's own (the default one would start up).
bool FontsUsable() {
  FcConfig* probe = FcConfigCreate();
  if (probe == nullptr) return false;
  FcChar8* file = FcConfigGetFilename(probe, nullptr);
  const bool configured = file != nullptr;
  FcStrFree(file);
  FcConfigDestroy(probe);
  if (!configured || FcInit() == FcFalse) return false;
  FcPattern* any = FcPatternCreate();
  FcObjectSet* files = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, any, files);
  const bool usable = fonts != nullptr && fonts->nfont > 0;
  if (fonts != nullptr) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(files);
  FcPatternDestroy(any);
  return usable;
}

// Whether the terminal library finds a description of the terminal (TERM in
// its database). A screen that fails to start leaves the library's memory
// behind; a description looked up alone is given back.
bool TerminalDescribed() {
  int error = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) return false;
  del_curterm(cur_term);
  return true;
}

// Whether the kind can open here at all; asked before it is made, since the
// window's toolkit ends the process when it finds no display. The terminal
// needs one on both sides, even when asked for by name: it reads its keys
// from standard input and draws on standard output.
bool CanOpen(FrontEndKind kind, const StartedFrom& startedFrom) {
  switch (kind) {
    case FrontEndKind::Window:
      return startedFrom.displayReachable && FontsUsable();
    case FrontEndKind::Terminal:
      return startedFrom.inputIsTerminal && startedFrom.outputIsTerminal && TerminalDescribed();
    case FrontEndKind::Stream:
      break;
  }
  return true;
}

std::unique_ptr<FrontEnd> MakeFrontEnd(FrontEndKind kind) {
  switch (kind) {
    case FrontEndKind::Window:
      return std::make_unique<WindowFrontEnd>();
    case FrontEndKind::Terminal:
      return std::make_unique<TerminalFrontEnd>(stdin, stdout);
    case FrontEndKind::Stream:
      break;
  }
  return std::make_unique<StreamFrontEnd>(stdout, stderr);
}

}  // namespace

StartedFrom WhereStarted() {
  return StartedFrom{WindowFrontEnd::DisplayReachable(), isatty(STDIN_FILENO) == 1,
                     isatty(STDOUT_FILENO) == 1};
}

std::vector<FrontEndKind> FrontEndsToTry(const StartedFrom& startedFrom,
                                         std::optional<FrontEndKind> asked) {
  std::vector<FrontEndKind> kinds;
  if (asked) {
    kinds.push_back(*asked);
    if (*asked != FrontEndKind::Stream) kinds.push_back(FrontEndKind::Stream);
    return kinds;
  }
  if (startedFrom.displayReachable) kinds.push_back(FrontEndKind::Window);
  if (startedFrom.inputIsTerminal && startedFrom.outputIsTerminal) {
    kinds.push_back(FrontEndKind::Terminal);
  }
  kinds.push_back(FrontEndKind::Stream);
  return kinds;
}

std::unique_ptr<FrontEnd> OpenFrontEnd(const StartedFrom& startedFrom, const StatusView& first,
                                       std::optional<FrontEndKind> asked) {
  for (FrontEndKind kind : FrontEndsToTry(startedFrom, asked)) {
    if (CanOpen(kind, startedFrom)) {
      std::unique_ptr<FrontEnd> frontEnd = MakeFrontEnd(kind);
      if (frontEnd->Open(first)) return frontEnd;
    }
    // One asked for by name that cannot be had is not passed over silently.
    if (asked == kind) {
      std::fprintf(stderr, "%s: the %s cannot be shown here; showing the run as lines\n",
                   program_invocation_short_name, std::string(NameOf(kind)).c_str());
    }
  }
  return nullptr;
}

}  // namespace tovren
