// KtPageHost LIBRARY.dll [--shot FILE.bmp] [--texts]
// Shows the library's property pages for the first still-image device, as the control panel
// does. With --shot the filled sheet is saved as a bitmap and closed; with --texts the page's tab
// title and the texts of its controls are printed (UTF-8, one per line) and the sheet closed.
#include <windows.h>

#include <cstdio>
#include <string>

#include <commctrl.h>

#include "PageHost.h"
#include "window_bitmap.h"

namespace {

void Settle() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void Print(const std::wstring& text) {
  char line[2048] = {};
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, line, sizeof line - 1, nullptr, nullptr);
  std::printf("%s\n", line);
}

void PrintTexts(HWND sheet) {
  wchar_t text[1024] = {};
  TCITEMW item = {};
  item.mask = TCIF_TEXT;
  item.pszText = text;
  item.cchTextMax = 1024;
  SendMessageW(PropSheet_GetTabControl(sheet), TCM_GETITEMW, 0, LPARAM(&item));
  Print(std::wstring(L"title ") + text);
  HWND page = PropSheet_GetCurrentPageHwnd(sheet);
  Print((GetWindowLongW(page, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) ? L"layout rtl" : L"layout ltr");
  for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    text[0] = 0;
    wchar_t cls[16] = {};
    GetClassNameW(child, cls, 16);
    bool picture = _wcsicmp(cls, L"Static") == 0 && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
    if (!picture) GetWindowTextW(child, text, 1024);
    Print(std::to_wstring(GetDlgCtrlID(child) & 0xFFFF) + L" " + text);
  }
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    fwprintf(stderr, L"usage: KtPageHost LIBRARY.dll [--shot FILE.bmp]\n");
    return 2;
  }
  std::wstring shot;
  bool texts = false;
  for (int i = 2; i < argc; ++i) {
    if (std::wstring(argv[i]) == L"--shot" && i + 1 < argc) shot = argv[++i];
    if (std::wstring(argv[i]) == L"--texts") texts = true;
  }
  CPageHost host;
  std::wstring error;
  if (!host.Load(argv[1], &error)) {
    fwprintf(stderr, L"KtPageHost: %ls\n", error.c_str());
    return 1;
  }
  if (shot.empty() && !texts) {
    host.ShowModal();
    return 0;
  }
  HWND sheet = host.ShowModeless();
  if (!sheet) return 1;
  SetWindowPos(sheet, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
  Settle();
  RedrawWindow(sheet, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME | RDW_UPDATENOW);
  Settle();
  bool saved = shot.empty() || kt_test::SaveWindowBitmap(sheet, shot);
  if (texts) PrintTexts(sheet);
  PostMessageW(sheet, WM_COMMAND, IDCANCEL, 0);
  host.RunModelessLoop(sheet);
  return saved ? 0 : 1;
}
