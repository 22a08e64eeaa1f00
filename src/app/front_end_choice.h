// Which front end shows the run, chosen from where the program was started:
// a window when a display can be reached, else the terminal when standard
// input and output are both terminals, else plain lines on standard output.
// One that cannot open here (no usable terminal description, no fonts for
// the window) gives way to the next. A front end asked for by name is tried
// alone, with the stream behind it; the terminal, even so, only where
// standard input and output are both terminals.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/front_end.h"

namespace tovren {

enum class FrontEndKind { Window, Terminal, Stream };
inline constexpr std::array kFrontEndKinds = {FrontEndKind::Window, FrontEndKind::Terminal,
                                              FrontEndKind::Stream};

// The kind's name, as the command line and the messages give it.
constexpr std::string_view NameOf(FrontEndKind kind) {
  switch (kind) {
    case FrontEndKind::Window:
      return "window";
    case FrontEndKind::Terminal:
      return "terminal";
    case FrontEndKind::Stream:
      break;
  }
  return "stream";
}

struct StartedFrom {
  bool displayReachable = false;
  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
};

StartedFrom WhereStarted();
// The kinds to try, best first; the stream is always last.
std::vector<FrontEndKind> FrontEndsToTry(const StartedFrom& startedFrom,
                                         std::optional<FrontEndKind> asked = std::nullopt);
// The first of them that opens with the view.
std::unique_ptr<FrontEnd> OpenFrontEnd(const StartedFrom& startedFrom, const StatusView& first,
                                       std::optional<FrontEndKind> asked = std::nullopt);

}  // namespace tovren
