#include "payload/entry_name_check.h"

#include <algorithm>
#include <cstddef>

#include "payload/archive_limits.h"
#include "payload/archive_paths.h"
#include "release/release.h"

namespace tovren {

namespace {

constexpr std::size_t kLongestNamePart = 255;  // bytes of UTF-8, as FAT holds them
constexpr char16_t kReplacementCharacter = u'\uFFFD';
// Besides the separators and the controls, the characters a FAT name cannot hold.
constexpr std::u16string_view kCharactersTheDeviceRefuses = u"<>:\"|?*";

// The version marker's name at the device root.
const Text& VersionMarkerName() {
  static const Text name = Widen(release::kVersionMarkerName);
  return name;
}

bool IsControl(char16_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }

// Why one part of a name, between separators, cannot be placed on the device.
std::optional<std::u16string_view> PartProblem(std::u16string_view part) {
  if (part.empty() || part == u"." || part == u"..") {
    return u"its name has an empty, \".\" or \"..\" part";
  }
  if (EncodeUtf8Text(part).size() > kLongestNamePart) {
    return u"a part of its name is longer than 255 bytes";
  }
  // The device's file system drops a trailing dot (and a space), so the
  // entry would land under another name than the one checked here.
  if (part.back() == u'.' || part.back() == u' ') {
    return u"a part of its name ends in a dot or a space";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::u16string_view> NameProblem(std::string_view stored, const Text& name,
                                               bool folder) {
  if (stored.size() > kLongestStoredName) return u"its name is longer than 259 bytes";
  if (stored.find('\0') != std::string_view::npos) return u"its name holds a NUL";
  if (name.empty()) return u"its name is empty once cleaned";
  if (name.find(kReplacementCharacter) != Text::npos) return u"its name is not valid UTF-8";
  if (std::any_of(name.begin(), name.end(), IsControl)) {
    return u"its name holds a control character";
  }
  if (name.find_first_of(kCharactersTheDeviceRefuses) != Text::npos) {
    return u"its name holds a character the device cannot hold in a name";
  }

  std::u16string_view rest = name;
  if (IsPathSeparator(rest.back())) {
    if (!folder) return u"it is a file, but its name ends in a separator";
    rest.remove_suffix(1);
  }
  std::size_t partStart = 0;
  for (;;) {
    const auto separator = std::find_if(rest.begin() + partStart, rest.end(), IsPathSeparator);
    const std::size_t partEnd = static_cast<std::size_t>(separator - rest.begin());
    const std::u16string_view part = rest.substr(partStart, partEnd - partStart);
    if (const auto problem = PartProblem(part)) return problem;
    // The device's file system does not tell case, so any spelling of the
    // marker's name at the root is the marker.
    if (partStart == 0 && CompareIgnoringAsciiCase(part, VersionMarkerName()) == 0) {
      return u"it would write the version marker";
    }
    if (partEnd == rest.size()) return std::nullopt;
    partStart = partEnd + 1;
  }
}

}  // namespace tovren
