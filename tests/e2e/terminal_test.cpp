// The updater on a terminal: run through a pseudo-terminal, as over SSH, it
// draws the dialog with ncurses; Enter does nothing until OK is enabled and
// then ends the program, and Ctrl+C is the close box.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mount_namespace.h"
#include "temp_folder.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kUpdater = TOVREN_UPDATER;

// The updater running on the far side of a pseudo-terminal.
class TerminalSession {
 public:
  explicit TerminalSession(const fs::path& workDir) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    child_ = forkpty(&master_, nullptr, nullptr, &size);
    if (child_ == 0) {
      if (chdir(workDir.c_str()) != 0) _exit(126);
      std::string program = kUpdater.string();
      char* argv[] = {program.data(), nullptr};
      // No display: the terminal is what is left.
      char term[] = "TERM=xterm", lang[] = "LANG=C.UTF-8", path[] = "PATH=/usr/bin:/bin";
      char* envp[] = {term, lang, path, nullptr};
      execve(program.c_str(), argv, envp);
      _exit(127);
    }
  }
  ~TerminalSession() {
    if (child_ > 0 && !exited_) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  bool Started() const { return child_ > 0; }
  const std::string& Screen() const { return screen_; }

  // Reads what the program draws until the text has appeared.
  bool WaitFor(const std::string& text,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    while (screen_.find(text, seen_) == std::string::npos) {
      if (!ReadFor(deadline - Clock::now())) return false;
    }
    seen_ = screen_.find(text, seen_) + text.size();
    return true;
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // True when the program is still running after the time, which is spent
  // reading its screen.
  bool RunsFor(std::chrono::milliseconds time) {
    const auto deadline = Clock::now() + time;
    while (Clock::now() < deadline) {
      ReadFor(deadline - Clock::now());
      if (Exited()) return false;
    }
    return !Exited();
  }

  // The exit status once the program has ended; -1 when it did not.
  int ExitStatus(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    while (!Exited() && Clock::now() < deadline) ReadFor(std::chrono::milliseconds(50));
    if (!Exited()) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

 private:
  bool Exited() {
    if (!exited_ && waitpid(child_, &status_, WNOHANG) == child_) exited_ = true;
    return exited_;
  }

  bool ReadFor(Clock::duration time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
    pollfd in{master_, POLLIN, 0};
    if (poll(&in, 1, static_cast<int>(std::max<long long>(ms, 0))) <= 0) return false;
    char buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;
    screen_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  int master_ = -1;
  pid_t child_ = -1;
  int status_ = 0;
  bool exited_ = false;
  std::string screen_;
  std::size_t seen_ = 0;
};

class TerminalTest : public ::testing::Test {
 protected:
  // Runs the check in a private mount namespace (the machine's own drives
  // stay out of reach of what the test mounts); its failures come back as
  // text.
  void InNamespace(const std::function<std::string()> check) {
    const fs::path report = temp_.path() / "report";
    std::string whyNot;
    const auto status = RunInMountNamespace(
        [&] {
          std::ofstream(report) << check();
          return 0;
        },
        &whyNot);
    if (!status) GTEST_SKIP() << "no private mount namespace here: " << whyNot;
    ASSERT_EQ(*status, 0);
    const std::string failures = ReadFile(report);
    EXPECT_TRUE(failures.empty()) << failures;
  }

  TempFolder temp_;
};

TEST_F(TerminalTest, EnterIsIgnoredUntilOkIsEnabledAndThenEndsTheProgram) {
  InNamespace([&]() -> std::string {
    std::string failures;
    const auto fail = [&](const std::string& what, const TerminalSession& session) {
      failures += what + "\n--- screen ---\n" + session.Screen() + "\n";
    };

    // No device: OK is enabled with the error shown, and Enter ends it.
    fs::create_directories(temp_.path() / "plain");
    {
      TerminalSession session(temp_.path() / "plain");
      if (!session.WaitFor("No device to update detected")) fail("no error shown", session);
      session.Type("\r");
      if (const int status = session.ExitStatus(); status != 2) {
        fail("after Enter: exit status " + std::to_string(status), session);
      }
    }

    // A device, and a current directory too small for the spill: the write
    // fails, the error box tells it, and OK stays disabled for good.
    const fs::path device = temp_.path() / "device";
    const fs::path work = temp_.path() / "small";
    fs::create_directories(device);
    fs::create_directories(work);
    if (!MountTmpfs(device.string()) || !MountTmpfs(work.string(), 64 * 1024)) {
      return "cannot mount the test's file systems";
    }
    fs::create_directories(device / "Vantrel/Maps/tur.it.2012.01");
    TerminalSession session(work);
    if (!session.WaitFor("Kestrin PND Update v120831")) fail("no caption", session);
    if (!session.WaitFor("upd@.zip failed")) fail("no error box", session);
    session.Type("\r");  // answers the box
    if (!session.WaitFor("Found device on")) fail("no headline after the box", session);
    session.Type("\r");
    session.Type("\x1b");
    if (!session.RunsFor(std::chrono::milliseconds(800))) {
      fail("Enter or Escape ended a run with OK disabled", session);
    }
    session.Type("\x03");  // Ctrl+C, the close box
    if (const int status = session.ExitStatus(); status != 1) {
      fail("after Ctrl+C: exit status " + std::to_string(status), session);
    }
    if (fs::exists(device / "version.log")) failures += "the device was changed\n";
    return failures;
  });
}

}  // namespace
}  // namespace tovren::test
