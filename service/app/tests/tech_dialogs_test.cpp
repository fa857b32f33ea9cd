// The technician dialogs against the emulator: the feature word and the customer edition,
// imprinter registration, double feed, memory, the test scan and the scanner's parameters.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "loc_table.h"
#include "tech_dialogs.h"
#include "tool_value_rules.h"
#include "hang_guard.h"
#include "host_tools.h"
#include "text_convert.h"
#include "raster.h"
#include "tool_fixture.h"

using kt_test::AwaitedGone;
using kt_test::AwaitedState;
using kt_test::AwaitedWindow;
using kt_test::Click;
using kt_test::Control;
using kt_test::UiThread;
using tool_test::DialogRun;
using tool_test::ToolTest;

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(uint8_t(v));
  return out;
}

std::string TempPath(const std::string& name) {
  char folder[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + "kt_tech_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ktemu.exe of the build folder on this program's device state; its exit code and output.
int RunKtemu(const std::string& arguments, std::string* output) {
  std::string out;
  const int code = kt_test::RunProgram(std::wstring(L"ktemu.exe ") + kt_test::Widen(arguments), &out);
  // Text answers end their lines as the console does; memory comes raw.
  if (arguments.compare(0, 4, "mem ") != 0) out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  *output = out;
  return code;
}

// The value `name` under the program's profile key (and `section` when not empty) as `reg query`
// shows it: its type and data ("REG_SZ C:\\x"), or empty when the registry has no such value.
std::string RegistryValue(const std::string& section, const std::string& name) {
  std::string key = "HKCU\\" + tool_test::ProfileKey();
  if (!section.empty()) key += "\\" + section;
  const std::string command = "reg.exe query \"" + key + "\" /v \"" + name + "\"";
  std::string out;
  if (kt_test::RunProgram(kt_test::Widen(command), &out) != 0) return std::string();
  // "    name    REG_SZ    data": what follows the name, blanks folded.
  const size_t at = out.find(name + " ");
  if (at == std::string::npos) return std::string();
  std::string rest = out.substr(at + name.size());
  rest = rest.substr(0, rest.find_first_of("\r\n"));
  std::string folded;
  for (char c : rest) {
    if (c == ' ' || c == '\t') {
      if (!folded.empty() && folded.back() != ' ') folded += ' ';
    } else {
      folded += c;
    }
  }
  while (!folded.empty() && folded.back() == ' ') folded.pop_back();
  return folded;
}

class TechTest : public ToolTest {
 protected:
  // No sheet stays in the scanner or its hopper for the tests that follow.
  void TearDown() override {
    if (device && scanner) {
      device->ClearFaults();
      device->LoadHopper({});
      try {
        scanner->EjectPaper();
      } catch (CCmdError* error) {
        delete error;
      }
    }
    ToolTest::TearDown();
  }
  std::vector<uint8_t> Param(uint32_t number) {
    const kt_emu::DeviceState s = device->State();
    auto it = s.parameters.find(number);
    return it == s.parameters.end() ? std::vector<uint8_t>() : it->second;
  }
  void SetParam(uint32_t number, const std::vector<uint8_t>& bytes) {
    kt_emu::DeviceState s = device->State();
    s.parameters[number] = bytes;
    device->SetState(s);
  }
  int Word(const std::array<uint8_t, 64>& block, int at) { return block[size_t(at)] << 8 | block[size_t(at) + 1]; }
  // Whether the recorder holds a vendor command FF 00 `sub` sending data (a write).
  bool VendorWriteSent(uint8_t sub) {
    for (const auto& e : device->Recorder().Entries())
      if (e.cdb.size() > 2 && e.cdb[0] == 0xFF && e.cdb[2] == sub && e.direction == kt_emu::Direction::Out) return true;
    return false;
  }
  // Whether a vendor parameter write (FF 00 00, type 0x80) of this number was sent.
  bool ParameterWriteSent(uint32_t number) {
    for (const auto& e : device->Recorder().Entries())
      if (e.cdb.size() > 5 && e.cdb[0] == 0xFF && e.cdb[2] == 0x80 && e.direction == kt_emu::Direction::Out &&
          uint32_t(e.cdb[3] << 16 | e.cdb[4] << 8 | e.cdb[5]) == number)
        return true;
    return false;
  }
};

}  // namespace

TEST_F(TechTest, FeatureSelectShowsBitZeroAndWritesTheWholeWord) {
  struct Case {
    uint32_t stored;
    int click;  // radio button to click before "&Set" (0: none)
    bool failWrite;
    uint32_t after;
  } cases[] = {{3, 0, false, 1}, {1, 1326, false, 0}, {0, 1325, false, 1}, {3, 0, true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    SetParam(192, Bytes({0, 0, 0, int(c.stored)}));
    DialogRun<CFeatureSelectDlg> run(IDD_FEATURESELECT);
    ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "FeatureSelectInfo", &run.hwnd));
    EXPECT_EQ(int(c.stored & 1), kt_test::Checked(run.hwnd, 1325));
    EXPECT_EQ(int(~c.stored & 1), kt_test::Checked(run.hwnd, 1326));
    if (c.stored == 3) kt_test::CapturePng(run.hwnd, "tool_feature_select");
    if (c.click) {
      Click(run.hwnd, c.click);
      ASSERT_TRUE(AwaitedState([&] { return kt_test::Checked(run.hwnd, c.click) == 1; }, "the choice"));
    }
    if (c.failWrite) device->InjectSenseOnOpcode(0xFF, kt_emu::Sense::Make(5, 0x24, 0x00));
    Click(run.hwnd, IDOK);
    ASSERT_TRUE(run.thread.Joined());
    EXPECT_EQ(IDOK, run.result);
    EXPECT_EQ(Bytes({0, 0, 0, int(c.after)}), Param(192));
  }
  std::string output;
  ASSERT_EQ(0, RunKtemu("param 192", &output)) << output;
  EXPECT_EQ("00 00 00 03\n", output);
}

TEST_F(TechTest, CustomerEditionSetsBitZeroAndKeepsTheOthers) {
  RegisterToolDialogs();
  SetToolUserLevel(1);
  struct Case {
    uint32_t stored;
    bool failRead;
    uint32_t after;
  } cases[] = {{2, false, 3}, {1, false, 1}, {0x80000000u, false, 0x80000001u}, {2, true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    SetParam(192, Bytes({int(c.stored >> 24), 0, 0, int(c.stored & 0xFF)}));
    std::atomic<INT_PTR> result{-99};
    UiThread thread([&] { result = FindToolDialog(IDD_CUSTOMERSETTING)(nullptr, nullptr); });
    HWND dlg = nullptr;
    ASSERT_TRUE(AwaitedWindow(thread.Id(), "Tavernel", &dlg));
    if (c.stored == 2 && !c.failRead) kt_test::CapturePng(dlg, "tool_customer_setting");
    device->Recorder().Clear();
    if (c.failRead) device->InjectSenseOnOpcode(0xFF, kt_emu::Sense::Make(5, 0x24, 0x00));
    Click(dlg, IDOK);
    ASSERT_TRUE(thread.Joined());
    EXPECT_EQ(IDOK, result.load());
    EXPECT_EQ(Bytes({int(c.after >> 24), 0, 0, int(c.after & 0xFF)}), Param(192));
    if (c.failRead) {
      EXPECT_FALSE(ParameterWriteSent(193));
    }
  }
}

TEST_F(TechTest, ImprinterRegistInMillimetres) {
  RegisterToolDialogs();
  scanner->SetImprinterResistData(48, 60);  // trailing, leading
  scanner->SetImprinterRegist(123);
  std::atomic<INT_PTR> result{-99};
  UiThread thread([&] { result = FindToolDialog(1032)(nullptr, nullptr); });
  HWND dlg = nullptr;
  ASSERT_TRUE(AwaitedWindow(thread.Id(), "Imprinter Regist", &dlg));
  EXPECT_EQ("1.3", kt_test::Text(dlg, 1126));
  EXPECT_EQ("1.0", kt_test::Text(dlg, 1127));
  EXPECT_EQ("123", kt_test::Text(dlg, 1128));
  EXPECT_FALSE(IsWindowVisible(Control(dlg, 1136)));
  kt_test::CapturePng(dlg, "tool_imprinter_regist");
  // Typed distances go out in counts of 1/1200 inch and come back rounded to tenths.
  kt_test::SetText(dlg, 1126, "");
  kt_test::Type(Control(dlg, 1126), "25.4");
  kt_test::SetText(dlg, 1127, "");
  kt_test::Type(Control(dlg, 1127), "-1.0");
  // The typed texts are what the dialog shows again, so the device's own block tells when the
  // write has gone out.
  const auto resistBefore = device->State().resist;
  Click(dlg, 1132);
  ASSERT_TRUE(AwaitedState([&] { return device->State().resist != resistBefore; }, "the written distances in the device"));
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(dlg, 1127) == "-1.0" && kt_test::Text(dlg, 1126) == "25.4"; },
                           "the written distances shown again"));
  int16_t trailing = 0, leading = 0;
  scanner->GetImprinterResistData(trailing, leading);
  EXPECT_EQ(-47, trailing);
  EXPECT_EQ(1200, leading);
  std::string output;
  ASSERT_EQ(0, RunKtemu("resist", &output)) << output;
  EXPECT_NE(std::string::npos, output.find("imprinter trailing -47 leading 1200")) << output;
  // The dot count reaches parameter 191 (which the device reads back as 190).
  kt_test::SetText(dlg, 1128, "");
  kt_test::Type(Control(dlg, 1128), "77");
  Click(dlg, 1133);
  ASSERT_TRUE(AwaitedState([&] { return Param(190) == Bytes({0, 0, 0, 77}); }, "the dot count"));
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(dlg, 1128) == "77"; }, "the dot count shown again"));
  // Unchanged edits send nothing; a refused write shows its text.
  device->Recorder().Clear();
  Click(dlg, 1132);
  Click(dlg, 1133);
  kt_test::ScriptedDialogs boxes;
  boxes.AnswerMessageBox(IDOK);
  kt_test::Type(Control(dlg, 1126), "5");
  device->InjectSenseOnOpcode(0xFF, kt_emu::Sense::Make(5, 0x24, 0x00), 1, 0x48);
  Click(dlg, 1132);
  ASSERT_TRUE(boxes.AwaitRequests(1));
  EXPECT_TRUE(boxes.Requests()[0].messageBox);
  EXPECT_FALSE(boxes.Requests()[0].text.empty());
  size_t writes = 0;
  for (const auto& e : device->Recorder().Entries())
    if (e.cdb[0] == 0xFF && (e.cdb[2] == 0x48 || (e.cdb[2] == 0x80 && e.direction == kt_emu::Direction::Out))) ++writes;
  EXPECT_EQ(1u, writes);  // only the refused one
  Click(dlg, 8);
  ASSERT_TRUE(thread.Joined());
}

