// Runs the real updater executable the way a script would: no display, no
// terminal (standard input from /dev/null, output to files), in a given
// current directory.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tovren::test {

struct UpdaterRun {
  int exitStatus = -1;    // 128 + signal when it was killed
  bool timedOut = false;  // it was still running at the deadline, and was killed
  std::string output;     // what it wrote to standard output
  std::string errors;     // what it wrote to standard error
};

UpdaterRun RunUpdater(const std::filesystem::path& executable,
                      const std::filesystem::path& currentDirectory, int timeoutSeconds = 120,
                      const std::vector<std::string>& arguments = {});

// The lines of a text, without their line ends.
std::vector<std::string> LinesOf(const std::string& text);

// One updater started in the background, for tests that act while it runs:
// wait for a sign of where it is, act, then wait for its end.
class UpdaterProcess {
 public:
  UpdaterProcess(const std::filesystem::path& executable,
                 const std::filesystem::path& currentDirectory,
                 const std::vector<std::string>& arguments = {});
  UpdaterProcess(const UpdaterProcess&) = delete;
  UpdaterProcess& operator=(const UpdaterProcess&) = delete;
  // An updater still running is killed.
  ~UpdaterProcess();

  // Waits until the condition holds (true) or the updater has ended or the
  // time is up first (false). The condition is asked every 10 ms.
  bool WaitUntil(const std::function<bool()>& condition, int timeoutSeconds = 60);
  // Waits until the updater has written this whole line to standard output.
  bool WaitForLine(const std::string& line, int timeoutSeconds = 60);
  // What it has written to standard output so far.
  std::string OutputSoFar() const;

  void Signal(int signal) const;
  // Waits for its end (killing it at the deadline) and gives what it did.
  UpdaterRun Finish(int timeoutSeconds = 120);

 private:
  bool Ended();

  pid_t child_ = -1;
  int status_ = 0;
  bool ended_ = false;
  std::filesystem::path outputs_;
};

}  // namespace tovren::test
