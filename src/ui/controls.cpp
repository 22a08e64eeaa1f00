/*
 * Reads and changes the ControlState that a control object is bound to, checking the binding
 * first, so that an unbound object answers with zero, false or empty text. Nothing is drawn here:
 * a change shows when the dialog next renders its state.
 */
#include "ui/controls.h"

#include <algorithm>

namespace tovren {

int CWnd::GetDlgCtrlID() const { return control_ ? control_->id : 0; }

void CWnd::SetWindowText(const Text& text) {
  if (control_) control_->text = text;
}

Text CWnd::GetWindowText() const { return control_ ? control_->text : Text(); }

BOOL CWnd::ShowWindow(int showCommand) {
  if (!control_) return false;
  const bool wasVisible = control_->visible;
  control_->visible = showCommand != SW_HIDE;
  return wasVisible;
}

BOOL CWnd::IsWindowVisible() const { return control_ && control_->visible; }

BOOL CWnd::EnableWindow(BOOL enable) {
  if (!control_) return false;
  const bool wasDisabled = !control_->enabled;
  control_->enabled = enable != 0;
  return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const { return control_ && control_->enabled; }

void CWnd::HideCaret() {
  if (control_) control_->caretHidden = true;
}

void CProgressCtrl::SetRange(int lower, int upper) {
  if (!control_) return;
  control_->rangeLower = lower;
  control_->rangeUpper = upper;
  // std::clamp needs its lower bound first, so a reversed range such as 100 to 0 is put in order.
  // A position of 150 then becomes 100.
  control_->position =
      std::clamp(control_->position, std::min(lower, upper), std::max(lower, upper));
}

int CProgressCtrl::SetPos(int position) {
  if (!control_) return 0;
  const int previous = control_->position;
  control_->position = std::clamp(position, std::min(control_->rangeLower, control_->rangeUpper),
                                  std::max(control_->rangeLower, control_->rangeUpper));
  return previous;
}

int CProgressCtrl::GetPos() const { return control_ ? control_->position : 0; }

}  // namespace tovren
