// The modal dialog: made from a dialog template, run by a modal loop over
// the current front end (ui/front_end.h), with timers, keyboard handling,
// message boxes that keep the dialog ticking, and a close that a dialog may
// hold while it is busy.
#pragma once

#include <functional>
#include <vector>

#include "platform/text.h"
#include "ui/controls.h"
#include "ui/front_end.h"
#include "ui/window_state.h"

namespace tovren {

struct CRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

class CDataExchange {
 public:
  CDataExchange(CDialog& dialog, bool saveAndValidate)
      : m_pDlgWnd(&dialog), m_bSaveAndValidate(saveAndValidate) {}
  CDialog* m_pDlgWnd;
  bool m_bSaveAndValidate;
};

// Binds a control object to the dialog's control with that id. An id the
// template lacks leaves the object unbound.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);

class CDialog : public CWnd {
 public:
  CDialog(int templateId, CWnd* parent);
  ~CDialog() override;

  // Creates the dialog from its template, runs it until EndDialog, and gives
  // the result passed to EndDialog; -1 when the dialog could not be created.
  int DoModal();
  void EndDialog(int result);

  // A close asked for while busy() is true is held, and carried out once it
  // turns false. Without it a close is carried out at once.
  void HoldCloseWhile(std::function<bool()> busy);

  // The window's state, for front ends and tests.
  const DialogState& State() const { return state_; }

  // Sends a message to the dialog: through its message map, else to the
  // default handling. A FileError raised by a handler is reported in the
  // standard error box.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  // Presents a message box owned by the running dialog: returns once the
  // user has dismissed it, serving the dialog meanwhile.
  void RunMessageBox(const Text& text, const Text& caption);

  // The window calls the dialog logic makes on itself.
  void SetIcon(HICON icon, BOOL bigIcon);
  UINT_PTR SetTimer(UINT_PTR id, UINT periodMilliseconds);
  BOOL KillTimer(UINT_PTR id);
  void UpdateWindow();
  BOOL ShowWindow(int showCommand);
  BOOL IsIconic() const;
  void GetClientRect(CRect* rect) const;
  BOOL UpdateData(BOOL saveAndValidate = true);

  const MessageMap* GetMessageMap() const override;
  static const MessageMap* BaseMessageMap();

 protected:
  virtual void DoDataExchange(CDataExchange* pDX);
  virtual BOOL PreTranslateMessage(MSG* pMsg);
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  // The default handling of a message no map entry took.
  LRESULT Default();

  void OnTimer(UINT_PTR id);
  void OnPaint();

 private:
  friend class CPaintDC;
  friend void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
  struct Timer {
    UINT_PTR id;
    FrontEnd::Clock::duration period;
    FrontEnd::Clock::time_point due;
  };

  bool CreateFromTemplate();
  void Unbind();
  LRESULT DefaultHandling(const MSG& message);
  LRESULT Dispatch(const MSG& message);
  void Command(int id);
  void Close();
  // One turn of the modal loop; box says whether a message box is open, and
  // is cleared when the user dismisses it.
  void Pump(bool* boxOpen);
  void HandleKey(int virtualKey, bool* boxOpen);
  void FireDueTimers(bool insideBox);
  FrontEnd::Clock::time_point NextDue() const;

  int templateId_;
  DialogState state_;
  FrontEnd* frontEnd_ = nullptr;
  std::vector<CWnd*> bound_;
  std::vector<Timer> timers_;
  const MSG* current_ = nullptr;
  bool ended_ = false;
  int result_ = 0;
  std::function<bool()> busy_;
  bool closeHeld_ = false;
  bool closeAfterBox_ = false;
};

// Painting of the dialog window: only what the dialog paints itself (the
// minimised icon) is recorded; the front end draws the controls.
class CPaintDC {
 public:
  explicit CPaintDC(CDialog* window);
  ~CPaintDC();
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;

  LPARAM GetSafeHdc() const { return reinterpret_cast<LPARAM>(this); }
  BOOL DrawIcon(int x, int y, HICON icon);

 private:
  CDialog* window_;
};

}  // namespace tovren
