// The status dialog as it is made (layout 102): its parts in dialog units,
// its caption and about text, its banner and icon from the executable's
// resources, and nothing shown yet.
#pragma once

#include "ui/status_view.h"

namespace tovren {

StatusView StatusDialogLayout();

}  // namespace tovren
