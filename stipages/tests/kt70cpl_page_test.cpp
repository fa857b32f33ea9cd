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

#include "page_session.h"
#include "host_tools.h"
#include "resource.h"
#include "test_wait.h"
#include "win_test_util.h"

namespace {

using namespace page_test;

const char kRequestSense[] = "03 00 00 00 0E 00";

// The device as the tests start it: 123456 documents scanned, 37 % ink, standard length, power-off
// off on a device that has the settings; no faults; an empty recorder.
void PrepareDevice(uint32_t length = 230000, uint32_t powerOff = 0x80000000u) {
  DeviceState s = DeviceState::Defaults(Emulator()->Profile());
  PutBE(&s.service[4], 123456);
  s.cartridge[10] = 37;
  s.cartridge[3] = 0x77;  // a byte the reset must carry back unchanged
  PutBE(&s.user[16], length);
  PutBE(&s.user[56], powerOff);
  s.user[100] = 0x5C;
  ResetDevice(s);
}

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
  PageSession page(L"KT70CPL.dll");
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
    PageSession page(L"KT70CPL.dll");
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
    PageSession page(L"KT70CPL.dll");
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
    PageSession page(L"KT70CPL.dll");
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
    PageSession page(L"KT70CPL.dll");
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
  PageSession page(L"KT70CPL.dll");
  ASSERT_TRUE(page.Loaded());
  Emulator()->Recorder().Clear();
  page.PressApply();
  ASSERT_TRUE(page.Settled());
  EXPECT_TRUE(Commands().empty());
}

TEST_F(Kt70Page, InkResetAsksFirst) {
  PrepareDevice();
  PageSession page(L"KT70CPL.dll");
  ASSERT_TRUE(page.Loaded());
  Emulator()->Recorder().Clear();
  // No: nothing is sent.
  page.PressButton(IDC_INK_RESET);
  HWND box = nullptr;
  std::string text;
  ASSERT_TRUE(page.AwaitBox(&box, &text));
  EXPECT_EQ(text, "Did you change the ink cartridge?");
  ASSERT_TRUE(page.Answer(box, IDNO));
  EXPECT_TRUE(Commands().empty());
  EXPECT_EQ(page.Text(IDC_RESIDUAL_INK), "37 %");

  // Yes: the cartridge page goes back with 100 at byte 10, then the counters are shown again.
  page.PressButton(IDC_INK_RESET);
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
    PageSession page(L"KT70CPL.dll");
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
    page.PressButton(IDC_INK_RESET);
    ASSERT_TRUE(page.AwaitBox(&box, &text));
    ASSERT_TRUE(page.Answer(box, IDYES, false));
    ASSERT_TRUE(page.AwaitBox(&box, &text));
    EXPECT_EQ(text, "The cartridge information cannot be reset.");
    ASSERT_TRUE(page.Answer(box, IDOK));
  }
}

// A write the device does not take is said, and the sheet stays open with the user's edits: OK
// does not close it until the device takes them.
TEST_F(Kt70Page, FailedWritesAreSaidAndKeepTheSheetAndItsEdits) {
  struct Case {
    const char* what;
    bool refuseLocks;
    kt_emu::Sense sense;
  } cases[] = {
      {"the settings page's SEND fails", false, kt_emu::Sense::Make(4, 0x44, 0)},
      {"the device is in use by another", false, kt_emu::Sense::Make(2, 0x80, 0)},
      {"the device's lock is refused", true, kt_emu::Sense::Make(0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrepareDevice();
    PageSession page(L"KT70CPL.dll");
    ASSERT_TRUE(page.Loaded());
    page.Click(IDC_LONG_LENGTH);
    if (c.refuseLocks)
      FailLocks(1000);
    else
      Emulator()->InjectSenseOnOpcode(0x2A, c.sense, 1, 0x8C);
    ASSERT_TRUE(page.ClickSheetButton(IDOK));
    HWND box = nullptr;
    std::string text;
    ASSERT_TRUE(page.AwaitBox(&box, &text));
    EXPECT_EQ(text, "The settings cannot be changed.");
    ASSERT_TRUE(page.Answer(box, IDOK));
    FailLocks(0);
    EXPECT_TRUE(page.Open());
    EXPECT_TRUE(page.Checked(IDC_LONG_LENGTH));
    EXPECT_EQ(GetBE(&State().user[16]), 230000u);
    ASSERT_TRUE(page.ClickSheetButton(IDOK));
    ASSERT_TRUE(page.Ended());
    EXPECT_EQ(GetBE(&State().user[16]), 2000000u);
  }
}

TEST_F(Kt70Page, WithoutTheSettingsTheirControlsAreHidden) {
  PrepareDevice(230000, 14400000);  // bit 31 clear
  PageSession page(L"KT70CPL.dll");
  ASSERT_TRUE(page.Loaded());
  for (int id : {IDC_AUTO_POWER_OFF, IDC_LENGTH_LABEL, IDC_STANDARD_LENGTH, IDC_LONG_LENGTH, IDC_NOTES})
    EXPECT_FALSE(page.Shown(id)) << id;
  EXPECT_EQ(page.Text(IDC_TOTAL_COUNT), "123456");
}

TEST_F(Kt70Page, RefusedLockLeavesThePageDisabled) {
  PrepareDevice();
  FailLocks(1);
  PageSession page(L"KT70CPL.dll");
  ASSERT_TRUE(page.Loaded());
  EXPECT_TRUE(Commands().empty());
  for (int id : {IDC_AUTO_POWER_OFF, IDC_LENGTH_LABEL, IDC_STANDARD_LENGTH, IDC_LONG_LENGTH, IDC_NOTES}) {
    EXPECT_FALSE(page.Shown(id)) << id;
    EXPECT_FALSE(page.Enabled(id)) << id;
  }
  EXPECT_EQ(page.Text(IDC_TOTAL_COUNT), "Unknown");
  // The reset button stays and does nothing without a device; Apply does nothing.
  EXPECT_TRUE(page.Enabled(IDC_INK_RESET));
  page.PressButton(IDC_INK_RESET);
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
  PageSession page(L"KT70CPL.dll");
  ASSERT_TRUE(page.Loaded());
  Emulator()->Recorder().Clear();
  Emulator()->SetGone(true);
  // The reset's lock fails: nothing is sent and nothing is reported.
  page.PressButton(IDC_INK_RESET);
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
