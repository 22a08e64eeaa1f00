// Message boxes: text, caption, an OK button; the call returns when the box
// has been dismissed. The front end in use presents them; tests record them.
#pragma once

#include <functional>

#include "platform/text.h"

namespace tovren {

void ShowMessageBox(const Text& text, const Text& caption);

// The front end (or a test) that presents the boxes from now on. With none
// set, a box is written to standard error and returns at once.
using MessageBoxPresenter = std::function<void(const Text& text, const Text& caption)>;
void SetMessageBoxPresenter(MessageBoxPresenter presenter);

}  // namespace tovren
