// How a run ended, in a word: the one the front ends close with (the last of
// the plain lines, "end: updated"), and the list of them that the usage text
// gives with their meanings.
#pragma once

#include <span>
#include <string_view>

#include "workflow/run_outcome.h"

namespace tovren {

struct OutcomeWordMeaning {
  std::string_view word;
  std::string_view meaning;
};

// The word for an outcome; always one of OutcomeWords().
std::string_view OutcomeWord(RunOutcome outcome);

// Every word a run can end with, and what it means.
std::span<const OutcomeWordMeaning> OutcomeWords();

}  // namespace tovren
