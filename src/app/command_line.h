// The updater's command line: what the user asked for, read with the C
// library's getopt_long, and the usage text that --help prints.
#pragma once

#include <optional>
#include <string>

#include "app/front_end_choice.h"

namespace tovren {

// The exit status of a command line that cannot be taken.
inline constexpr int kExitUsage = 64;

struct CommandLine {
  enum class Asked { Run, Help, Version, Wrong };
  Asked asked = Asked::Run;
  std::optional<FrontEndKind> frontEnd;  // --ui=; none: chosen from where it was started
  std::optional<std::string> device;     // --device=; none: every volume is looked at
  bool verify = true;                    // --no-verify: what was written is not read back
  bool inCache = false;                  // --in-cache: the payload is spilled in the user's cache
  bool eject = false;  // --eject: the device is unmounted once it holds the release
  bool all = false;    // --all: every device found is updated, side by side
  std::string wrong;   // for Wrong: what is wrong with it
};

// Reads the arguments (argv[0] is the program's name). Nothing is done here.
CommandLine ReadCommandLine(int argc, char* const argv[]);

// What --help prints: the options, the outcome words and the exit statuses.
std::string UsageText(const std::string& programName);
// What a wrong command line prints on standard error: what is wrong, and
// where to look.
std::string WrongCommandLineText(const std::string& programName, const std::string& wrong);
// What --version prints: the version, the copyright and the licence.
std::string VersionText(const std::string& programName);

}  // namespace tovren
