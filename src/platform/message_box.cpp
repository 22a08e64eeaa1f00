#include "platform/message_box.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace tovren {

namespace {
std::mutex presenterMutex;
MessageBoxPresenter presenter;
}  // namespace

void ShowMessageBox(const Text& text, const Text& caption) {
  MessageBoxPresenter current;
  {
    std::lock_guard lock(presenterMutex);
    current = presenter;
  }
  if (current) {
    current(text, caption);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", EncodeUtf8Text(caption).c_str(), EncodeUtf8Text(text).c_str());
}

void SetMessageBoxPresenter(MessageBoxPresenter newPresenter) {
  std::lock_guard lock(presenterMutex);
  presenter = std::move(newPresenter);
}

}  // namespace tovren
