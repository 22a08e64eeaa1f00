#include "app/device_eject.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure_reason.h"
#include "platform/native_path.h"
#include "platform/volumes.h"
#include "ui/close_request.h"
#include "workflow/device_discovery.h"

extern char** environ;

namespace tovren {

namespace {

// Runs the tool with the arguments as they are, never through a shell, its
// output taken; true when it exits with 0.
bool RunTool(const std::string& tool, const std::vector<std::string>& arguments,
             std::string& output) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  std::vector<std::string> words = {tool};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  output.clear();
  char buffer[512];
  for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipeEnds[0]);
  if (spawned != 0) {
    output = EncodeUtf8Text(ErrorText(spawned));
    return false;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The desktop's disk service's command line, where it is installed.
std::optional<std::string> DiskServiceTool() {
  for (const char* path : {"/usr/bin/udisksctl", "/bin/udisksctl"}) {
    if (access(path, X_OK) == 0) return std::string(path);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Text> EjectDevice(const Text& mountPoint) {
  const std::string point = NativePath(mountPoint);
  // What is mounted there (the topmost of several), as the process's mount
  // table names it.
  const std::optional<HoldingMount> mounted = MountHolding("/proc/self/mounts", point);
  if (!mounted || mounted->mountPoint != point) {
    return u"nothing is mounted at " + mountPoint + u" any more";
  }
  const std::string& source = mounted->source;
  // The desktop mounts removable disks below /media or /run/media, and is
  // asked to unmount what it mounted, as its own eject does.
  const bool desktopMounted = (point.starts_with("/media/") || point.starts_with("/run/media/")) &&
                              source.starts_with("/dev/");
  if (const std::optional<std::string> tool = DiskServiceTool(); desktopMounted && tool) {
    std::string output;
    if (!RunTool(*tool, {"unmount", "--block-device", source}, output)) {
      return u"udisksctl cannot unmount " + mountPoint + u": " + DecodeUtf8(output);
    }
    // Unmounted, the device can be unplugged whether or not it powers off.
    RunTool(*tool, {"power-off", "--block-device", source}, output);
    return std::nullopt;
  }
  if (umount2(point.c_str(), UMOUNT_NOFOLLOW) != 0) {
    return mountPoint + u" cannot be unmounted: " + ErrorText(errno);
  }
  return std::nullopt;
}

namespace {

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

// A current directory on a device would keep it mounted.
void LeaveTheCurrentDirectory() {
  if (chdir("/") != 0) TellFailureReason(u"the current directory cannot be left");
}

// Tells whether the device can be unplugged (whyNot empty) or why not; the
// box's text begins with prefix.
void TellEjected(const std::optional<Text>& whyNot, const Text& prefix, FrontEnd& frontEnd,
                 const Text& caption) {
  if (!whyNot) {
    ShowUntilDismissed(frontEnd, prefix + u"You can now unplug the device", caption);
    return;
  }
  TellFailureReason(u"the device cannot be unmounted: " + *whyNot);
  ShowUntilDismissed(frontEnd,
                     prefix + u"The device could not be unmounted (" + *whyNot +
                         u"). Unmount it before you unplug it.",
                     caption);
}

}  // namespace

void EjectAndTell(const VolumeSource& volumes, FrontEnd& frontEnd, const Text& caption) {
  Text drive;
  Text folder;
  std::optional<Text> whyNot = u"the device is no longer found";
  if (FindDevice(volumes, drive, folder) == 1) {
    LeaveTheCurrentDirectory();
    whyNot = EjectDevice(drive);
  }
  TellEjected(whyNot, Text(), frontEnd, caption);
}

void EjectEachAndTell(const std::vector<Text>& drives, FrontEnd& frontEnd, const Text& caption) {
  if (drives.empty()) return;
  LeaveTheCurrentDirectory();
  for (const Text& drive : drives) {
    TellEjected(EjectDevice(drive), ShowNativeName(drive) + u": ", frontEnd, caption);
  }
}

}  // namespace tovren
