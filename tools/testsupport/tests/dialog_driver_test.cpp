#include "dialog_driver.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <vector>

namespace {

// A dialog of two check boxes whose Enter (the default command) notes where the focus was.
std::atomic<HWND> g_focusAtEnter{nullptr};

INT_PTR CALLBACK NotingDialog(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_COMMAND && LOWORD(wparam) == IDOK) {
    g_focusAtEnter = GetFocus();
    return TRUE;
  }
  if (message == WM_COMMAND && LOWORD(wparam) == IDCANCEL) {
    EndDialog(dialog, 0);
    return TRUE;
  }
  return FALSE;
}

// An in-memory template: the dialog, then check boxes 101 and 102.
std::vector<WORD> TwoBoxTemplate() {
  std::vector<WORD> t;
  auto dword = [&](DWORD v) { t.push_back(LOWORD(v)); t.push_back(HIWORD(v)); };
  auto align = [&] { if (t.size() % 2) t.push_back(0); };
  dword(WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_MODALFRAME);
  dword(0);
  t.push_back(2);  // controls
  t.insert(t.end(), {10, 10, 120, 60});
  t.insert(t.end(), {0, 0});  // no menu, the dialog class
  for (wchar_t c : std::wstring(L"Keys")) t.push_back(c);
  t.push_back(0);
  for (WORD id : {101, 102}) {
    align();
    dword(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX);
    dword(0);
    t.insert(t.end(), {10, WORD(10 + (id - 101) * 20), 80, 12, id});
    t.insert(t.end(), {0xFFFF, 0x0080});  // button
    t.insert(t.end(), {'B', 0});
    t.push_back(0);  // no creation data
  }
  return t;
}

}  // namespace

// Enter reaches the dialog with the focus on the control named, though the focus sat elsewhere
// when the key was posted.
TEST(DialogDriver, KeyOnFocusedMovesTheFocusWhenTheKeyIsTaken) {
  const std::vector<WORD> layout = TwoBoxTemplate();
  kt_test::UiThread thread([&] {
    DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(layout.data()), nullptr,
                            NotingDialog, 0);
  });
  HWND dialog = nullptr;
  ASSERT_TRUE(kt_test::AwaitedState(
      [&] { return (dialog = FindWindowW(nullptr, L"Keys")) && IsWindowVisible(dialog) && GetDlgItem(dialog, 102); },
      "the dialog shown with its boxes"));
  const HWND first = GetDlgItem(dialog, 101), second = GetDlgItem(dialog, 102);
  PostMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(second), TRUE);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return kt_test::Focus(dialog) == second; }, "the focus on the second box"));
  ASSERT_TRUE(kt_test::KeyOnFocused(first, VK_RETURN));
  ASSERT_TRUE(kt_test::AwaitedState([&] { return g_focusAtEnter.load() != nullptr; }, "the dialog's Enter"));
  EXPECT_EQ(first, g_focusAtEnter.load());
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(thread.Joined());
}
