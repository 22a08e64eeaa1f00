// The application object: its InitInstance shows the status dialog and,
// when the dialog has ended, lets the process end.
#pragma once

#include "ui/win_app.h"

namespace tovren {

class CTovrenApp : public CWinApp {
 public:
  CTovrenApp();
  ~CTovrenApp() override;

  const MessageMap* GetMessageMap() const override;
  // Runs the dialog to its end; always false, so that no message loop of
  // the application's own follows.
  BOOL InitInstance() override;
};

// The one application object, made during static initialisation.
extern CTovrenApp theApp;

}  // namespace tovren
