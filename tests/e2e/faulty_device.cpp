/*
 * Runs a Python FUSE program as a child process for tests and ties its mount to an object's
 * lifetime. WhyNoFaultyDevice checks what the mount needs beforehand. The constructor only starts
 * the child, so WaitUntilMounted has to succeed before the mount point is used. Unmount is the
 * orderly end, and the destructor kills and detaches whatever is left. child_ links these steps:
 * it is positive while there is a process still to be reaped.
 */
#include "faulty_device.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tovren::test {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

const fs::path kPython = TOVREN_DEBIAN_PYTHON;
const fs::path kFaultyDevice = TOVREN_FAULTY_DEVICE;
// The type statfs reports for FUSE. A plain folder answers statfs too, so success alone would not
// prove the mount.
constexpr long kFuseMagic = 0x65735546;

// In a forked child: runs the command with standard input from in and
// standard output and error to out.
[[noreturn]] void Exec(const std::vector<std::string>& command, int in, int out) {
  dup2(in, 0);
  dup2(out, 1);
  dup2(out, 2);
  std::vector<char*> argv;
  for (const std::string& item : command) argv.push_back(const_cast<char*>(item.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  // Reached only when execv fails. _exit keeps the forked copy from running the parent's exit
  // handlers or flushing its buffers a second time.
  _exit(127);
}

// Runs a program to its end, its output dropped; its exit status, or -1.
int ExitStatusOf(const std::vector<std::string>& command) {
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    Exec(command, null, null);
  }
  int status = 0;
  // A child ended by a signal gives -1, which callers comparing with 0 take as failure.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

std::string WhyNoFaultyDevice() {
  if (geteuid() != 0) return "mounting the FUSE device takes root";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse cannot be opened here";
  if (ExitStatusOf({kPython.string(), "-c", "import fusepy"}) != 0) {
    return "Debian's python3-fusepy is not installed for " + kPython.string();
  }
  return "";
}

FaultyDevice::FaultyDevice(const fs::path& backing, const fs::path& mountPoint,
                           const std::vector<std::string>& faults, const fs::path& log)
    : mountPoint_(mountPoint) {
  std::vector<std::string> command = {kPython.string(), kFaultyDevice.string(),
                                      backing.string(), mountPoint.string(),
                                      "--log",          log.string()};
  command.insert(command.end(), faults.begin(), faults.end());
  child_ = fork();
  if (child_ == 0) {
    // A test that dies leaves no device behind: the process unmounts it
    // on this signal.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0) _exit(126);
    Exec(command, in, out);
  }
}

FaultyDevice::~FaultyDevice() {
  // The guard matters: kill with -1 would signal every process it may reach.
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    // SIGKILL leaves the child no chance to unmount. Detaching works even while files there are
    // still open.
    umount2(mountPoint_.c_str(), MNT_DETACH);
  }
}

bool FaultyDevice::WaitUntilMounted(int timeoutSeconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  while (child_ > 0 && Clock::now() < deadline) {
    struct statfs status {};
    if (statfs(mountPoint_.c_str(), &status) == 0 && status.f_type == kFuseMagic) return true;
    if (waitpid(child_, nullptr, WNOHANG) == child_) {
      // Once reaped, the pid may be reused, so the destructor must not signal it.
      child_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool FaultyDevice::Unmount(int timeoutSeconds) {
  // Both loops share this deadline: if unmounting takes 15 of 20 seconds, 5 remain for the exit.
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  bool unmounted = false;
  while (!unmounted && Clock::now() < deadline) {
    // Without flags this fails while the mount is busy, hence the retries.
    unmounted = umount2(mountPoint_.c_str(), 0) == 0;
    if (!unmounted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int status = 0;
  while (unmounted && child_ > 0 && Clock::now() < deadline) {
    if (waitpid(child_, &status, WNOHANG) == child_) {
      child_ = -1;
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // After a timeout child_ stays set, leaving the process to the destructor.
  return false;
}

}  // namespace tovren::test
