// The Dcon Check, the A/D monitor, Check Device and Check Imprinter driven against the emulator.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "adjust_resource.h"
#include "check_dialogs.h"
#include "tool_dialogs.h"
#include "tool_resource.h"
#include "tool_fixture.h"

using kt_test::AwaitedWindow;
using kt_test::Click;
using kt_test::Control;
using tool_test::DialogRun;
using tool_test::ToolTest;

namespace {

// A control counts as shown when it is both visible and enabled, so either way of withholding a
// gated button gives false. IsWindowVisible takes the parents into account too, so the dialog
// itself must be on screen first.
bool Shown(HWND dialog, int id) { return IsWindowVisible(Control(dialog, id)) && IsWindowEnabled(Control(dialog, id)); }

// Lays out the bytes as the emulator keeps them: speed high byte, speed low byte, flags. 300 is
// 0x012C, so MotorBytes(300, 2) gives {0x01, 0x2C, 0x02}. A speed above 65535 would lose its upper
// bits.
std::array<uint8_t, 3> MotorBytes(uint32_t speed, uint8_t flags) {
  return {uint8_t(speed >> 8), uint8_t(speed), flags};
}

// The control writes straight into the local buffer, which works because the dialog runs on
// another thread of this same process. Text longer than 63 characters is cut.
std::string ListText(HWND list, int row, int column) {
  char text[64] = {};
  LVITEMA item = {};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = sizeof text;
  SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(row), reinterpret_cast<LPARAM>(&item));
  return text;
}

// A bitmap's pixels as 32-bit colours, row by row (empty when it has none).
std::vector<uint32_t> BitmapPixels(HBITMAP bitmap) {
  BITMAP info = {};
  if (!bitmap || !GetObjectA(bitmap, sizeof info, &info)) return {};
  BITMAPINFO header = {};
  header.bmiHeader.biSize = sizeof header.bmiHeader;
  header.bmiHeader.biWidth = info.bmWidth;
  // A negative height asks GetDIBits for the rows from the top down; a positive one would deliver
  // the bottom row first.
  header.bmiHeader.biHeight = -info.bmHeight;
  header.bmiHeader.biPlanes = 1;
  // With 32 bits per pixel the rows need no padding, so width times height elements hold the
  // picture exactly, whatever depth the bitmap itself has.
  header.bmiHeader.biBitCount = 32;
  std::vector<uint32_t> pixels(size_t(info.bmWidth) * size_t(info.bmHeight));
  HDC dc = GetDC(nullptr);
  const int rows = GetDIBits(dc, bitmap, 0, UINT(info.bmHeight), pixels.data(), &header, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  // GetDIBits returns the number of rows it copied. A partial read becomes an empty vector, so
  // that half a picture is not compared as if it were whole.
  if (rows != info.bmHeight) pixels.clear();
  return pixels;
}

// Loaded without LR_SHARED, the bitmap belongs to the caller and is deleted once its pixels are
// copied. A resource that does not load gives an empty vector, and two empty vectors compare
// equal, which is why the lamp test asserts that the lit picture is not empty.
std::vector<uint32_t> ResourcePixels(UINT id) {
  HBITMAP bitmap = static_cast<HBITMAP>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id), IMAGE_BITMAP, 0, 0, 0));
  std::vector<uint32_t> pixels = BitmapPixels(bitmap);
  if (bitmap) DeleteObject(bitmap);
  return pixels;
}

}  // namespace

// Resets the emulator settings these tests change (sensor bits, imprinter power, hopper) after
// each of them, so a test that stops at a failed ASSERT needs no clean-up of its own for these.
class CheckDialogTest : public ToolTest {
 protected:
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so the device may not exist
    // yet. The base class comes last because the steps here still use the scanner and the device.
    if (device) {
      device->SetSensorBits(0);
      device->SetImprinterPowerMissing(false);
      device->LoadHopper({});
      // A sheet a scan left in the path goes out with the unload.
      try {
        scanner->ObjectPosition(0);
      } catch (CCmdError* error) {
        // The error is thrown as a pointer and the handler has to delete it. A failed unload does
        // not fail the test.
        delete error;
      }
    }
    ToolTest::TearDown();
  }
};