TEST_F(TechTest, DoubleFeedBlockLightCalibrationMotorAndScan) {
  RegisterToolDialogs();
  kt_emu::DeviceState s = device->State();
  s.dfd.fill(0);
  s.dfd[1] = 0x80;                  // DA initial value
  s.dfd[2] = 0x13, s.dfd[3] = 0x88;  // coefficient 5000
  s.dfd[5] = 50;                     // quotient: thickness 100
  s.dfd[20] = 0x5A;                  // a byte the dialog does not use
  s.parameters[80] = Bytes({0x40});
  device->SetState(s);
  kt_test::ScriptedDialogs boxes;
  std::atomic<INT_PTR> result{-99};
  UiThread thread([&] { result = FindToolDialog(IDD_DOUBLEFEED)(nullptr, nullptr); });
  HWND dlg = nullptr;
  ASSERT_TRUE(AwaitedWindow(thread.Id(), "Double Feed Detection", &dlg));
  // The block in hexadecimal.
  EXPECT_EQ(1, kt_test::Checked(dlg, 1268));
  EXPECT_EQ("80", kt_test::Text(dlg, 1271));
  EXPECT_EQ("1388", kt_test::Text(dlg, 1167));
  EXPECT_EQ("64", kt_test::Text(dlg, 1269));
  EXPECT_EQ("40", kt_test::Text(dlg, 1274));
  EXPECT_EQ("0 * 0 / 0 = 0.0[um]", kt_test::Text(dlg, 1276));
  // The live A/D channels: bytes 2 and 3 of what the device answers.
  ASSERT_TRUE(AwaitedState(
      [&] {
        CMsgBuffer ad(16);
        scanner->ReadAdValues(ad);
        return kt_test::Text(dlg, 1273) == tool_rules::HexText(ad[2]) &&
               kt_test::Text(dlg, 1272) == tool_rules::HexText(ad[3]);
      },
      "the live A/D values"));
  kt_test::CapturePng(dlg, "tool_double_feed");

  // Set: words 0, 2 and 4; the light only when it changed; the other bytes as read.
  device->Recorder().Clear();
  kt_test::SetText(dlg, 1167, "2710");
  kt_test::SetText(dlg, 1269, "c8");
  Click(dlg, 3);
  ASSERT_TRUE(AwaitedState([&] { return Word(device->State().dfd, 2) == 10000; }, "the new coefficient"));
  s = device->State();
  EXPECT_EQ(0x80, Word(s.dfd, 0));
  EXPECT_EQ(50, Word(s.dfd, 4));
  EXPECT_EQ(0x5A, s.dfd[20]);
  EXPECT_FALSE(ParameterWriteSent(81));
  kt_test::SetText(dlg, 1274, "41");
  Click(dlg, 3);
  ASSERT_TRUE(AwaitedState([&] { return Param(80) == Bytes({0x41}); }, "the new light"));

  // Thickness 0 is refused and nothing is sent.
  device->Recorder().Clear();
  boxes.AnswerMessageBox(IDOK);
  kt_test::SetText(dlg, 1269, "0");
  Click(dlg, 3);
  ASSERT_TRUE(boxes.AwaitRequests(1));
  EXPECT_EQ("Illegal Value", boxes.Requests()[0].text);
  EXPECT_FALSE(VendorWriteSent(0x21));
  EXPECT_FALSE(ParameterWriteSent(81));

  // Decimal shows every value again; Cal with gauge 0 gives 0.0; hexadecimal "1g" is 16.
  Click(dlg, 1267);
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(dlg, 1167) == "10000"; }, "decimal values"));
  EXPECT_EQ("200", kt_test::Text(dlg, 1269));
  EXPECT_EQ("65", kt_test::Text(dlg, 1274));
  kt_test::SetText(dlg, 1277, "100");
  kt_test::SetText(dlg, 1168, "200");
  kt_test::SetText(dlg, 1169, "0");
  Click(dlg, 1165);
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(dlg, 1276) == "100 * 200 / 0 = 0.0[um]"; }, "Cal, gauge 0"));
  Click(dlg, 1268);
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(dlg, 1277) == "64"; }, "hexadecimal values"));
  kt_test::SetText(dlg, 1169, "1g");
  Click(dlg, 1165);
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(dlg, 1276) == "100 * 200 / 16 = 1250.0[um]"; }, "Cal, 1g"));

  // &Motor: FF 00 50 with 01 2C 01, then off.
  device->Recorder().Clear();
  Click(dlg, 1179);
  ASSERT_TRUE(AwaitedState([&] { return device->Switches().motor == std::array<uint8_t, 3>{1, 0x2C, 1}; }, "motor on"));
  Click(dlg, 1179);
  ASSERT_TRUE(AwaitedState([&] { return device->Switches().motor == std::array<uint8_t, 3>{0, 0, 0}; }, "motor off"));
  bool motorCommand = false;
  for (const auto& e : device->Recorder().Entries())
    if (e.cdb[0] == 0xFF && e.cdb[2] == 0x50 && e.dataOut == Bytes({1, 0x2C, 1})) motorCommand = true;
  EXPECT_TRUE(motorCommand);

  // Sc&an: one sheet at 200 dpi grey, no file; then the sensor's values of it.
  device->LoadHopper(std::vector<kt_emu::DocumentSpec>(1));
  Click(dlg, 1166);
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(dlg, 1287) != "0"; }, "the sensor values"));
  EXPECT_EQ("64", kt_test::Text(dlg, 1287));  // 100 um
  EXPECT_EQ("6E", kt_test::Text(dlg, 1288));
  EXPECT_EQ("5A", kt_test::Text(dlg, 1289));
  EXPECT_EQ(tool_rules::HexText(uint32_t(kt_emu::DfdThicknessReading(100, 0x80))), kt_test::Text(dlg, 1290));  // no target
  EXPECT_EQ(1u, boxes.Requests().size());  // no error came

  Click(dlg, IDCANCEL);
  ASSERT_TRUE(thread.Joined());
  EXPECT_EQ(100, GetProfileIntValue("Double Feed Detection", "DFD Cal Thickness", -1));
  EXPECT_EQ(200, GetProfileIntValue("Double Feed Detection", "DFD Cal AD", -1));
  EXPECT_EQ(16, GetProfileIntValue("Double Feed Detection", "DFD Cal GAUGE", -1));
  EXPECT_EQ("REG_DWORD 0x64", RegistryValue("Double Feed Detection", "DFD Cal Thickness"));
  EXPECT_EQ("REG_DWORD 0xc8", RegistryValue("Double Feed Detection", "DFD Cal AD"));
  EXPECT_EQ("REG_DWORD 0x10", RegistryValue("Double Feed Detection", "DFD Cal GAUGE"));
}

TEST_F(TechTest, DoubleFeedReadErrorsAreShownAndNothingIsWrittenBack) {
  kt_emu::DeviceState s = device->State();
  s.dfd.fill(0);
  s.dfd[3] = 100;  // coefficient 100, quotient 0
  device->SetState(s);
  kt_test::ScriptedDialogs boxes;
  boxes.AnswerMessageBox(IDOK);
  boxes.AnswerMessageBox(IDOK);
  // The block's read fails at the opening and again when Set wants it.
  device->InjectSenseOnOpcode(0xFF, kt_emu::Sense::Make(5, 0x24, 0x00), 2, 0x20);
  DialogRun<CDoubleFeedDlg> run(IDD_DOUBLEFEED);
  ASSERT_TRUE(boxes.AwaitRequests(1));
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Double Feed Detection", &run.hwnd));
  EXPECT_EQ("0", kt_test::Text(run.hwnd, 1269));
  kt_test::SetText(run.hwnd, 1269, "A");
  device->Recorder().Clear();
  Click(run.hwnd, 3);
  ASSERT_TRUE(boxes.AwaitRequests(2));
  EXPECT_FALSE(VendorWriteSent(0x21));
  Click(run.hwnd, IDCANCEL);
  ASSERT_TRUE(run.thread.Joined());

  // A quotient 0 from the scanner shows thickness 0.
  DialogRun<CDoubleFeedDlg> second(IDD_DOUBLEFEED);
  ASSERT_TRUE(AwaitedWindow(second.thread.Id(), "Double Feed Detection", &second.hwnd));
  EXPECT_EQ("64", kt_test::Text(second.hwnd, 1167));
  EXPECT_EQ("0", kt_test::Text(second.hwnd, 1269));
  Click(second.hwnd, IDCANCEL);
  ASSERT_TRUE(second.thread.Joined());
  // The calibration values were not changed: none reached the registry.
  EXPECT_EQ("", RegistryValue("Double Feed Detection", "DFD Cal Thickness"));
  EXPECT_EQ("", RegistryValue("Double Feed Detection", "DFD Cal GAUGE"));
}

