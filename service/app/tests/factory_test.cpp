// The factory menu at the factory level against the emulator: the serial step, the imprint test,
// Disconnect with the lot rule, and the wait for the next unit.
#include <windows.h>

#include <dbt.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tool_dialogs.h"
#include "device_line.h"
#include "host_tools.h"
#include "text_convert.h"
#include "tool_fixture.h"

using kt_test::AwaitedWindow;
using kt_test::Click;
using kt_test::UiThread;
using tool_test::ToolTest;

namespace {

struct MenuRun {
  CFactoryMenuDlg menu;
  INT_PTR result = -99;
  HWND hwnd = nullptr;
  UiThread thread{[this] { result = menu.DoModal(); }};
};

// Sends an arrival of a still-image device interface with this name to the window.
void SendArrival(HWND window, const std::string& name) {
  std::vector<char> record(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) + name.size() + 1, 0);
  auto* arrival = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(record.data());
  arrival->dbcc_size = DWORD(record.size());
  arrival->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  std::memcpy(arrival->dbcc_name, name.c_str(), name.size() + 1);
  SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(arrival));
}

}  // namespace

class FactoryTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    SetToolUserLevel(4);
    DeleteFileA(GetToolIniPath().c_str());
  }
  void TearDown() override {
    DeleteFileA(GetToolIniPath().c_str());
    ToolTest::TearDown();
  }
};

TEST_F(FactoryTest, SerialStepNeedsThreeCharactersAndTakesFifteen) {
  scanner->SetSerialNumber("OLD00001");
  // The model section as the tool names it: the product text with its trailing blanks.
  const std::string section = scanner->GetInquiryText().substr(8, 8);
  ASSERT_EQ(' ', section.back());
  WriteToolIniString(section.c_str(), "Serial", "DMX");
  ASSERT_EQ("DMX", ReadToolIniText(section.c_str(), "Serial", "", 16)) << "read back at once in this process";
  MenuRun run;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "KT40/70 Tool", &run.hwnd));
  const HWND menu = run.hwnd;
  // The field is filled while the menu starts; the window can be found a moment earlier.
  ASSERT_TRUE(kt_test::AwaitedState([&] { return !kt_test::Text(menu, 1280).empty(); }, "the serial prefix"))
      << "the file holds \"" << ReadToolIniRaw(section, "Serial") << "\", the profile reads \""
      << ReadToolIniText(section.c_str(), "Serial", "", 16) << "\" in section \"" << section << "\"";
  EXPECT_EQ("DM", kt_test::Text(menu, 1280));  // at most two characters of the prefix
  kt_test::CapturePng(menu, "tool_factory_menu");
  Click(menu, 3);  // "DM": too short, nothing written
  kt_test::SetText(menu, 1280, "AB12345678901234567890");
  Click(menu, 3);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return scanner->GetSerialNumber() == "AB1234567890123"; }, "the serial"));
  ASSERT_TRUE(kt_test::AwaitedState([&] { return IsWindowVisible(kt_test::Control(menu, 1309)) != FALSE; }, "done mark 2"));
  const std::string status = kt_test::Text(menu, 1119);
  EXPECT_EQ("Serial No : AB1234567890123", status.substr(status.size() - 27));
  // Enter in the field sets it too and moves on to step 3.
  kt_test::SetText(menu, 1280, "KEY0001");
  kt_test::Key(kt_test::Control(menu, 1280), VK_RETURN);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return scanner->GetSerialNumber() == "KEY0001"; }, "the serial by Enter"));
  ASSERT_TRUE(kt_test::AwaitedState([&] { return kt_test::Focus(menu) == kt_test::Control(menu, 1299); }, "the focus"));
  EXPECT_TRUE(IsWindow(menu));  // not disconnected
  // The DFD value is not limited when typed, and is stored at once.
  kt_test::SetText(menu, 1281, "300");
  Click(menu, 4);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return scanner->Profile().dfdReceiveLight.Get() == 300; }, "the DFD value"));
  ASSERT_TRUE(kt_test::AwaitedState([&] { return GetProfileIntValue("Scanner", "DFD Default Receive Light", 0) == 300; },
                                    "the DFD value in the profile"));
  PostMessageA(menu, WM_COMMAND, 1306, 0);
  ASSERT_TRUE(run.thread.Joined());
  EXPECT_EQ(IDCANCEL, run.result);
}

