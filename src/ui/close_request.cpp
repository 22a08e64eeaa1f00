#include "ui/close_request.h"

#include <atomic>

namespace tovren {

namespace {
// Lock-free, so that a signal handler may set it.
std::atomic<bool> closeRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

void RequestClose() { closeRequested.store(true); }

bool TakeCloseRequest() { return closeRequested.exchange(false); }

bool CloseRequestPending() { return closeRequested.load(); }

}  // namespace tovren
