#include "app/program.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/device_eject.h"
#include "app/dialog_loop.h"
#include "app/front_end_choice.h"
#include "app/outcome_word.h"
#include "app/status_dialog.h"
#include "app/status_dialog_layout.h"
#include "platform/failure_reason.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/native_path.h"
#include "platform/volumes.h"
#include "release/release.h"
#include "ui/close_request.h"
#include "workflow/device_discovery.h"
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

// The user's cache folder for this program: $XDG_CACHE_HOME/tovren, else
// ~/.cache/tovren (a relative XDG_CACHE_HOME counts as unset), made private
// to the user if missing. Nothing, with the reason, when it cannot be had.
std::optional<std::string> UserCacheFolder(std::string& whyNot) {
  std::string base;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') {
    base = cache;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') {
      const passwd* user = getpwuid(getuid());
      home = user ? user->pw_dir : nullptr;
    }
    if (!home || *home != '/') {
      whyNot = "no home folder is known";
      return std::nullopt;
    }
    base = std::string(home) + "/.cache";
  }
  const std::string folder = base + "/tovren";
  for (const std::string& made : {base, folder}) {
    if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      whyNot = made + " cannot be made: " + EncodeUtf8Text(ErrorText(errno));
      return std::nullopt;
    }
  }
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    whyNot = folder + " is not a folder";
    return std::nullopt;
  }
  return folder;
}

// Whether the current directory lies on a device: on the file system of a
// volume the search looks at that holds the old or the new map release
// folder. A spill there would take the room the update needs.
bool CurrentDirectoryOnADevice(const VolumeSource& volumes) {
  struct stat here {};
  std::vector<Text> roots;
  if (stat(".", &here) != 0 || !volumes(roots)) return false;
  for (const Text& root : roots) {
    struct stat volume {};
    if (stat(NativePath(root).c_str(), &volume) != 0 || volume.st_dev != here.st_dev) continue;
    for (std::string_view folder : {release::kOldMapFolder, release::kNewMapFolder}) {
      if (ProbeOnDrive(root, u"$DISK/" + Widen(folder))) return true;
    }
  }
  return false;
}

// The folder the payload is spilled in: the current directory, or the
// user's cache folder when the command line asks for it (as the desktop
// entry does) or when the current directory is on a device. A cache folder
// that cannot be had leaves the current directory, and says so.
Text SpillFolder(bool inCache, const VolumeSource& volumes) {
  const bool onDevice = CurrentDirectoryOnADevice(volumes);
  if (!inCache && !onDevice) return u".";
  std::string whyNot;
  const std::optional<std::string> cache = UserCacheFolder(whyNot);
  const Text spill = Widen(release::kSpillFile);
  if (!cache) {
    TellFailureReason(u"the user's cache folder cannot be used (" + DecodeUtf8(whyNot) + u"); " +
                      spill + u" is written to the current directory");
    return u".";
  }
  if (onDevice) {
    TellFailureReason(u"the current directory " + CurrentDirectory() + u" is on the device; " +
                      spill + u" is written to " + DecodeUtf8(*cache) + u" instead");
  }
  return DecodeUtf8(*cache);
}

// Shows a message box on the front end until the user dismisses it (or
// asks for a close); a front end nobody answers has told it already.
void ShowUntilDismissed(FrontEnd& frontEnd, const Text& text, const Text& caption) {
  if (!frontEnd.OpenMessageBox(text, caption)) return;
  while (frontEnd.WaitForAction(frontEnd.Now() + std::chrono::milliseconds(100)) ==
             UserAction::Nothing &&
         !TakeCloseRequest()) {
  }
  frontEnd.CloseMessageBox();
}

// Unmounts the device that now holds the release, once the run has let it
// go, and tells whether it can be unplugged.
void EjectAndTell(const VolumeSource& volumes, FrontEnd& frontEnd, const Text& caption) {
  Text drive;
  Text folder;
  std::optional<Text> whyNot = u"the device is no longer found";
  if (FindDevice(volumes, drive, folder) == 1) {
    // A current directory on the device would keep it mounted.
    if (chdir("/") != 0) TellFailureReason(u"the current directory cannot be left");
    whyNot = EjectDevice(drive);
  }
  if (!whyNot) {
    ShowUntilDismissed(frontEnd, u"You can now unplug the device", caption);
    return;
  }
  TellFailureReason(u"the device cannot be unmounted: " + *whyNot);
  ShowUntilDismissed(
      frontEnd,
      u"The device could not be unmounted (" + *whyNot + u"). Unmount it before you unplug it.",
      caption);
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
