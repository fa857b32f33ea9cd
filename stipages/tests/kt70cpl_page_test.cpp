// KT70CPL's maintenance page through the page host, against the emulated KT-70: what it reads to
// fill the page, what Apply and the ink reset write, and its failures. The page runs on a thread of
// its own as in the control panel; message boxes are answered as a user would.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PageHost.h"
#include "device.h"
#include "host_tools.h"
#include "resource.h"
#include "test_wait.h"
#include "win_test_util.h"

namespace {

using kt_emu::DeviceState;
using kt_emu::ScannerDevice;

HMODULE Sti() {
  static HMODULE sti = LoadLibraryW(L"sti.dll");
  return sti;
}

ScannerDevice* Emulator() {
  using Fn = void*(__stdcall*)();
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(Sti(), "KtEmulatorDevice")));
  return fn ? static_cast<ScannerDevice*>(fn()) : nullptr;
}

void FailLocks(LONG count) {
  using Fn = void(__stdcall*)(LONG);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(Sti(), "KtEmulatorFailLocks")));
  ASSERT_NE(fn, nullptr);
  fn(count);
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[4];
  for (uint8_t v : bytes) {
    snprintf(b, sizeof b, s.empty() ? "%02X" : " %02X", v);
    s += b;
  }
  return s;
}

std::vector<std::string> Commands() {
  std::vector<std::string> out;
  for (const auto& e : Emulator()->Recorder().Entries()) out.push_back(Hex(e.cdb));
  return out;
}

const char kTur[] = "00 00 00 00 00 00";
const char kReadCounters[] = "28 00 8C 00 00 00 00 00 80 00";
const char kReadSettings[] = "28 00 8C 00 00 01 00 00 80 00";
const char kSendSettings[] = "2A 00 8C 00 00 01 00 00 80 00";
const char kReadCartridge[] = "28 00 96 00 00 00 00 00 10 00";
const char kSendCartridge[] = "2A 00 96 00 00 00 00 00 10 00";
const char kRequestSense[] = "03 00 00 00 0E 00";

