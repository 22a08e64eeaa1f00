#include "payload/archive_names.h"

#include <array>

#include "payload/archive_paths.h"

namespace tovren {

namespace {

// Tried in this order: the first pattern that occurs anywhere wins, not the
// occurrence nearest the start.
constexpr std::array<std::u16string_view, 4> kClimbingParts = {u"\\..\\", u"\\../", u"/../",
                                                               u"/..\\"};

// Applies the first cleaning rule that fits; false when none does.
bool ApplyFirstFittingRule(Text& name) {
  if (name.size() >= 2 && name[1] == u':') {
    name.erase(0, 2);
    return true;
  }
  if (!name.empty() && IsPathSeparator(name[0])) {
    name.erase(0, 1);
    return true;
  }
  if (name.starts_with(u"..")) {
    if (name.size() == 2) {
      name.clear();
      return true;
    }
    if (IsPathSeparator(name[2])) {
      name.erase(0, 3);
      return true;
    }
  }
  for (std::u16string_view part : kClimbingParts) {
    const std::size_t found = name.find(part);
    if (found != Text::npos) {
      name.erase(0, found + part.size());
      return true;
    }
  }
  return false;
}

}  // namespace

Text DecodeStoredName(std::string_view stored) {
  return DecodeUtf8(stored.substr(0, stored.find('\0')));
}

Text CleanEntryName(Text name) {
  while (ApplyFirstFittingRule(name)) {
  }
  return name;
}

}  // namespace tovren
