/*
 * Steers the updater and the device under its spill folder through two files: the log, polled
 * until it tells of a held write, and writes-go, whose creation releases the writes.
 */
#include "spill_close.h"

#include <csignal>

#include "faulty_device.h"
#include "temp_folder.h"
#include "updater_process.h"

namespace tovren::test {

namespace fs = std::filesystem;

std::vector<UpdaterRun> RunClosedDuringTheSpill(
    const RunPlace& place, const fs::path& backing, const fs::path& log,
    const std::vector<std::string>& arguments,
    const std::function<bool(const std::string& output)>& changing) {
  const fs::path spillFolder = place.scratch / "spill";
  const fs::path writesGo = place.scratch / "writes-go";
  fs::create_directories(backing);
  fs::create_directories(spillFolder);
  // Declared before the updater, so destroyed after it: the mount outlives the process that runs
  // in it.
  FaultyDevice folder(backing, spillFolder, {"--hold-writes-until", writesGo.string()}, log);
  if (!folder.WaitUntilMounted()) {
    place.Note("the spill folder was never mounted");
    return {};
  }
  UpdaterProcess updater(place.updater, spillFolder, arguments);
  if (updater.WaitUntil([&] {
        return ReadFile(log).find("hold: ") != std::string::npos && changing(updater.OutputSoFar());
      })) {
    updater.Signal(SIGTERM);
    if (!updater.WaitForLine("close: Closing once the update has finished")) {
      place.Note("the close was not said to be held");
    }
  } else {
    place.Note("the spill was never held while the device was changed");
  }
  // Reached on both branches: even when a step above failed, held writes must be let go before the
  // run can finish.
  WriteFile(writesGo, "");
  // Long enough for any run that does not hang.
  constexpr int kNoHang = 60;
  std::vector<UpdaterRun> runs = {updater.Finish(kNoHang)};
  // Comes after Finish, since a process whose current directory is there keeps the mount busy.
  if (!folder.Unmount()) place.Note("the spill folder did not unmount and end cleanly");
  return runs;
}

}  // namespace tovren::test
