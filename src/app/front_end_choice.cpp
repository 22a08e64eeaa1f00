#include "app/front_end_choice.h"

#include <unistd.h>

#include <cstdio>

#include "platform/worker_thread.h"
#include "ui/stream_front_end.h"
#include "ui/terminal_front_end.h"
#include "ui/window_front_end.h"

namespace tovren {

StartedFrom WhereStarted() {
  return StartedFrom{WindowFrontEnd::DisplayReachable(), isatty(STDIN_FILENO) == 1,
                     isatty(STDOUT_FILENO) == 1};
}

FrontEndKind ChooseFrontEnd(const StartedFrom& startedFrom) {
  if (startedFrom.displayReachable) return FrontEndKind::Window;
  if (startedFrom.inputIsTerminal && startedFrom.outputIsTerminal) return FrontEndKind::Terminal;
  return FrontEndKind::Stream;
}

std::unique_ptr<FrontEnd> MakeFrontEnd(FrontEndKind kind) {
  switch (kind) {
    case FrontEndKind::Window:
      return std::make_unique<WindowFrontEnd>();
    case FrontEndKind::Terminal:
      return std::make_unique<TerminalFrontEnd>();
    case FrontEndKind::Stream:
      break;
  }
  // Nothing more can happen once the worker has ended.
  return std::make_unique<StreamFrontEnd>(stdout, WorkerRunning);
}

}  // namespace tovren
