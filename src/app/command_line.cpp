/*
 * Turns the program's arguments into a CommandLine value and builds the texts for help, version
 * and a wrong command line. ReadCommandLine takes the options in order and returns at the first
 * one it cannot take, with the reason in the result; the rule about two options together is
 * checked only once all are read. It prints nothing, so the caller acts on the asked field and
 * passes the reason to WrongCommandLineText. getopt_long works through globals, so two reads must
 * not run at the same time. A new option needs an enum value, a table row, a case and its lines in
 * UsageText.
 */
#include "app/command_line.h"

#include <getopt.h>

#include <string_view>

#include "app/outcome_word.h"
#include "release/release.h"
#include "workflow/run_outcome.h"

namespace tovren {

namespace {

// Options with a short spelling have their letter as value. The others count up from 256, beyond
// any single character, so an unknown letter left in optopt cannot be mistaken for one of them.
enum Option { kHelp = 'h', kVersion = 'V', kUi = 256, kDevice, kNoVerify, kInCache, kEject, kAll };

// The match is exact, upper and lower case included, and a name that fits no kind gives nothing,
// which the caller reports as an error.
std::optional<FrontEndKind> FrontEndNamed(std::string_view name) {
  for (FrontEndKind kind : kFrontEndKinds) {
    if (NameOf(kind) == name) return kind;
  }
  return std::nullopt;
}

}  // namespace

CommandLine ReadCommandLine(int argc, char* const argv[]) {
  // The null third column makes getopt_long return the value in the fourth, and the row of zeros
  // marks the end of the table.
  static const option kOptions[] = {
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion},
      {"ui", required_argument, nullptr, kUi},
      {"device", required_argument, nullptr, kDevice},
      {"no-verify", no_argument, nullptr, kNoVerify},
      {"in-cache", no_argument, nullptr, kInCache},
      {"eject", no_argument, nullptr, kEject},
      {"all", no_argument, nullptr, kAll},
      {nullptr, 0, nullptr, 0},
  };
  CommandLine line;
  // getopt_long keeps its place in globals: start from the first argument,
  // and say nothing of its own (the caller prints the usage).
  optind = 0;
  opterr = 0;
  // Returns a copy of line, so that "return wrong(...)" ends the reading in one step. Fields set
  // by earlier options keep their values in it.
  const auto wrong = [&line](std::string what) {
    line.asked = CommandLine::Asked::Wrong;
    line.wrong = std::move(what);
    return line;
  };
  // "+" stops at the first operand instead of moving it behind the options.
  for (int option; (option = getopt_long(argc, argv, "+hV", kOptions, nullptr)) != -1;) {
    switch (option) {
      case kHelp:
        line.asked = CommandLine::Asked::Help;
        break;
      case kVersion:
        // Help wins over version in either order: a later --version does not replace it, while a
        // later --help replaces Version.
        if (line.asked != CommandLine::Asked::Help) line.asked = CommandLine::Asked::Version;
        break;
      case kUi:
        // A repeated --ui overwrites the earlier one, so the last valid name counts.
        line.frontEnd = FrontEndNamed(optarg);
        if (!line.frontEnd) {
          return wrong("--ui takes window, terminal or stream, not '" + std::string(optarg) + "'");
        }
        break;
      case kDevice:
        // getopt_long takes "--device=" as an option with an empty value, so the empty path has to
        // be refused here.
        if (*optarg == '\0') return wrong("--device needs the mount point of the device");
        line.device = optarg;
        break;
      case kNoVerify:
        line.verify = false;
        break;
      case kInCache:
        line.inCache = true;
        break;
      case kEject:
        line.eject = true;
        break;
      case kAll:
        line.all = true;
        break;
      default: {
        // After a bad long option optind has moved past it, so the word before optind is the one
        // given. Within a group of short options it may not have moved yet, which is why those are
        // named from optopt below.
        const std::string given = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        // When a value is missing, optopt holds the value from the option's table row.
        if (optopt == kUi || optopt == kDevice) return wrong(given + " needs a value");
        // A known option given a value it does not take also leaves its value in optopt.
        // "--no-verify=yes" is cut at the '=' and reported as "--no-verify takes no value". This
        // must come before the next test, which would turn optopt into a character.
        if (optopt != 0 && given.starts_with("--") && given.find('=') != std::string::npos) {
          return wrong(given.substr(0, given.find('=')) + " takes no value");
        }
        if (optopt != 0) return wrong("unknown option '-" + std::string(1, char(optopt)) + "'");
        return wrong("unknown option '" + given + "'");
      }
    }
  }
  // Reading stopped at the first operand, so "update --help" is refused for 'update' and its
  // --help is never seen.
  if (optind < argc) return wrong("unexpected argument '" + std::string(argv[optind]) + "'");
  // --device narrows the search to one volume, --all takes every device the
  // search finds: together they ask for two things at once.
  if (line.all && line.device && line.asked == CommandLine::Asked::Run) {
    return wrong("--all and --device cannot be given together: --all updates every device found");
  }
  return line;
}

