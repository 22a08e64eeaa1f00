#include "app/program.h"

#include <errno.h>
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
#include "workflow/fleet_run.h"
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

// What a run gives the status dialog.
struct DialogRunSeams {
  StatusBoard* board = nullptr;
  // The start sequence, handed the loop's message boxes and its look for a
  // close asked for during the first tick.
  std::function<void(const MessageBoxPresenter&, const CloseProbe&)> startSequence;
  std::function<bool()> workerRunning;
  std::function<bool()> askToStop;
  WorkerEndWait waitForWorkerEnd;
  std::function<std::vector<DeviceRunSeams>()> deviceRuns = {};
};

// The status dialog of a run, and the loop that runs it: the loop is made
// only once the dialog it serves is, so the start sequence reaches its
// message boxes and its look for a close through this.
class DialogOfTheRun {
 public:
  DialogOfTheRun(const StatusView& layout, DialogRunSeams run)
      : run_(std::move(run)),
        dialog_(layout,
                StatusDialogSeams{
                    .board = run_.board,
                    .startSequence =
                        [this] {
                          run_.startSequence(
                              [this](const Text& text, const Text& caption) {
                                present_(text, caption);
                              },
                              [this] { return closeAsked_(); });
                        },
                    .workerRunning = run_.workerRunning,
                    .askToStop = run_.askToStop,
                    .showMessageBox = [this](const Text& text,
                                             const Text& caption) { present_(text, caption); },
                    .applicationName = DecodeUtf8(program_invocation_short_name),
                    .deviceRuns = run_.deviceRuns,
                }) {}

  // Runs the dialog over the front end to its end.
  void Run(FrontEnd& frontEnd) {
    DialogLoop loop(dialog_, frontEnd, run_.waitForWorkerEnd);
    present_ = [&loop](const Text& text, const Text& caption) {
      loop.PresentMessageBox(text, caption);
    };
    closeAsked_ = [&loop] { return loop.CloseAskedDuringTick(); };
    loop.Run();
    present_ = WriteMessageBoxToStandardError;
    closeAsked_ = [] { return false; };
  }

  StatusDialog& dialog() { return dialog_; }

 private:
  DialogRunSeams run_;
  MessageBoxPresenter present_ = WriteMessageBoxToStandardError;
  CloseProbe closeAsked_ = [] { return false; };
  StatusDialog dialog_;
};

// Tells, once the run is over, that a device holding the release can be
// unplugged only once unmounted, where somebody reads standard error.
void RemindToUnmount(bool anyHoldsTheRelease, const CommandLine& line) {
  if (anyHoldsTheRelease && !line.eject && isatty(STDERR_FILENO) == 1) {
    std::fprintf(stderr, "%s: the device can be unplugged once it is unmounted (--eject does it)\n",
                 program_invocation_short_name);
  }
}

bool HoldsTheRelease(RunOutcome outcome) {
  return outcome == RunOutcome::Updated || outcome == RunOutcome::UpToDate;
}

// The one device the search finds, updated.
int UpdateTheDevice(const CommandLine& line, RunSettings settings, const VolumeSource& volumes,
                    FrontEnd& frontEnd, const StatusView& layout) {
  auto run = std::make_unique<UpdateRun>(std::move(settings), volumes);
  DialogOfTheRun dialogOfTheRun(
      layout, {.board = &run->board(),
               .startSequence =
                   [&](const MessageBoxPresenter& showMessageBox, const CloseProbe& closeAsked) {
                     StartSequence(*run, showMessageBox, closeAsked);
                   },
               .workerRunning = [&] { return run->worker().Running(); },
               .askToStop = [&] { return run->AskToStop(); },
               .waitForWorkerEnd =
                   [&](FrontEnd::Clock::time_point deadline) {
                     return run->worker().WaitForEnd(deadline);
                   }});
  dialogOfTheRun.Run(frontEnd);
  const StatusDialog& dialog = dialogOfTheRun.dialog();
  // The worker may still be writing the version marker after its last post.
  run->worker().Join();
  const RunOutcome outcome = run->outcome();
  // The device is let go (its root closed, its lock given back): nothing of
  // this process holds it mounted any more.
  run.reset();
  const bool holdsTheRelease = HoldsTheRelease(outcome);
  if (holdsTheRelease && line.eject) EjectAndTell(volumes, frontEnd, dialog.View().caption);
  frontEnd.Close(dialog.View(), OutcomeWord(outcome));
  RemindToUnmount(holdsTheRelease, line);
  return ExitStatusOf(outcome);
}

// Every device the search finds, updated side by side.
int UpdateEveryDevice(const CommandLine& line, RunSettings settings, const VolumeSource& volumes,
                      FrontEnd& frontEnd, const StatusView& layout) {
  auto fleet = std::make_unique<FleetRun>(std::move(settings), volumes);
  const auto deviceRuns = [&fleet] {
    std::vector<DeviceRunSeams> runs;
    for (const FleetRun::Device& device : fleet->devices()) {
      UpdateRun* run = device.run.get();
      runs.push_back({ShowNativeName(device.drive), &run->board(), [run] {
                        const RunOutcome outcome = run->outcome();
                        return outcome == RunOutcome::Pending ? std::string()
                                                              : std::string(OutcomeWord(outcome));
                      }});
    }
    return runs;
  };
  DialogOfTheRun dialogOfTheRun(
      layout, {.board = &fleet->board(),
               .startSequence =
                   [&](const MessageBoxPresenter& showMessageBox, const CloseProbe& closeAsked) {
                     FleetStartSequence(*fleet, showMessageBox, closeAsked);
                   },
               .workerRunning = [&] { return fleet->AnyWorkerRunning(); },
               .askToStop = [&] { return fleet->AskToStop(); },
               .waitForWorkerEnd =
                   [&](FrontEnd::Clock::time_point deadline) {
                     return fleet->WaitForEveryWorker(deadline);
                   },
               .deviceRuns = deviceRuns});
  dialogOfTheRun.Run(frontEnd);
  StatusDialog& dialog = dialogOfTheRun.dialog();
  // Workers may still be writing their version markers after their last
  // posts; the rows then show how every run ended.
  fleet->JoinWorkers();
  dialog.ShowBoard();
  const RunOutcome outcome = fleet->outcome();
  std::vector<Text> holdingTheRelease;
  for (const FleetRun::Device& device : fleet->devices()) {
    if (HoldsTheRelease(device.run->outcome())) holdingTheRelease.push_back(device.drive);
  }
  // Every device is let go before any is ejected.
  fleet.reset();
  if (line.eject) EjectEachAndTell(holdingTheRelease, frontEnd, dialog.View().caption);
  frontEnd.Close(dialog.View(), OutcomeWord(outcome));
  RemindToUnmount(!holdingTheRelease.empty(), line);
  return ExitStatusOf(outcome);
}

}  // namespace

int RunProgram(const CommandLine& line) {
  RouteSignalsToClose();
  RunSettings settings = DefaultRunSettings();
  settings.readBackWanted = line.verify;
  const VolumeSource volumes = MountedVolumes(line.device);
  settings.spillFolder = SpillFolder(line.inCache, volumes);
  const StatusView layout = StatusDialogLayout();
  std::unique_ptr<FrontEnd> frontEnd = OpenFrontEnd(WhereStarted(), layout, line.frontEnd);
  if (line.all) return UpdateEveryDevice(line, std::move(settings), volumes, *frontEnd, layout);
  return UpdateTheDevice(line, std::move(settings), volumes, *frontEnd, layout);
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
