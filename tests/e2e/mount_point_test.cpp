// Devices at mount points that are not plain text, and --device naming a
// folder that is no device, run for real: every run in a private mount
// namespace against tmpfs devices made here.
//   - a mount point is bytes: one that is not valid UTF-8, one with a
//     backslash, one with a space and a newline are each found, opened and
//     updated, searched for and named by --device alike, and shown with
//     their bytes escaped ("\xFF", "\\", "\u000A");
//   - a --device folder that is missing, a plain file, a folder of no mount
//     of its own or a folder on a device is no device (2), and one line on
//     standard error says what it is instead.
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

const std::string kNoDevice =
    "message: No device to update detected ! Please connect your PND and retry !";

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

TEST_F(MountPointTest, ADeviceFolderThatIsNoDeviceSaysWhatItIs) {
  const std::string odd = "KES\xFFTRIN";
  const struct {
    const char* label;
    std::string device;  // --device= within the mount points' folder
    std::string reason;  // what standard error says, "{MNT}" for that folder
    bool heldAbove;      // the reason goes on to name a mount above it
  } cases[] = {
      {"missing", "/GONE", "{MNT}/GONE does not exist", false},
      {"a plain file", "/" + odd + "/TMC_debug.log",
       "{MNT}/KES\\xFFTRIN/TMC_debug.log is not a folder", false},
      {"a folder with no mount of its own", "", "{MNT} is not a mount point", true},
      {"a folder on a device", "/" + odd + "/Vantrel",
       "{MNT}/KES\\xFFTRIN/Vantrel is not a mount point; the volume that holds it is mounted at "
       "{MNT}/KES\\xFFTRIN",
       false},
  };
  for (const auto& c : cases) {
    const std::string device = c.device;
    RUN_OR_SKIP(outcome, {{odd, 0, OldRelease}}, [device](const fs::path& mounts) {
      return std::vector{"--device=" + mounts.string() + device};
    });
    EXPECT_EQ(outcome.run.exitStatus, 2) << c.label << outcome.run.output;
    EXPECT_TRUE(Printed(outcome, kNoDevice)) << c.label << outcome.run.output;
    std::string reason = c.reason;
    while (reason.find("{MNT}") != std::string::npos) {
      reason.replace(reason.find("{MNT}"), 5, Mounts());
    }
    const std::vector<std::string> reasons = ReasonLines(outcome.run);
    ASSERT_EQ(reasons.size(), 1u) << c.label << outcome.run.errors;
    if (c.heldAbove) {
      // The folder lies on whatever volume holds the test's own folders.
      const std::string above = "; the volume that holds it is mounted at ";
      ASSERT_TRUE(reasons[0].starts_with(reason + above)) << c.label << ": " << reasons[0];
      const std::string holder = reasons[0].substr(reason.size() + above.size());
      EXPECT_TRUE(holder == "/" || Mounts().starts_with(holder + "/")) << c.label << ": " << holder;
    } else {
      EXPECT_EQ(reasons[0], reason) << c.label;
    }
    EXPECT_FALSE(fs::exists(outcome.after.at(odd) / "version.log")) << c.label;
    EXPECT_FALSE(fs::exists(outcome.workDir / "upd@.zip")) << c.label;
    Again();
  }
}

}  // namespace
}  // namespace tovren::test
