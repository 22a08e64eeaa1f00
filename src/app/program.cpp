#include "app/program.h"

#include <errno.h>
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "app/device_eject.h"
#include "app/dialog_loop.h"
#include "app/front_end_choice.h"
#include "app/outcome_word.h"
#include "app/spill_folder.h"
#include "app/status_dialog.h"
#include "app/status_dialog_layout.h"
#include "platform/message_box.h"
#include "platform/volumes.h"
#include "ui/close_request.h"
#include "workflow/start_sequence.h"
#include "workflow/update_run.h"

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

int RunProgram(const CommandLine& line) {
  RouteSignalsToClose();
  RunSettings settings = DefaultRunSettings();
  settings.readBackWanted = line.verify;
  const VolumeSource volumes = MountedVolumes(line.device);
  settings.spillFolder = SpillFolder(line.inCache, volumes);
  auto run = std::make_unique<UpdateRun>(std::move(settings), volumes);

  const StatusView layout = StatusDialogLayout();
  std::unique_ptr<FrontEnd> frontEnd = OpenFrontEnd(WhereStarted(), layout, line.frontEnd);
  // Message boxes are presented by the dialog's loop, made once the dialog
  // it serves is.
  MessageBoxPresenter presentInLoop;
  const MessageBoxPresenter showMessageBox =
      [&presentInLoop](const Text& text, const Text& caption) { presentInLoop(text, caption); };
  // So is a close asked for during the start sequence.
  CloseProbe closeAskedInLoop;
  const CloseProbe closeAsked = [&closeAskedInLoop] { return closeAskedInLoop(); };
  StatusDialog dialog(layout,
                      StatusDialogSeams{
                          .board = &run->board(),
                          .startSequence = [&] { StartSequence(*run, showMessageBox, closeAsked); },
                          .workerRunning = [&] { return run->worker().Running(); },
                          .askToStop = [&] { return run->AskToStop(); },
                          .showMessageBox = showMessageBox,
                          .applicationName = DecodeUtf8(program_invocation_short_name),
                      });
  DialogLoop loop(dialog, *frontEnd, [&](FrontEnd::Clock::time_point deadline) {
    return run->worker().WaitForEnd(deadline);
  });
  presentInLoop = [&loop](const Text& text, const Text& caption) {
    loop.PresentMessageBox(text, caption);
  };
  closeAskedInLoop = [&loop] { return loop.CloseAskedDuringTick(); };
  loop.Run();
  // The worker may still be writing the version marker after its last post.
  run->worker().Join();
  const RunOutcome outcome = run->outcome();
  // The device is let go (its root closed, its lock given back): nothing of
  // this process holds it mounted any more.
  run.reset();
  const bool holdsTheRelease = outcome == RunOutcome::Updated || outcome == RunOutcome::UpToDate;
  if (holdsTheRelease && line.eject) EjectAndTell(volumes, *frontEnd, dialog.View().caption);
  frontEnd->Close(dialog.View(), OutcomeWord(outcome));
  if (holdsTheRelease && !line.eject && isatty(STDERR_FILENO) == 1) {
    std::fprintf(stderr, "%s: the device can be unplugged once it is unmounted (--eject does it)\n",
                 program_invocation_short_name);
  }
  return ExitStatusOf(outcome);
}

int ProgramMain(int argc, char* const argv[]) {
  // The worker and the inflation threads allocate little and rarely: one
  // heap for all of them keeps each thread from growing pages of its own,
  // which at 100,000 entries is most of a megabyte of the peak.
  mallopt(M_ARENA_MAX, 1);
  const CommandLine line = ReadCommandLine(argc, argv);
  const std::string name = program_invocation_short_name;
  switch (line.asked) {
    case CommandLine::Asked::Help:
      std::fputs(UsageText(name).c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : kExitFailed;
    case CommandLine::Asked::Version:
      std::fputs(VersionText(name).c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : kExitFailed;
    case CommandLine::Asked::Wrong:
      std::fputs(WrongCommandLineText(name, line.wrong).c_str(), stderr);
      return kExitUsage;
    case CommandLine::Asked::Run:
      break;
  }
  return RunProgram(line);
}

}  // namespace tovren
