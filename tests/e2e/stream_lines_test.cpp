// The lines the real updater writes as a script runs it (no display, no
// terminal), against tmpfs devices mounted for the test in a private mount
// namespace: a line for every entry of the payload, the found headline
// before the spill's box, boxes on standard error, and a last line that
// tells the outcome as the exit status does.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unzip.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mount_namespace.h"
#include "temp_folder.h"
#include "updater_process.h"

namespace tovren {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

const fs::path kUpdater = TOVREN_UPDATER;
const fs::path kPayload = TOVREN_SAMPLE_PAYLOAD;

std::vector<std::string> EntryNames(const fs::path& archive) {
  std::vector<std::string> names;
  unzFile zip = unzOpen64(archive.c_str());
  if (!zip) return names;
  for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
    char name[1024];
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) == UNZ_OK) {
      names.emplace_back(name);
    }
  }
  unzClose(zip);
  return names;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

class StreamLinesTest : public ::testing::Test {
 protected:
  // Runs the updater with one tmpfs device (filled by fill) and, when asked,
  // a read-only current directory.
  std::optional<testing::UpdaterRun> Run(const std::function<void(const fs::path&)>& fill,
                                         bool readOnlyWorkDir = false) {
    const fs::path device = Device();
    const fs::path work = WorkDir();
    const fs::path log = temp_.path() / "log";
    fs::create_directories(device);
    fs::create_directories(work);
    std::string whyNot;
    const auto status = testing::RunInMountNamespace(
        [&] {
          if (!testing::MountTmpfs(device.string())) return 2;
          fill(device);
          if (readOnlyWorkDir &&
              (!testing::MountTmpfs(work.string()) ||
               mount(nullptr, work.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)) {
            return 3;
          }
          const testing::UpdaterRun run = testing::RunUpdater(kUpdater, work);
          WriteFile(log / "status", std::to_string(run.exitStatus));
          WriteFile(log / "stdout", run.output);
          WriteFile(log / "stderr", run.errors);
          return 0;
        },
        &whyNot);
    if (!status) {
      skipReason_ = whyNot;
      return std::nullopt;
    }
    EXPECT_EQ(*status, 0) << "the test's own setup failed";
    testing::UpdaterRun run;
    run.exitStatus = std::stoi(ReadFile(log / "status"));
    run.output = ReadFile(log / "stdout");
    run.errors = ReadFile(log / "stderr");
    return run;
  }

  fs::path Device() const { return temp_.path() / "mnt" / "KESTRIN"; }
  fs::path WorkDir() const { return temp_.path() / "work"; }

  testing::TempFolder temp_;
  std::string skipReason_;
};

void OldRelease(const fs::path& root) {
  WriteFile(root / "Vantrel/Maps/tur.it.2012.01/tur.dbp", "old map");
}

#define RUN_OR_SKIP(run, ...)                   \
  auto run##Maybe = Run(__VA_ARGS__);           \
  if (!run##Maybe) GTEST_SKIP() << skipReason_; \
  const testing::UpdaterRun& run = *run##Maybe

TEST_F(StreamLinesTest, EveryEntryOfThePayloadHasItsLineInOrderAndTheLastLineTellsTheOutcome) {
  const std::vector<std::string> entries = EntryNames(kPayload);
  ASSERT_EQ(entries.size(), 11u) << "the sample payload's entries";
  RUN_OR_SKIP(run, OldRelease);
  EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
  const std::vector<std::string> lines = Lines(run.output);
  std::vector<std::string> updating;
  for (const std::string& line : lines) {
    if (line.rfind("title: Updating ", 0) == 0) updating.push_back(line);
  }
  std::vector<std::string> expected;
  for (const std::string& entry : entries) {
    expected.push_back("title: Updating " + Device().string() + "/" + entry);
  }
  EXPECT_EQ(updating, expected) << run.output;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "end: updated") << run.output;
  EXPECT_EQ(run.errors, "");
}

TEST_F(StreamLinesTest, TheLastLineTellsEveryOtherOutcomeAsTheExitStatusDoes) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> fill;
    int status;
    const char* last;
  } cases[] = {
      {"no device", [](const fs::path&) {}, 2, "end: failed"},
      {"up to date",
       [](const fs::path& root) {
         OldRelease(root);
         WriteFile(root / "version.log", "120831\r\n");
       },
       0, "end: up-to-date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RUN_OR_SKIP(run, c.fill);
    EXPECT_EQ(run.exitStatus, c.status);
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last) << run.output;
    fs::remove_all(temp_.path() / "work");
  }
}

TEST_F(StreamLinesTest, TheSpillsBoxComesAfterTheFoundHeadlineAndGoesToStandardError) {
  RUN_OR_SKIP(run, OldRelease, /*readOnlyWorkDir=*/true);
  EXPECT_EQ(run.exitStatus, 1);
  const std::string box = "box: Application Upgrade: Error retriving file upd@.zip";
  const std::vector<std::string> lines = Lines(run.output);
  const auto headline =
      std::find(lines.begin(), lines.end(), "title: Found device on " + Device().string());
  const auto boxLine = std::find(lines.begin(), lines.end(), box);
  ASSERT_NE(headline, lines.end()) << run.output;
  ASSERT_NE(boxLine, lines.end()) << run.output;
  EXPECT_LT(headline, boxLine) << run.output;
  // The box first, then the reason behind the failure.
  EXPECT_EQ(Lines(run.errors),
            (std::vector<std::string>{
                box, "tovren: the payload cannot be written to upd@.zip in " + WorkDir().string()}))
      << run.errors;
  EXPECT_EQ(lines.back(), "end: failed");
}

}  // namespace
}  // namespace tovren