// The level is set before each dialog opens. Level 2 shows neither gated button, level 4 adds
// control 4000, and level 5 adds control 1900 as well.
TEST_F(CheckDialogTest, DconButtonsPerLevel) {
  struct Case {
    int level;
    bool paperAdjust, dfdSetting;
  } cases[] = {{2, false, false}, {4, true, false}, {5, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    SetToolUserLevel(c.level);
    DialogRun<CDconCheckDlg> run(IDD_DCONCHECK);
    ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Dcon Check", &run.hwnd));
    EXPECT_EQ(c.paperAdjust, Shown(run.hwnd, 4000));
    EXPECT_EQ(c.dfdSetting, Shown(run.hwnd, 1900));
    for (int id : {1270, 1294, 1293, 1295}) EXPECT_TRUE(Shown(run.hwnd, id)) << id;
    EXPECT_FALSE(Shown(run.hwnd, 1401));
    if (c.level == 5) kt_test::CapturePng(run.hwnd, "tool_dcon_check");
    // A hidden button pressed anyway does nothing.
    if (!c.paperAdjust) {
      device->Recorder().Clear();
      PostMessageA(run.hwnd, WM_COMMAND, 4000, 0);
      Click(run.hwnd, 8);
      ASSERT_TRUE(run.thread.Joined());
      // The record is read after the dialog's thread has ended, so no late command from it can be
      // missed.
      EXPECT_TRUE(device->Recorder().WithOpcode(0xFF, 0x21).empty());
    } else {
      Click(run.hwnd, 8);
      ASSERT_TRUE(run.thread.Joined());
    }
  }
}

TEST_F(CheckDialogTest, DconMotorsFollowTheirSettingsAndStopWhenClosed) {
  // Held on the heap so that the dialog object can be destroyed before the last checks; a plain
  // local would live until the end of the test.
  std::unique_ptr<DialogRun<CDconCheckDlg>> owner(new DialogRun<CDconCheckDlg>(IDD_DCONCHECK));
  DialogRun<CDconCheckDlg>& run = *owner;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Dcon Check", &run.hwnd));
  const HWND dlg = run.hwnd;
  // Clicks are handled on the dialog's thread, so the emulator is polled until all three bytes
  // match instead of being read once.
  auto motorIs = [&](std::array<uint8_t, 3> bytes, const char* what) {
    return kt_test::AwaitedState([&] { return device->Switches().motor == bytes; }, what);
  };
  // Stopped: a new speed is only stored.
  kt_test::Select(dlg, 1188, 1);
  // Entry 1 of the combo stands for speed 200, and entry 2, chosen further down, for 300. The
  // button starts the motor, and its caption then offers the stop.
  Click(dlg, 1020);
  ASSERT_TRUE(motorIs(MotorBytes(200, 0), "the motor at 200"));
  EXPECT_EQ("&Stop", kt_test::Text(dlg, 1020));
  // Running: stop, then start with the new bytes.
  device->Recorder().Clear();
  kt_test::Select(dlg, 1188, 2);
  ASSERT_TRUE(motorIs(MotorBytes(300, 0), "the motor at 300"));
  const auto sent = device->Recorder().WithOpcode(0xFF, 0x50);
  // Two commands and no more: the stop with three zero bytes, then the start at 300. Changing the
  // speed without stopping would leave a single entry.
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0}), sent[0].dataOut);
  // From here the speed stays at 300 and the flag byte gathers the choices: reverse sets 2, the
  // colour table adds 1 to make 3, and going forward again takes the 2 away and leaves 1. Each
  // button's caption names what its next click would select.
  Click(dlg, 1116);  // reverse
  ASSERT_TRUE(motorIs(MotorBytes(300, 2), "reverse"));
  EXPECT_EQ("Forward(&y)", kt_test::Text(dlg, 1116));
  Click(dlg, 1034);  // speed table Color
  ASSERT_TRUE(motorIs(MotorBytes(300, 3), "colour table"));
  EXPECT_EQ("Gray(&y)", kt_test::Text(dlg, 1034));
  kt_test::Select(dlg, 1191, 0);  // forward again by the combo
  ASSERT_TRUE(motorIs(MotorBytes(300, 1), "forward"));
  // The pick motor on its own command.
  Click(dlg, 1030);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return device->Switches().pickMotor == MotorBytes(100, 0); }, "the pick motor"));
  // Closing stops both.
  Click(dlg, 8);
  ASSERT_TRUE(run.thread.Joined());
  owner.reset();  // the dialog's members go with it
  // Plain reads are enough here: the thread has ended and the dialog object is gone, so the stop
  // commands must have been sent by now.
  EXPECT_EQ((std::array<uint8_t, 3>{}), device->Switches().motor);
  EXPECT_EQ((std::array<uint8_t, 3>{}), device->Switches().pickMotor);
  EXPECT_EQ(0, device->Switches().leds[0]);  // every LED out
}