std::string UsageText(const std::string& programName) {
  const std::string& name = programName;
  std::string text;
  text += "Usage: " + name + " [--ui=window|terminal|stream] [--device=PATH] [--no-verify]\n";
  // The 8 stands for "Usage: " and the space after the name, so the second line starts under the
  // first option: 14 spaces for "tovren".
  text += std::string(name.size() + 8, ' ') + "[--in-cache] [--eject] [--all]\n";
  text += "       " + name + " --help | --version\n\n";
  text += "Installs the map release carried inside this program (release ";
  text += std::string(release::kReleaseId) + ") on the one\n";
  text += "connected device: the one mounted volume that holds\n";
  text += std::string(release::kOldMapFolder) + " or " + std::string(release::kNewMapFolder);
  text += ".\nThe payload is first written to " + std::string(release::kSpillFile);
  text += " in the current directory, or in the\n";
  text += "user's cache folder when the current directory is on the device.\n";
  text += "With --all, every connected device is updated at the same time, each\n";
  text += "on its own: one device's failure leaves the others to go on.\n\n";
  text +=
      "Options:\n"
      "  --ui=window|terminal|stream  show the run in a window, drawn across the\n"
      "                               terminal, or as plain lines on standard output\n"
      "                               (by default the first that can be shown here)\n"
      "  --device=PATH                look only at the volume mounted at PATH\n"
      "  --no-verify                  do not read back what was written before telling\n"
      "                               success (for a device checked by other means)\n"
      "  --in-cache                   write " +
      std::string(release::kSpillFile) +
      " to the user's cache folder\n"
      "                               ($XDG_CACHE_HOME/tovren, else ~/.cache/tovren)\n"
      "  --eject                      unmount the device once it holds the release,\n"
      "                               so that it can be unplugged (with --all, every\n"
      "                               device that holds it)\n"
      "  --all                        update every connected device at once, rather\n"
      "                               than refuse several; not with --device\n"
      "  -h, --help                   print this text and exit\n"
      "  -V, --version                print the version and exit\n\n"
      "Outcome, the last of the plain lines (\"end: WORD\"; with --all, one\n"
      "\"DEVICE: end: WORD\" line per device, then \"summary: ...\"):\n";
  // resize also cuts, so an outcome word must have at most 11 letters to stay whole with a space
  // before its meaning.
  for (const OutcomeWordMeaning& outcome : OutcomeWords()) {
    std::string word(outcome.word);
    word.resize(12, ' ');
    text += "  " + word + std::string(outcome.meaning) + "\n";
  }
  text += "\nExit status:\n";
  // Two spaces and a number padded to 4 put the meaning in column 6, which is why the continuation
  // lines in the meanings below begin with six spaces.
  const auto status = [&text](int value, const char* meaning) {
    std::string number = std::to_string(value);
    number.resize(4, ' ');
    text += "  " + number + meaning + "\n";
  };
  status(kExitUpdated,
         "the device was updated, or already held the release; with --all,\n"
         "      every device found");
  status(kExitFailed,
         "the update failed, or the run was closed before the device changed;\n"
         "      with --all, on any of the devices");
  status(kExitNoDevice, "no device, several devices without --all, or the volumes cannot be read");
  status(kExitUsage, "the command line is wrong");
  return text;
}

std::string WrongCommandLineText(const std::string& programName, const std::string& wrong) {
  return programName + ": " + wrong + "\nTry '" + programName + " --help' for more information.\n";
}

std::string VersionText(const std::string& programName) {
  return programName + " " + TOVREN_VERSION + " (release " + std::string(release::kReleaseId) +
         ", map folder " + std::string(release::kNewMapFolder) +
         ")\n"
         "Copyright (C) 2012 tovren developers\n"
         "All rights reserved. The map release carried inside the program may be\n"
         "installed on Kestrin navigation devices only. The libraries linked into\n"
         "it keep their own licences (/usr/share/doc/tovren/copyright).\n";
}

}  // namespace tovren