TEST_F(TechTest, HardwareReadsAndWritesMemoryFromTheMainDialog) {
  RegisterToolDialogs();
  SetToolUserLevel(5);
  kt_test::ScriptedDialogs boxes;
  DialogRun<CServiceToolDlg> main(IDD_SERVICETOOL);
  ASSERT_TRUE(AwaitedWindow(main.thread.Id(), "KT-40/70Tool", &main.hwnd));
  Click(main.hwnd, 1024);
  HWND dlg = nullptr;
  ASSERT_TRUE(AwaitedWindow(main.thread.Id(), "Hardware", &dlg));
  kt_test::CapturePng(dlg, "tool_hardware");
  // W of a byte, a word and a 32-bit word; R reads them back padded to the row's width.
  kt_test::SetText(dlg, 1026, "2000");
  kt_test::SetText(dlg, 1029, "1A5");
  Click(dlg, 1028);
  kt_test::SetText(dlg, 1050, "2010");
  kt_test::SetText(dlg, 1053, "a5");
  Click(dlg, 1052);
  kt_test::SetText(dlg, 1046, "2020");
  kt_test::SetText(dlg, 1049, "DEADBEEF");
  Click(dlg, 1048);
  ASSERT_TRUE(AwaitedState([&] { return device->State().memory.count(0x2023) == 1; }, "the written memory"));
  std::string output;
  ASSERT_EQ(0, RunKtemu("mem 0x2000 1", &output));
  EXPECT_EQ(std::string("\xA5", 1), output);
  ASSERT_EQ(0, RunKtemu("mem 0x2010 2", &output));
  EXPECT_EQ(std::string("\x00\xA5", 2), output);
  ASSERT_EQ(0, RunKtemu("mem 0x2020 4", &output));
  EXPECT_EQ("\xDE\xAD\xBE\xEF", output);
  for (int id : {1029, 1053, 1049}) kt_test::SetText(dlg, id, "");
  Click(dlg, 1027);
  Click(dlg, 1051);
  Click(dlg, 1047);
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(dlg, 1049) == "DEADBEEF"; }, "the 32-bit word"));
  EXPECT_EQ("A5", kt_test::Text(dlg, 1029));
  EXPECT_EQ("00A5", kt_test::Text(dlg, 1053));
  // A character that is no hexadecimal digit: "Invalid param", nothing sent.
  device->Recorder().Clear();
  boxes.AnswerMessageBox(IDOK);
  kt_test::SetText(dlg, 1030, "20G0");
  Click(dlg, 1031);
  ASSERT_TRUE(boxes.AwaitRequests(1));
  EXPECT_EQ("Invalid param", boxes.Requests()[0].text);
  boxes.AnswerMessageBox(IDOK);
  kt_test::SetText(dlg, 1030, "2000");
  kt_test::SetText(dlg, 1033, "-1");
  Click(dlg, 1032);
  ASSERT_TRUE(boxes.AwaitRequests(2));
  EXPECT_EQ("Invalid param", boxes.Requests()[1].text);
  EXPECT_TRUE(device->Recorder().Entries().empty());
  // A refused read shows the command error's text.
  boxes.AnswerMessageBox(IDOK);
  device->InjectSenseOnOpcode(0x3B, kt_emu::Sense::Make(5, 0x24, 0x00));
  Click(dlg, 1031);
  ASSERT_TRUE(boxes.AwaitRequests(3));
  EXPECT_NE("Invalid param", boxes.Requests()[2].text);
  // OK keeps the addresses in the profile.
  Click(dlg, IDOK);
  ASSERT_TRUE(AwaitedGone(dlg, "the Hardware dialog"));
  EXPECT_EQ("2000", GetProfileStringValue("Hardware", "Address BYTE(0)", "?"));
  EXPECT_EQ("2010", GetProfileStringValue("Hardware", "Address WORD(2)", "?"));
  EXPECT_EQ("2020", GetProfileStringValue("Hardware", "Address DWORD(4)", "?"));
  Click(main.hwnd, 8);
  ASSERT_TRUE(main.thread.Joined());
}

TEST_F(TechTest, MemoryDumpListingAndRangeFiles) {
  std::vector<uint8_t> pattern(20);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(0xC0 + i);
  scanner->WriteBuffer(0x1000, pattern.data(), pattern.size());
  WriteProfileIntValue("DumpDialog", "Dump Memory Size", 20);
  WriteProfileStringValue("DumpDialog", "Start Address", "0x1000h");
  WriteProfileStringValue("Restore", "InitalDir", "");
  device->Recorder().Clear();
  DialogRun<CMemoryDumpDlg> run(IDD_MEMORYDUMP);
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Memory Dump", &run.hwnd));
  const HWND dlg = run.hwnd;
  const std::string listing = tool_rules::DumpListing(pattern.data(), pattern.size());
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(dlg, 1066) == listing; }, "the listing"));
  {
    const auto entries = device->Recorder().Entries();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(Bytes({0x3B, 0, 0, 0, 0x10, 0, 0, 0, 20, 0}), entries[0].cdb);
  }
  kt_test::CapturePng(dlg, "tool_memory_dump");
  // The address forms: "10G0" clears the listing, "1000H" and Enter load it again.
  kt_test::SetText(dlg, 1067, "10G0");
  Click(dlg, 1064);
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(dlg, 1066).empty(); }, "the cleared listing"));
  kt_test::SetText(dlg, 1067, "1000H");
  PostMessageA(dlg, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(dlg, 1066) == listing; }, "the listing again"));

  // &Save: a range given end first is saved under the swapped name, as ktemu reads the memory.
  kt_test::ScriptedDialogs boxes;
  const std::string path = TempPath("range.dat");
  DeleteFileA(path.c_str());
  boxes.AnswerFileDialog(path);
  Click(dlg, 1065);
  HWND range = nullptr;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Restore", &range));
  kt_test::CapturePng(range, "tool_memory_range");
  kt_test::SetText(range, 1129, "00002000");
  kt_test::SetText(range, 1131, "00001000");
  Click(range, 1130);
  ASSERT_TRUE(AwaitedGone(range, "the range dialog"));
  ASSERT_EQ(1u, boxes.Requests().size());
  EXPECT_EQ("00001000_00002000.dat", boxes.Requests()[0].text);
  EXPECT_EQ("DAT", boxes.Requests()[0].defaultExtension);
  EXPECT_FALSE(boxes.Requests()[0].open);
  const std::string saved = FileBytes(path);
  ASSERT_EQ(0x1000u, saved.size());
  std::string output;
  ASSERT_EQ(0, RunKtemu("mem 0x1000 0x1000", &output));
  EXPECT_TRUE(saved == output);
  EXPECT_EQ(0, std::memcmp(saved.data(), pattern.data(), pattern.size()));
  const std::string folder = path.substr(0, path.find_last_of('\\') + 1);
  EXPECT_EQ(folder, GetProfileStringValue("Restore", "InitalDir", "?"));
  EXPECT_EQ("00001000", GetProfileStringValue("Restore", "StartAddress", "?"));

  // 300 bytes: reads of 256 and 64 bytes, 300 written. An equal start and end creates no file.
  struct Case {
    const char* start;
    const char* end;
    size_t size;
    std::vector<uint32_t> reads;
  } cases[] = {{"3000", "312C", 300, {256, 64}}, {"4000h", "0x4000", 0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    const std::string file = TempPath(std::string(c.start) + ".dat");
    DeleteFileA(file.c_str());
    boxes.AnswerFileDialog(file);
    Click(dlg, 1065);
    ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Restore", &range));
    kt_test::SetText(range, 1129, c.start);
    kt_test::SetText(range, 1131, c.end);
    device->Recorder().Clear();
    Click(range, 1130);
    ASSERT_TRUE(AwaitedGone(range, "the range dialog"));
    std::vector<uint32_t> reads;
    for (const auto& e : device->Recorder().Entries())
      if (e.cdb[0] == 0x3B) reads.push_back(uint32_t(e.cdb[6] << 16 | e.cdb[7] << 8 | e.cdb[8]));
    EXPECT_EQ(c.reads, reads);
    if (c.size) {
      EXPECT_EQ(c.size, FileBytes(file).size());
    } else {
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(file.c_str()));
    }
    DeleteFileA(file.c_str());
  }
  // An empty address: "Invalid param", no file dialog, the dialog stays.
  Click(dlg, 1065);
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Restore", &range));
  kt_test::SetText(range, 1129, "");
  boxes.AnswerMessageBox(IDOK);
  const size_t before = boxes.Requests().size();
  Click(range, 1130);
  ASSERT_TRUE(boxes.AwaitRequests(before + 1));
  EXPECT_TRUE(boxes.Requests()[before].messageBox);
  EXPECT_EQ("Invalid param", boxes.Requests()[before].text);
  Click(range, IDCANCEL);
  ASSERT_TRUE(AwaitedGone(range, "the range dialog"));
  Click(dlg, 1052);
  ASSERT_TRUE(run.thread.Joined());
  EXPECT_EQ("1000H", GetProfileStringValue("DumpDialog", "Start Address", "?"));
  DeleteFileA(path.c_str());
}