TEST_F(CheckDialogTest, DconLedsEnterAndLamps) {
  DialogRun<CDconCheckDlg> run(IDD_DCONCHECK);
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Dcon Check", &run.hwnd));
  const HWND dlg = run.hwnd;
  auto ledsAre = [&](uint8_t bits, const char* what) {
    return kt_test::AwaitedState([&] { return device->Switches().leds[0] == bits; }, what);
  };
  // The front starts checked and the back does not, so the first click on red lights one side,
  // 0x40. Checking the back repeats the colour four bits lower, 0x44, and green then adds 0x22,
  // which gives 0x66.
  EXPECT_EQ(BST_CHECKED, kt_test::Checked(dlg, 1123));
  EXPECT_EQ(BST_UNCHECKED, kt_test::Checked(dlg, 1124));
  Click(dlg, 1120);
  ASSERT_TRUE(ledsAre(0x40, "red on the front"));
  Click(dlg, 1124);
  ASSERT_TRUE(ledsAre(0x44, "red on both sides"));
  // Enter on G toggles green and keeps the dialog.
  ASSERT_TRUE(kt_test::KeyOnFocused(Control(dlg, 1121), VK_RETURN));
  ASSERT_TRUE(ledsAre(0x66, "green too"));
  EXPECT_EQ(BST_CHECKED, kt_test::Checked(dlg, 1121));
  EXPECT_TRUE(IsWindow(dlg));
  // The lamps follow the sensor word: each shows the black picture while its bit is set, the grey
  // one while it is clear, pixel for pixel as the resources hold them.
  auto lamp = [&](int id) {
    // STM_GETIMAGE hands out the handle the control is using, so the pixels are read from it but
    // it is not deleted here.
    return BitmapPixels(reinterpret_cast<HBITMAP>(SendMessageA(Control(dlg, id), STM_GETIMAGE, IMAGE_BITMAP, 0)));
  };
  struct LampCase {
    int control;
    UINT on, off;
  } lamps[] = {{1023, IDB_DOOR_ON, IDB_DOOR_OFF}, {1192, IDB_LOOP_ON, IDB_LOOP_OFF}, {1193, IDB_COVER_ON, IDB_COVER_OFF}};
  // Bits 26, 8 and 2 light the three lamps of the table together. The lamp in control 1024 gets no
  // bit and must still be grey once the others are lit.
  device->SetSensorBits(1u << 26 | 1u << 8 | 1u << 2);
  for (const LampCase& l : lamps) {
    const std::vector<uint32_t> on = ResourcePixels(l.on);
    ASSERT_FALSE(on.empty());
    // If the lit and the grey picture were the same, the waits below would succeed whatever the
    // lamp showed.
    ASSERT_NE(on, ResourcePixels(l.off));
    ASSERT_TRUE(kt_test::AwaitedState([&] { return lamp(l.control) == on; }, "a lamp lit")) << l.control;
  }
  EXPECT_EQ(ResourcePixels(IDB_REGIST_OFF), lamp(1024));
  kt_test::CapturePng(dlg, "tool_dcon_check_lamps");
  device->SetSensorBits(0);
  for (const LampCase& l : lamps) {
    const std::vector<uint32_t> off = ResourcePixels(l.off);
    ASSERT_TRUE(kt_test::AwaitedState([&] { return lamp(l.control) == off; }, "a lamp grey again")) << l.control;
  }
  // Enter on Front closes.
  ASSERT_TRUE(kt_test::KeyOnFocused(Control(dlg, 1123), VK_RETURN));
  ASSERT_TRUE(run.thread.Joined());
}

