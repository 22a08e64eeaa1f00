/*
 * Carries out updater runs in a mount namespace and brings their results back to the test as
 * files. Run hands RunInMountNamespace a function that mounts the volumes, applies the setting,
 * runs the updater and saves the runs and volume trees under the scratch folder. That function
 * itself returns only a status number; Run then reads the files back into an Outcome. KeepRun and
 * KeptRun must therefore agree on file names and formats.
 */
#include "updater_run_fixture.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <utility>

#include "mount_namespace.h"

namespace tovren::test {

namespace fs = std::filesystem;

namespace {

// Must differ from the function's other statuses (0, 2 and 3): this one leads to a skipped test, 2
// and 3 to a failed one.
constexpr int kSettingRefused = 77;

fs::path RunLog(const fs::path& scratch) { return scratch / "run"; }

void KeepRun(const fs::path& folder, const UpdaterRun& run) {
  WriteFile(folder / "status", std::to_string(run.exitStatus));
  WriteFile(folder / "timed-out", run.timedOut ? "1" : "0");
  WriteFile(folder / "stdout", run.output);
  WriteFile(folder / "stderr", run.errors);
}

// Reads what KeepRun wrote; std::stoi throws when the status file holds no number.
UpdaterRun KeptRun(const fs::path& folder) {
  UpdaterRun run;
  run.exitStatus = std::stoi(ReadFile(folder / "status"));
  run.timedOut = ReadFile(folder / "timed-out") == "1";
  run.output = ReadFile(folder / "stdout");
  run.errors = ReadFile(folder / "stderr");
  return run;
}

}  // namespace

fs::path RunPlace::MountPoint(const std::string& volume) const { return scratch / "mnt" / volume; }

// The stream is closed at the end of the statement, so the line is in the file before the script
// goes on.
void RunPlace::Note(const std::string& line) const {
  std::ofstream(RunLog(scratch) / "notes", std::ios::app) << line << '\n';
}

std::optional<Outcome> UpdaterRunFixture::Run(const std::vector<Volume>& volumes,
                                              const Setting& setting) {
  Outcome outcome;
  outcome.workDir = WorkDir();
  fs::create_directories(outcome.workDir);
  const RunPlace place{setting.updater.empty() ? updater_ : setting.updater, outcome.workDir,
                       temp_.path()};
  const fs::path runLog = RunLog(temp_.path());
  fs::create_directories(runLog);
  std::string whyNot;
  const auto status = RunInMountNamespace(
      [&] {
        for (const Volume& volume : volumes) {
          const fs::path root = place.MountPoint(volume.name);
          fs::create_directories(root);
          if (!MountTmpfs(root.string(), volume.sizeBytes)) return 2;
          volume.fill(root);
        }
        if (setting.readOnlyWorkDir) {
          // The new tmpfs covers whatever the test put into the work folder. It is mounted
          // writable and made read-only by the remount.
          if (!MountTmpfs(outcome.workDir.string()) ||
              mount(nullptr, outcome.workDir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) !=
                  0) {
            return 3;
          }
        }
        if (setting.hideMountTable && !MountTmpfs("/proc")) return kSettingRefused;
        const std::vector<UpdaterRun> runs =
            setting.script
                ? setting.script(place)
                : std::vector{RunUpdater(place.updater, outcome.workDir, setting.timeoutSeconds)};
        // The count tells the reading side how many numbered folders to expect, 0 to count - 1.
        WriteFile(runLog / "count", std::to_string(runs.size()));
        for (size_t i = 0; i < runs.size(); ++i) KeepRun(runLog / std::to_string(i), runs[i]);
        // A volume whose mount point the run took away leaves nothing to copy.
        for (const Volume& volume : volumes) {
          if (fs::exists(place.MountPoint(volume.name))) {
            CopyTree(place.MountPoint(volume.name), temp_.path() / "after" / volume.name);
          }
        }
        return 0;
      },
      &whyNot);
  // No status means that the namespace could not be had, and whyNot holds the reason; either case
  // gives no Outcome.
  if (!status || *status == kSettingRefused) {
    skipReason_ = status ? "/proc cannot be covered in this namespace" : whyNot;
    return std::nullopt;
  }
  // A failed expectation does not stop here: the Outcome is still returned, with its default run
  // (exit status -1) when none was saved.
  EXPECT_EQ(*status, 0) << "the test's own setup failed";
  const std::string count = ReadFile(runLog / "count");
  for (int i = 0; i < (count.empty() ? 0 : std::stoi(count)); ++i) {
    outcome.runs.push_back(KeptRun(runLog / std::to_string(i)));
  }
  if (!outcome.runs.empty()) outcome.run = outcome.runs.front();
  outcome.lines = LinesOf(outcome.run.output);
  outcome.notes = LinesOf(ReadFile(runLog / "notes"));
  for (const Volume& volume : volumes) {
    // Set for every volume, even one that was not copied; its path then names no folder.
    outcome.after[volume.name] = temp_.path() / "after" / volume.name;
  }
  return outcome;
}

// Has to give the same path as RunPlace::MountPoint, whose scratch is this temp_ folder, so that
// tests can match paths the updater prints.
std::string UpdaterRunFixture::MountPoint(const std::string& name) const {
  return (temp_.path() / "mnt" / name).string();
}

bool UpdaterRunFixture::Printed(const Outcome& outcome, const std::string& line) {
  return std::find(outcome.lines.begin(), outcome.lines.end(), line) != outcome.lines.end();
}

// For runs other than the first, whose output Outcome does not split into lines. The whole line
// has to match.
bool UpdaterRunFixture::Printed(const UpdaterRun& run, const std::string& line) {
  const std::vector<std::string> lines = LinesOf(run.output);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void OldRelease(const fs::path& root) {
  WriteFile(root / "Vantrel/Maps/tur.it.2012.01/tur.dbp", "old map");
  WriteFile(root / "Vantrel/TMC.dll", "old library");
  // Comes after the write, since the file is left with owner read as its only permission.
  fs::permissions(root / "Vantrel/TMC.dll", fs::perms::owner_read);
  WriteFile(root / "TMC_debug.log", "traffic log");
}

// The target must not yet hold files or links of the same names, or copy_file and create_symlink
// throw.
void CopyTree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  // Folders get their permissions last, so that a read-only one is filled
  // first.
  std::vector<std::pair<fs::path, fs::perms>> folders = {{to, fs::status(from).permissions()}};
  // The iterator gives a folder before its contents, so each target's parent already exists. It
  // does not enter linked folders by default.
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(from)) {
    // Lexically: a link on the way must not be resolved.
    const fs::path target = to / item.path().lexically_relative(from);
    // The status of the link itself; status() would report what it points at, and the link would
    // be copied as a file or folder.
    const fs::file_status status = item.symlink_status();
    switch (status.type()) {
      case fs::file_type::symlink:
        fs::create_symlink(fs::read_symlink(item.path()), target);
        break;
      case fs::file_type::directory:
        fs::create_directory(target);
        folders.emplace_back(target, status.permissions());
        break;
      case fs::file_type::regular:
        fs::copy_file(item.path(), target);
        fs::permissions(target, status.permissions());
        break;
      case fs::file_type::fifo:
        mkfifo(target.c_str(), static_cast<mode_t>(status.permissions()));
        break;
      default:  // sockets and devices have no content to compare
        break;
    }
  }
  for (const auto& [folder, permissions] : folders) fs::permissions(folder, permissions);
}

}  // namespace tovren::test