namespace {

// One run of the Scanning dialog on a UI thread: its result, and the status text when the
// worker failed (the dialog then waits for &Close, which the run presses).
struct ScanRun {
  INT_PTR result = -99;
  std::wstring status;
};

struct TitleSearch {
  const char* title;
  HWND found;
};

BOOL CALLBACK MatchTitle(HWND w, LPARAM p) {
  TitleSearch* s = reinterpret_cast<TitleSearch*>(p);
  if (IsWindowVisible(w) && kt_test::Text(w) == s->title) {
    s->found = w;
    return FALSE;
  }
  return TRUE;
}

// The image bytes that the emulator core gives for `commands` (a scan's commands as recorded),
// run again on a new device of the same model, state, hopper, units and sensor.
std::vector<uint8_t> ReplayedImage(kt_emu::ScannerDevice* device, const kt_emu::DeviceState& state,
                                   const std::vector<kt_emu::DocumentSpec>& hopper,
                                   const std::vector<kt_emu::RecordedCommand>& commands) {
  kt_emu::ScannerDevice twin(device->Profile());
  twin.SetState(state);
  twin.LoadHopper(hopper);
  if (device->Sensor() && twin.Sensor()) {
    twin.Sensor()->unit = device->Sensor()->unit;
    if (!device->Sensor()->AdjustPage().empty()) twin.Sensor()->SetAdjustPage(device->Sensor()->AdjustPage().data());
  }
  // The measurement unit the tool selects when it opens the scanner.
  const uint8_t modeSelect[6] = {0x15, 0x10, 0x00, 0x00, 0x0C, 0x00};
  uint8_t units[12] = {0, 0, 0, 0, 0x03, 0x06, 0, 0, 1200 >> 8, 1200 & 0xFF, 0, 0};
  twin.Execute(modeSelect, 6, kt_emu::Direction::Out, units, sizeof units);
  std::vector<uint8_t> image;
  for (const kt_emu::RecordedCommand& e : commands) {
    std::vector<uint8_t> buffer = e.direction == kt_emu::Direction::Out ? e.dataOut : std::vector<uint8_t>(e.length);
    const kt_emu::ExecResult result =
        twin.Execute(e.cdb.data(), e.cdb.size(), e.direction, buffer.empty() ? nullptr : buffer.data(), buffer.size());
    if (e.cdb[0] == 0x28 && e.cdb.size() > 2 && e.cdb[2] == 0 && e.direction == kt_emu::Direction::In)
      image.insert(image.end(), buffer.begin(), buffer.begin() + long(std::min<size_t>(result.transferred, buffer.size())));
  }
  return image;
}

// The picture of a scan's bytes as the test scan's file should show it: each side's samples of a
// line (both sides alternate when they come in one line) side by side, front first; colour from
// the red, green and blue planes of the line.
kt_emu::Raster ExpectedScanPicture(const std::vector<uint8_t>& data, size_t bytesPerLine, size_t width, int sides,
                                   int planes) {
  const size_t rows = bytesPerLine ? data.size() / bytesPerLine : 0;
  kt_emu::Raster picture(int(width) * sides, int(rows), planes, 0);
  const size_t plane = bytesPerLine / size_t(planes);
  for (size_t y = 0; y < rows; ++y)
    for (int side = 0; side < sides; ++side)
      for (size_t x = 0; x < width; ++x) {
        const uint8_t* line = data.data() + y * bytesPerLine;
        const size_t at = size_t(sides) * x + size_t(side);
        uint8_t* pixel = picture.Row(int(y)) + (size_t(side) * width + x) * size_t(planes);
        for (int c = 0; c < planes; ++c) pixel[c] = line[size_t(c) * plane + at];
      }
  return picture;
}

ScanRun RunScan(int side, int colorMode, int resolution, const std::string& path, const char* shot = nullptr) {
  ScanRun out;
  CScanningDlg dialog;
  dialog.m_side = side;
  dialog.m_colorMode = colorMode;
  dialog.m_resolution = resolution;
  dialog.m_outputPath = path;
  std::atomic<bool> done{false};
  std::atomic<INT_PTR> result{-99};
  UiThread thread([&] {
    result = dialog.Run();
    done = true;
  });
  HWND dlg = nullptr;
  EXPECT_TRUE(AwaitedState(
      [&] {
        if (done.load()) return true;
        if (!dlg) {
          TitleSearch search{"Scanning...", nullptr};
          EnumThreadWindows(thread.Id(), MatchTitle, reinterpret_cast<LPARAM>(&search));
          dlg = search.found;
        }
        return dlg && IsWindowEnabled(Control(dlg, 1165));
      },
      "the scan's end"));
  if (!done.load() && dlg) {
    wchar_t text[256] = {};
    GetDlgItemTextW(dlg, 1264, text, 256);
    out.status = text;
    if (shot) kt_test::CapturePng(dlg, shot);
    Click(dlg, 1165);
  }
  EXPECT_TRUE(thread.Joined());
  out.result = result.load();
  return out;
}

}  // namespace

TEST_F(TechTest, ScanningWritesTheFourKindsOfBitmap) {
  struct Case {
    int side, colorMode;
    int sides, bits;
  } cases[] = {{1, 1, 1, 8}, {1, 0, 1, 24}, {0, 1, 2, 8}, {0, 0, 2, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "side " << c.side << " colour mode " << c.colorMode);
    // A sheet whose sides differ from each other and in every colour plane, so that a wrong
    // side or plane shows.
    std::vector<kt_emu::DocumentSpec> hopper(1);
    for (int side = 0; side < 2; ++side) {
      kt_emu::Raster picture(600, 275, 3);
      for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
          picture.Set(x, y, uint8_t((x * 7 + side * 90) & 0xFF), uint8_t((y * 5) & 0xFF), uint8_t(((x + y) * 3 + side * 40) & 0xFF));
      picture.dpiX = picture.dpiY = 100;
      const std::string file = TempPath(side ? "sheet_back.bmp" : "sheet_front.bmp");
      ASSERT_TRUE(kt_emu::WriteFileBytes(file, kt_emu::WriteBmp(picture)));
      (side ? hopper[0].backFile : hopper[0].frontFile) = file;
    }
    hopper[0].fileDpi = 100;
    device->LoadHopper(hopper);
    // The sensor lit: the LEDs, gains and offsets of a scan the tool has set up before.
    {
      SettingRecord& lit = scanner->Record();
      for (int c = 0; c < 3; ++c) lit.gains[0][c] = 100, lit.offsets[0][c] = 100;
      for (int side = 0; side < 2; ++side)
        for (int w = 0; w < 6; ++w) lit.led[side][w] = 6000;
      CMsgBuffer block(32);
      scanner->BuildAdjustBlock(block);
      scanner->SetAdjustData(block);
    }
    const kt_emu::DeviceState state = device->State();
    device->Recorder().Clear();
    const std::string path = TempPath("scan" + std::to_string(c.side) + std::to_string(c.colorMode) + ".bmp");
    DeleteFileA(path.c_str());
    const ScanRun run = RunScan(c.side, c.colorMode, 100, path);
    const std::vector<kt_emu::RecordedCommand> commands = device->Recorder().Entries();
    ASSERT_EQ(1, run.result);
    ASSERT_TRUE(run.status.empty()) << kt_test::Narrow(run.status);
    const SettingRecord& s = scanner->Record();
    EXPECT_EQ(uint32_t(c.sides == 2), s.bothSidesInLine);
    EXPECT_EQ(c.bits == 24 ? 3u : 1u, s.samplesPerPixel);
    EXPECT_EQ(100u, s.xResolution);
    EXPECT_EQ(1u, s.noWait);
    std::string info;
    ASSERT_EQ(0, kt_test::RunHost("identify -format '%w %h' '" + kt_test::UnixPath(kt_test::Widen(path)) + "'", &info))
        << info;
    int width = 0, height = 0;
    ASSERT_EQ(2, std::sscanf(info.c_str(), "%d %d", &width, &height)) << info;
    EXPECT_EQ(int(s.pixelWidth) * c.sides, width);
    if (c.sides == 1) {
      EXPECT_EQ(int(s.lineCount), height);
    } else {
      EXPECT_GE(height, int(s.lineCount));
    }
    const std::string file = FileBytes(path);
    ASSERT_GT(file.size(), 30u);
    EXPECT_EQ(c.bits, uint8_t(file[28]) | uint8_t(file[29]) << 8);  // the header's bit count
    // Pixel for pixel the page as the emulator core draws it for the same commands.
    const std::vector<uint8_t> data = ReplayedImage(device, state, hopper, commands);
    ASSERT_FALSE(data.empty());
    const kt_emu::Raster expected =
        ExpectedScanPicture(data, s.bytesPerLine, s.pixelWidth, c.sides, c.bits == 24 ? 3 : 1);
    EXPECT_EQ(width, expected.width);
    EXPECT_EQ(height, expected.height);
    const std::string expectedPath = TempPath("expected" + std::to_string(c.side) + std::to_string(c.colorMode) + ".bmp");
    ASSERT_TRUE(kt_emu::WriteFileBytes(expectedPath, kt_emu::WriteBmp(expected)));
    std::string differing;
    kt_test::RunHost("compare -metric AE '" + kt_test::UnixPath(kt_test::Widen(path)) + "' '" +
                         kt_test::UnixPath(kt_test::Widen(expectedPath)) + "' null: 2>&1",
                     &differing);
    EXPECT_EQ("0", differing);
    // The picture shows the sheet: bright parts, and in colour planes that differ.
    size_t colourful = 0, bright = 0;
    for (size_t i = 0; i + size_t(expected.channels) <= expected.pixels.size(); i += size_t(expected.channels)) {
      if (expected.channels == 3 && expected.pixels[i] != expected.pixels[i + 2]) ++colourful;
      if (expected.pixels[i] >= 200) ++bright;
    }
    EXPECT_GT(bright, 0u);
    if (c.bits == 24) {
      EXPECT_GT(colourful, 0u);
    }
    DeleteFileA(expectedPath.c_str());
    DeleteFileA(path.c_str());
  }
}

TEST_F(TechTest, ScanningWithoutPathWritesNothingAndReportsAFileItCannotMake) {
  device->LoadHopper(std::vector<kt_emu::DocumentSpec>(2));
  const ScanRun quiet = RunScan(1, 1, 100, "");
  EXPECT_EQ(1, quiet.result);
  EXPECT_TRUE(quiet.status.empty());
  const std::string path = TempPath("no_such_folder\\scan.bmp");
  const ScanRun failed = RunScan(1, 1, 100, path);
  EXPECT_EQ(1, failed.result);
  EXPECT_NE(std::wstring::npos, failed.status.find(L"scan.bmp"));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str()));
  // A refused scan command shows its text and writes nothing.
  device->InjectSenseOnOpcode(0x1B, kt_emu::Sense::Make(5, 0x24, 0x00));
  const std::string other = TempPath("refused.bmp");
  const ScanRun refused = RunScan(1, 1, 100, other, "tool_scanning");
  EXPECT_EQ(1, refused.result);
  EXPECT_FALSE(refused.status.empty());
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(other.c_str()));
}

