/*
 * Checks the command line reader and the usage text through their public functions. Two tables of
 * cases go through Read, which builds an argument vector as main would get it: one for lines that
 * are accepted, one for lines that are refused with an exact message. The last test searches the
 * usage text for its parts and measures its lines. The cases run one after another in one process,
 * so they also depend on each read starting getopt_long afresh.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/outcome_word.h"

namespace tovren {
namespace {

// The pointers in argv point into the strings of arguments, so the program's name is inserted
// before they are taken; a later insertion could move the strings. The closing null is not counted
// in argc, as in main.
CommandLine Read(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "tovren");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return ReadCommandLine(static_cast<int>(arguments.size()), argv.data());
}

TEST(CommandLineTest, OptionsAreTakenInEitherSpelling) {
  using Asked = CommandLine::Asked;
  // The last four fields default to what a plain run has, so a row names them only as far as the
  // last one that differs. They are filled by position: "true, false, true, true" means verify,
  // not in the cache, eject, all.
  struct Case {
    std::vector<std::string> arguments;
    Asked asked;
    std::optional<FrontEndKind> frontEnd;
    std::optional<std::string> device;
    bool verify = true;
    bool inCache = false;
    bool eject = false;
    bool all = false;
  };
  const Case cases[] = {
      {{}, Asked::Run, std::nullopt, std::nullopt},
      {{"--help"}, Asked::Help, std::nullopt, std::nullopt},
      {{"-h"}, Asked::Help, std::nullopt, std::nullopt},
      {{"--version"}, Asked::Version, std::nullopt, std::nullopt},
      {{"-V"}, Asked::Version, std::nullopt, std::nullopt},
      {{"--version", "--help"}, Asked::Help, std::nullopt, std::nullopt},
      {{"--ui=window"}, Asked::Run, FrontEndKind::Window, std::nullopt},
      {{"--ui", "terminal"}, Asked::Run, FrontEndKind::Terminal, std::nullopt},
      {{"--ui=stream", "--device=/media/a b"}, Asked::Run, FrontEndKind::Stream, "/media/a b"},
      {{"--dev=/mnt"}, Asked::Run, std::nullopt, "/mnt"},  // an unambiguous abbreviation
      {{"--no-verify", "--ui=stream"}, Asked::Run, FrontEndKind::Stream, std::nullopt, false},
      {{"--in-cache"}, Asked::Run, std::nullopt, std::nullopt, true, true},
      {{"--eject", "--in-cache"}, Asked::Run, std::nullopt, std::nullopt, true, true, true},
      {{"--all", "--eject"}, Asked::Run, std::nullopt, std::nullopt, true, false, true, true},
  };
  for (const Case& c : cases) {
    // The label names the arguments in a failure, since the EXPECT checks let the loop go on to
    // the other rows.
    const std::string label = ::testing::PrintToString(c.arguments);
    const CommandLine line = Read(c.arguments);
    EXPECT_EQ(line.asked, c.asked) << label << ": " << line.wrong;
    EXPECT_EQ(line.frontEnd, c.frontEnd) << label;
    EXPECT_EQ(line.device, c.device) << label;
    EXPECT_EQ(line.verify, c.verify) << label;
    EXPECT_EQ(line.inCache, c.inCache) << label;
    EXPECT_EQ(line.eject, c.eject) << label;
    EXPECT_EQ(line.all, c.all) << label;
  }
}

// The whole message is compared, so rewording one in ReadCommandLine means changing its row here.
// The row with --help and --bogus shows that an error after --help still makes the line wrong.
TEST(CommandLineTest, WrongCommandLinesSayWhatIsWrong) {
  const struct {
    std::vector<std::string> arguments;
    std::string wrong;
  } cases[] = {
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--ui=curses"}, "--ui takes window, terminal or stream, not 'curses'"},
      {{"--ui"}, "--ui needs a value"},
      {{"--device"}, "--device needs a value"},
      {{"--device="}, "--device needs the mount point of the device"},
      {{"update"}, "unexpected argument 'update'"},
      {{"--help", "--bogus"}, "unknown option '--bogus'"},
      {{"--no-verify=yes"}, "--no-verify takes no value"},
      {{"--in-cache=/tmp"}, "--in-cache takes no value"},
      {{"--device=/mnt", "--all"},
       "--all and --device cannot be given together: --all updates every device found"},
  };
  for (const auto& c : cases) {
    const CommandLine line = Read(c.arguments);
    EXPECT_EQ(line.asked, CommandLine::Asked::Wrong) << c.wrong;
    EXPECT_EQ(line.wrong, c.wrong);
  }
  // getopt_long's state is taken afresh every time.
  EXPECT_EQ(Read({"--help"}).asked, CommandLine::Asked::Help);
}

TEST(CommandLineTest, TheUsageNamesEveryOptionOutcomeAndExitStatus) {
  const std::string usage = UsageText("tovren");
  // The exit statuses are searched with their padding, two spaces before and up to four characters
  // for the number, so that a digit elsewhere in the text does not count.
  for (const char* part :
       {"--ui=window|terminal|stream", "--device=PATH", "--no-verify", "--in-cache", "--eject",
        "--all", "--help", "--version", "  0   ", "  1   ", "  2   ", "  64  "}) {
    EXPECT_NE(usage.find(part), std::string::npos) << part << "\n" << usage;
  }
  // Every word a run can end with, and what it means.
  for (RunOutcome outcome : {RunOutcome::Pending, RunOutcome::Updated, RunOutcome::UpToDate,
                             RunOutcome::Failed, RunOutcome::Cancelled, RunOutcome::NoDevice,
                             RunOutcome::SeveralDevices, RunOutcome::VolumesUnreadable}) {
    // The line break and two spaces before the word, and the space after it, tie the match to the
    // outcome list. A word of 12 letters or more would fail, as its column leaves no space. The
    // outcomes are listed by hand, so a new one has to be added above.
    const std::string word(OutcomeWord(outcome));
    EXPECT_NE(usage.find("\n  " + word + " "), std::string::npos) << word << "\n" << usage;
  }
  // It fits a terminal of 80 columns.
  std::size_t start = 0;
  // Each pass measures from start to the next line break, without the break itself. The count is
  // in bytes, which equals columns while the text is plain ASCII, and it holds for a program name
  // as short as "tovren".
  for (std::size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
  }
}

}  // namespace
}  // namespace tovren
