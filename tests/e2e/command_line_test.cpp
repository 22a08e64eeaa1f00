// The updater's command line, run for real: every run in a private mount
// namespace against tmpfs devices made here.
//   - --help and --version print and exit 0, and so does nothing else: no
//     spill file, no change to the device;
//   - a wrong command line says what is wrong and where help is, on standard
//     error, and exits 64, touching nothing;
//   - --device= makes one mount point the only volume: of two devices the one
//     named is updated, the other left alone; a folder at which nothing is
//     mounted is no device (2);
//   - --ui= forces a front end; one that cannot be shown here (the terminal
//     where standard input or output is none) says so and gives way to the
//     stream;
//   - upd@.zip goes to the user's cache folder with --in-cache, and when the
//     current directory is on the device;
//   - --eject unmounts the device once it holds the release, or says why it
//     cannot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "updater_run_fixture.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

const fs::path kUpdater = TOVREN_UPDATER;

class CommandLineTest : public UpdaterRunFixture {
 protected:
  CommandLineTest() : UpdaterRunFixture(kUpdater) {}

  // One run with the arguments, in the surroundings given by environment
  // (extra variables, put in place by env) and from the current directory
  // (the run's own when empty). "{ONE}" in any of them stands for the mount
  // point of the volume ONE, "{SCRATCH}" for the test's scratch folder.
  std::optional<Outcome> Run(const std::vector<Volume>& volumes, std::vector<std::string> arguments,
                             std::vector<std::string> environment = {},
                             std::string currentDirectory = "") {
    Setting setting;
    setting.script = [=](const RunPlace& place) {
      const auto placed = [&place](std::string text) {
        for (const char* name : {"ONE", "TWO"}) {
          const std::string mark = std::string("{") + name + "}";
          if (const auto at = text.find(mark); at != std::string::npos) {
            text.replace(at, mark.size(), place.MountPoint(name).string());
          }
        }
        if (const auto at = text.find("{SCRATCH}"); at != std::string::npos) {
          text.replace(at, 9, place.scratch.string());
        }
        return text;
      };
      std::vector<std::string> given;
      for (const std::string& variable : environment) given.push_back(placed(variable));
      if (!environment.empty()) given.push_back(place.updater.string());
      for (const std::string& argument : arguments) given.push_back(placed(argument));
      const fs::path from =
          currentDirectory.empty() ? place.workDir : fs::path(placed(currentDirectory));
      const fs::path program = environment.empty() ? place.updater : fs::path("/usr/bin/env");
      return std::vector{RunUpdater(program, from, 60, given)};
    };
    return UpdaterRunFixture::Run(volumes, setting);
  }

  // Clears what a run left, for the next one.
  void Again() {
    fs::remove_all(WorkDir());
    fs::remove_all(temp_.path() / "after");
  }

  static bool Untouched(const Outcome& outcome, const std::string& volume) {
    const fs::path device = outcome.after.at(volume);
    return !fs::exists(device / "version.log") && fs::exists(device / "TMC_debug.log") &&
           fs::exists(device / "Vantrel/Maps/tur.it.2012.01/tur.dbp");
  }
};

TEST_F(CommandLineTest, HelpVersionAndWrongCommandLinesTouchNothing) {
  const struct {
    std::vector<std::string> arguments;
    int status;
    const char* onOutput;  // on standard output, or (status 64) standard error
  } cases[] = {
      {{"--help"}, 0, "Usage: tovren [--ui=window|terminal|stream] [--device=PATH]"},
      {{"-h", "--device={ONE}"}, 0, "Usage: tovren"},
      {{"--version"}, 0, "tovren 1.20831 (release 120831"},
      {{"-V"}, 0, "\nCopyright (C) 2012 tovren developers\nAll rights reserved."},
      {{"--frobnicate"}, 64, "tovren: unknown option '--frobnicate'"},
      {{"--ui=curses"}, 64, "tovren: --ui takes window, terminal or stream, not 'curses'"},
      {{"--device={ONE}", "now"}, 64, "tovren: unexpected argument 'now'"},
  };
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.arguments);
    RUN_OR_SKIP(outcome, {{"ONE", 0, OldRelease}}, c.arguments);
    EXPECT_EQ(outcome.run.exitStatus, c.status) << label << outcome.run.errors;
    const std::string& shown = c.status == 64 ? outcome.run.errors : outcome.run.output;
    const std::string& quiet = c.status == 64 ? outcome.run.output : outcome.run.errors;
    EXPECT_NE(shown.find(c.onOutput), std::string::npos) << label << "\n" << shown;
    EXPECT_EQ(quiet, "") << label;
    if (c.status == 64) {
      // What is wrong and where to look, not the whole usage.
      EXPECT_EQ(LinesOf(shown).size(), 2u) << label << "\n" << shown;
      EXPECT_NE(shown.find("\nTry 'tovren --help' for more information.\n"), std::string::npos)
          << label << "\n"
          << shown;
    }
    EXPECT_FALSE(fs::exists(outcome.workDir / "upd@.zip")) << label;
    EXPECT_TRUE(Untouched(outcome, "ONE")) << label;
    Again();
  }
}

