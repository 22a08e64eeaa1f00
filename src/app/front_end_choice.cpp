#include "app/front_end_choice.h"

#include <unistd.h>

#include <cstdio>

#include "status/status_board.h"
#include "ui/stream_front_end.h"
#include "ui/terminal_front_end.h"
#include "ui/window_front_end.h"

namespace tovren {

namespace {

std::unique_ptr<FrontEnd> MakeFrontEnd(FrontEndKind kind) {
  switch (kind) {
    case FrontEndKind::Window:
      return std::make_unique<WindowFrontEnd>();
    case FrontEndKind::Terminal:
      return std::make_unique<TerminalFrontEnd>(stdin, stdout);
    case FrontEndKind::Stream:
      break;
  }
  auto stream = std::make_unique<StreamFrontEnd>(stdout, stderr);
  WatchPosts([lines = stream.get()](const BoardSnapshot& post) {
    lines->Posted(post.title, post.message, post.progress, post.finished);
  });
  return stream;
}

}  // namespace

StartedFrom WhereStarted() {
  return StartedFrom{WindowFrontEnd::DisplayReachable(), isatty(STDIN_FILENO) == 1,
                     isatty(STDOUT_FILENO) == 1};
}

std::vector<FrontEndKind> FrontEndsToTry(const StartedFrom& startedFrom) {
  std::vector<FrontEndKind> kinds;
  if (startedFrom.displayReachable) kinds.push_back(FrontEndKind::Window);
  if (startedFrom.inputIsTerminal && startedFrom.outputIsTerminal) {
    kinds.push_back(FrontEndKind::Terminal);
  }
  kinds.push_back(FrontEndKind::Stream);
  return kinds;
}

std::unique_ptr<FrontEnd> OpenFrontEnd(const StartedFrom& startedFrom, const StatusView& first) {
  for (FrontEndKind kind : FrontEndsToTry(startedFrom)) {
    std::unique_ptr<FrontEnd> frontEnd = MakeFrontEnd(kind);
    if (frontEnd->Open(first)) return frontEnd;
  }
  return nullptr;
}

}  // namespace tovren