TEST_F(FactoryTest, ImprintTestWithAndWithoutCartridge) {
  kt_test::ScriptedDialogs boxes;
  boxes.AnswerMessageBox(IDOK);
  kt_emu::DeviceState s = device->State();
  s.cartridge[1] &= uint8_t(~0x01);
  device->SetState(s);
  MenuRun run;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "KT40/70 Tool", &run.hwnd));
  device->Recorder().Clear();
  Click(run.hwnd, 1300);
  ASSERT_TRUE(boxes.AwaitRequests(1));
  EXPECT_EQ("Imprinter cartridge connect check error.\n Please check Imprinter cartridge.", boxes.Requests()[0].text);
  // No discharge was sent (an earlier test's may still show in the device's switches).
  EXPECT_TRUE(device->Recorder().WithOpcode(0xFF, 0xCC).empty());
  device->Recorder().Clear();
  s = device->State();
  s.cartridge[1] |= 0x01;
  device->SetState(s);
  Click(run.hwnd, 1300);
  ASSERT_TRUE(kt_test::AwaitedState(
      [&] { return !device->Recorder().WithOpcode(0xFF, 0xCC).empty() && device->Switches().dischargeMode == 15; },
      "the discharge"));
  ASSERT_TRUE(kt_test::AwaitedState([&] { return IsWindowVisible(kt_test::Control(run.hwnd, 1311)) != FALSE; }, "done 5"));
  PostMessageA(run.hwnd, WM_COMMAND, 1306, 0);
  ASSERT_TRUE(run.thread.Joined());
}

TEST_F(FactoryTest, DisconnectEndsTheUnitAndTheNextOneArrives) {
  struct Case {
    const char* lot;
    uint32_t before, after;
  } cases[] = {{"VARNE", 0, 0x80DBBA00u}, {"DM", 0, 0x80DBBA00u}, {"OFF", 0, 0x80000000u}, {"off", 5, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lot);
    scanner->SetSerialNumber("DM000007");
    SetServiceWord(4, 77);
    SetServiceWord(56, 3);
    SetUserWord(56, c.before);
    CMsgBuffer regist(4);
    regist.SetDWord(0, 0x12345678);
    scanner->WriteDeviceData(DeviceData::kType, DeviceData::kWriteImprinterRegist, regist);
    WriteToolIniString("AutoPowerOff", "Lot6", c.lot);
    MenuRun run;
    ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "KT40/70 Tool", &run.hwnd));
    Click(run.hwnd, 1313);
    HWND wait = nullptr;
    ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "FactoryMode", &wait));
    EXPECT_EQ(0u, ServiceWord(4));
    EXPECT_EQ(0u, ServiceWord(56));
    EXPECT_EQ(0u, tool_test::BE(device->State().parameters.at(190).data()));  // written as 191, read as 190
    EXPECT_EQ(c.after, UserWord(56));
    EXPECT_EQ("", kt_test::Text(run.hwnd, 1119));
    if (c.lot[0] == 'V') kt_test::CapturePng(wait, "tool_factory_wait");
    // The maker's interface with an unknown product id leaves the dialog open; a known one ends it.
    SendArrival(wait, "\\\\?\\USB#Vid_1a7c&Pid_0071#1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
    EXPECT_TRUE(IsWindow(wait));
    SendArrival(wait, "\\\\?\\USB#Vid_1a7c&Pid_0070#1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
    ASSERT_TRUE(kt_test::AwaitedGone(wait, "the wait for the next unit"));
    ASSERT_TRUE(kt_test::AwaitedState([&] { return !kt_test::Text(run.hwnd, 1119).empty(); }, "the next unit's status"));
    PostMessageA(run.hwnd, WM_COMMAND, 1306, 0);
    ASSERT_TRUE(run.thread.Joined());
  }
}

