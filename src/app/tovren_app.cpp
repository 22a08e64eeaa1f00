/*
 * Runs the whole program as one modal dialog: InitInstance prepares the common controls, shows the
 * dialog and returns false, and the message map adds the ID_HELP command to what CWinApp handles.
 */
#include "app/tovren_app.h"

#include <array>

#include "app/tovren_dlg.h"

namespace tovren {

CTovrenApp theApp;

CTovrenApp::CTovrenApp() = default;

CTovrenApp::~CTovrenApp() = default;

const MessageMap* CTovrenApp::GetMessageMap() const {
  static constexpr std::array<MessageMapEntry, 1> entries{{
      {WM_COMMAND, ID_HELP,
       [](CCmdTarget& target, const MSG&) -> LRESULT {
         static_cast<CTovrenApp&>(target).OnHelp();
         return 0;
       }},
  }};
  static const MessageMap map{CWinApp::GetMessageMap(), entries};
  return &map;
}

BOOL CTovrenApp::InitInstance() {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  CWinApp::InitInstance();
  SetRegistryKey(u"Local AppWizard-Generated Applications");

  CTovrenDlg dialog;
  m_pMainWnd = &dialog;
  dialog.DoModal();
  // The dialog is a local, so the pointer must not outlive this call.
  m_pMainWnd = nullptr;
  return false;
}

}  // namespace tovren
