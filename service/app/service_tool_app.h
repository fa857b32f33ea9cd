// The service tool's application object: start-up, user level, connection and the first window.
#pragma once
#include <string>

#include "appframe.h"
#include "scanner.h"

class CServiceToolApp : public FrameApp {
 public:
  CServiceToolApp();
  ~CServiceToolApp() override;
  // The start-up sequence; false ends the program.
  bool Start() override;
  bool InitInstance();
  // 0 when the user cancelled the Password dialog.
  int DetermineUserLevel();
  CScanner& Scanner() { return m_scanner; }

 private:
  // The level of the key file's first line, of the profile's "Key", else asked; logs it.
  int ResolveLevel();
  CScanner m_scanner;
  std::string m_section;
  int m_userLevel = 0;
  CProfileInt m_writeLog;
};
