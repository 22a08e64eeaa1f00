// The application object: the one process-wide object whose InitInstance
// runs the program, and the start-up services it relies on.
#pragma once

#include <cstdint>

#include "platform/text.h"
#include "ui/cmd_target.h"
#include "ui/window_state.h"

namespace tovren {

class CWnd;

inline constexpr UINT ID_HELP = 0xE146;

class CWinApp : public CCmdTarget {
 public:
  // Without a name the application is named after its executable.
  explicit CWinApp(const char16_t* appName = nullptr);
  ~CWinApp() override;
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  virtual BOOL InitInstance();

  // Where the profile settings would be kept. Nothing is ever read or
  // written under it, so nothing is stored.
  void SetRegistryKey(const char16_t* key);

  // The icon group resource with that id from the executable; null when the
  // executable carries none.
  HICON LoadIcon(int resourceId) const;

  void OnHelp();

  const MessageMap* GetMessageMap() const override;

  Text m_pszAppName;
  CWnd* m_pMainWnd = nullptr;
};

// The application object of the process; null before it is constructed.
CWinApp* AfxGetApp();
// The application's name, the caption of the standard error box.
Text AfxGetAppName();

// The common controls' initialisation record. Every control class is
// always available here, so it only checks the record.
struct INITCOMMONCONTROLSEX {
  std::uint32_t dwSize;
  std::uint32_t dwICC;
};
inline constexpr std::uint32_t ICC_WIN95_CLASSES = 0xFF;
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls);

}  // namespace tovren
