// A close asked for from outside the window (a signal): taken up by the
// running dialog's modal loop as if its close box had been pressed.
#pragma once

namespace tovren {

// Safe to call from a signal handler.
void RequestClose();

// True once for every close asked for since the last call.
bool TakeCloseRequest();

// Whether a close has been asked for that has not been taken yet; it stays
// to be taken.
bool CloseRequestPending();

}  // namespace tovren
