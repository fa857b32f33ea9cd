// The tool's dialogs in process: a scanner object opened on the emulator's sti.dll (a private
// state folder for this program), the user level, the device behind it for read-back, and a dialog
// run on a UI thread of its own.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "scanner.h"
#include "tool_dialogs.h"
#include "tool_services.h"
#include "device.h"
#include "dialog_driver.h"
#include "test_wait.h"

namespace tool_test {

// The emulated device of this process; the still-image service stays loaded from then on, so the
// device outlives the scanner object's closing and opening.
inline kt_emu::ScannerDevice* Emulated() {
  HMODULE sti = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, "sti.dll", &sti) || !sti) return nullptr;
  auto get = reinterpret_cast<void*(__stdcall*)()>(GetProcAddress(sti, "KtEmulatorDevice"));
  return get ? static_cast<kt_emu::ScannerDevice*>(get()) : nullptr;
}

inline uint32_t BE(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
inline void PutBE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The test program's own name ("svc_tool_tests"), under which the tool keeps its profile key,
// its INI and its localisation file.
inline std::string ProgramName() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string name = path;
  name = name.substr(name.find_last_of("\\/") + 1);
  return name.substr(0, name.rfind('.'));
}

// The program's profile key under HKEY_CURRENT_USER.
inline std::string ProfileKey() { return "Software\\Brenvik Electronics Inc.\\KT-40/70-ServiceTool\\" + ProgramName(); }

// The first window with this caption that a UI thread creates while the watch lasts, however
// briefly it lives (a progress dialog of a quick run may be gone before a look at the thread's
// windows finds it): the thread's window creation hook notes it.
class CreatedWindow {
 public:
  CreatedWindow(DWORD threadId, std::string caption) : m_caption(std::move(caption)) {
    Watches().push_back(this);
    m_hook = SetWindowsHookExA(WH_CBT, &Hook, nullptr, threadId);
  }
  ~CreatedWindow() {
    if (m_hook) UnhookWindowsHookEx(m_hook);
    Watches().erase(std::find(Watches().begin(), Watches().end(), this));
    CloseHandle(m_created);
  }
  CreatedWindow(const CreatedWindow&) = delete;
  CreatedWindow& operator=(const CreatedWindow&) = delete;
  // Until the window was created; it may be gone already.
  testing::AssertionResult Awaited(HWND* window) {
    if (!m_hook) return testing::AssertionFailure() << "no creation hook for \"" << m_caption << "\"";
    const testing::AssertionResult r = kt_test::Awaited(m_created, "the window \"" + m_caption + "\"");
    *window = m_window;
    return r;
  }

 private:
  static std::vector<CreatedWindow*>& Watches() {
    static std::vector<CreatedWindow*> watches;
    return watches;
  }
  static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
      const CREATESTRUCTA* create = reinterpret_cast<CBT_CREATEWNDA*>(lParam)->lpcs;
      for (CreatedWindow* watch : Watches()) {
        if (watch->m_window || !create->lpszName || IS_INTRESOURCE(create->lpszName) ||
            watch->m_caption != create->lpszName)
          continue;
        watch->m_window = reinterpret_cast<HWND>(wParam);
        SetEvent(watch->m_created);
      }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  std::string m_caption;
  HWND m_window = nullptr;
  HANDLE m_created = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HHOOK m_hook = nullptr;
};

// The tool's time scale for one scope (the scale before restored).
struct ScopedTimeScale {
  explicit ScopedTimeScale(const ToolTimeScale& scale) : before(GetToolTimeScale()) { SetToolTimeScale(scale); }
  ~ScopedTimeScale() { SetToolTimeScale(before); }
  ScopedTimeScale(const ScopedTimeScale&) = delete;
  ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;
  ToolTimeScale before;
};

// The tool's limits shortened as its periods are, for one scope (the scale before restored).
struct ShortLimits {
  ShortLimits() : before(GetToolTimeScale()) {
    ToolTimeScale scale = before;
    scale.limitDivisor = scale.periodDivisor;
    SetToolTimeScale(scale);
  }
  ~ShortLimits() { SetToolTimeScale(before); }
  ShortLimits(const ShortLimits&) = delete;
  ShortLimits& operator=(const ShortLimits&) = delete;
  ToolTimeScale before;
};

// A dialog run with the localised opener on a UI thread of its own.
template <class Dialog>
struct DialogRun {
  explicit DialogRun(UINT id) : templateId(id) {}
  Dialog dialog;
  UINT templateId;
  INT_PTR result = -99;
  HWND hwnd = nullptr;
  kt_test::UiThread thread{[this] { result = DoModalLocalized(dialog, templateId); }};
};

class ToolTest : public testing::Test {
 protected:
  void SetUp() override {
    FrameApp::InitCommonControls();
    RegDeleteTreeA(HKEY_CURRENT_USER, ProfileKey().c_str());
    scanner.reset(new CScanner);
    FollowToolClock(*scanner);
    scanner->LoadSettings();
    scanner->AddDeviceName("STI\\BRENVIK KT-70 USB");
    scanner->AddDeviceName("STI\\BRENVIK KT-40 USB");
    ASSERT_EQ(1, scanner->OpenDevice(0));
    device = Emulated();
    ASSERT_NE(nullptr, device);
    device->ClearFaults();
    SetToolScanner(scanner.get());
    SetToolUserLevel(2);
  }
  // The scanner object's own waits (after a restart into the loader, before reading the flash
  // back) give the device time to be ready. The emulated device is ready at once unless it is
  // away after a restart: such a wait is one of the tool's periods while the device is there,
  // and lasts, while the device is away, until it is back (at most the wait's nominal length).
  static void FollowToolClock(CScanner& s) {
    s.SetWaitFunction([](uint32_t ms) {
      kt_emu::ScannerDevice* emulated = Emulated();
      if (emulated && emulated->Gone())
        emulated->AwaitPresent(ms);
      else
        ToolSleep(ms);
    });
  }
  // A scanner object of the test in place of the fixture's, opened on the KT-70 as the tool's.
  void ReplaceScanner(CScanner* replacement) {
    scanner->Close();
    scanner.reset(replacement);
    FollowToolClock(*replacement);
    replacement->LoadSettings();
    replacement->AddDeviceName("STI\\BRENVIK KT-70 USB");
    ASSERT_EQ(1, replacement->OpenDevice(0));
    SetToolScanner(replacement);
  }
  void TearDown() override {
    SetToolScanner(nullptr);
    if (scanner) scanner->Close();
    scanner.reset();
  }
  uint32_t ServiceWord(int offset) { return BE(device->State().service.data() + offset); }
  uint32_t UserWord(int offset) { return BE(device->State().user.data() + offset); }
  void SetServiceWord(int offset, uint32_t value) {
    kt_emu::DeviceState s = device->State();
    PutBE(s.service.data() + offset, value);
    device->SetState(s);
  }
  void SetUserWord(int offset, uint32_t value) {
    kt_emu::DeviceState s = device->State();
    PutBE(s.user.data() + offset, value);
    device->SetState(s);
  }

  std::unique_ptr<CScanner> scanner;
  kt_emu::ScannerDevice* device = nullptr;
};

}  // namespace tool_test
