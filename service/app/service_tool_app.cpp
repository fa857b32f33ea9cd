/*
 * Runs the service tool's whole session. Start calls InitInstance and returns false, so everything
 * happens inside that one call: the user level is settled, the settings are loaded, the scanner is
 * connected and one dialog chosen by level is run. The settings are saved and the scanner closed
 * after that dialog ends. The application object owns the scanner and publishes it through
 * SetToolScanner, which is how the dialogs reach it with GetScanner.
 */
#include "service_tool_app.h"

#include <cstdio>

#include "loc_table.h"
#include "tool_dialogs.h"
#include "tool_services.h"

CServiceToolApp::CServiceToolApp() {
  SetLocalizationLanguage(GetUserDefaultLangID());
  SetToolScanner(&m_scanner);
}

CServiceToolApp::~CServiceToolApp() {
  // Only this object's own scanner is withdrawn; another one set in the meantime stays.
  if (GetScanner() == &m_scanner) SetToolScanner(nullptr);
}

bool CServiceToolApp::Start() {
  InitInstance();
  return false;
}

namespace {
// The key file: the program's path upper-cased, every ".EXE" replaced by ".KEY"; its first line.
std::string KeyFileLine() {
  std::string path = GetModulePath();
  tool_rules::UpperCase(path);
  // C:\TOOL\TOOL.EXE, for instance, becomes C:\TOOL\TOOL.KEY. Upper-casing first lets the search
  // find the extension in either case.
  for (size_t at = path.find(".EXE"); at != std::string::npos; at = path.find(".EXE", at + 4)) path.replace(at, 4, ".KEY");
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  char buffer[512] = {};
  DWORD read = 0;
  ReadFile(file, buffer, sizeof buffer - 1, &read, nullptr);
  CloseHandle(file);
  std::string line(buffer, read);
  const size_t end = line.find_first_of("\r\n");
  if (end != std::string::npos) line.erase(end);
  SecureZeroMemory(buffer, sizeof buffer);
  return line;
}
}  // namespace

int CServiceToolApp::ResolveLevel() {
  const std::vector<tool_rules::Verifier> verifiers = LoadVerifiers();
  int level = 0;
  {
    // The key file goes before the profile entry, and the dialog is the last resort. Level 0 means
    // no match, and each entered text is wiped once it has been compared.
    std::string entered = KeyFileLine();
    if (!entered.empty()) level = MatchAccessWord(entered, verifiers);
    tool_rules::Wipe(entered);
  }
  if (!level) {
    std::string entered = GetProfileStringValue("General", "Key", "");
    if (!entered.empty()) level = MatchAccessWord(entered, verifiers);
    tool_rules::Wipe(entered);
  }
  // A wrong word brings the dialog up again; only a match or a cancel ends the loop.
  while (!level) {
    CPasswordDlg password;
    std::string entered;
    const INT_PTR result = password.DoModalGetText(entered);
    if (result != IDOK) return 0;
    level = MatchAccessWord(entered, verifiers);
    tool_rules::Wipe(entered);
  }
  return level;
}

int CServiceToolApp::DetermineUserLevel() {
  // A level other than 0 is kept, so the second call in InitInstance asks nothing and only logs
  // again.
  if (!m_userLevel) {
    m_userLevel = ResolveLevel();
    SetToolUserLevel(m_userLevel);
  }
  if (const char* name = tool_rules::LevelLogName(m_userLevel)) WriteLog("User = %s\n", name);
  return m_userLevel;
}

bool CServiceToolApp::InitInstance() {
  EnableControlHosting();
  InitCommonControls();
  RegisterToolDialogs();
  EnableThreeDControls();
  SetProfileKey("Brenvik Electronics Inc.\\KT-40/70-ServiceTool");
  m_section = "General";
  if (ReadProfileIntItem(m_writeLog, m_section, "WRITELOG", 0) != 0) {
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    SetLogFile((std::string(folder) + "TarnTool.log").c_str());
  }
  if (DetermineUserLevel() == 0) return false;
  m_scanner.LoadSettings();
  CConfigDlg config;
  config.m_names = {"STI\\BRENVIK OSPRIN USB", "STI\\BRENVIK KT-70 USB", "STI\\BRENVIK KT-40 USB"};
  if (!config.ConnectLoop()) return false;
  const int level = DetermineUserLevel();
  if (level == tool_rules::kLevelFactory) {
    CFactoryMenuDlg menu;
    m_mainWnd = &menu;
    menu.DoModal();
  } else if (level == tool_rules::kLevelCustomer) {
    // The customer-edition dialog is its own part's; it registers under its template id.
    if (ToolDialogOpener open = FindToolDialog(IDD_CUSTOMERSETTING)) open(nullptr, nullptr);
  } else {
    CServiceToolDlg dialog;
    m_mainWnd = &dialog;
    DoModalLocalized(dialog, IDD_SERVICETOOL);
  }
  // The dialogs are locals of the branches above, so the pointer must not outlive them.
  m_mainWnd = nullptr;
  m_scanner.SaveSettings();
  m_scanner.Close();
  return false;
}