// The unit pulled out and plugged in again as the emulator's line file says (what `ktemu unplug`
// and `ktemu plug` write): the still-image front-end sends the wait dialog the arrival.
TEST_F(FactoryTest, TheNextUnitArrivesWhenPluggedInAgain) {
  char folder[MAX_PATH] = {};
  ASSERT_TRUE(GetEnvironmentVariableA("KT_EMULATOR_STATE", folder, MAX_PATH));
  struct Line {
    std::wstring state;
    kt_emu::ScannerDevice* device;
    ~Line() {  // plugged in whatever happened
      DeleteFileW(kt_emu::LineFile(state).c_str());
      device->SetGone(false);
    }
  } guard{std::wstring(folder, folder + std::strlen(folder)), device};
  const std::wstring& state = guard.state;
  MenuRun run;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "KT40/70 Tool", &run.hwnd));
  Click(run.hwnd, 1313);
  HWND wait = nullptr;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "FactoryMode", &wait));
  kt_emu::LineState line = kt_emu::ReadLineState(state);
  line.unplugged = true;
  ASSERT_TRUE(kt_emu::WriteLineState(state, line));
  ASSERT_TRUE(kt_test::AwaitedState([&] { return device->Gone(); }, "the unit pulled out"));
  line.unplugged = false;
  ASSERT_TRUE(kt_emu::WriteLineState(state, line));
  ASSERT_TRUE(kt_test::AwaitedGone(wait, "the wait for the next unit"));
  ASSERT_TRUE(kt_test::AwaitedState([&] { return !kt_test::Text(run.hwnd, 1119).empty(); }, "the next unit's status"));
  PostMessageA(run.hwnd, WM_COMMAND, 1306, 0);
  ASSERT_TRUE(run.thread.Joined());
}

// The wait shows its Japanese texts as they are, whatever the system's code page.
TEST_F(FactoryTest, CancelInTheWaitEndsTheMenu) {
  MenuRun run;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "KT40/70 Tool", &run.hwnd));
  Click(run.hwnd, 1313);
  HWND wait = nullptr;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "FactoryMode", &wait));
  wchar_t text[256] = {};
  GetDlgItemTextW(wait, 1399, text, 256);
  EXPECT_EQ(std::wstring(L"KT-70 / KT-40\n\n\u30B9\u30AD\u30E3\u30CA\u306E\u96FB\u6E90\u3092\u5207\u3063\u3066"
                         L"\u304F\u3060\u3055\u3044\u3002\r\n\u305D\u306E\u5F8C\u3001\u63A5\u7D9A\u3057\u3066"
                         L"\u304F\u3060\u3055\u3044\u3002"),
            text);
  GetDlgItemTextW(wait, IDCANCEL, text, 256);
  EXPECT_EQ(std::wstring(L"\u7D42\u4E86(&E)"), text);
  Click(wait, IDCANCEL);
  ASSERT_TRUE(run.thread.Joined());
  EXPECT_EQ(IDCANCEL, run.result);
  ASSERT_EQ(1, scanner->OpenDevice(0));
}

// Step 1: both motors slow, both fast, then the pick motor backwards, each switched off again;
// Disconnect and Close are enabled and the done mark shows after it.
TEST_F(FactoryTest, MotorRunSwitchesBothMotorsInOrder) {
  RegisterToolDialogs();
  MenuRun run;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "KT40/70 Tool", &run.hwnd));
  device->Recorder().Clear();
  Click(run.hwnd, 1165);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return IsWindowVisible(kt_test::Control(run.hwnd, 1308)) != FALSE; }, "done 1"));
  EXPECT_TRUE(IsWindowEnabled(kt_test::Control(run.hwnd, 1306)));
  EXPECT_TRUE(IsWindowEnabled(kt_test::Control(run.hwnd, 1313)));
  std::vector<std::vector<uint8_t>> switched;  // sub-code, then the three data bytes
  for (const auto& entry : device->Recorder().Entries())
    if (entry.cdb.size() > 2 && entry.cdb[0] == 0xFF && (entry.cdb[2] == 0x50 || entry.cdb[2] == 0x5E)) {
      std::vector<uint8_t> line{entry.cdb[2]};
      line.insert(line.end(), entry.dataOut.begin(), entry.dataOut.end());
      switched.push_back(line);
    }
  const std::vector<std::vector<uint8_t>> expected = {
      {0x50, 0x00, 0xC8, 0}, {0x5E, 0, 0, 0}, {0x50, 0, 0, 0}, {0x5E, 0, 0, 0},  // slow
      {0x50, 0x00, 0xC8, 1}, {0x5E, 0, 0, 1}, {0x50, 0, 0, 0}, {0x5E, 0, 0, 0},  // fast
      {0x5E, 0, 0, 3},       {0x5E, 0, 0, 0},                                    // pick motor backwards
  };
  EXPECT_EQ(expected, switched);
  const auto motors = device->Switches();
  EXPECT_EQ((std::array<uint8_t, 3>{0, 0, 0}), motors.motor);
  EXPECT_EQ((std::array<uint8_t, 3>{0, 0, 0}), motors.pickMotor);
  PostMessageA(run.hwnd, WM_COMMAND, 1306, 0);
  ASSERT_TRUE(run.thread.Joined());
}

