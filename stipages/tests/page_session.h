// The page host on a thread of its own, as the control panel runs a property page, and the
// emulated scanner behind our still-image service: shared by the pages' tests.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "page_host.h"
#include "host_tools.h"
#include "device.h"
#include "test_wait.h"

namespace page_test {

using kt_emu::DeviceState;
using kt_emu::ScannerDevice;

inline HMODULE Sti() {
  static HMODULE sti = LoadLibraryW(L"sti.dll");
  return sti;
}

// One state folder for every suite of a test program: the emulator in this process keeps the
// folder it found first, and ktemu.exe reads the one the environment names.
inline void UseOneStateFolder() {
  static std::wstring state = kt_test::MakeTempDir(L"pagestate");
  SetEnvironmentVariableW(L"KT_EMULATOR_STATE", state.c_str());
}

inline ScannerDevice* Emulator() {
  using Fn = void*(__stdcall*)();
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(Sti(), "KtEmulatorDevice")));
  return fn ? static_cast<ScannerDevice*>(fn()) : nullptr;
}

inline void FailLocks(LONG count) {
  using Fn = void(__stdcall*)(LONG);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(Sti(), "KtEmulatorFailLocks")));
  ASSERT_NE(fn, nullptr);
  fn(count);
}

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[4];
  for (uint8_t v : bytes) {
    snprintf(b, sizeof b, s.empty() ? "%02X" : " %02X", v);
    s += b;
  }
  return s;
}

// The commands both pages send, as `Commands` lists them.
const char kTur[] = "00 00 00 00 00 00";
const char kReadCounters[] = "28 00 8C 00 00 00 00 00 80 00";
const char kReadSettings[] = "28 00 8C 00 00 01 00 00 80 00";
const char kSendSettings[] = "2A 00 8C 00 00 01 00 00 80 00";
const char kReadCartridge[] = "28 00 96 00 00 00 00 00 10 00";
const char kSendCartridge[] = "2A 00 96 00 00 00 00 00 10 00";

// Puts `state` into the emulated device, with no fault or pending sense and an empty recorder.
inline void ResetDevice(const DeviceState& state) {
  ScannerDevice* d = Emulator();
  d->SetGone(false);
  d->ClearFaults();
  d->SetState(state);
  uint8_t sense[14];
  const uint8_t tur[6] = {0}, requestSense[6] = {3, 0, 0, 0, 14, 0};
  d->Execute(tur, 6, kt_emu::Direction::None, nullptr, 0);
  d->Execute(requestSense, 6, kt_emu::Direction::In, sense, 14);
  d->Recorder().Clear();
}

inline std::vector<std::string> Commands() {
  std::vector<std::string> out;
  for (const auto& e : Emulator()->Recorder().Entries()) out.push_back(Hex(e.cdb));
  return out;
}

