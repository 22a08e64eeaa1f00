// The lines the real updater writes as a script runs it (no display, no
// terminal), against tmpfs devices mounted for the test in a private mount
// namespace: a line for every entry of the payload, the bytes beside the
// bar while the release is written and checked, the found headline before
// the spill's box, boxes on standard error, and a last line that
// tells the outcome as the exit status does.
#include <gtest/gtest.h>
#include <unzip.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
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

// The bytes of the archive's entries once inflated, all of them.
std::uint64_t UncompressedBytes(const fs::path& archive) {
  std::uint64_t total = 0;
  unzFile zip = unzOpen64(archive.c_str());
  if (!zip) return total;
  for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK)
      total += info.uncompressed_size;
  }
  unzClose(zip);
  return total;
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

// A progress line as the stream writes it: "progress: N/1024" alone
// (plain), or with the bytes done and in all after it, each in MB with one
// decimal ("progress: 512/1024 2.5/5.0 MB"); anything else is neither.
struct ProgressLine {
  bool plain = false;
  std::string done;
  std::string total;
};

bool OneDecimal(const char* figure) {
  const char* point = std::strchr(figure, '.');
  return point != nullptr && point != figure && std::strlen(point) == 2;
}

ProgressLine ReadProgressLine(const std::string& line) {
  ProgressLine read;
  const int length = static_cast<int>(line.size());
  int position = 0;
  int used = 0;
  read.plain =
      std::sscanf(line.c_str(), "progress: %d/1024%n", &position, &used) == 1 && used == length;
  char done[16] = "";
  char total[16] = "";
  used = 0;
  if (std::sscanf(line.c_str(), "progress: %d/1024 %15[0-9.]/%15[0-9.] MB%n", &position, done,
                  total, &used) == 3 &&
      used == length && OneDecimal(done) && OneDecimal(total)) {
    read.done = done;
    read.total = total;
  }
  return read;
}

// While the release is written and read back, the progress lines carry the
// bytes after the position ("progress: 512/1024 2.5/5.0 MB"): done never
// going back within a phase and never past the release's bytes; the other
// progress lines are as they were.
TEST_F(StreamLinesTest, TheProgressLinesOfTheWritingAndTheCheckCarryTheBytes) {
  char total[32];
  std::snprintf(total, sizeof total, "%.1f",
                std::round(static_cast<double>(UncompressedBytes(kPayload)) / 1e5) / 10);
  RUN_OR_SKIP(outcome, OldMapFolder);
  const UpdaterRun& run = outcome.run;
  EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
  std::string phase;  // "Updating" or "Checking", once begun
  std::map<std::string, std::vector<double>> done;
  for (const std::string& line : LinesOf(run.output)) {
    if (line.rfind("title: Updating ", 0) == 0) phase = "Updating";
    if (line.rfind("title: Checking ", 0) == 0) phase = "Checking";
    if (line.rfind("title: INFORMATION", 0) == 0) phase.clear();
    if (line.rfind("progress: ", 0) != 0) continue;
    const ProgressLine progress = ReadProgressLine(line);
    if (phase.empty()) {
      EXPECT_TRUE(progress.plain) << line;
    } else if (progress.done.empty()) {
      ADD_FAILURE() << line << ": no bytes beside the bar";
    } else {
      EXPECT_EQ(progress.total, total) << line;
      done[phase].push_back(std::stod(progress.done));
    }
  }
  for (const char* each : {"Updating", "Checking"}) {
    SCOPED_TRACE(each);
    const std::vector<double>& phaseDone = done[each];
    ASSERT_GE(phaseDone.size(), 2u) << run.output;
    EXPECT_TRUE(std::is_sorted(phaseDone.begin(), phaseDone.end())) << run.output;
    EXPECT_LE(phaseDone.back(), std::stod(total));
    EXPECT_GT(phaseDone.back(), phaseDone.front());
  }
  EXPECT_EQ(LinesOf(run.output).back(), "end: updated");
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
