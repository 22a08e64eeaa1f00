// Whole runs of a damaged copy of the real updater: its file as a download
// cut or spoiled on the way leaves it, one byte of its payload changed. It
// must say so before anything on the device changes, and leave no spill
// file as if it were good.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "test_zip.h"
#include "updater_run_fixture.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

const fs::path kUpdater = TOVREN_UPDATER;
const fs::path kPayload = TOVREN_SAMPLE_PAYLOAD;
const std::string kEarlierSpill = "left by an earlier run";

// Every entry of a tree, by its path within it: a folder's permissions, a
// file's permissions and bytes.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
    const auto permissions = static_cast<int>(item.symlink_status().permissions());
    std::string what = std::to_string(permissions);
    if (item.is_regular_file()) what += ": " + ReadFile(item.path());
    tree[item.path().lexically_relative(root).string()] = what;
  }
  return tree;
}

struct DamageCase {
  const char* name;
  double where;  // the changed byte's place in the payload, as a share of its size
};
void PrintTo(const DamageCase& item, std::ostream* out) { *out << item.name; }

class DamagedProgramTest : public UpdaterRunFixture,
                           public ::testing::WithParamInterface<DamageCase> {
 protected:
  DamagedProgramTest() : UpdaterRunFixture(kUpdater) {}

  // A copy of the updater with one byte of its payload changed.
  fs::path DamagedCopy(double where) {
    const fs::path copy = temp_.path() / "tovren";
    fs::copy_file(kUpdater, copy);
    const std::string payload = ReadFile(kPayload);
    const auto changed = static_cast<std::size_t>(where * static_cast<double>(payload.size() - 1));
    PatchFile(copy, FindInFile(copy, payload) + changed,
              std::string(1, static_cast<char>(payload[changed] ^ 0x20)));
    return copy;
  }
};

TEST_P(DamagedProgramTest, IsRefusedBeforeTheDeviceChanges) {
  const fs::path damaged = DamagedCopy(GetParam().where);
  fs::create_directories(WorkDir());
  WriteFile(WorkDir() / "upd@.zip", kEarlierSpill);
  TempFolder expected;
  OldRelease(expected.path());
  RUN_OR_SKIP(outcome, {{"KESTRIN", 0, OldRelease}}, {.updater = damaged});
  const UpdaterRun& run = outcome.run;
  const std::string shown = "\n--- output:\n" + run.output + "--- errors:\n" + run.errors;
  EXPECT_EQ(run.exitStatus, 1) << shown;
  EXPECT_TRUE(Printed(outcome, "box: Application Upgrade: Error retriving file upd@.zip")) << shown;
  EXPECT_TRUE(Printed(outcome, "message: Update error, please retry !")) << shown;
  EXPECT_EQ(outcome.lines.back(), "end: failed") << shown;
  // The reason names the program file, as the user started it.
  const std::vector<std::string> errors = LinesOf(run.errors);
  EXPECT_NE(std::find(errors.begin(), errors.end(),
                      "tovren: " + damaged.string() +
                          ": this program file is damaged; download it again"),
            errors.end())
      << shown;
  EXPECT_EQ(TreeOf(outcome.after.at("KESTRIN")), TreeOf(expected.path()));
  EXPECT_EQ(ReadFile(outcome.workDir / "upd@.zip"), kEarlierSpill);
  EXPECT_EQ(std::distance(fs::directory_iterator(outcome.workDir), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedProgramTest,
                         ::testing::Values(DamageCase{"FirstByte", 0.0},
                                           DamageCase{"InAnEntrysData", 0.5},
                                           DamageCase{"LastByte", 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovren::test
