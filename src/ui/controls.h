// Windows and the control classes the dialog logic uses. A control object
// stands for one control of a dialog once DDX_Control has bound it; before
// that, and after the dialog has ended, it stands for nothing and its calls
// change nothing.
#pragma once

#include "platform/text.h"
#include "ui/cmd_target.h"
#include "ui/window_state.h"

namespace tovren {

class CDataExchange;
class CDialog;

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  bool IsBound() const { return control_ != nullptr; }
  int GetDlgCtrlID() const;

  void SetWindowText(const Text& text);
  Text GetWindowText() const;
  // Gives whether the control was visible before.
  BOOL ShowWindow(int showCommand);
  BOOL IsWindowVisible() const;
  // Gives whether the control was disabled before.
  BOOL EnableWindow(BOOL enable);
  BOOL IsWindowEnabled() const;
  void HideCaret();

 protected:
  friend class CDialog;
  friend void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
  ControlState* control_ = nullptr;
};

class CEdit : public CWnd {};

class CButton : public CWnd {};

class CProgressCtrl : public CWnd {
 public:
  void SetRange(int lower, int upper);
  // Gives the previous position. A position outside the range is held at
  // its nearer end, as the progress bar does.
  int SetPos(int position);
  int GetPos() const;
};

}  // namespace tovren
