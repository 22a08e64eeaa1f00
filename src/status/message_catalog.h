// The message catalogue: the fixed table that turns a message key into the
// text shown to the user.
#pragma once

#include <array>
#include <string_view>

#include "platform/text.h"

namespace tovren {

struct MessageRow {
  std::u16string_view key;
  std::u16string_view english;
  std::u16string_view portuguese;
};

// The rows, in their fixed order. Only the English column is shown.
extern const std::array<MessageRow, 12> MessageCatalog;

// The English text of the first row whose key equals the argument exactly
// (unit by unit, case-sensitive), or "?" when no row holds the key.
Text LookupMessage(std::u16string_view key);

// The same for a key written as a plain ASCII literal at the call site.
Text LookupMessage(std::string_view asciiKey);
inline Text LookupMessage(const char* asciiKey) {
  return LookupMessage(std::string_view(asciiKey));
}

}  // namespace tovren
