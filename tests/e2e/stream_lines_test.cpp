// The lines the real updater writes as a script runs it (no display, no
// terminal), against tmpfs devices mounted for the test in a private mount
// namespace: a line for every entry of the payload, the found headline
// before the spill's box, boxes on standard error, and a last line that
// tells the outcome as the exit status does.
#include <gtest/gtest.h>
#include <unzip.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "updater_process.h"
#include "updater_run_fixture.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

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

// The device's map folder alone: the least that makes a volume the device.
void OldMapFolder(const fs::path& root) {
  WriteFile(root / "Vantrel/Maps/tur.it.2012.01/tur.dbp", "old map");
}

// Runs the updater with one tmpfs device, KESTRIN, filled by fill.
class StreamLinesTest : public UpdaterRunFixture {
 protected:
  StreamLinesTest() : UpdaterRunFixture(kUpdater) {}
  std::optional<Outcome> Run(const std::function<void(const fs::path&)>& fill,
                             bool readOnlyWorkDir = false) {
    return UpdaterRunFixture::Run({{"KESTRIN", 0, fill}}, {.readOnlyWorkDir = readOnlyWorkDir});
  }
  fs::path Device() const { return MountPoint("KESTRIN"); }
};

TEST_F(StreamLinesTest, EveryEntryOfThePayloadHasItsLineInOrderAndTheLastLineTellsTheOutcome) {
  const std::vector<std::string> entries = EntryNames(kPayload);
  ASSERT_EQ(entries.size(), 11u) << "the sample payload's entries";
  RUN_OR_SKIP(outcome, OldMapFolder);
  const UpdaterRun& run = outcome.run;
  EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
  const std::vector<std::string> lines = LinesOf(run.output);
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
         OldMapFolder(root);
         WriteFile(root / "version.log", "120831\r\n");
       },
       0, "end: up-to-date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RUN_OR_SKIP(outcome, c.fill);
    const UpdaterRun& run = outcome.run;
    EXPECT_EQ(run.exitStatus, c.status);
    const std::vector<std::string> lines = LinesOf(run.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last) << run.output;
    fs::remove_all(WorkDir());
    fs::remove_all(temp_.path() / "after");
  }
}

TEST_F(StreamLinesTest, TheSpillsBoxComesAfterTheFoundHeadlineAndGoesToStandardError) {
  RUN_OR_SKIP(outcome, OldMapFolder, /*readOnlyWorkDir=*/true);
  const UpdaterRun& run = outcome.run;
  EXPECT_EQ(run.exitStatus, 1);
  const std::string box = "box: Application Upgrade: Error retriving file upd@.zip";
  const std::vector<std::string> lines = LinesOf(run.output);
  const auto headline =
      std::find(lines.begin(), lines.end(), "title: Found device on " + Device().string());
  const auto boxLine = std::find(lines.begin(), lines.end(), box);
  ASSERT_NE(headline, lines.end()) << run.output;
  ASSERT_NE(boxLine, lines.end()) << run.output;
  EXPECT_LT(headline, boxLine) << run.output;
  // The box first, then the reason behind the failure.
  EXPECT_EQ(LinesOf(run.errors),
            (std::vector<std::string>{box, "tovren: the payload cannot be written to upd@.zip in " +
                                               WorkDir().string() + ": Read-only file system"}))
      << run.errors;
  EXPECT_EQ(lines.back(), "end: failed");
}

}  // namespace
}  // namespace tovren::test