TEST_F(CheckDialogTest, DconReceiveLightSetAndFilmAdjustment) {
  SetToolUserLevel(4);
  scanner->Profile().dfdReceiveLight.Set(300);
  // Ten sheets for the ten passes, read against the default target 176 that the adjustment writes:
  // 100 micrometres nine times and 104 once, the average truncated.
  std::vector<kt_emu::DocumentSpec> sheets(10);
  sheets[4].thickness = 104;
  // Integer division drops the remainder, and the assertion that follows makes sure there is one;
  // a sum divisible by ten would not show any truncation.
  const int average = (9 * kt_emu::DfdThicknessReading(100, 176) + kt_emu::DfdThicknessReading(104, 176)) / 10;
  ASSERT_NE(0, (9 * kt_emu::DfdThicknessReading(100, 176) + kt_emu::DfdThicknessReading(104, 176)) % 10);
  device->LoadHopper(sheets);
  kt_test::ScriptedDialogs boxes;
  // Both answers are queued before the adjustment starts, the first for putting the film in and
  // the second for taking it out.
  boxes.AnswerMessageBox(IDOK);
  boxes.AnswerMessageBox(IDOK);
  DialogRun<CDconCheckDlg> run(IDD_DCONCHECK);
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Dcon Check", &run.hwnd));
  const HWND dlg = run.hwnd;
  EXPECT_EQ("255", kt_test::Text(dlg, 1294));  // held within the spin's range
  // A value other than the one loaded at start (the profile writes changed items only).
  kt_test::SetText(dlg, 1294, "120");
  Click(dlg, 1295);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return GetProfileIntValue("Scanner", "DFD Default Receive Light", 0) == 120; },
                                    "the receive light in the registry"));
  // Clearing the record here leaves just what the adjustment sends, so the ten 0x28/0x99 commands
  // counted below are one for each pass.
  device->Recorder().Clear();
  Click(dlg, 4000);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return kt_test::Text(dlg, 1294) == std::to_string(average); }, "the new average"));
  ASSERT_EQ(2u, boxes.Requests().size());
  EXPECT_EQ("Please Input Film", boxes.Requests()[0].text);
  EXPECT_EQ("Please Output Film", boxes.Requests()[1].text);
  EXPECT_EQ(10u, device->Recorder().WithOpcode(0x28, 0x99).size());
  // The adjustment updates the profile object and the edit, while the registry keeps the 120
  // written by the earlier Set.
  EXPECT_EQ(average, scanner->Profile().dfdReceiveLight.Get());
  EXPECT_EQ(120, GetProfileIntValue("Scanner", "DFD Default Receive Light", 0));  // not saved until Set
  Click(dlg, 8);
  ASSERT_TRUE(run.thread.Joined());
  scanner->Profile().dfdReceiveLight.Set(107);
}

