// Message maps: which handler of a class takes which message, walked from
// the class to its bases the way the class library dispatches, so that a
// dialog declares its handlers as data.
#pragma once

#include <cstdint>
#include <span>

#include "ui/window_messages.h"

namespace tovren {

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

struct MSG {
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class CCmdTarget;

struct MessageMapEntry {
  UINT message;
  // For WM_COMMAND: the command id the entry takes; unused otherwise.
  UINT commandId;
  LRESULT (*handler)(CCmdTarget& target, const MSG& message);
};

struct MessageMap {
  const MessageMap* base;
  std::span<const MessageMapEntry> entries;

  // The first entry for the message, searched from the class to its bases.
  const MessageMapEntry* Find(const MSG& message) const;
};

class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;
  virtual const MessageMap* GetMessageMap() const;
};

}  // namespace tovren
