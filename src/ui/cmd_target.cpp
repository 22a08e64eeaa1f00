/*
 * Finds the handler entry for a message by walking linked message maps from derived class to base.
 */
#include "ui/cmd_target.h"

namespace tovren {

const MessageMapEntry* MessageMap::Find(const MSG& message) const {
  for (const MessageMap* map = this; map; map = map->base) {
    for (const MessageMapEntry& entry : map->entries) {
      if (entry.message != message.message) continue;
      // A command's id sits in the low word of wParam.
      if (message.message == WM_COMMAND && entry.commandId != (message.wParam & 0xFFFF)) continue;
      return &entry;
    }
  }
  return nullptr;
}

const MessageMap* CCmdTarget::GetMessageMap() const {
  static const MessageMap none{nullptr, {}};
  return &none;
}

}  // namespace tovren