TEST_F(CheckDialogTest, AdMonitorShowsTheReadingsAndSwitchesTheDfdMode) {
  WriteProfileIntValue("AD Converter Moniter", "Chata Count", 1);
  // The emulated light reading is 240 minus the parameter: 224 is sent here and 10h appears, and
  // 198 further down makes it 2Ah.
  scanner->SetDfdParameter(240 - 0x10);  // the light reads 0x10
  DialogRun<CAdMonitorDlg> run(IDD_ADMONITOR);
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "AD Converter Moniter", &run.hwnd));
  const HWND dlg = run.hwnd;
  ASSERT_TRUE(kt_test::AwaitedState([&] { return kt_test::Text(dlg, 1092) == "10h"; }, "channel 2"));
  char target[8];
  // A zero in the device's byte 7 is shown as the default 80h, so the expected text makes the same
  // replacement.
  std::snprintf(target, sizeof target, "%02Xh", device->State().dfd[7] ? device->State().dfd[7] : 0x80);
  EXPECT_EQ(target, kt_test::Text(dlg, 1093));
  EXPECT_EQ("00h", kt_test::Text(dlg, 1090));
  scanner->SetDfdParameter(240 - 0x2A);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return kt_test::Text(dlg, 1092) == "2Ah"; }, "the latest reading"));
  // Counts outside 1 .. 30 give the edit the previous count back.
  kt_test::SetText(dlg, 1037, "7");
  // 31 and 0 are the nearest values outside the range. The count before them, 7, differs from the
  // 1 stored at the start, so the restored text has to come from the last accepted entry.
  for (const char* refused : {"31", "0"}) {
    kt_test::SetText(dlg, 1037, refused);
    ASSERT_TRUE(kt_test::AwaitedState([&] { return kt_test::Text(dlg, 1037) == "7"; }, refused));
  }
  Click(dlg, 1118);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return device->Switches().dfdAdjustMode == 1; }, "the DFD mode on"));
  EXPECT_EQ(BST_CHECKED, kt_test::Checked(dlg, 1118));
  kt_test::CapturePng(dlg, "tool_ad_monitor");
  Click(dlg, 8);
  ASSERT_TRUE(run.thread.Joined());
  // The box was still ticked when the dialog closed, so it is the closing that switches the mode
  // off.
  EXPECT_EQ(0, device->Switches().dfdAdjustMode);
  // The default given here is 0, so a missing entry cannot pass for the saved 7.
  EXPECT_EQ(7, GetProfileIntValue("AD Converter Moniter", "Chata Count", 0));
}

// A count the profile holds outside 1 .. 30 is taken as 1.
TEST_F(CheckDialogTest, AdMonitorTakesAStoredCountOutOfRangeAsOne) {
  // One value directly below the range and one directly above it, each written before its dialog
  // opens.
  for (int stored : {0, 31}) {
    SCOPED_TRACE(stored);
    WriteProfileIntValue("AD Converter Moniter", "Chata Count", stored);
    DialogRun<CAdMonitorDlg> run(IDD_ADMONITOR);
    ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "AD Converter Moniter", &run.hwnd));
    EXPECT_EQ("1", kt_test::Text(run.hwnd, 1037));
    Click(run.hwnd, 8);
    ASSERT_TRUE(run.thread.Joined());
  }
}