namespace {

BOOL CALLBACK FindView(HWND child, LPARAM p) {
  auto* search = reinterpret_cast<std::pair<int, HWND>*>(p);
  if (IsWindowVisible(child) && GetDlgItem(child, search->first)) {
    search->second = child;
    return FALSE;
  }
  return TRUE;
}

// The visible view of the configuration dialog that holds control `id`.
HWND ViewWith(HWND dlg, int id) {
  std::pair<int, HWND> search(id, nullptr);
  EnumChildWindows(dlg, FindView, reinterpret_cast<LPARAM>(&search));
  return search.second;
}

void ConfirmSelection(HWND dlg, const char* name) {
  const HWND list = Control(dlg, 1234);
  const LRESULT index = SendMessageA(list, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(name));
  SendMessageA(list, CB_SETCURSEL, WPARAM(index), 0);
  PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(1234, CBN_SELENDOK), reinterpret_cast<LPARAM>(list));
}

}  // namespace

TEST_F(TechTest, ScannerConfigurationShowsGetsAndSetsParameters) {
  RegisterToolDialogs();
  SetToolUserLevel(5);
  SetParam(158, Bytes({0x12, 0x34}));
  SetParam(180, Bytes({1, 2, 3, 4, 5, 6, 7, 0xAB}));
  DialogRun<CServiceToolDlg> main(IDD_SERVICETOOL);
  ASSERT_TRUE(AwaitedWindow(main.thread.Id(), "KT-40/70Tool", &main.hwnd));
  Click(main.hwnd, 1249);
  HWND dlg = nullptr;
  ASSERT_TRUE(AwaitedWindow(main.thread.Id(), "Scanner Configration", &dlg));
  // Twelve names, sorted.
  const HWND list = Control(dlg, 1234);
  ASSERT_EQ(12, SendMessageA(list, CB_GETCOUNT, 0, 0));
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    char name[64] = {};
    SendMessageA(list, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(name));
    names.push_back(name);
  }
  for (size_t i = 1; i < names.size(); ++i) EXPECT_LE(lstrcmpiA(names[i - 1].c_str(), names[i].c_str()), 0);
  EXPECT_EQ(1, std::count(names.begin(), names.end(), "SR_SLICE"));
  EXPECT_EQ(1, std::count(names.begin(), names.end(), "INTERVAL"));

  // 0x12 0x34 in the value view: 1234, 4660 in decimal; written back as typed.
  ConfirmSelection(dlg, "SR_SLICE");
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(dlg, 1020) == "SR_SLICE : 12 34 "; }, "SR_SLICE shown"));
  HWND value = ViewWith(dlg, 4000);
  ASSERT_NE(nullptr, value);
  EXPECT_EQ("1234", kt_test::Text(value, 4000));
  kt_test::CapturePng(dlg, "tool_scanner_config_value");
  Click(value, 1086);
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(value, 4000) == "4660"; }, "decimal"));
  Click(value, 1085);
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(value, 4000) == "1234"; }, "hexadecimal"));
  kt_test::SetText(value, 4000, "beef");
  Click(dlg, IDCANCEL);  // "&Set"
  ASSERT_TRUE(AwaitedState([&] { return Param(158) == Bytes({0xBE, 0xEF}); }, "the written parameter"));
  std::string output;
  ASSERT_EQ(0, RunKtemu("param 158", &output)) << output;
  EXPECT_EQ("be ef\n", output);

  // &Get reads what the device holds now.
  SetParam(158, Bytes({0, 7}));
  Click(dlg, 3);
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(value, 4000) == "7"; }, "the parameter read again"));

  // INTERVAL in the bytes view: eight bytes in hexadecimal.
  ConfirmSelection(dlg, "INTERVAL");
  ASSERT_TRUE(AwaitedState([&] { return ViewWith(dlg, 1036) != nullptr; }, "the bytes view"));
  HWND bytes = ViewWith(dlg, 1036);
  EXPECT_FALSE(IsWindowVisible(value));
  EXPECT_EQ("01", kt_test::Text(bytes, 1036));
  EXPECT_EQ("AB", kt_test::Text(bytes, 1043));
  EXPECT_TRUE(IsWindowEnabled(Control(bytes, 1043)));
  EXPECT_EQ("INTERVAL : 01 02 03 04 05 06 07 AB ", kt_test::Text(dlg, 1020));
  kt_test::CapturePng(dlg, "tool_scanner_config_bytes");
  kt_test::SetText(bytes, 1037, "ff");
  Click(dlg, IDCANCEL);
  ASSERT_TRUE(AwaitedState([&] { return Param(180) == Bytes({1, 0xFF, 3, 4, 5, 6, 7, 0xAB}); }, "the bytes written"));

  // A refused write shows its text; Esc closes without writing.
  kt_test::ScriptedDialogs boxes;
  boxes.AnswerMessageBox(IDOK);
  device->InjectSenseOnOpcode(0xFF, kt_emu::Sense::Make(5, 0x24, 0x00), 1, 0x80);
  Click(dlg, IDCANCEL);
  ASSERT_TRUE(boxes.AwaitRequests(1));
  EXPECT_FALSE(boxes.Requests()[0].text.empty());
  kt_test::SetText(bytes, 1036, "99");
  device->Recorder().Clear();
  kt_test::Key(dlg, VK_ESCAPE);
  ASSERT_TRUE(AwaitedGone(dlg, "the configuration dialog"));
  EXPECT_FALSE(ParameterWriteSent(181));
  EXPECT_EQ(1, Param(180)[0]);
  Click(main.hwnd, 8);
  ASSERT_TRUE(main.thread.Joined());
}

