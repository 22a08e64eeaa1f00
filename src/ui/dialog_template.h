// Dialog templates as data: what a dialog window and its controls look like
// when the dialog is created. The templates themselves live in res/.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tovren {

enum class ControlKind { PushButton, Edit, ProgressBar, StaticPicture, StaticText };

// Positions and sizes are in dialog units of the template's font.
struct ControlTemplate {
  int id;  // -1 for a static control nobody addresses
  ControlKind kind;
  std::u16string_view text;
  int x, y, width, height;
  std::uint32_t style;
  int imageId = 0;  // the bitmap of a static picture
};

struct DialogTemplate {
  int id;
  std::u16string_view caption;
  int x, y, width, height;
  std::u16string_view fontName;
  int fontPoints;
  int fontWeight;
  bool fontItalic;
  int fontCharset;
  std::uint32_t style;
  std::uint32_t extendedStyle;
  std::span<const ControlTemplate> controls;
};

// The template of the executable's resources with that id; null when there
// is none.
const DialogTemplate* FindDialogTemplate(int id);

}  // namespace tovren