inline void PutBE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline uint32_t GetBE(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The page of the host on a thread of its own, with its message loop.
class PageSession {
 public:
  explicit PageSession(const wchar_t* library) : m_library(library) {
    m_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_thread = CreateThread(nullptr, 0, Entry, this, 0, &m_threadId);
    EXPECT_TRUE(kt_test::Awaited(m_ready, "the page"));
  }
  ~PageSession() {
    if (m_sheet) PostMessageW(m_sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_TRUE(kt_test::Awaited(m_thread, "the page thread's end"));
    CloseHandle(m_thread);
    CloseHandle(m_ready);
  }
  bool Loaded() const { return m_sheet && m_page; }
  HWND Sheet() const { return m_sheet; }
  HWND Page() const { return m_page; }
  HWND Item(int id) const { return GetDlgItem(m_page, id); }
  std::string Text(int id) const {
    wchar_t text[256] = {};
    GetWindowTextW(Item(id), text, 256);
    char narrow[512] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
    return narrow;
  }
  bool Checked(int id) const { return SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
  bool Shown(int id) const { return (GetWindowLongW(Item(id), GWL_STYLE) & WS_VISIBLE) != 0; }
  bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
  // A click on a check box or radio button (nothing it does opens a window).
  void Click(int id) { SendMessageW(Item(id), BM_CLICK, 0, 0); }
  // Until the page's thread has handled everything posted so far.
  testing::AssertionResult Settled() {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    PostThreadMessageW(m_threadId, WM_APP, 0, LPARAM(done));
    testing::AssertionResult r = kt_test::Awaited(done, "the page thread's queue");
    CloseHandle(done);
    return r;
  }
  void PressApply() { PostMessageW(m_sheet, PSM_PRESSBUTTON, PSBTN_APPLYNOW, 0); }
  // A user's click on a button of the sheet (OK, Cancel, Apply): shown and enabled, or nothing.
  testing::AssertionResult ClickSheetButton(int id) {
    HWND button = GetDlgItem(m_sheet, id);
    if (!button || !IsWindowVisible(button)) return testing::AssertionFailure() << "button " << id << " is not shown";
    if (!IsWindowEnabled(button) || !IsWindowEnabled(m_sheet))
      return testing::AssertionFailure() << "button " << id << " is disabled";
    PostMessageW(button, BM_CLICK, 0, 0);
    return testing::AssertionSuccess();
  }
  // Whether the sheet still shows its page (OK or Cancel not yet taken).
  bool Open() const { return IsWindow(m_sheet) && PropSheet_GetCurrentPageHwnd(m_sheet); }
  // Until the sheet has ended and its thread with it.
  testing::AssertionResult Ended() { return kt_test::Awaited(m_thread, "the sheet's end"); }
  // A click on a button whose handler may open a message box.
  void PressButton(int id) { PostMessageW(Item(id), BM_CLICK, 0, 0); }
  // The page's message box, once shown; its text in `text`.
  testing::AssertionResult AwaitBox(HWND* box, std::string* text, const wchar_t* caption = L"Brenvik KT-40/70") {
    struct Search {
      HWND found;
      const wchar_t* caption;
    } search = {nullptr, caption};
    testing::AssertionResult r = kt_test::AwaitedState(
        [&] {
          search.found = nullptr;
          EnumThreadWindows(
              m_threadId,
              [](HWND w, LPARAM p) -> BOOL {
                wchar_t cls[16] = {}, title[64] = {};
                GetClassNameW(w, cls, 16);
                GetWindowTextW(w, title, 64);
                auto* s = reinterpret_cast<Search*>(p);
                if (wcscmp(cls, L"#32770") == 0 && wcscmp(title, s->caption) == 0 && IsWindowVisible(w)) {
                  s->found = w;
                  return FALSE;
                }
                return TRUE;
              },
              LPARAM(&search));
          return search.found != nullptr;
        },
        "the page's message box");
    *box = search.found;
    if (r && text) {
      wchar_t t[512] = {};
      GetDlgItemTextW(search.found, 0xFFFF, t, 512);
      char narrow[1024] = {};
      WideCharToMultiByte(CP_UTF8, 0, t, -1, narrow, sizeof narrow, nullptr, nullptr);
      *text = narrow;
    }
    return r;
  }
  // Answers the box; with `settle`, also waits until the page has handled the answer (not when
  // the answer opens another box).
  testing::AssertionResult Answer(HWND box, int button, bool settle = true) {
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    testing::AssertionResult r = kt_test::AwaitedState([box] { return !IsWindow(box); }, "the message box's end");
    return r && settle ? Settled() : r;
  }

 private:
  static DWORD WINAPI Entry(LPVOID self) {
    static_cast<PageSession*>(self)->Run();
    return 0;
  }
  void Run() {
    CPageHost host;
    std::wstring error;
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, before anyone posts to it
    if (host.Load(m_library, &error)) m_sheet = host.ShowModeless();
    if (m_sheet) m_page = PropSheet_GetCurrentPageHwnd(m_sheet);
    SetEvent(m_ready);
    if (!m_sheet) return;
    while (PropSheet_GetCurrentPageHwnd(m_sheet)) {
      if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
      if (!msg.hwnd && msg.message == WM_APP) {
        SetEvent(HANDLE(msg.lParam));
        continue;
      }
      if (!PropSheet_IsDialogMessage(m_sheet, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    DestroyWindow(m_sheet);
  }

  std::wstring m_library;
  HANDLE m_ready = nullptr;
  HANDLE m_thread = nullptr;
  DWORD m_threadId = 0;
  HWND m_sheet = nullptr;
  HWND m_page = nullptr;
};

}  // namespace page_test
