// What a dialog window and its controls hold at a moment: the model the
// dialog logic changes and every front end draws.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/resources.h"
#include "platform/text.h"
#include "ui/dialog_template.h"

namespace tovren {

// An icon is its icon group resource; null when it could not be loaded.
using HICON = const ResourceRecord*;

struct ControlState {
  int id = -1;
  ControlKind kind = ControlKind::StaticText;
  // In dialog units, as the template gives them.
  int x = 0, y = 0, width = 0, height = 0;
  std::uint32_t style = 0;
  int imageId = 0;

  Text text;
  bool visible = false;
  bool enabled = true;
  bool caretHidden = false;
  int rangeLower = 0;
  int rangeUpper = 100;
  int position = 0;
};

// Where the minimised window's icon was last painted, in client pixels.
struct PaintedIcon {
  HICON icon = nullptr;
  int x = 0;
  int y = 0;
};

struct DialogState {
  const DialogTemplate* dialogTemplate = nullptr;
  Text caption;
  bool visible = false;
  bool iconic = false;
  // The client area in pixels, as the front end sizes it.
  int clientWidth = 0;
  int clientHeight = 0;
  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;
  std::optional<PaintedIcon> paintedIcon;
  std::vector<ControlState> controls;

  // The control with that id; null when the template has none.
  const ControlState* Control(int id) const;
  ControlState* Control(int id);
};

// The pixel size of dialog units at the templates' font (8 points at 96
// dots per inch): a horizontal unit is a quarter of the font's average
// character width, a vertical one an eighth of its height.
inline constexpr int kDialogBaseUnitX = 6;
inline constexpr int kDialogBaseUnitY = 13;
int DialogUnitsToPixelsX(int units);
int DialogUnitsToPixelsY(int units);

}  // namespace tovren
