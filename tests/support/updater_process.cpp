#include "updater_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "temp_folder.h"

namespace tovren::testing {

namespace fs = std::filesystem;

UpdaterRun RunUpdater(const fs::path& executable, const fs::path& currentDirectory,
                      int timeoutSeconds) {
  const fs::path outputs = fs::temp_directory_path() /
                           ("tovren-run-" + std::to_string(getpid()) + "-" +
                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(outputs);
  const fs::path out = outputs / "stdout";
  const fs::path err = outputs / "stderr";

  const pid_t child = fork();
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || chdir(currentDirectory.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    // No display: the updater writes its run as lines.
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "TZ=UTC", "LANG=C.UTF-8"};
    std::vector<char*> envp;
    for (auto& item : environment) envp.push_back(item.data());
    envp.push_back(nullptr);
    std::string program = executable.string();
    char* argv[] = {program.data(), nullptr};
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  UpdaterRun run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.output = ReadFile(out);
  run.errors = ReadFile(err);
  std::error_code ignored;
  fs::remove_all(outputs, ignored);
  return run;
}

}  // namespace tovren::testing