// The dialogs that translate their texts, in German (the test LOC file).
TEST_F(TechTest, TranslatedDialogsInGerman) {
  char unix[MAX_PATH] = {};
  ASSERT_TRUE(GetEnvironmentVariableA("KT_TOOL_LOC_FILE", unix, MAX_PATH));
  std::string source = std::string("Z:") + unix;
  for (char& ch : source)
    if (ch == '/') ch = '\\';
  char previous[MAX_PATH] = {};
  const std::string folder = TempPath("loc");
  CreateDirectoryA(folder.c_str(), nullptr);
  ASSERT_TRUE(CopyFileA(source.c_str(), (folder + "\\" + tool_test::ProgramName() + ".LOC").c_str(), FALSE));
  GetCurrentDirectoryA(MAX_PATH, previous);
  SetCurrentDirectoryA(folder.c_str());
  ResetLocalization();
  SetLocalizationLanguage(1031);
  LocalizedText("MS Sans Serif/8");  // the table is read while the LOC file's folder is current
  SetCurrentDirectoryA(previous);
  struct Case {
    UINT templateId;
    const char* title;
    int id;
    const char* text;
    const char* shot;
  } cases[] = {
      {IDD_IMPRINTERREGIST, "Druckerregister", 1133, "S&etzen", "tool_imprinter_regist_german"},
      {IDD_HARDWARE, "Hardware", 1089, "&Speicher...", "tool_hardware_german"},
      {IDD_MEMORYDUMP, "Speicherauszug", 1064, "&Laden", "tool_memory_dump_german"},
      {IDD_ENGINEERING, "Davrik-Einstellung", 1020, "&Testscan", "tool_engineering_setting_german"},
      {IDD_SENSORMONITOR, "TarnTool", 1036, "In &Flash speichern", "tool_sensor_monitor_german"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::atomic<INT_PTR> result{-99};
    UiThread thread([&] {
      if (c.templateId == IDD_IMPRINTERREGIST) {
        CImprinterRegistDlg dialog;
        result = DoModalLocalized(dialog, c.templateId);
      } else if (c.templateId == IDD_HARDWARE) {
        CHardwareDlg dialog;
        result = DoModalLocalized(dialog, c.templateId);
      } else if (c.templateId == IDD_ENGINEERING) {
        CEngineeringSettingDlg dialog;
        result = DoModalLocalized(dialog, c.templateId);
      } else if (c.templateId == IDD_SENSORMONITOR) {
        CSensorMonitorDlg dialog;
        result = DoModalLocalized(dialog, c.templateId);
      } else {
        CMemoryDumpDlg dialog;
        result = DoModalLocalized(dialog, c.templateId);
      }
    });
    HWND dlg = nullptr;
    ASSERT_TRUE(AwaitedWindow(thread.Id(), c.title, &dlg));
    EXPECT_EQ(c.text, kt_test::Text(dlg, c.id));
    kt_test::CapturePng(dlg, c.shot);
    PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(thread.Joined());
  }
  DeleteFileA((folder + "\\" + tool_test::ProgramName() + ".LOC").c_str());
  RemoveDirectoryA(folder.c_str());
  ResetLocalization();
  SetLocalizationLanguage(1033);
}

// ---- engineering setting ---------------------------------------------------------------------------------

namespace {

// The X resolution of the last SET WINDOW sent (0 when none was).
int LastWindowResolution(kt_emu::ScannerDevice* device) {
  const auto windows = device->Recorder().WithOpcode(0x24);
  if (windows.empty() || windows.back().dataOut.size() < 12) return 0;
  return windows.back().dataOut[10] << 8 | windows.back().dataOut[11];
}

std::string ComboText(HWND dialog, int id) { return kt_test::Text(Control(dialog, id)); }

// The end of the Scanning dialog of a thread that writes `path`: gone after a good scan, or
// showing its status (then closed by its button).
testing::AssertionResult ScanningEnded(DWORD threadId, const std::string& path, std::wstring* status) {
  HWND dlg = nullptr;
  const testing::AssertionResult ended = AwaitedState(
      [&] {
        TitleSearch search{"Scanning...", nullptr};
        EnumThreadWindows(threadId, MatchTitle, reinterpret_cast<LPARAM>(&search));
        dlg = search.found;
        if (dlg) return IsWindowEnabled(Control(dlg, 1165)) != FALSE;
        return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
      },
      "the scan's end");
  if (!ended || !dlg) return ended;
  wchar_t text[256] = {};
  GetDlgItemTextW(dlg, 1264, text, 256);
  *status = text;
  Click(dlg, 1165);
  return AwaitedGone(dlg, "the Scanning dialog");
}

}  // namespace

TEST_F(TechTest, EngineeringSettingTakesTheScanModeAndRunsAdjustments) {
  RegisterToolDialogs();
  SetToolUserLevel(5);
  SettingRecord& s = scanner->Record();
  s.dataFormat = 32;
  s.bothSidesInLine = 1;
  s.composition = 2;
  s.samplesPerPixel = 1;
  s.xResolution = 600;
  for (auto& pair : s.optionBytes) pair[0] = pair[1] = 7;
  // Opened from the main dialog's "&Test Scan ".
  DialogRun<CServiceToolDlg> main(IDD_SERVICETOOL);
  ASSERT_TRUE(AwaitedWindow(main.thread.Id(), "KT-40/70Tool", &main.hwnd));
  Click(main.hwnd, 1127);
  HWND dlg = nullptr;
  ASSERT_TRUE(AwaitedWindow(main.thread.Id(), "Davrik Setting", &dlg));
  // Data format 32: "Simplex" in a disabled list, the both-sides flag cleared; 600 shows "100".
  EXPECT_EQ("Simplex", ComboText(dlg, 1173));
  EXPECT_FALSE(IsWindowEnabled(Control(dlg, 1173)));
  EXPECT_EQ(0u, s.bothSidesInLine);
  EXPECT_EQ("100", ComboText(dlg, 1172));
  EXPECT_EQ(1, kt_test::Checked(dlg, 1168));
  EXPECT_FALSE(IsWindowEnabled(Control(dlg, 1165)));
  ASSERT_EQ(3, SendMessageA(Control(dlg, 1172), CB_GETCOUNT, 0, 0));
  EXPECT_EQ(600u, s.xResolution);  // changed only when the settings are taken
  kt_test::CapturePng(dlg, "tool_engineering_setting");
  // "200" and OK: data format 16, 200 dpi, the front option bytes cleared.
  kt_test::Select(dlg, 1172, 1);
  Click(dlg, IDOK);
  ASSERT_TRUE(AwaitedGone(dlg, "the engineering dialog"));
  EXPECT_EQ(16u, s.dataFormat);
  EXPECT_EQ(200u, s.xResolution);
  EXPECT_EQ(2u, s.composition);
  EXPECT_EQ(1u, s.samplesPerPixel);
  for (const auto& pair : s.optionBytes) {
    EXPECT_EQ(0, pair[0]);
    EXPECT_EQ(7, pair[1]);
  }

  // Reopened: "200" selected and the side list enabled; the shading adjustment captures at
  // 200 dpi (whatever its level checks say).
  kt_test::ScriptedDialogs boxes;
  boxes.AnswerMessageBox(IDOK);
  Click(main.hwnd, 1127);
  ASSERT_TRUE(AwaitedWindow(main.thread.Id(), "Davrik Setting", &dlg));
  EXPECT_EQ("200", ComboText(dlg, 1172));
  EXPECT_TRUE(IsWindowEnabled(Control(dlg, 1173)));
  device->Recorder().Clear();
  HWND progress = nullptr;
  {
    tool_test::CreatedWindow created(main.thread.Id(), "Adjustment");
    Click(dlg, 1023);
    ASSERT_TRUE(created.Awaited(&progress));
  }
  ASSERT_TRUE(AwaitedGone(progress, "the shading adjustment"));
  EXPECT_EQ(200, LastWindowResolution(device));

  // Connect Check takes nothing from the dialog: "C&olor" checked, the setting stays grey.
  Click(dlg, 1167);
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Checked(dlg, 1167) == 1; }, "colour chosen"));
  device->Recorder().Clear();
  {
    tool_test::CreatedWindow created(main.thread.Id(), "Adjustment");
    Click(dlg, 1024);
    ASSERT_TRUE(created.Awaited(&progress));
  }
  ASSERT_TRUE(AwaitedGone(progress, "the connection check"));
  EXPECT_FALSE(device->Recorder().WithOpcode(0x24).empty());
  EXPECT_EQ(100, LastWindowResolution(device));  // the check's own resolution
  EXPECT_EQ(2u, s.composition);
  EXPECT_EQ(1u, s.samplesPerPixel);

  // "Duplex" refuses Test Scan before any file dialog; the flag stays set.
  const size_t before = boxes.Requests().size();
  boxes.AnswerMessageBox(IDOK);
  ASSERT_GE(SendMessageA(Control(dlg, 1173), CB_SELECTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>("Duplex")), 0);
  Click(dlg, 1020);
  ASSERT_TRUE(boxes.AwaitRequests(before + 1));
  EXPECT_TRUE(boxes.Requests()[before].messageBox);
  EXPECT_EQ("Duplex is not support", boxes.Requests()[before].text);
  EXPECT_EQ(1u, s.bothSidesInLine);
  EXPECT_EQ(5u, s.composition);  // the settings were taken first
  Click(dlg, IDCANCEL);
  ASSERT_TRUE(AwaitedGone(dlg, "the engineering dialog"));
  for (size_t i = 0; i < before; ++i) EXPECT_TRUE(boxes.Requests()[i].messageBox);
  Click(main.hwnd, 8);
  ASSERT_TRUE(main.thread.Joined());
}

TEST_F(TechTest, EngineeringTestScansWriteTheChosenFiles) {
  const std::wstring folder = kt_test::MakeTempDir(L"engineering");
  ASSERT_FALSE(folder.empty());
  const std::string dir = kt_test::Narrow(folder);
  char previous[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
  struct Back {
    const char* folder;
    ~Back() { SetCurrentDirectoryA(folder); }
  } back{previous};
  WriteProfileIntValue("Scanner", "Scan Length", 40);
  SettingRecord& s = scanner->Record();
  s.dataFormat = 16;
  s.bothSidesInLine = 0;
  s.composition = 2;
  s.samplesPerPixel = 1;
  s.xResolution = 100;
  kt_test::ScriptedDialogs boxes;
  DialogRun<CEngineeringSettingDlg> run(IDD_ENGINEERING);
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Davrik Setting", &run.hwnd));
  const HWND dlg = run.hwnd;
  EXPECT_EQ("Simplex", ComboText(dlg, 1173));

  // A cancelled file dialog scans nothing and leaves the profile value alone.
  boxes.AnswerFileDialog("");
  device->Recorder().Clear();
  Click(dlg, 1020);
  ASSERT_TRUE(boxes.AwaitRequests(1));
  EXPECT_FALSE(boxes.Requests()[0].messageBox);
  EXPECT_EQ("tif", boxes.Requests()[0].defaultExtension);
  EXPECT_EQ("Tiff File(*.TIF)|*.tif|All Files(*.*)|*.*||", boxes.Requests()[0].caption);
  EXPECT_TRUE(boxes.Requests()[0].type & OFN_HIDEREADONLY);
  SendMessageA(dlg, WM_NULL, 0, 0);
  EXPECT_TRUE(device->Recorder().WithOpcode(0x1B).empty());
  EXPECT_EQ("", RegistryValue("", "DavrikFile"));

  // Test Scan: the 16-bit TIFF of the scan's size and "shading.bmp" in the current folder.
  const std::string tiff = dir + "\\raw.tif";
  device->LoadHopper(std::vector<kt_emu::DocumentSpec>(1));
  boxes.AnswerFileDialog(tiff);
  HWND progress = nullptr;
  {
    tool_test::CreatedWindow created(run.thread.Id(), "Adjustment");
    Click(dlg, 1020);
    ASSERT_TRUE(created.Awaited(&progress));
  }
  ASSERT_TRUE(AwaitedGone(progress, "the raw test scan"));
  ASSERT_EQ(2u, boxes.Requests().size());
  EXPECT_EQ("", boxes.Requests()[1].text);  // the profile value was empty
  std::string info;
  ASSERT_EQ(0, kt_test::RunHost("tiffinfo '" + kt_test::UnixPath(kt_test::Widen(tiff)) + "'", &info)) << info;
  EXPECT_NE(std::string::npos, info.find("Image Width: " + std::to_string(s.pixelWidth) + " Image Length: 40")) << info;
  EXPECT_NE(std::string::npos, info.find("Bits/Sample: 16")) << info;
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((dir + "\\shading.bmp").c_str()));
  EXPECT_EQ(tiff, GetProfileStringValue("", "DavrikFile", "?"));
  EXPECT_EQ("REG_SZ " + tiff, RegistryValue("", "DavrikFile"));

  // A scan the scanner refuses shows the error's text once the progress dialog has gone.
  boxes.AnswerFileDialog(dir + "\\refused.tif");
  boxes.AnswerMessageBox(IDOK);
  device->InjectSenseOnOpcode(0x1B, kt_emu::Sense::Make(5, 0x24, 0x00));
  Click(dlg, 1020);
  ASSERT_TRUE(boxes.AwaitRequests(4));
  EXPECT_TRUE(boxes.Requests()[3].messageBox);
  EXPECT_FALSE(boxes.Requests()[3].text.empty());
  EXPECT_EQ(tiff, boxes.Requests()[2].text);  // the last file as the initial name
  device->ClearFaults();

  // TestScan2: the Scanning dialog with the dialog's choices writes the chosen BMP.
  const std::string bmp = dir + "\\eight.bmp";
  device->LoadHopper(std::vector<kt_emu::DocumentSpec>(1));
  boxes.AnswerFileDialog(bmp);
  Click(dlg, 1262);
  std::wstring status;
  ASSERT_TRUE(ScanningEnded(run.thread.Id(), bmp, &status));
  EXPECT_TRUE(status.empty()) << kt_test::Narrow(status);
  ASSERT_EQ(5u, boxes.Requests().size());
  EXPECT_EQ("bmp", boxes.Requests()[4].defaultExtension);
  EXPECT_EQ("Bmp File(*.bmp)|*.bmp|All Files(*.*)|*.*||", boxes.Requests()[4].caption);
  ASSERT_EQ(0, kt_test::RunHost("identify -format '%w %h %z' '" + kt_test::UnixPath(kt_test::Widen(bmp)) + "'", &info))
      << info;
  EXPECT_EQ(std::to_string(s.pixelWidth) + " " + std::to_string(s.lineCount) + " 8", info);
  EXPECT_EQ(8u, s.bitsPerSample);  // the Scanning dialog's own setting
  EXPECT_EQ("REG_SZ " + bmp, RegistryValue("", "DavrikFile"));
  Click(dlg, IDCANCEL);
  ASSERT_TRUE(run.thread.Joined());
  WriteProfileIntValue("Scanner", "Scan Length", 0);
}

