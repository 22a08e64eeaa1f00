/*
 * Starts an executable with fork and execve and follows it through its pid and the two files that
 * take its output. The constructor starts the child, the waiting methods poll it, and Finish turns
 * its wait status and output files into an UpdaterRun. They share ended_, which says that no child
 * is left to signal or wait for. The output folder goes with the object, so a run's texts must be
 * read before that.
 */
#include "updater_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "temp_folder.h"

namespace tovren::test {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The pid keeps test processes running side by side apart, the clock count the runs within one
// process.
fs::path OutputsFolder() {
  const fs::path outputs =
      fs::temp_directory_path() / ("tovren-run-" + std::to_string(getpid()) + "-" +
                                   std::to_string(Clock::now().time_since_epoch().count()));
  fs::create_directories(outputs);
  return outputs;
}

}  // namespace

// A final line end adds no empty line, but empty lines within the text are kept: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

UpdaterProcess::UpdaterProcess(const fs::path& executable, const fs::path& currentDirectory,
                               const std::vector<std::string>& arguments)
    : outputs_(OutputsFolder()) {
  const fs::path out = outputs_ / "stdout";
  const fs::path err = outputs_ / "stderr";
  child_ = fork();
  if (child_ == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child leaves by _exit, so that it neither runs exit handlers nor flushes stdio buffers
    // inherited from the test.
    if (in < 0 || o < 0 || e < 0 || chdir(currentDirectory.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    // No display: the updater writes its run as lines.
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "TZ=UTC", "LANG=C.UTF-8"};
    std::vector<char*> envp;
    for (auto& item : environment) envp.push_back(item.data());
    envp.push_back(nullptr);
    std::vector<std::string> command = {executable.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& item : command) argv.push_back(item.data());
    argv.push_back(nullptr);
    // Comes after chdir, so a relative executable path counts from currentDirectory.
    execve(command.front().c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // When fork fails child_ is -1, and kill with -1 would signal every process it may reach; ended_
  // prevents that.
  if (child_ < 0) ended_ = true;
}

UpdaterProcess::~UpdaterProcess() {
  if (!ended_) {
    kill(child_, SIGKILL);
    waitpid(child_, &status_, 0);
  }
  std::error_code ignored;
  fs::remove_all(outputs_, ignored);
}

bool UpdaterProcess::Ended() {
  // Once reaped, the pid may be given to another process, so ended_ must be set here and checked
  // before any kill.
  if (!ended_ && waitpid(child_, &status_, WNOHANG) == child_) ended_ = true;
  return ended_;
}

bool UpdaterProcess::WaitUntil(const std::function<bool()>& condition, int timeoutSeconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  while (Clock::now() < deadline) {
    if (condition()) return true;
    // The condition may have come true just before the end, so it is asked once more.
    if (Ended()) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool UpdaterProcess::WaitForLine(const std::string& line, int timeoutSeconds) {
  return WaitUntil(
      [&] {
        // Only whole lines count: the last one may still be being written.
        const std::string output = OutputSoFar();
        // For "one\ntw" this keeps "one\n"; without any line end rfind gives npos, and npos + 1 is
        // 0, so nothing is kept.
        const std::vector<std::string> lines = LinesOf(output.substr(0, output.rfind('\n') + 1));
        return std::find(lines.begin(), lines.end(), line) != lines.end();
      },
      timeoutSeconds);
}

std::string UpdaterProcess::OutputSoFar() const { return ReadFile(outputs_ / "stdout"); }

void UpdaterProcess::Signal(int signal) const {
  if (!ended_) kill(child_, signal);
}

UpdaterRun UpdaterProcess::Finish(int timeoutSeconds) {
  UpdaterRun run;
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  while (!Ended()) {
    if (Clock::now() > deadline) {
      run.timedOut = true;
      kill(child_, SIGKILL);
      waitpid(child_, &status_, 0);
      ended_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (child_ < 0) return run;
  // A run ended by SIGKILL (9) gives 137.
  run.exitStatus = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  run.output = ReadFile(outputs_ / "stdout");
  run.errors = ReadFile(outputs_ / "stderr");
  return run;
}

UpdaterRun RunUpdater(const fs::path& executable, const fs::path& currentDirectory,
                      int timeoutSeconds, const std::vector<std::string>& arguments) {
  UpdaterProcess updater(executable, currentDirectory, arguments);
  return updater.Finish(timeoutSeconds);
}

}  // namespace tovren::test
