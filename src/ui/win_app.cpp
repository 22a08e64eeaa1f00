#include "ui/win_app.h"

#include <errno.h>

#include <string_view>

#include "ui/window_messages.h"

namespace tovren {

namespace {
CWinApp* theApplication = nullptr;
}  // namespace

CWinApp::CWinApp(const char16_t* appName) {
  m_pszAppName = appName ? Text(appName) : DecodeUtf8(program_invocation_short_name);
  // An object constructed later takes the place of an earlier one.
  theApplication = this;
}

CWinApp::~CWinApp() {
  // Destroying an object that was replaced leaves its successor registered.
  if (theApplication == this) theApplication = nullptr;
}

BOOL CWinApp::InitInstance() { return true; }

void CWinApp::SetRegistryKey(const char16_t*) {}

HICON CWinApp::LoadIcon(int resourceId) const {
  return LoadResource(FindResource(kResourceTypeGroupIcon, resourceId));
}

// No help file belongs to the program.
void CWinApp::OnHelp() {}

const MessageMap* CWinApp::GetMessageMap() const { return CCmdTarget::GetMessageMap(); }

CWinApp* AfxGetApp() { return theApplication; }

Text AfxGetAppName() {
  return theApplication ? theApplication->m_pszAppName
                        : DecodeUtf8(program_invocation_short_name);
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls) {
  return controls && controls->dwSize == sizeof(INITCOMMONCONTROLSEX);
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    default:
      return 0;
  }
}

}  // namespace tovren