TEST_F(CommandLineTest, TheDeviceNamedIsTheOnlyVolumeLookedAt) {
  // Without it, two devices are two; with it, the one named is updated.
  RUN_OR_SKIP(both, {{"ONE", 0, OldRelease}, {"TWO", 0, OldRelease}}, {});
  EXPECT_EQ(both.run.exitStatus, 2);
  Again();

  for (const char* named : {"{ONE}", "{ONE}/", "{ONE}/Vantrel/.."}) {
    RUN_OR_SKIP(outcome, {{"ONE", 0, OldRelease}, {"TWO", 0, OldRelease}},
                {std::string("--device=") + named});
    EXPECT_EQ(outcome.run.exitStatus, 0) << named << outcome.run.output << outcome.run.errors;
    EXPECT_TRUE(Printed(outcome, "title: Found device on " + MountPoint("ONE")))
        << named << outcome.run.output;
    EXPECT_EQ(ReadFile(outcome.after.at("ONE") / "version.log"), "120831\r\n") << named;
    EXPECT_TRUE(Untouched(outcome, "TWO")) << named;
    Again();
  }
}

TEST_F(CommandLineTest, AFolderWhereNothingIsMountedIsNoDevice) {
  // The device's own product folder is on it, but is not where it is mounted.
  RUN_OR_SKIP(outcome, {{"ONE", 0, OldRelease}}, {"--device={ONE}/Vantrel"});
  EXPECT_EQ(outcome.run.exitStatus, 2) << outcome.run.output;
  const std::string noDevice =
      "message: No device to update detected ! Please connect your PND and retry !";
  EXPECT_TRUE(Printed(outcome, noDevice)) << outcome.run.output;
  EXPECT_TRUE(Untouched(outcome, "ONE"));
}

TEST_F(CommandLineTest, AFrontEndAskedForThatCannotBeShownGivesWayToTheStream) {
  // No DISPLAY, no terminal description, or (TERM set, as from cron or
  // "ssh host cmd </dev/null") a terminal on neither side.
  const struct {
    const char* ui;
    std::vector<std::string> environment;
  } cases[] = {
      {"window", {}},
      {"terminal", {}},
      {"terminal", {"TERM=xterm"}},
  };
  for (const auto& c : cases) {
    const std::string label = c.ui + ::testing::PrintToString(c.environment);
    RUN_OR_SKIP(outcome, {{"ONE", 0, OldRelease}}, {std::string("--ui=") + c.ui, "--device={ONE}"},
                c.environment);
    EXPECT_EQ(outcome.run.exitStatus, 0) << label << outcome.run.errors;
    EXPECT_NE(outcome.run.errors.find(std::string("tovren: the ") + c.ui +
                                      " cannot be shown here; showing the run as lines"),
              std::string::npos)
        << label << outcome.run.errors;
    EXPECT_EQ(outcome.run.output.find('\x1b'), std::string::npos) << label << ": terminal codes";
    ASSERT_FALSE(outcome.lines.empty()) << label;
    EXPECT_EQ(outcome.lines.back(), "end: updated") << label;
    Again();
  }
}

