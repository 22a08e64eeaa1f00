// Message boxes: text, caption, an OK button; presenting one returns when
// the box has been dismissed. The front end in use presents them, through
// the dialog's loop; whoever may show one is handed the presenter.
#pragma once

#include <functional>

#include "platform/text.h"

namespace tovren {

using MessageBoxPresenter = std::function<void(const Text& text, const Text& caption)>;

// A box that cannot be presented (asked for where nobody can answer it) is
// written to standard error as one line, "caption: text", shown as the
// front ends show texts.
void WriteMessageBoxToStandardError(const Text& text, const Text& caption);

}  // namespace tovren