TEST_F(FactoryTest, LampsFollowTheSensorWord) {
  device->SetSensorBits(0);
  MenuRun run;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "KT40/70 Tool", &run.hwnd));
  auto image = [&](int id) {
    return reinterpret_cast<HANDLE>(SendMessageA(kt_test::Control(run.hwnd, id), STM_GETIMAGE, IMAGE_BITMAP, 0));
  };
  // The menu starts with the inactive pictures.
  ASSERT_TRUE(kt_test::AwaitedState([&] { return image(1023) && image(1192) && image(1193); }, "the lamps"));
  const HANDLE doorOff = image(1023), loopOff = image(1192), coverOff = image(1193);
  device->SetSensorBits((1u << 26) | (1u << 2));  // door and sensor cover open
  ASSERT_TRUE(kt_test::AwaitedState([&] { return image(1023) != doorOff && image(1193) != coverOff; }, "lamps on"));
  EXPECT_EQ(loopOff, image(1192));
  kt_test::CapturePng(run.hwnd, "tool_factory_lamps");
  device->SetSensorBits(1u << 8);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return image(1023) == doorOff && image(1192) != loopOff; }, "door off, loop on"));
  EXPECT_EQ(coverOff, image(1193));
  device->SetSensorBits(0);
  PostMessageA(run.hwnd, WM_COMMAND, 1306, 0);
  ASSERT_TRUE(run.thread.Joined());
}

namespace {
std::string ReadText(const std::string& path) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return std::string();
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(f, buffer, sizeof buffer, &read, nullptr) && read) text.append(buffer, read);
  CloseHandle(f);
  return text;
}
}  // namespace

