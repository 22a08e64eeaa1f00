// Which front end shows the run, chosen from where the program was started:
// a window when a display can be reached, else the terminal when standard
// input and output are both terminals, else plain lines on standard output.
#pragma once

#include <memory>

#include "ui/front_end.h"

namespace tovren {

enum class FrontEndKind { Window, Terminal, Stream };

struct StartedFrom {
  bool displayReachable = false;
  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
};

StartedFrom WhereStarted();
FrontEndKind ChooseFrontEnd(const StartedFrom& startedFrom);
std::unique_ptr<FrontEnd> MakeFrontEnd(FrontEndKind kind);

}  // namespace tovren
