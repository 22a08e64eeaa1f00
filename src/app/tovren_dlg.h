// The status dialog: a 100 ms timer drives it. Its first tick runs the start
// sequence; every tick copies the status board into the title line, the
// message line, the progress bar and the OK button.
#pragma once

#include "status/status_board.h"
#include "ui/dialog.h"

namespace tovren {

class CTovrenDlg : public CDialog {
 public:
  CTovrenDlg();
  ~CTovrenDlg() override;

  const MessageMap* GetMessageMap() const override;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL PreTranslateMessage(MSG* pMsg) override;
  BOOL OnInitDialog() override;

  void OnPaint();
  HICON OnQueryDragIcon();
  void OnTimer(UINT_PTR nIDEvent);

 private:
  void ApplyBoard(const BoardSnapshot& snapshot);

  HICON m_icon;
  bool m_firstTick;
  CEdit m_titleEdit;
  CEdit m_messageEdit;
  CProgressCtrl m_progressBar;
  CButton m_okButton;
};

}  // namespace tovren