TEST_F(TechTest, EngineeringTestScan2RefusesAMissingChoice) {
  kt_test::ScriptedDialogs boxes;
  DialogRun<CEngineeringSettingDlg> run(IDD_ENGINEERING);
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Davrik Setting", &run.hwnd));
  const HWND dlg = run.hwnd;
  struct Case {
    int sideIndex, resolutionIndex;
    const char* text;
  } cases[] = {{-1, 0, "select side"}, {0, -1, "select resolution"}};
  size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SendMessageA(Control(dlg, 1173), CB_SETCURSEL, WPARAM(c.sideIndex), 0);
    SendMessageA(Control(dlg, 1172), CB_SETCURSEL, WPARAM(c.resolutionIndex), 0);
    boxes.AnswerFileDialog(TempPath("refused.bmp"));
    boxes.AnswerMessageBox(IDOK);
    device->Recorder().Clear();
    Click(dlg, 1262);
    count += 2;
    ASSERT_TRUE(boxes.AwaitRequests(count));
    EXPECT_EQ(c.text, boxes.Requests()[count - 1].text);
    EXPECT_TRUE(device->Recorder().WithOpcode(0x1B).empty());
  }
  Click(dlg, IDCANCEL);
  ASSERT_TRUE(run.thread.Joined());
}

// ---- sensor monitor ------------------------------------------------------------------------------------------

namespace {

// The last SET ADJUST DATA's block (empty when none was sent).
std::vector<uint8_t> LastAdjustBlock(kt_emu::ScannerDevice* device) {
  const auto sent = device->Recorder().WithOpcode(0xE1);
  return sent.empty() ? std::vector<uint8_t>() : sent.back().dataOut;
}

BOOL CALLBACK MatchZoomWindow(HWND w, LPARAM p) {
  HWND* found = reinterpret_cast<HWND*>(p);
  if (IsWindowVisible(w) && GetDlgItem(w, 1088) && GetDlgItem(w, 1089)) {
    *found = w;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

TEST_F(TechTest, SensorMonitorShowsLiveLinesAndSendsTheScrolledValues) {
  RegisterToolDialogs();
  SetToolUserLevel(5);
  SettingRecord& s = scanner->Record();
  s.xResolution = 600;
  s.samplesPerPixel = 1;
  s.gains[0][0] = 100;
  s.gains[0][2] = 9;
  s.offsets[0][2] = 9;
  for (int w = 0; w < 7; ++w) s.savedLed[0][w] = s.savedLed[1][w] = uint16_t(4000 + w);
  DialogRun<CServiceToolDlg> main(IDD_SERVICETOOL);
  ASSERT_TRUE(AwaitedWindow(main.thread.Id(), "KT-40/70Tool", &main.hwnd));
  Click(main.hwnd, 1002);  // "CM&OS Monitor..."
  HWND dlg = nullptr;
  ASSERT_TRUE(AwaitedWindow(main.thread.Id(), "TarnTool", &dlg));
  // Opening: 600 dpi becomes 200; channel C off at 0; the saved LED values are the live ones.
  EXPECT_EQ(200u, s.xResolution);
  EXPECT_EQ("200", kt_test::Text(Control(dlg, 1231)));
  EXPECT_EQ("Gray", kt_test::Text(Control(dlg, 1232)));
  EXPECT_EQ(16u, s.dataFormat);
  EXPECT_EQ(1u, s.bothSidesInLine);
  EXPECT_EQ("No", kt_test::Text(dlg, 1175));
  EXPECT_EQ("Front Gain", kt_test::Text(dlg, 1173));
  EXPECT_EQ("Back Offset", kt_test::Text(dlg, 1178));
  for (int id : {1175, 1176, 1033, 1035, 1034, 1037, 1179, 1029}) EXPECT_FALSE(IsWindowEnabled(Control(dlg, id))) << id;
  EXPECT_EQ(0, s.gains[0][2]);
  EXPECT_EQ(0, s.offsets[0][2]);
  EXPECT_EQ(4002, s.led[1][2]);
  int minimum = 0, maximum = 0;
  GetScrollRange(Control(dlg, 1008), SB_CTL, &minimum, &maximum);
  EXPECT_EQ(255, maximum);
  GetScrollRange(Control(dlg, 1060), SB_CTL, &minimum, &maximum);
  EXPECT_EQ(8191, maximum);
  EXPECT_EQ(100, GetScrollPos(Control(dlg, 1008), SB_CTL));
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(dlg, 1018) == "100"; }, "the gain's label"));
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(dlg, 1061) == "4003"; }, "back opposite red's label"));

  // Monitoring in grey: the statistics of both sides and the graph.
  Click(dlg, 1009);
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(dlg, 1016).compare(0, 10, "F : Max = ") == 0; }, "front statistics"));
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(dlg, 1017).compare(0, 10, "B : Max = ") == 0; }, "back statistics"));
  EXPECT_EQ(253u, s.sideCode);
  kt_test::CapturePng(dlg, "tool_sensor_monitor_grey");

  // A page of the gain bar is 25, of an LED bar 819; the next monitor line's SET ADJUST DATA
  // carries both.
  SendMessageA(dlg, WM_HSCROLL, SB_PAGERIGHT, reinterpret_cast<LPARAM>(Control(dlg, 1008)));
  SendMessageA(dlg, WM_HSCROLL, SB_PAGELEFT, reinterpret_cast<LPARAM>(Control(dlg, 1002)));
  EXPECT_EQ(125, s.gains[0][0]);
  EXPECT_EQ(4000 - 819, s.led[0][0]);
  EXPECT_EQ(125, GetScrollPos(Control(dlg, 1008), SB_CTL));
  ASSERT_TRUE(AwaitedState(
      [&] {
        const std::vector<uint8_t> block = LastAdjustBlock(device);
        return block.size() == 32 && block[0] == 125 && (block[4] << 8 | block[5]) == 4000 - 819;
      },
      "the scrolled values sent"));
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(dlg, 1018) == "125"; }, "the label following"));

  // Colour: three lines of statistics per side, three curves.
  kt_test::Select(dlg, 1232, 0);
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(dlg, 1016).compare(0, 10, "R : Max = ") == 0; }, "colour statistics"));
  EXPECT_EQ(3u, s.samplesPerPixel);
  EXPECT_NE(std::string::npos, kt_test::Text(dlg, 1017).find("\nG : Max = "));
  kt_test::CapturePng(dlg, "tool_sensor_monitor_colour");

  // A double-click on the graph opens its zoom window.
  PostMessageA(Control(dlg, 1001), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(10, 10));
  HWND zoom = nullptr;
  ASSERT_TRUE(AwaitedState(
      [&] {
        zoom = nullptr;
        EnumThreadWindows(main.thread.Id(), MatchZoomWindow, reinterpret_cast<LPARAM>(&zoom));
        return zoom != nullptr;
      },
      "the zoom window"));
  kt_test::CapturePng(zoom, "tool_sensor_monitor_zoom");
  kt_test::Key(zoom, VK_ESCAPE);
  ASSERT_TRUE(AwaitedGone(zoom, "the zoom window"));

  // Stopped: no more lines.
  Click(dlg, 1009);
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Checked(dlg, 1009) == 0; }, "monitor off"));
  SendMessageA(dlg, WM_NULL, 0, 0);
  device->Recorder().Clear();
  SendMessageA(dlg, WM_NULL, 0, 0);
  EXPECT_TRUE(device->Recorder().WithOpcode(0x1B).empty());
  Click(dlg, IDCANCEL);
  ASSERT_TRUE(AwaitedGone(dlg, "the monitor"));
  EXPECT_EQ(125, s.gains[0][0]);  // the live values stay
  Click(main.hwnd, 8);
  ASSERT_TRUE(main.thread.Joined());
}

