// For the dialog's tests: the start sequence the dialog runs on its first
// tick is this stand-in, which does what the test gives it and counts its
// calls.
#pragma once

#include <functional>

namespace tovren::testing {

void SetStartSequenceBody(std::function<void()> body);
int StartSequenceCalls();

}  // namespace tovren::testing
