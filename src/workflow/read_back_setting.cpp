/*
 * Keeps one process-wide flag that starts on and can only be switched off.
 */
#include "workflow/read_back_setting.h"

namespace tovren {

namespace {
bool readBackWanted = true;
}  // namespace

void SkipReadBack() { readBackWanted = false; }
bool ReadBackWanted() { return readBackWanted; }

}  // namespace tovren