TEST_F(CommandLineTest, ThePayloadIsSpilledInTheCacheWhenAskedOrWhenHereIsTheDevice) {
  const std::string device = "{ONE}";
  const struct {
    const char* label;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string from;      // the current directory; the run's own when empty
    fs::path spilledIn;    // within the scratch folder; empty: the current directory
    const char* toldOnly;  // on standard error
  } cases[] = {
      {"asked, XDG_CACHE_HOME",
       {"--in-cache"},
       {"XDG_CACHE_HOME={SCRATCH}/cache"},
       "",
       "cache/tovren",
       nullptr},
      {"asked, HOME",
       {"--in-cache"},
       {"HOME={SCRATCH}/home", "XDG_CACHE_HOME=relative"},
       "",
       "home/.cache/tovren",
       nullptr},
      {"here is the device",
       {},
       {"HOME={SCRATCH}/home"},
       device,
       "home/.cache/tovren",
       " is on the device; upd@.zip is written to "},
      {"a folder of the device",
       {},
       {"HOME={SCRATCH}/home"},
       device + "/Vantrel",
       "home/.cache/tovren",
       " is on the device; upd@.zip is written to "},
      {"no cache to be had",
       {"--in-cache"},
       {"HOME=/proc/no-such-home"},
       "",
       "",
       "the user's cache folder cannot be used (/proc/no-such-home/.cache cannot be made: "},
  };
  for (const auto& c : cases) {
    fs::remove_all(temp_.path() / "cache");
    fs::remove_all(temp_.path() / "home");
    fs::create_directories(temp_.path() / "home");  // a home without .cache
    RUN_OR_SKIP(outcome, {{"ONE", 0, OldRelease}}, c.arguments, c.environment, c.from);
    EXPECT_EQ(outcome.run.exitStatus, 0) << c.label << outcome.run.errors;
    const fs::path spill = c.spilledIn.empty() ? outcome.workDir / "upd@.zip"
                                               : temp_.path() / c.spilledIn / "upd@.zip";
    EXPECT_TRUE(fs::is_regular_file(spill)) << c.label << ": no " << spill;
    if (!c.spilledIn.empty()) {
      EXPECT_FALSE(fs::exists(outcome.workDir / "upd@.zip")) << c.label;
    }
    EXPECT_FALSE(fs::exists(outcome.after.at("ONE") / "upd@.zip")) << c.label;
    EXPECT_FALSE(fs::exists(outcome.after.at("ONE") / "Vantrel/upd@.zip")) << c.label;
    EXPECT_EQ(ReadFile(outcome.after.at("ONE") / "version.log"), "120831\r\n") << c.label;
    const std::vector<std::string> told = LinesOf(outcome.run.errors);
    if (c.toldOnly) {
      ASSERT_EQ(told.size(), 1u) << c.label << outcome.run.errors;
      EXPECT_NE(told[0].find(c.toldOnly), std::string::npos) << c.label << outcome.run.errors;
    } else {
      EXPECT_TRUE(told.empty()) << c.label << outcome.run.errors;
    }
    Again();
  }
}

TEST_F(CommandLineTest, EjectUnmountsTheDeviceOnceItHoldsTheRelease) {
  const struct {
    const char* label;
    bool heldOpen;  // the test keeps the device's root open: it is busy
    const char* told;
  } cases[] = {
      {"free", false, "box: Kestrin PND Update v120831: You can now unplug the device"},
      {"busy", true, "box: Kestrin PND Update v120831: The device could not be unmounted ("},
  };
  for (const auto& c : cases) {
    Setting setting;
    setting.script = [&c](const RunPlace& place) {
      const int held = c.heldOpen ? open(place.MountPoint("ONE").c_str(), O_RDONLY) : -1;
      auto runs =
          std::vector{RunUpdater(place.updater, place.workDir, 60,
                                 {"--eject", "--device=" + place.MountPoint("ONE").string()})};
      if (held >= 0) close(held);
      return runs;
    };
    const auto ran = UpdaterRunFixture::Run({{"ONE", 0, OldRelease}}, setting);
    if (!ran) GTEST_SKIP() << skipReason_;
    const Outcome& outcome = *ran;
    EXPECT_EQ(outcome.run.exitStatus, 0) << c.label << outcome.run.errors;
    ASSERT_GE(outcome.lines.size(), 2u) << c.label;
    EXPECT_EQ(outcome.lines.back(), "end: updated") << c.label;
    EXPECT_TRUE(outcome.lines[outcome.lines.size() - 2].starts_with(c.told)) << c.label << "\n"
                                                                             << outcome.run.output;
    // What the update wrote is what the mount point shows only while the
    // device is mounted there.
    EXPECT_EQ(fs::exists(outcome.after.at("ONE") / "version.log"), c.heldOpen) << c.label;
    Again();
  }
}

}  // namespace
}  // namespace tovren::test
