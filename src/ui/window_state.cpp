/*
 * Looks up a dialog's controls by id and turns dialog units into pixels.
 */
#include "ui/window_state.h"

namespace tovren {

const ControlState* DialogState::Control(int id) const {
  for (const ControlState& control : controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

ControlState* DialogState::Control(int id) {
  return const_cast<ControlState*>(static_cast<const DialogState&>(*this).Control(id));
}

// The division drops the fraction: 7 units give 42 / 4 = 10 pixels.
int DialogUnitsToPixelsX(int units) { return units * kDialogBaseUnitX / 4; }
int DialogUnitsToPixelsY(int units) { return units * kDialogBaseUnitY / 8; }

}  // namespace tovren