// The selected program in a folder with a blank, and a trap program named after the part before
// the blank: the launcher starts the selected one only, with the device closed meanwhile.
TEST_F(FactoryTest, GoToApplicationRunsTheSelectedProgramOnly) {
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string base = std::string(temp) + "kt_launch_" + std::to_string(GetCurrentProcessId());
  const std::string appFolder = base + "\\Op App";
  CreateDirectoryA(base.c_str(), nullptr);
  CreateDirectoryA(appFolder.c_str(), nullptr);
  const std::string stub = GetModuleFolder() + "\\KtOperatorApp.exe";
  ASSERT_TRUE(CopyFileA(stub.c_str(), (appFolder + "\\run.exe").c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(stub.c_str(), (base + "\\Op.exe").c_str(), FALSE));
  const std::string log = base + "\\started.txt";
  SetEnvironmentVariableA("KT_OPERATOR_LOG", log.c_str());
  auto starts = [&] {
    const std::string text = ReadText(log);
    size_t n = 0;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) ++n;
    return n;
  };
  // The file dialog moves the current folder to the chosen file's; it is put back at the end.
  struct KeepFolder {
    char path[MAX_PATH] = {};
    KeepFolder() { GetCurrentDirectoryA(MAX_PATH, path); }
    ~KeepFolder() { SetCurrentDirectoryA(path); }
  } keepFolder;
  kt_test::ScriptedDialogs boxes;
  boxes.AnswerFileDialog(appFolder + "\\run.exe");
  MenuRun run;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "KT40/70 Tool", &run.hwnd));
  // Selecting the program stores it and runs it.
  Click(run.hwnd, 1303);
  ASSERT_TRUE(boxes.AwaitRequests(1));
  EXPECT_TRUE(boxes.Requests()[0].open);
  EXPECT_EQ("exe File(*.exe)|*.exe|All Files(*.*)|*.*||", boxes.Requests()[0].caption);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return IsWindowVisible(kt_test::Control(run.hwnd, 1312)) != FALSE; }, "done 6"));
  const std::string section = scanner->GetInquiryText().substr(8, 8);
  EXPECT_EQ("\"" + appFolder + "\\run\"", ReadToolIniRaw(section, "Selected Application"));
  // Another program reads the tool's INI as an ordinary INI file (Python's configparser, where the
  // machine has Python).
  const std::string iniPath = GetToolIniPath();
  std::string parsed;
  const int python = kt_test::RunHost(
      "/usr/bin/python3 -c 'import configparser,sys\n"
      "c=configparser.ConfigParser(interpolation=None)\n"
      "c.read(sys.argv[1])\n"
      "print([c[s] for s in c.sections() if s.strip()==sys.argv[2].strip()][0][\"Selected Application\"])' '" +
          kt_test::UnixPath(kt_test::Widen(iniPath)) + "' '" + section + "'",
      &parsed);
  if (python != 127) {
    EXPECT_EQ("\"" + appFolder + "\\run\"\n", parsed);
  }
  // An older unquoted value in the INI, read by a menu started afresh.
  PostMessageA(run.hwnd, WM_COMMAND, 1306, 0);
  ASSERT_TRUE(run.thread.Joined());
  EXPECT_EQ(1u, starts()) << "after the first menu";
  WriteToolIniString(section.c_str(), "Selected Application", (appFolder + "\\run").c_str());
  ASSERT_EQ(appFolder + "\\run", ReadToolIniRaw(section, "Selected Application")) << "the INI file right after the write";
  MenuRun second;
  ASSERT_TRUE(AwaitedWindow(second.thread.Id(), "KT40/70 Tool", &second.hwnd));
  Click(second.hwnd, 1301);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return IsWindowVisible(kt_test::Control(second.hwnd, 1312)) != FALSE; }, "done"));
  PostMessageA(second.hwnd, WM_COMMAND, 1306, 0);
  ASSERT_TRUE(second.thread.Joined());
  EXPECT_EQ(2u, starts()) << "after the second menu";
  // A stored program that is not there starts nothing, not the program before the blank.
  WriteToolIniString(section.c_str(), "Selected Application", ("\"" + appFolder + "\\missing\"").c_str());
  ASSERT_EQ("\"" + appFolder + "\\missing\"", ReadToolIniRaw(section, "Selected Application"))
      << "the INI file right after the write";
  MenuRun third;
  ASSERT_TRUE(AwaitedWindow(third.thread.Id(), "KT40/70 Tool", &third.hwnd));
  Click(third.hwnd, 1301);
  PostMessageA(third.hwnd, WM_COMMAND, 1306, 0);
  ASSERT_TRUE(third.thread.Joined());
  EXPECT_EQ(2u, starts()) << "after the third menu; the starts:\n"
                          << ReadText(log) << "the INI now holds " << ReadToolIniRaw(section, "Selected Application");
  SetEnvironmentVariableA("KT_OPERATOR_LOG", nullptr);
  const std::string started = ReadText(log);
  const std::string expected = appFolder + "\\run.exe|\"" + appFolder + "\\run.exe\"\r\n";
  EXPECT_EQ(expected + expected, started);
  EXPECT_EQ(std::string::npos, started.find("Op.exe"));
  // The device is open again.
  bool open = true;
  try {
    scanner->TestUnitReady();
  } catch (CCmdError* error) {
    delete error;
    open = false;
  }
  EXPECT_TRUE(open);
  for (const std::string& f : {appFolder + "\\run.exe", base + "\\Op.exe", log}) DeleteFileA(f.c_str());
  RemoveDirectoryA(appFolder.c_str());
  RemoveDirectoryA(base.c_str());
}
