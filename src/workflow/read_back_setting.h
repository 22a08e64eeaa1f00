// Whether the update worker reads back what the installation wrote before it
// tells success. On unless the command line asks otherwise; set before the
// worker starts and only read afterwards.
#pragma once

namespace tovren {

void SkipReadBack();
bool ReadBackWanted();

}  // namespace tovren