// Check Imprinter opens from this dialog on the same thread. The test changes the emulator
// underneath it, watches the texts and lamps follow, and closes the inner window before the outer
// one.
TEST_F(CheckDialogTest, CheckDeviceListsTheUnitsAndChecksTheImprinter) {
  DialogRun<CCheckDeviceDlg> run(IDD_CHECKDEVICE);
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Check Device", &run.hwnd));
  const HWND dlg = run.hwnd;
  const HWND list = Control(dlg, 1124);
  ASSERT_EQ(3, int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)));
  EXPECT_EQ("MAIN", ListText(list, 0, 0));
  EXPECT_EQ("LOADER", ListText(list, 1, 0));
  EXPECT_EQ("IMPRINTER", ListText(list, 2, 0));
  EXPECT_FALSE(ListText(list, 0, 1).empty());
  EXPECT_FALSE(Shown(dlg, 1144));
  EXPECT_FALSE(Shown(dlg, 1120));
  kt_test::CapturePng(dlg, "tool_check_device");

  // A cartridge in place and no 16 V.
  kt_emu::DeviceState s = device->State();
  // A copy of the whole state is changed and written back, so the other fields keep their values.
  s.cartridge[1] |= 0x01;
  device->SetState(s);
  device->SetImprinterPowerMissing(true);
  Click(dlg, 1115);
  HWND imprinter = nullptr;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Check Imprinter", &imprinter));
  // The window can be up before its first reading has arrived, so the text is awaited.
  ASSERT_TRUE(kt_test::AwaitedState([&] { return kt_test::Text(imprinter, 1118) == "Detected"; }, "the head"));
  EXPECT_EQ("OFF", kt_test::Text(imprinter, 1119));
  const HBITMAP headLamp = reinterpret_cast<HBITMAP>(SendMessageA(Control(imprinter, 1282), STM_GETIMAGE, IMAGE_BITMAP, 0));
  const HBITMAP powerLamp = reinterpret_cast<HBITMAP>(SendMessageA(Control(imprinter, 1283), STM_GETIMAGE, IMAGE_BITMAP, 0));
  // The head is detected and the power is missing, so one lamp is lit and the other is not.
  // Comparing the handles is enough to tell them apart.
  EXPECT_NE(headLamp, powerLamp);
  kt_test::CapturePng(imprinter, "tool_check_imprinter");
  device->SetImprinterPowerMissing(false);
  // The state is fetched again because writing back the earlier copy would also undo whatever has
  // changed in the device since.
  s = device->State();
  // The complement is an int; the cast brings it back to the byte 0xFE, which clears bit 0 and
  // keeps the rest.
  s.cartridge[1] &= uint8_t(~0x01);
  device->SetState(s);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return kt_test::Text(imprinter, 1119) == "ON"; }, "16 V on"));
  ASSERT_TRUE(kt_test::AwaitedState([&] { return kt_test::Text(imprinter, 1118) == "Not Detected"; }, "no head"));
  // Both lamps use the same lit bitmap: the power lamp now holds the handle that the head lamp
  // held while the head was detected.
  EXPECT_EQ(headLamp, reinterpret_cast<HBITMAP>(SendMessageA(Control(imprinter, 1283), STM_GETIMAGE, IMAGE_BITMAP, 0)));
  Click(imprinter, 1117);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return device->Switches().dischargeMode == 15; }, "the discharge"));
  Click(imprinter, 8);
  ASSERT_TRUE(kt_test::AwaitedGone(imprinter, "Check Imprinter"));
  Click(dlg, 8);
  ASSERT_TRUE(run.thread.Joined());
}

TEST_F(CheckDialogTest, CheckDeviceShowsAQueryErrorAfterTheUnitsReadBeforeIt) {
  kt_test::ScriptedDialogs boxes;
  // The failure comes while the dialog is starting, so the answer has to be queued before it
  // opens.
  boxes.AnswerMessageBox(IDOK);
  // The second unit query fails (the dialog sends nothing before the queries).
  device->InjectSenseOnCommand(device->CommandCount() + 2, kt_emu::Sense::Make(0x04, 0x44, 0x00));
  DialogRun<CCheckDeviceDlg> run(IDD_CHECKDEVICE);
  ASSERT_TRUE(boxes.AwaitRequests(1));
  EXPECT_FALSE(boxes.Requests()[0].text.empty());
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Check Device", &run.hwnd));
  const HWND list = Control(run.hwnd, 1124);
  // The unit read before the error keeps its row, and reading stops at the error, so the third
  // unit is not listed either.
  ASSERT_EQ(1, int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)));
  EXPECT_EQ("MAIN", ListText(list, 0, 0));
  Click(run.hwnd, 8);
  ASSERT_TRUE(run.thread.Joined());
}
