// KtPageHost LIBRARY.dll [--shot FILE.bmp [--press ID]] [--texts]
// Shows the library's property pages for the first still-image device, as the control panel
// does. With --shot the filled sheet is saved as a bitmap and closed; with --press as well, the
// page's control ID is clicked and the dialog it opens is saved instead, then both are closed.
// With --texts the page's tab title and the texts of its controls are printed (UTF-8, one per
// line) and the sheet closed.
#include <windows.h>

#include <cstdio>
#include <string>

#include <commctrl.h>

#include "page_host.h"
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

// The dialog a pressed button opened: found by a thread timer (its messages reach the timer
// procedure inside the dialog's own modal loop), saved, then closed with the sheet.
struct DialogShot {
  HWND sheet = nullptr;
  std::wstring path;
  HWND dialog = nullptr;
  bool saved = false;
  int ticks = 0;
} g_dialogShot;

void CALLBACK ShootDialog(HWND, UINT, UINT_PTR timer, DWORD) {
  DialogShot& s = g_dialogShot;
  if (!s.dialog) {
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM) -> BOOL {
          wchar_t cls[16] = {};
          GetClassNameW(w, cls, 16);
          if (w != g_dialogShot.sheet && wcscmp(cls, L"#32770") == 0 && IsWindowVisible(w)) {
            g_dialogShot.dialog = w;
            return FALSE;
          }
          return TRUE;
        },
        0);
    if (!s.dialog && ++s.ticks > 400) {  // nothing opened within 20 s
      KillTimer(nullptr, timer);
      PostMessageW(s.sheet, WM_COMMAND, IDCANCEL, 0);
    }
    return;  // painted by the next tick
  }
  KillTimer(nullptr, timer);
  RedrawWindow(s.dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME | RDW_UPDATENOW);
  s.saved = kt_test::SaveWindowBitmap(s.dialog, s.path);
  PostMessageW(s.dialog, WM_COMMAND, IDCANCEL, 0);
  PostMessageW(s.sheet, WM_COMMAND, IDCANCEL, 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    fwprintf(stderr, L"usage: KtPageHost LIBRARY.dll [--shot FILE.bmp [--press ID]] [--texts]\n");
    return 2;
  }
  std::wstring shot;
  bool texts = false;
  int press = 0;
  for (int i = 2; i < argc; ++i) {
    if (std::wstring(argv[i]) == L"--shot" && i + 1 < argc) shot = argv[++i];
    if (std::wstring(argv[i]) == L"--press" && i + 1 < argc) press = _wtoi(argv[++i]);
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
  if (press && !shot.empty()) {
    g_dialogShot.sheet = sheet;
    g_dialogShot.path = shot;
    SetTimer(nullptr, 0, 50, ShootDialog);
    PostMessageW(GetDlgItem(PropSheet_GetCurrentPageHwnd(sheet), press), BM_CLICK, 0, 0);
    host.RunModelessLoop(sheet);
    return g_dialogShot.saved ? 0 : 1;
  }
  bool saved = shot.empty() || kt_test::SaveWindowBitmap(sheet, shot);
  if (texts) PrintTexts(sheet);
  PostMessageW(sheet, WM_COMMAND, IDCANCEL, 0);
  host.RunModelessLoop(sheet);
  return saved ? 0 : 1;
}
