// Which front end shows the run, chosen from where the program was started:
// a window when a display can be reached, else the terminal when standard
// input and output are both terminals, else plain lines on standard output.
// One that cannot open here (no usable terminal description, say) gives way
// to the next.
#pragma once

#include <memory>
#include <vector>

#include "ui/front_end.h"

namespace tovren {

enum class FrontEndKind { Window, Terminal, Stream };

struct StartedFrom {
  bool displayReachable = false;
  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
};

StartedFrom WhereStarted();
// The kinds to try, best first; the stream is always last.
std::vector<FrontEndKind> FrontEndsToTry(const StartedFrom& startedFrom);
// The first of them that opens with the view. The stream front end is told
// of every post on the process's status board until WatchPosts is cleared.
std::unique_ptr<FrontEnd> OpenFrontEnd(const StartedFrom& startedFrom, const StatusView& first);

}  // namespace tovren
