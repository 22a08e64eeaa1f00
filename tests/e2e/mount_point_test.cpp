// Devices at mount points that are not plain text, run for real: every run
// in a private mount namespace against tmpfs devices made here.
//   - a mount point is bytes: one that is not valid UTF-8, one with a
//     backslash, one with a space and a newline are each found, opened and
//     updated, searched for and named by --device alike, and shown with
//     their bytes escaped ("\xFF", "\\", "\u000A"), in failures too.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "updater_run_fixture.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

const fs::path kUpdater = TOVREN_UPDATER;

class MountPointTest : public UpdaterRunFixture {
 protected:
  MountPointTest() : UpdaterRunFixture(kUpdater) {}

  // One run with the arguments made for the place the run takes.
  using Arguments = std::function<std::vector<std::string>(const fs::path& mounts)>;
  std::optional<Outcome> Run(const std::vector<Volume>& volumes, const Arguments& arguments) {
    Setting setting;
    setting.script = [arguments](const RunPlace& place) {
      return std::vector{
          RunUpdater(place.updater, place.workDir, 60, arguments(place.scratch / "mnt"))};
    };
    return UpdaterRunFixture::Run(volumes, setting);
  }

  std::string Mounts() const { return (temp_.path() / "mnt").string(); }

  void Again() {
    fs::remove_all(WorkDir());
    fs::remove_all(temp_.path() / "after");
    fs::remove_all(temp_.path() / "mnt");
  }

  static std::vector<std::string> ReasonLines(const UpdaterRun& run) {
    std::vector<std::string> reasons;
    for (const std::string& line : LinesOf(run.errors)) {
      if (line.starts_with("tovren: ")) reasons.push_back(line.substr(8));
    }
    return reasons;
  }
};

TEST_F(MountPointTest, ADeviceAtAMountPointOfAnyBytesIsFoundUpdatedAndShownEscaped) {
  const struct {
    std::string name;   // the mount point's last name, as bytes
    std::string shown;  // as every front end and standard error show it
  } cases[] = {
      {"KES\xFFTRIN", "KES\\xFFTRIN"},
      {"KES\\TRIN", "KES\\\\TRIN"},
      {"KES TRIN\nB", "KES TRIN\\u000AB"},
  };
  for (const auto& c : cases) {
    const std::string shown = Mounts() + "/" + c.shown;
    for (const bool named : {false, true}) {
      const std::string label = c.shown + (named ? " named by --device" : " searched for");
      const std::string name = c.name;
      RUN_OR_SKIP(outcome, {{name, 0, OldRelease}, {"EMPTY"}},
                  [named, name](const fs::path& mounts) {
                    return named ? std::vector{"--device=" + (mounts / name).string()}
                                 : std::vector<std::string>{};
                  });
      EXPECT_EQ(outcome.run.exitStatus, 0) << label << outcome.run.output << outcome.run.errors;
      EXPECT_TRUE(Printed(outcome, "title: Found device on " + shown))
          << label << outcome.run.output;
      EXPECT_TRUE(Printed(outcome, "title: Updating " + shown + "/Vantrel/TMC.dll"))
          << label << outcome.run.output;
      EXPECT_EQ(outcome.lines.back(), "end: updated") << label;
      EXPECT_EQ(outcome.run.errors, "") << label;
      const fs::path device = outcome.after.at(c.name);
      EXPECT_EQ(ReadFile(device / "version.log"), "120831\r\n") << label;
      EXPECT_TRUE(fs::exists(device / "Vantrel/Maps/tur.it.2012.08/tur.dbp")) << label;
      Again();
    }
  }
}

TEST_F(MountPointTest, AFailureNamesTheEscapedMountPoint) {
  // Too small for the release: the reason names the device as shown.
  RUN_OR_SKIP(outcome, {{"KES\xFF\\TRIN", 64 * 1024, OldRelease}},
              [](const fs::path&) { return std::vector<std::string>{}; });
  EXPECT_EQ(outcome.run.exitStatus, 1) << outcome.run.output;
  const std::vector<std::string> reasons = ReasonLines(outcome.run);
  ASSERT_EQ(reasons.size(), 1u) << outcome.run.errors;
  EXPECT_TRUE(reasons[0].starts_with("not enough space on " + Mounts() + "/KES\\xFF\\\\TRIN: "))
      << reasons[0];
}

}  // namespace
}  // namespace tovren::test