void PutBE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
uint32_t GetBE(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The device as the tests start it: 123456 documents scanned, 37 % ink, standard length, power-off
// off on a device that has the settings; no faults; an empty recorder.
void PrepareDevice(uint32_t length = 230000, uint32_t powerOff = 0x80000000u) {
  ScannerDevice* d = Emulator();
  d->SetGone(false);
  d->ClearFaults();
  DeviceState s = DeviceState::Defaults(d->Profile());
  PutBE(&s.service[4], 123456);
  s.cartridge[10] = 37;
  s.cartridge[3] = 0x77;  // a byte the reset must carry back unchanged
  PutBE(&s.user[16], length);
  PutBE(&s.user[56], powerOff);
  s.user[100] = 0x5C;
  d->SetState(s);
  uint8_t sense[14];
  const uint8_t tur[6] = {0}, requestSense[6] = {3, 0, 0, 0, 14, 0};
  d->Execute(tur, 6, kt_emu::Direction::None, nullptr, 0);
  d->Execute(requestSense, 6, kt_emu::Direction::In, sense, 14);
  d->Recorder().Clear();
}

// The page of the host on a thread of its own, with its message loop.
class PageSession {
 public:
  explicit PageSession(const wchar_t* library = L"KT70CPL.dll") : m_library(library) {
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
  void PressReset() { PostMessageW(Item(IDC_INK_RESET), BM_CLICK, 0, 0); }
  // The page's message box, once shown; its text in `text`.
  testing::AssertionResult AwaitBox(HWND* box, std::string* text) {
    struct Search {
      HWND found;
    } search = {nullptr};
    testing::AssertionResult r = kt_test::AwaitedState(
        [&] {
          search.found = nullptr;
          EnumThreadWindows(
              m_threadId,
              [](HWND w, LPARAM p) -> BOOL {
                wchar_t cls[16] = {}, title[64] = {};
                GetClassNameW(w, cls, 16);
                GetWindowTextW(w, title, 64);
                if (wcscmp(cls, L"#32770") == 0 && wcscmp(title, L"Brenvik KT-40/70") == 0 && IsWindowVisible(w)) {
                  reinterpret_cast<Search*>(p)->found = w;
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

class Kt70Page : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static std::wstring state = kt_test::MakeTempDir(L"kt70state");
    SetEnvironmentVariableW(L"KT_EMULATOR_STATE", state.c_str());
  }
  void SetUp() override {
    ASSERT_NE(Emulator(), nullptr);
    ASSERT_EQ(Emulator()->Profile().product, "KT-70");
  }
  static DeviceState State() { return Emulator()->State(); }
};

TEST_F(Kt70Page, OpeningReadsAndShowsTheDevice) {
  PrepareDevice();
  PageSession page;
  ASSERT_TRUE(page.Loaded());
  EXPECT_EQ(Commands(), (std::vector<std::string>{kTur, kReadCounters, kReadCartridge, kTur, kReadSettings, kTur,
                                                  kReadSettings}));
  EXPECT_EQ(page.Text(IDC_TOTAL_COUNT), "123456");
  EXPECT_EQ(page.Text(IDC_RESIDUAL_INK), "37 %");
  EXPECT_TRUE(page.Checked(IDC_STANDARD_LENGTH));
  EXPECT_FALSE(page.Checked(IDC_LONG_LENGTH));
  EXPECT_FALSE(page.Checked(IDC_AUTO_POWER_OFF));
  EXPECT_FALSE(page.Enabled(IDC_NOTES));
  for (int id : {IDC_AUTO_POWER_OFF, IDC_LENGTH_LABEL, IDC_STANDARD_LENGTH, IDC_LONG_LENGTH, IDC_NOTES})
    EXPECT_TRUE(page.Shown(id)) << id;
  wchar_t notes[2048] = {};
  GetWindowTextW(page.Item(IDC_NOTES), notes, 2048);
  std::wstring text = notes;
  EXPECT_EQ(text.rfind(L"- Detach the Eject Stopper when feeding long documents.\r\n- When feeding long documents", 0), 0u);
  EXPECT_NE(text.find(L"\r\n- Processing speed may decrease when scanning with the Long Document mode."),
            std::wstring::npos);
  wchar_t title[64] = {};
  TabCtrl_GetItemCount(PropSheet_GetTabControl(page.Sheet()));
  TCITEMW item = {};
  item.mask = TCIF_TEXT;
  item.pszText = title;
  item.cchTextMax = 64;
  SendMessageW(PropSheet_GetTabControl(page.Sheet()), TCM_GETITEMW, 0, LPARAM(&item));
  EXPECT_STREQ(title, L"Maintenance");
}

TEST_F(Kt70Page, LongModePowerOffAndOtherLengthsAreShownAsStored) {
  struct Case {
    uint32_t length, powerOff;
    bool standard, longMode, notesEnabled, powerOffChecked;
  } cases[] = {
      {2000000, 0x80000000u | 14400000, false, true, true, true},
      {1000000, 0x80000000u | 240, false, false, false, true},  // neither length; notes as the template has them
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length);
    PrepareDevice(c.length, c.powerOff);
    PageSession page;
    ASSERT_TRUE(page.Loaded());
    EXPECT_EQ(page.Checked(IDC_STANDARD_LENGTH), c.standard);
    EXPECT_EQ(page.Checked(IDC_LONG_LENGTH), c.longMode);
    EXPECT_EQ(page.Checked(IDC_AUTO_POWER_OFF), c.powerOffChecked);
    if (c.longMode) {
      EXPECT_TRUE(page.Enabled(IDC_NOTES));
    }
  }
}

TEST_F(Kt70Page, ApplyWritesOnlyTheChangedSetting) {
  // Only the power-off box: offset 16 stays as read, bit 31 of offset 56 is kept.
  PrepareDevice(1000000, 0x80000000u);
  {
    PageSession page;
    ASSERT_TRUE(page.Loaded());
    Emulator()->Recorder().Clear();
    page.Click(IDC_AUTO_POWER_OFF);
    page.PressApply();
    ASSERT_TRUE(page.Settled());
    EXPECT_EQ(Commands(), (std::vector<std::string>{kReadSettings, kSendSettings}));
    auto sent = Emulator()->Recorder().WithOpcode(0x2A);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].dataOut.size(), 128u);
    EXPECT_EQ(GetBE(&sent[0].dataOut[16]), 1000000u);
    EXPECT_EQ(GetBE(&sent[0].dataOut[56]), 0x80000000u | 14400000u);
    EXPECT_EQ(sent[0].dataOut[100], 0x5C);
    // The flags were cleared: another Apply sends nothing.
    Emulator()->Recorder().Clear();
    page.PressApply();
    ASSERT_TRUE(page.Settled());
    EXPECT_TRUE(Commands().empty());
  }
  DeviceState s = State();
  EXPECT_EQ(GetBE(&s.user[56]), 0x80000000u | 14400000u);

  // Only the length: offset 56 stays as read.
  PrepareDevice(230000, 0x80000000u | 240);
  {
    PageSession page;
    ASSERT_TRUE(page.Loaded());
    Emulator()->Recorder().Clear();
    page.Click(IDC_LONG_LENGTH);
    EXPECT_TRUE(page.Enabled(IDC_NOTES));
    page.PressApply();
    ASSERT_TRUE(page.Settled());
    auto sent = Emulator()->Recorder().WithOpcode(0x2A);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(GetBE(&sent[0].dataOut[16]), 2000000u);
    EXPECT_EQ(GetBE(&sent[0].dataOut[56]), 0x80000000u | 240);
  }
  s = State();
  EXPECT_EQ(GetBE(&s.user[16]), 2000000u);

  // Back to standard, and power-off cleared to 0 with bit 31 kept.
  {
    PageSession page;
    ASSERT_TRUE(page.Loaded());
    EXPECT_TRUE(page.Checked(IDC_LONG_LENGTH));
    EXPECT_TRUE(page.Checked(IDC_AUTO_POWER_OFF));
    page.Click(IDC_STANDARD_LENGTH);
    EXPECT_FALSE(page.Enabled(IDC_NOTES));
    page.Click(IDC_AUTO_POWER_OFF);
    page.PressApply();
    ASSERT_TRUE(page.Settled());
  }
  s = State();
  EXPECT_EQ(GetBE(&s.user[16]), 230000u);
  EXPECT_EQ(GetBE(&s.user[56]), 0x80000000u);
  // Another process sees it.
  std::string output;
  ASSERT_EQ(emu_test::RunChild(L"ktemu.exe settings", &output), 0) << output;
  EXPECT_EQ(output.substr(0, output.find_first_of("\r\n")),
            "maximum length 230000 um, auto power-off 0 ms, residual ink 37 %");
}

TEST_F(Kt70Page, ApplyWithoutChangeSendsNothing) {
  PrepareDevice();
  PageSession page;
  ASSERT_TRUE(page.Loaded());
  Emulator()->Recorder().Clear();
  page.PressApply();
  ASSERT_TRUE(page.Settled());
  EXPECT_TRUE(Commands().empty());
}

TEST_F(Kt70Page, InkResetAsksFirst) {
  PrepareDevice();
  PageSession page;
  ASSERT_TRUE(page.Loaded());
  Emulator()->Recorder().Clear();
  // No: nothing is sent.
  page.PressReset();
  HWND box = nullptr;
  std::string text;
  ASSERT_TRUE(page.AwaitBox(&box, &text));
  EXPECT_EQ(text, "Did you change the ink cartridge?");
  ASSERT_TRUE(page.Answer(box, IDNO));
  EXPECT_TRUE(Commands().empty());
  EXPECT_EQ(page.Text(IDC_RESIDUAL_INK), "37 %");

  // Yes: the cartridge page goes back with 100 at byte 10, then the counters are shown again.
  page.PressReset();
  ASSERT_TRUE(page.AwaitBox(&box, &text));
  ASSERT_TRUE(page.Answer(box, IDYES));
  EXPECT_EQ(Commands(), (std::vector<std::string>{kReadCartridge, kSendCartridge, kTur, kReadCounters, kReadCartridge}));
  auto sent = Emulator()->Recorder().WithOpcode(0x2A);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].dataOut.size(), 16u);
  EXPECT_EQ(sent[0].dataOut[10], 100);
  EXPECT_EQ(sent[0].dataOut[3], 0x77);
  EXPECT_EQ(page.Text(IDC_RESIDUAL_INK), "100 %");
  EXPECT_EQ(State().cartridge[10], 100);
}

TEST_F(Kt70Page, FailingCommandsEndOnlyTheirOperation) {
  // The cartridge read fails: the count is shown, the ink stays unknown, the settings are read.
  PrepareDevice();
  Emulator()->InjectSenseOnOpcode(0x28, kt_emu::Sense::Make(4, 0x44, 0), 1, 0x96);
  {
    PageSession page;
    ASSERT_TRUE(page.Loaded());
    EXPECT_EQ(Commands(), (std::vector<std::string>{kTur, kReadCounters, kReadCartridge, kRequestSense, kTur,
                                                    kReadSettings, kTur, kReadSettings}));
    EXPECT_EQ(page.Text(IDC_TOTAL_COUNT), "123456");
    EXPECT_EQ(page.Text(IDC_RESIDUAL_INK), "Unknown");
    EXPECT_TRUE(page.Checked(IDC_STANDARD_LENGTH));

    // A failing SEND of the settings: the message, the sheet stays, the change is kept.
    page.Click(IDC_AUTO_POWER_OFF);
    Emulator()->InjectSenseOnOpcode(0x2A, kt_emu::Sense::Make(4, 0x44, 0), 1, 0x8C);
    page.PressApply();
    HWND box = nullptr;
    std::string text;
    ASSERT_TRUE(page.AwaitBox(&box, &text));
    EXPECT_EQ(text, "The settings cannot be changed.");
    ASSERT_TRUE(page.Answer(box, IDOK));
    EXPECT_EQ(GetBE(&State().user[56]), 0x80000000u);
    Emulator()->Recorder().Clear();
    page.PressApply();
    ASSERT_TRUE(page.Settled());
    EXPECT_EQ(Commands(), (std::vector<std::string>{kReadSettings, kSendSettings}));
    EXPECT_EQ(GetBE(&State().user[56]), 0x80000000u | 14400000u);

    // A failing cartridge write during the reset.
    Emulator()->InjectSenseOnOpcode(0x2A, kt_emu::Sense::Make(4, 0x44, 0), 1, 0x96);
    page.PressReset();
    ASSERT_TRUE(page.AwaitBox(&box, &text));
    ASSERT_TRUE(page.Answer(box, IDYES, false));
    ASSERT_TRUE(page.AwaitBox(&box, &text));
    EXPECT_EQ(text, "The cartridge information cannot be reset.");
    ASSERT_TRUE(page.Answer(box, IDOK));
  }
}

TEST_F(Kt70Page, WithoutTheSettingsTheirControlsAreHidden) {
  PrepareDevice(230000, 14400000);  // bit 31 clear
  PageSession page;
  ASSERT_TRUE(page.Loaded());
  for (int id : {IDC_AUTO_POWER_OFF, IDC_LENGTH_LABEL, IDC_STANDARD_LENGTH, IDC_LONG_LENGTH, IDC_NOTES})
    EXPECT_FALSE(page.Shown(id)) << id;
  EXPECT_EQ(page.Text(IDC_TOTAL_COUNT), "123456");
}

TEST_F(Kt70Page, RefusedLockLeavesThePageDisabled) {
  PrepareDevice();
  FailLocks(1);
  PageSession page;
  ASSERT_TRUE(page.Loaded());
  EXPECT_TRUE(Commands().empty());
  for (int id : {IDC_AUTO_POWER_OFF, IDC_LENGTH_LABEL, IDC_STANDARD_LENGTH, IDC_LONG_LENGTH, IDC_NOTES}) {
    EXPECT_FALSE(page.Shown(id)) << id;
    EXPECT_FALSE(page.Enabled(id)) << id;
  }
  EXPECT_EQ(page.Text(IDC_TOTAL_COUNT), "Unknown");
  // The reset button stays and does nothing without a device; Apply does nothing.
  EXPECT_TRUE(page.Enabled(IDC_INK_RESET));
  page.PressReset();
  HWND box = nullptr;
  ASSERT_TRUE(page.AwaitBox(&box, nullptr));
  ASSERT_TRUE(page.Answer(box, IDYES));
  page.PressApply();
  ASSERT_TRUE(page.Settled());
  EXPECT_TRUE(Commands().empty());
  FailLocks(0);
}

TEST_F(Kt70Page, DeviceLostAfterOpening) {
  PrepareDevice();
  PageSession page;
  ASSERT_TRUE(page.Loaded());
  Emulator()->Recorder().Clear();
  Emulator()->SetGone(true);
  // The reset's lock fails: nothing is sent and nothing is reported.
  page.PressReset();
  HWND box = nullptr;
  std::string text;
  ASSERT_TRUE(page.AwaitBox(&box, &text));
  ASSERT_TRUE(page.Answer(box, IDYES));
  // Apply's lock fails: the settings message.
  page.Click(IDC_LONG_LENGTH);
  page.PressApply();
  ASSERT_TRUE(page.AwaitBox(&box, &text));
  EXPECT_EQ(text, "The settings cannot be changed.");
  ASSERT_TRUE(page.Answer(box, IDOK));
  EXPECT_TRUE(Commands().empty());
  Emulator()->SetGone(false);
}

}  // namespace