TEST_F(TechTest, SensorMonitorStoresTheValuesInFlashFileAndLedFile) {
  SettingRecord& s = scanner->Record();
  s.xResolution = 300;
  s.samplesPerPixel = 1;
  for (int t = 0; t < 3; ++t) scanner->GetLineProfile(9).SetSize(0);
  kt_test::ScriptedDialogs boxes;
  DialogRun<CSensorMonitorDlg> run(IDD_SENSORMONITOR);
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "TarnTool", &run.hwnd));
  const HWND dlg = run.hwnd;
  EXPECT_EQ("300", kt_test::Text(Control(dlg, 1231)));
  s.gains[0][0] = 11, s.gains[0][1] = 12;
  s.offsets[0][0] = 21, s.offsets[0][1] = 22;
  for (int w = 0; w < 7; ++w) s.led[0][w] = uint16_t(100 + w), s.led[1][w] = uint16_t(200 + w);

  // Save To Flash: the 176-byte block with the live values.
  device->Recorder().Clear();
  Click(dlg, 1036);
  ASSERT_TRUE(AwaitedState([&] { return !device->Recorder().WithOpcode(0xFF, 0x1F).empty() || VendorWriteSent(0x1F); }, "the flash write"));
  bool block176 = false;
  for (const auto& e : device->Recorder().Entries())
    if (e.cdb[0] == 0xFF && e.cdb[2] == 0x1F && e.dataOut.size() == 176) block176 = true;
  EXPECT_TRUE(block176);
  EXPECT_EQ(11, s.gains[2][0]);
  EXPECT_EQ(22, s.offsets[2][1]);
  EXPECT_EQ(205, s.adjustLed[1][5]);
  // A refused write shows its text.
  boxes.AnswerMessageBox(IDOK);
  device->InjectSenseOnOpcode(0xFF, kt_emu::Sense::Make(5, 0x24, 0x00), 1, 0x1F);
  Click(dlg, 1036);
  ASSERT_TRUE(boxes.AwaitRequests(1));
  EXPECT_FALSE(boxes.Requests()[0].text.empty());

  // Se&t LED: the saved values, nothing sent.
  device->Recorder().Clear();
  Click(dlg, 1028);
  ASSERT_TRUE(AwaitedState([&] { return s.savedLed[0][3] == 103; }, "the saved values"));
  EXPECT_EQ(12, s.gains[1][1]);
  EXPECT_EQ(0u, device->Recorder().Size());

  // Sa&veLED, then Read LE&D of a file in another order with an unknown name.
  const std::string ledFile = CSensorMonitorDlg::LedFilePath();
  DeleteFileA(ledFile.c_str());
  Click(dlg, 1038);
  ASSERT_TRUE(AwaitedState([&] { return FileBytes(ledFile).size() > 0; }, "the LED file"));
  const std::string saved = FileBytes(ledFile);
  EXPECT_EQ(0u, saved.find("Gain Front and Red\r\n11\r\nOffset Front and Red\r\n21\r\n"));
  EXPECT_NE(std::string::npos, saved.find("LED Back Opposite Blue\r\n205\r\n"));
  {
    std::ofstream out(ledFile, std::ios::binary | std::ios::trunc);
    out << "LED Front Red\r\n777\r\nUnknown Entry\r\nGain Green\r\nGain Green\r\n33\r\nGain Front and Red\r\n44\r\n";
  }
  device->Recorder().Clear();
  Click(dlg, 1039);
  ASSERT_TRUE(AwaitedState([&] { return !LastAdjustBlock(device).empty(); }, "SET ADJUST DATA"));
  const std::vector<uint8_t> block = LastAdjustBlock(device);
  EXPECT_EQ(44, block[0]);
  EXPECT_EQ(33, block[1]);  // channel C, set again by the file
  EXPECT_EQ(777, block[4] << 8 | block[5]);
  EXPECT_EQ(44, GetScrollPos(Control(dlg, 1008), SB_CTL));
  // A file that cannot be opened changes nothing and sends nothing.
  DeleteFileA(ledFile.c_str());
  device->Recorder().Clear();
  SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(1039, BN_CLICKED), reinterpret_cast<LPARAM>(Control(dlg, 1039)));
  EXPECT_EQ(0u, device->Recorder().Size());
  EXPECT_EQ(44, s.gains[0][0]);

  // With Shading without shading data: refused, the box unchecked, the lists enabled.
  boxes.AnswerMessageBox(IDOK);
  Click(dlg, 1010);
  ASSERT_TRUE(boxes.AwaitRequests(2));
  EXPECT_EQ("No Shading Data.", boxes.Requests()[1].text);
  EXPECT_EQ(" DIRade.exe", boxes.Requests()[1].caption);
  SendMessageA(dlg, WM_NULL, 0, 0);
  EXPECT_EQ(0, kt_test::Checked(dlg, 1010));
  EXPECT_TRUE(IsWindowEnabled(Control(dlg, 1231)));
  EXPECT_TRUE(IsWindowEnabled(Control(dlg, 1232)));

  // Read LE&D of a file with a value out of its range: the dialog's message says which, nothing
  // is taken and nothing is sent.
  {
    std::ofstream out(ledFile, std::ios::binary | std::ios::trunc);
    out << "Gain Green\r\n12\r\nLED Front Red\r\n70000\r\nGain Front and Red\r\n999\r\n";
  }
  boxes.AnswerMessageBox(IDOK);
  device->Recorder().Clear();
  Click(dlg, 1039);
  ASSERT_TRUE(boxes.AwaitRequests(3));
  EXPECT_EQ("LED Front Red = 70000: out of range (0 - 8191).", boxes.Requests()[2].text);
  EXPECT_EQ(" DIRade.exe", boxes.Requests()[2].caption);
  SendMessageA(dlg, WM_NULL, 0, 0);
  EXPECT_EQ(0u, device->Recorder().Size());
  EXPECT_EQ(44, s.gains[0][0]);
  EXPECT_EQ(33, s.gains[0][2]);
  EXPECT_EQ(777, s.led[0][0]);
  EXPECT_EQ(44, GetScrollPos(Control(dlg, 1008), SB_CTL));
  DeleteFileA(ledFile.c_str());

  // Save To File: one line read at side code 253, one value a line.
  const std::string text = TempPath("monitor_line.txt");
  DeleteFileA(text.c_str());
  s.sideCode = 0;
  boxes.AnswerFileDialog(text);
  Click(dlg, 1114);
  ASSERT_TRUE(boxes.AwaitRequests(4));
  EXPECT_EQ("txt", boxes.Requests()[3].defaultExtension);
  EXPECT_EQ("Text file (.txt)|*.txt|All files (*.*)|*.*|", boxes.Requests()[3].caption);
  ASSERT_TRUE(AwaitedState([&] { return FileBytes(text).size() > 0; }, "the line's file"));
  SendMessageA(dlg, WM_NULL, 0, 0);
  const std::string values = FileBytes(text);
  const size_t lines = size_t(std::count(values.begin(), values.end(), '\n'));
  EXPECT_EQ(size_t(2 * s.pixelWidth), lines);
  EXPECT_EQ(253u, s.sideCode);
  EXPECT_NE('\n', values[0]);
  DeleteFileA(text.c_str());

  // Feed and Paper Out send OBJECT POSITION 5 and 4; their errors show the text.
  device->Recorder().Clear();
  Click(dlg, 1011);
  Click(dlg, 1012);
  ASSERT_TRUE(AwaitedState([&] { return device->Recorder().WithOpcode(0x31).size() == 2; }, "feed and eject"));
  EXPECT_EQ(5, device->Recorder().WithOpcode(0x31)[0].cdb[1] & 7);
  EXPECT_EQ(4, device->Recorder().WithOpcode(0x31)[1].cdb[1] & 7);
  boxes.AnswerMessageBox(IDOK);
  device->InjectSenseOnOpcode(0x31, kt_emu::Sense::Make(5, 0x24, 0x00));
  Click(dlg, 1011);
  ASSERT_TRUE(boxes.AwaitRequests(5));
  EXPECT_FALSE(boxes.Requests()[4].text.empty());
  // &Get LED: the device's values (the last SET ADJUST DATA's) into the live values and bars.
  device->ClearFaults();
  s.gains[0][0] = 1;
  s.led[0][0] = 2;
  SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(1030, BN_CLICKED), reinterpret_cast<LPARAM>(Control(dlg, 1030)));
  EXPECT_EQ(44, GetScrollPos(Control(dlg, 1008), SB_CTL));
  EXPECT_EQ(44, s.gains[0][0]);
  EXPECT_EQ(777, s.led[0][0]);
  EXPECT_EQ(777, GetScrollPos(Control(dlg, 1002), SB_CTL));
  kt_test::CapturePng(dlg, "tool_sensor_monitor_values");
  Click(dlg, IDOK);
  ASSERT_TRUE(run.thread.Joined());
}

TEST_F(TechTest, SensorMonitorWithShadingCorrectsTheShownLine) {
  SettingRecord& s = scanner->Record();
  s.samplesPerPixel = 1;
  s.bothSidesInLine = 1;
  scanner->SetResolution(200);
  scanner->SetPixelWidth(uint32_t(scanner->GetWindowPixelWidth()));
  const size_t n = 2 * size_t(s.pixelWidth);
  // Shading data of the setting's size: black 0 and gain 0 everywhere make every value 0.
  CLineProfile black(n), gains(n);
  scanner->GetLineProfile(11) = black;
  scanner->GetLineProfile(9) = gains;
  struct Restore {
    CScanner* scanner;
    ~Restore() {
      scanner->GetLineProfile(9).SetSize(0);
      scanner->GetLineProfile(11).SetSize(0);
    }
  } restore{scanner.get()};
  DialogRun<CSensorMonitorDlg> run(IDD_SENSORMONITOR);
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "TarnTool", &run.hwnd));
  const HWND dlg = run.hwnd;
  Click(dlg, 1010);
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Checked(dlg, 1010) == 1; }, "shading on"));
  SendMessageA(dlg, WM_NULL, 0, 0);
  EXPECT_FALSE(IsWindowEnabled(Control(dlg, 1231)));
  EXPECT_FALSE(IsWindowEnabled(Control(dlg, 1232)));
  Click(dlg, 1009);
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(dlg, 1016) == "F : Max =   0, Min =   0, Avg =   0"; }, "the corrected front"));
  EXPECT_EQ("B : Max =   0, Min =   0, Avg =   0", kt_test::Text(dlg, 1017));
  // Off again: the line as read, the lists enabled.
  Click(dlg, 1010);
  ASSERT_TRUE(AwaitedState([&] { return kt_test::Text(dlg, 1016) != "F : Max =   0, Min =   0, Avg =   0"; }, "the line as read"));
  EXPECT_TRUE(IsWindowEnabled(Control(dlg, 1231)));
  // Closed while monitoring: the worker ends with the dialog.
  Click(dlg, IDCANCEL);
  ASSERT_TRUE(run.thread.Joined());
}
