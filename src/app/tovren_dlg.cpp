#include "app/tovren_dlg.h"

#include <array>

#include "platform/worker_thread.h"
#include "res/resource_ids.h"
#include "ui/win_app.h"
#include "workflow/start_sequence.h"

namespace tovren {

CTovrenDlg::CTovrenDlg() : CDialog(IDD_TOVREN_DIALOG, nullptr), m_firstTick(false) {
  m_icon = AfxGetApp() ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : nullptr;
  // Closing while the worker installs would cut the update short: the
  // close is held until the worker has ended, and the window keeps showing
  // its progress meanwhile.
  HoldCloseWhile(WorkerRunning);
}

CTovrenDlg::~CTovrenDlg() = default;

const MessageMap* CTovrenDlg::GetMessageMap() const {
  static constexpr std::array<MessageMapEntry, 3> entries{{
      {WM_PAINT, 0,
       [](CCmdTarget& target, const MSG&) -> LRESULT {
         static_cast<CTovrenDlg&>(target).OnPaint();
         return 0;
       }},
      {WM_QUERYDRAGICON, 0,
       [](CCmdTarget& target, const MSG&) -> LRESULT {
         return reinterpret_cast<LRESULT>(static_cast<CTovrenDlg&>(target).OnQueryDragIcon());
       }},
      {WM_TIMER, 0,
       [](CCmdTarget& target, const MSG& message) -> LRESULT {
         static_cast<CTovrenDlg&>(target).OnTimer(message.wParam);
         return 0;
       }},
  }};
  static const MessageMap map{CDialog::BaseMessageMap(), entries};
  return &map;
}

void CTovrenDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_TITLE, m_titleEdit);
  DDX_Control(pDX, IDC_MESSAGE, m_messageEdit);
  DDX_Control(pDX, IDC_PROGRESS, m_progressBar);
  DDX_Control(pDX, IDOK, m_okButton);
}

BOOL CTovrenDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetIcon(m_icon, true);
  SetIcon(m_icon, false);
  m_progressBar.SetRange(0, kProgressComplete);
  SetTimer(1, 100);
  m_titleEdit.HideCaret();
  m_messageEdit.HideCaret();
  m_firstTick = true;
  return true;
}

void CTovrenDlg::OnTimer(UINT_PTR nIDEvent) {
  CDialog::OnTimer(nIDEvent);
  if (m_firstTick) {
    ResetBoard();
    // Cleared first: a tick that comes while the start sequence has a
    // message box open must not start it again.
    m_firstTick = false;
    StartSequence();
  }
  ApplyBoard(ReadBoard());
}

void CTovrenDlg::ApplyBoard(const BoardSnapshot& snapshot) {
  m_titleEdit.SetWindowText(snapshot.title);
  m_messageEdit.SetWindowText(snapshot.message);
  m_progressBar.SetPos(snapshot.progress);
  m_progressBar.ShowWindow(SW_SHOW);
  // Once the run has ended OK stays available, whatever is posted later.
  if (snapshot.finished) m_okButton.EnableWindow(true);
  m_titleEdit.HideCaret();
  m_messageEdit.HideCaret();
  UpdateWindow();
  ShowWindow(SW_SHOW);
}

BOOL CTovrenDlg::PreTranslateMessage(MSG* pMsg) {
  // Until the run has ended, Enter and Escape must not end the dialog.
  if (pMsg->message == WM_KEYDOWN && (pMsg->wParam == VK_RETURN || pMsg->wParam == VK_ESCAPE) &&
      !m_okButton.IsWindowEnabled()) {
    return true;
  }
  return CDialog::PreTranslateMessage(pMsg);
}

void CTovrenDlg::OnPaint() {
  if (!IsIconic()) {
    CDialog::OnPaint();
    return;
  }
  CPaintDC dc(this);
  SendMessage(WM_ICONERASEBKGND, static_cast<WPARAM>(dc.GetSafeHdc()), 0);
  const int iconWidth = GetSystemMetrics(SM_CXICON);
  const int iconHeight = GetSystemMetrics(SM_CYICON);
  CRect client;
  GetClientRect(&client);
  const int x = (client.Width() - iconWidth + 1) / 2;
  const int y = (client.Height() - iconHeight + 1) / 2;
  dc.DrawIcon(x, y, m_icon);
}

HICON CTovrenDlg::OnQueryDragIcon() { return m_icon; }

}  // namespace tovren
