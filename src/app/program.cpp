#include "app/program.h"

#include <csignal>
#include <memory>

#include "app/tovren_app.h"
#include "platform/worker_thread.h"
#include "app/front_end_choice.h"
#include "ui/close_request.h"
#include "workflow/run_outcome.h"

namespace tovren {

namespace {

void AskForClose(int) { RequestClose(); }

// Ctrl+C, the terminal closing and a plain kill all ask the dialog to close,
// as its close box does, so that a running update is waited for. A reader
// of the output that goes away must not end the process either.
void RouteSignalsToClose() {
  struct sigaction action {};
  action.sa_handler = AskForClose;
  // A call the signal interrupts is taken up again, so that a close asked
  // for never turns a read or a write into a failure.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int RunProgram() {
  RouteSignalsToClose();
  std::unique_ptr<FrontEnd> frontEnd = MakeFrontEnd(ChooseFrontEnd(WhereStarted()));
  SetFrontEnd(frontEnd.get());
  theApp.InitInstance();
  // The worker may still be writing the version marker after its last post.
  JoinWorkerThread();
  SetFrontEnd(nullptr);
  return ExitStatusOf(ReadRunOutcome());
}

}  // namespace tovren
