/*
 * Swaps in a settable body for the start sequence; body and count persist until the next set.
 */
#include "app/start_sequence_stand_in.h"

#include <utility>

#include "workflow/start_sequence.h"

namespace tovren {

namespace {
std::function<void()> body;
int calls = 0;
}  // namespace

void testing::SetStartSequenceBody(std::function<void()> newBody) {
  body = std::move(newBody);
  calls = 0;
}

int testing::StartSequenceCalls() { return calls; }

void StartSequence() {
  // Counted first, so a body that throws is still counted.
  ++calls;
  if (body) body();
}

}  // namespace tovren
