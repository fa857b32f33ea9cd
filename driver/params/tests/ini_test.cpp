/*
 * Checks that parameter values survive the trip into INI text and back, and pins down what
 * malformed text, absent files and unusual section lines lead to. The first tests call the text
 * converters directly, the next ones send TestSetting through a file, and the last ones do the
 * same with the driver's own parameters. FileText, Key and Write reach the file without going
 * through a container, so saving and loading can be checked apart. In the per-window tests windows
 * 0 and 1 share one cell, which explains several expected values.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "fixture.h"
#include "host_tools.h"
#include "ini_file.h"
#include "ini_text.h"
#include "setting.h"
#include "rat_math.h"
#include "text_convert.h"

using namespace params_test;

namespace {

using kt_test::Narrow;

// A fresh INI file path for one test.
std::string IniPath(const wchar_t* tag) {
  return Narrow(kt_test::MakeTempDir(tag)) + "\\test.ini";
}

// Binary mode keeps \r\n and 0xFF bytes as they are on disk, which the byte comparisons need. A
// file that cannot be opened gives an empty string.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A failed read gives a marker text, so a test can compare for an absent key in the same way as
// for a value.
std::string Key(const std::string& path, const char* key) {
  CStr value;
  if (!CVdxIniFile(path.c_str()).Read("S", key, &value)) return "<missing>";
  return std::string(value);
}

// The assertion leaves this helper and not the calling test, which carries on with the failure
// recorded.
void Write(const std::string& path, const char* key, const char* value) {
  ASSERT_TRUE(CVdxIniFile(path.c_str()).WriteString("S", key, value));
}

TEST(IniText, ValueTexts) {
  struct {
    tagRATVAL value;
    const char* text;
  } rats[] = {{vdxrat::Make(3, 1), "3"}, {vdxrat::Make(0, 5), "0"}, {vdxrat::Make(1, 3), "1/3"},
              {vdxrat::Make(6, -4), "-3/2"}, {vdxrat::Make(7, 0), "7"}};
  // Formatting reduces and moves the sign to the numerator, so 6/-4 prints as -3/2. A zero
  // denominator prints the numerator alone, whereas parsing "5/0" below gives 0/1.
  for (auto& c : rats) {
    EXPECT_STREQ(VdxIniFormatRat(c.value), c.text);
  }
  // The two long rows differ by one zero. In the longer one the final 2 is the 32nd character, so
  // the denominator reads as 0 and the result is 0/1 instead of 3/2. The last row is refused
  // because its denominator does not fit 32 bits.
  struct {
    const char* text;
    bool read;
    int32_t num, den;
  } parsed[] = {{"6/4", true, 3, 2}, {"7", true, 7, 1}, {" -2/ 8", true, -1, 4},
                {"0/5", true, 0, 1}, {"22/7 and more", true, 22, 7},
                // Cut to 31 characters: a 32nd character is not read.
                {"3/00000000000000000000000000002", true, 3, 2},
                {"3/000000000000000000000000000002", true, 0, 1},
                // No digits read as 0; a denominator of 0 gives 0.
                {"x/y", true, 0, 1}, {"5/0", true, 0, 1}, {"5/", true, 0, 1},
                {"/4", true, 0, 1}, {"", true, 0, 1}, {"-", true, 0, 1}, {"3/abc", true, 0, 1},
                {"abc/4", true, 0, 1}, {"3/99999999999", false, 0, 0}};
  for (auto& c : parsed) {
    // No row expects -9/1, so a parse that reports success without storing a result is noticed.
    CRat r = vdxrat::Normalized(-9, 1);
    EXPECT_EQ(VdxIniParseRat(c.text, &r), c.read) << c.text;
    if (!c.read) continue;
    EXPECT_EQ(r.numerator, c.num) << c.text;
    EXPECT_EQ(r.denominator, c.den) << c.text;
  }
  // Every line break becomes 0xFF, also a lone one that would end the key's line.
  EXPECT_STREQ(VdxIniEncodeText("a\r\nb\rc\nd\n\r"), "a\xff" "b\xff" "c\xff" "d\xff\xff");
  // Decoding gives \r\n for 0xFF, so a lone \r or \n does not come back as it was. The literal is
  // split because b is a hex digit and would otherwise join the escape.
  EXPECT_STREQ(VdxIniDecodeText("a\xff" "b"), "a\r\nb");
  const int32_t values[] = {1, -2, 3};
  EXPECT_STREQ(VdxIniFormatArray(values, 3), "1 -2 3");
  // A single space separates items, so the double space makes an empty one that reads as 0, as
  // does x. The four places are filled with 4, 0, 5, 0, and the 7 is past the limit.
  std::vector<int32_t> items = VdxIniParseArray("4  5 x 7", 4);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[1], 0);
  EXPECT_EQ(items[2], 5);
  EXPECT_EQ(items[3], 0);
  EXPECT_EQ(VdxIniParseArray("1 2 3", 2).size(), 2u);
  // Empty text means no items, not one item of 0.
  EXPECT_TRUE(VdxIniParseArray("", 8).empty());
}

TEST(IniText, FileNameBesideTheModule) {
  // The extension is cut at the last dot, and only if that dot follows the last backslash. The dot
  // in my.folder therefore stays, and c.d.e loses just its .e.
  struct {
    const char* module;
    const char* ini;
  } cases[] = {{"C:\\drv\\VeskOsprin.dll", "C:\\drv\\VeskOsprin.INI"},
               {"C:\\my.folder\\driver", "C:\\my.folder\\driver.INI"},
               {"C:\\a.b\\c.d.e", "C:\\a.b\\c.d.INI"},
               {"plain", "plain.INI"}};
  for (auto& c : cases) EXPECT_STREQ(VdxIniNameFromModulePath(c.module), c.ini);
}

TEST(IniFile, KeysPerWindowInAscendingOrder) {
  TestSetting s;
  std::string path = IniPath(L"ini_windows");
  VdxTagBaseC* tag = s.FindTag(ID_PERWIN);
  // The loop stores 0 for window 0 and then 10 for window 1 in the same cell, so both keys are
  // expected to hold 10.
  for (int32_t w = -2; w <= 2; ++w) tag->WindowSetLong(10 * w, w, 0);
  // Saving has to visit the other windows. A selection that is neither the first nor the last one
  // visited shows whether it is put back.
  s.Selector()->SetLong(-1, 0);
  ASSERT_TRUE(tag->SaveToIni("S", path.c_str()));
  EXPECT_EQ(s.Selector()->GetLong(0), -1);
  std::string text = FileText(path);
  size_t at[5];
  const char* keys[] = {"nPerWin(-2)=-20", "nPerWin(-1)=-10", "nPerWin(0)=10", "nPerWin(1)=10",
                        "nPerWin(2)=20"};
  // Each key must be found further on in the file than the one before it, which proves the
  // ascending order.
  for (int i = 0; i < 5; ++i) {
    at[i] = text.find(keys[i]);
    ASSERT_NE(at[i], std::string::npos) << keys[i] << "\n" << text;
    if (i) {
      EXPECT_GT(at[i], at[i - 1]);
    }
  }
  // Reading: window 1's key comes after window 0's and decides.
  Write(path, "nPerWin(0)", "5");
  Write(path, "nPerWin(1)", "6");
  tag->LoadFromIni("S", path.c_str());
  EXPECT_EQ(tag->WindowGetLong(1, 0), 6);
  EXPECT_EQ(tag->WindowGetLong(-2, 0), -20);  // negative values come back unchanged
  EXPECT_EQ(s.Selector()->GetLong(0), -1);
}

TEST(IniFile, RoundTripOfEveryValueType) {
  TestSetting s;
  std::string path = IniPath(L"ini_roundtrip");
  s.FindTag(ID_RAT)->SetRat(vdxrat::Make(3, 1), 0);
  s.FindTag(ID_TEXT)->SetAscii("two\r\nlines");
  // The value -4 is not in the list {1, 2, 4}, but this tag is not strict and keeps it.
  s.FindTag(ID_LOOSE)->SetLong(-4, 0);
  const int32_t curve[] = {1, 2, 3};
  VdxTagBaseC* array = s.FindTag(ID_CURVE);
  // SetArray receives no count, so the length has to match the source array before the call.
  array->SetArrayLength(3);
  array->SetArray(curve);
  ASSERT_TRUE(s.SaveAllToIni("S", path.c_str()));

  EXPECT_EQ(Key(path, "ratRange"), "3");
  EXPECT_EQ(Key(path, "strName"), "two\xfflines");
  // An array takes two keys, one for its length and one for its items.
  EXPECT_EQ(Key(path, "nCurve.Length"), "3");
  EXPECT_EQ(Key(path, "nCurve"), "1 2 3");
  EXPECT_EQ(Key(path, "nLoose"), "-4");
  EXPECT_EQ(Key(path, "bCapable"), "<missing>");  // not persistent
  EXPECT_EQ(Key(path, "lWindow"), "<missing>");

  // Loading into a second container proves that the values come from the file and not from cells
  // still in memory.
  TestSetting other;
  other.LoadAllFromIni("S", path.c_str());
  EXPECT_STREQ(other.FindTag(ID_TEXT)->GetAscii(), "two\r\nlines");
  CRat r = other.FindTag(ID_RAT)->GetRat(0);
  EXPECT_EQ(r.numerator, 3);
  EXPECT_EQ(r.denominator, 1);
  EXPECT_EQ(other.FindTag(ID_LOOSE)->GetCellLong(0), -4);
  EXPECT_EQ(other.FindTag(ID_CURVE)->GetArrayLength(), 3);
}

TEST(IniFile, ReadingStoresWithoutValidation) {
  TestSetting s;
  std::string path = IniPath(L"ini_raw");
  Write(path, "nRange", "11");        // strict range 0..10 step 3
  Write(path, "ratRange", "6/4");
  Write(path, "bCapable", "1");       // not persistent: ignored
  Write(path, "nCurve.Length", "5");
  Write(path, "nCurve", "4 5");
  VdxTagBaseC* curve = s.FindTag(ID_CURVE);
  const int32_t start[] = {1, 2, 3};
  curve->SetArrayLength(3);
  curve->SetArray(start);
  s.FindTag(ID_TEXT)->SetAscii("kept");
  s.LoadAllFromIni("S", path.c_str());

  EXPECT_EQ(s.FindTag(ID_RANGE)->GetCellLong(0), 11);
  CRat r = s.FindTag(ID_RAT)->GetCellRat(0);
  EXPECT_EQ(r.numerator, 3);
  EXPECT_EQ(r.denominator, 2);
  EXPECT_EQ(s.FindTag(ID_CAPABLE)->GetCellLong(0), 0);
  ASSERT_EQ(curve->GetArrayLength(), 5);
  int32_t out[5];
  curve->GetArray(out);
  // The length grows from 3 to 5 and the two items in the file replace the first two cells. The
  // third keeps its old 3, and the two added cells are 0.
  const int32_t expected[] = {4, 5, 3, 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], expected[i]) << i;
  EXPECT_STREQ(s.FindTag(ID_TEXT)->GetAscii(), "kept");  // no key: unchanged
}

// Files that other programs or people edited, or that were cut short: every value is read as far as
// it holds a number, a value without one leaves the parameter as it was, and array lengths stay
// within the array.
TEST(IniFile, MalformedValuesAreReadSafely) {
  // The lines are written as they stand below an [S] header, and check then examines the loaded
  // container.
  struct Case {
    const char* what;
    std::string lines;  // the section's lines, as bytes
    std::function<void(TestSetting&)> check;
  };
  // A text this long must come back whole, so reading may not cut it to a fixed buffer of a
  // smaller size.
  const std::string longText(100000, 'y');
  std::string manyItems;
  for (int i = 0; i < 1000; ++i) manyItems += std::to_string(i) + " ";
  // The preset is 5, so along(5) marks a value that was not taken. Text without digits stores 0,
  // while a number outside 32 bits, such as 2147483648, leaves the 5.
  auto along = [](int32_t v) {
    // The values are captured by copy because the check runs after this helper has returned. The
    // helpers below do the same.
    return [v](TestSetting& s) { EXPECT_EQ(s.FindTag(ID_ALWAYS)->GetCellLong(0), v); };
  };
  // The preset is 1/3. Text without a usable number stores 0/1, but an overflowing part leaves the
  // preset: "-7/2" followed by a hundred nines is still too large after the cut to 31 characters.
  auto rat = [](int32_t num, int32_t den) {
    return [num, den](TestSetting& s) {
      CRat r = s.FindTag(ID_RAT)->GetCellRat(0);
      EXPECT_EQ(r.numerator, num);
      EXPECT_EQ(r.denominator, den);
    };
  };
  // The preset is {1, 2, 3} in an array of 8. A negative or too large length gives all 8 cells,
  // and a length without digits gives none. With items but no length key, as in the row with a
  // thousand items, the array also ends at 8.
  auto curve = [](std::vector<int32_t> expected) {
    return [expected](TestSetting& s) {
      VdxTagBaseC* tag = s.FindTag(ID_CURVE);
      ASSERT_EQ(tag->GetArrayLength(), int32_t(expected.size()));
      std::vector<int32_t> out(expected.size());
      tag->GetArray(out.data());
      EXPECT_EQ(out, expected);
    };
  };
  auto text = [](std::string expected) {
    return [expected](TestSetting& s) {
      EXPECT_EQ(std::string(s.FindTag(ID_TEXT)->GetCellAscii()), expected);
    };
  };
  const Case cases[] = {
      {"empty integer", "nAlways=\r\n", along(0)},
      {"key without equals sign", "nAlways\r\n", along(5)},
      {"no digits", "nAlways=abc\r\n", along(0)},
      {"sign only", "nAlways=-\r\n", along(0)},
      {"trailing garbage", "nAlways=12abc\r\n", along(12)},
      {"beyond 32 bits", "nAlways=2147483648\r\n", along(5)},
      {"below 32 bits", "nAlways=-99999999999999999999\r\n", along(5)},
      {"32-bit limits", "nAlways=-2147483648\r\n", along(INT32_MIN)},
      {"last line cut before its line end", "nAlways=42", along(42)},
      {"zero denominator", "ratRange=5/0\r\n", rat(0, 1)},
      {"missing denominator", "ratRange=5/\r\n", rat(0, 1)},
      {"missing numerator", "ratRange=/4\r\n", rat(0, 1)},
      {"no rational", "ratRange=x\r\n", rat(0, 1)},
      {"empty rational", "ratRange=\r\n", rat(0, 1)},
      {"rational with garbage", "ratRange=6/4garbage\r\n", rat(3, 2)},
      {"over-long rational", "ratRange=-7/2" + std::string(100, '9') + "\r\n", rat(1, 3)},
      {"rational cut at 31", "ratRange=-7/2" + std::string(40, ' ') + "5\r\n", rat(-7, 2)},
      {"huge length", "nCurve.Length=1000000000\r\n", curve({1, 2, 3, 0, 0, 0, 0, 0})},
      {"length beyond 32 bits", "nCurve.Length=4294967296\r\n", curve({1, 2, 3, 0, 0, 0, 0, 0})},
      {"negative length", "nCurve.Length=-5\r\n", curve({1, 2, 3, 0, 0, 0, 0, 0})},
      {"length past the array", "nCurve.Length=9\r\n", curve({1, 2, 3, 0, 0, 0, 0, 0})},
      {"non-numeric length", "nCurve.Length=abc\r\n", curve({})},
      {"empty length", "nCurve.Length=\r\n", curve({})},
      {"shorter length", "nCurve.Length=5\r\nnCurve=4 5\r\n", curve({4, 5, 3, 0, 0})},
      {"more items than the length", "nCurve.Length=2\r\nnCurve=9 8 7\r\n", curve({9, 8})},
      {"garbage items", "nCurve.Length=5\r\nnCurve=1 x  -4y 9999999999\r\n", curve({1, 0, 0, -4, 0})},
      {"items cut short", "nCurve.Length=3\r\nnCurve=7", curve({7, 2, 3})},
      {"a thousand items", "nCurve=" + manyItems + "\r\n", curve({0, 1, 2, 3, 4, 5, 6, 7})},
      {"over-long text", "strName=" + longText + "\r\n", text(longText)},
      {"empty text", "strName=\r\n", text("")},
      {"line breaks", "strName=a\xff" "b\xff\r\n", text("a\r\nb\r\n")},
  };
  std::string path = IniPath(L"ini_malformed");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new container for each row keeps one row's result from passing as the preset of the next.
    TestSetting s;
    s.FindTag(ID_ALWAYS)->SetCellLong(5, 0);
    s.FindTag(ID_RAT)->SetCellRat(vdxrat::Make(1, 3), 0);
    s.FindTag(ID_TEXT)->SetCellAscii("kept");
    VdxTagBaseC* array = s.FindTag(ID_CURVE);
    const int32_t start[] = {1, 2, 3};
    array->SetArrayLength(3);
    array->SetArray(start);
    {
      // The path is reused, so the old content is truncated. Binary mode leaves the rows without a
      // final line end as they are, and the inner block closes the stream so that the bytes are on
      // disk before loading.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << "[S]\r\n" << c.lines;
    }
    s.LoadAllFromIni("S", path.c_str());
    c.check(s);
  }
}

TEST(IniFile, MissingFileKeepsValuesAndRefusedWritesAreReported) {
  TestSetting s;
  s.FindTag(ID_LOOSE)->SetLong(4, 0);
  // Loading reports nothing and changes nothing when the file is absent. Saving has to report the
  // failure, since the folder does not exist.
  s.LoadAllFromIni("S", "C:\\no\\such\\folder\\x.ini");
  EXPECT_EQ(s.FindTag(ID_LOOSE)->GetLong(0), 4);
  EXPECT_FALSE(s.SaveAllToIni("S", "C:\\no\\such\\folder\\x.ini"));
}

TEST(IniFile, NameAndExistenceOfTheDriverFile) {
  CVdxSetting s(nullptr, 0);
  const char* name = s.GetIniFileName(nullptr, 0);
  ASSERT_NE(name, nullptr);
  std::string full = name;
  // The tail "\params_tests.INI" has 17 characters. It comes from the name of the test program, so
  // renaming the program breaks this check.
  EXPECT_EQ(full.substr(full.size() - 17), "\\params_tests.INI");
  // Eight bytes cannot hold even that tail, and the call answers null instead of cutting the name.
  char small[8];
  EXPECT_EQ(s.GetIniFileName(small, sizeof small), nullptr);
  // One byte more than the text is an exact fit with the terminator. The x filling shows that the
  // call writes the terminator itself.
  std::string buffer(full.size() + 1, 'x');
  EXPECT_NE(s.GetIniFileName(&buffer[0], int32_t(buffer.size())), nullptr);
  EXPECT_STREQ(buffer.c_str(), full.c_str());

  // A file left by an earlier run would make the first existence check fail.
  DeleteFileA(full.c_str());
  EXPECT_FALSE(s.IniFileExists(true));
  ASSERT_TRUE(CVdxIniFile(full.c_str()).WriteString("Default", "x", "1"));
  EXPECT_FALSE(s.IniFileExists(false));  // the last answer until asked again
  EXPECT_TRUE(s.IniFileExists(true));
  DeleteFileA(full.c_str());
}


// ---- sections

CStr ScannerName() { return CStr("Brenvik KT-70"); }
// With the 13 characters of "params_tests-" this makes a section name of 263 characters.
CStr LongScannerName() { return CStr(std::string(250, 'n').c_str()); }

TEST(IniSections, ModelSectionIsNamedAfterTheModuleAndTheScanner) {
  EXPECT_STREQ(GetDriverModuleName(), "params_tests");
  CStr name;
  // The name source is shared by the whole program, so the test ends with it set back to null.
  VdxSetScannerNameSource(&ScannerName);
  ASSERT_TRUE(GetIniSectionName(&name));
  EXPECT_STREQ(name, "params_tests-Brenvik KT-70");
  EXPECT_STREQ(CStr(name + VDX_INI_SDKAPI_SUFFIX), "params_tests-Brenvik KT-70.SDKAPI");
  // A name that does not fit the section buffer is refused, not cut.
  VdxSetScannerNameSource(&LongScannerName);
  // The refused call must also leave the caller's string alone, so the name from the previous call
  // is still expected.
  EXPECT_FALSE(GetIniSectionName(&name));
  EXPECT_STREQ(name, "params_tests-Brenvik KT-70");
  // Without a source: the module's string 1000 (this program has none).
  VdxSetScannerNameSource(nullptr);
  ASSERT_TRUE(GetIniSectionName(&name));
  EXPECT_STREQ(name, "params_tests-");
  EXPECT_STREQ(VDX_INI_DEFAULT_SECTION, "Default");
}

TEST(IniSections, SdkApiLines) {
  // The first equals sign splits the line, so "VDXP_A=b=c" has the value "b=c". Blanks around the
  // name are removed but those in the value are kept, and an empty value becomes "Default".
  // MessageBox is recognised in any case and returned as spelled.
  struct {
    const char* line;
    VdxSdkApiLine kind;
    const char* name;
    const char* value;
  } cases[] = {
      {"VDXP_MODE=16", VDX_SDKAPI_SET, "VDXP_MODE", "16"},
      {" \tVDXP_MODE \t= 16 ", VDX_SDKAPI_SET, "VDXP_MODE", " 16 "},
      {"VDXP_DOCUMENTNAME=", VDX_SDKAPI_SET, "VDXP_DOCUMENTNAME", "Default"},
      {"VDXP_A=b=c", VDX_SDKAPI_SET, "VDXP_A", "b=c"},
      {"MessageBox=1", VDX_SDKAPI_MESSAGEBOX, "MessageBox", "1"},
      {"messagebox=", VDX_SDKAPI_MESSAGEBOX, "messagebox", "Default"},
      {";VDXP_MODE=1", VDX_SDKAPI_SKIP, "", ""},
      {"  ; comment = 1", VDX_SDKAPI_SKIP, "", ""},
      {"no equals sign", VDX_SDKAPI_SKIP, "", ""},
      {"=5", VDX_SDKAPI_SKIP, "", ""},
      {"  =5", VDX_SDKAPI_SKIP, "", ""},
      {"", VDX_SDKAPI_SKIP, "", ""},
      {nullptr, VDX_SDKAPI_SKIP, "", ""},
  };
  for (auto& c : cases) {
    // A null pointer cannot be traced as text, so the null row gets a readable label.
    SCOPED_TRACE(c.line ? c.line : "(null)");
    CStr name, value;
    EXPECT_EQ(VdxParseSdkApiLine(c.line, &name, &value), c.kind);
    if (c.kind == VDX_SDKAPI_SKIP) continue;
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(value, c.value);
  }
}

TEST(IniSections, SectionLinesInFileOrder) {
  std::string path = IniPath(L"ini_section");
  {
    std::ofstream out(path, std::ios::binary);
    out << "[Other]\r\nVDXP_MODE=1\r\n[M.SDKAPI]\r\n";
    // These lines come to about 60,000 characters, so a reader that stops at one 32 KB buffer
    // would fail the count. The sections before and after hold lines that must not be picked up.
    for (int i = 0; i < 3000; ++i) out << "VDXP_K" << i << "=value " << i << "\r\n";
    out << "[Last]\r\nx=1\r\n";
  }
  CVdxIniFile ini(path.c_str());
  std::vector<CStr> lines = ini.ReadSection("M.SDKAPI");
  ASSERT_EQ(lines.size(), 3000u);
  EXPECT_STREQ(lines[0], "VDXP_K0=value 0");
  EXPECT_STREQ(lines[2999], "VDXP_K2999=value 2999");
  // An absent section and an absent file both give an empty list.
  EXPECT_TRUE(ini.ReadSection("None").empty());
  EXPECT_TRUE(CVdxIniFile("C:\\no\\such\\file.ini").ReadSection("M.SDKAPI").empty());
}

// ---- the driver's parameters in the file

// The windows whose cells a tag keeps: −4..4 for a per-window tag, else 0.
std::vector<int32_t> WindowsOf(VdxTagBaseC* tag) {
  // A tag without a window map record has one set of cells, so visiting window 0 is enough.
  if (!tag->GetWindowMapRecord()) return {0};
  std::vector<int32_t> windows;
  for (int32_t w = -4; w <= 4; ++w) windows.push_back(w);
  return windows;
}

// Every persistent parameter, saved and read back into a fresh setting, holds the same cells in
// every window: integers of both signs, arrays of several lengths, rationals, texts with line
// breaks.
TEST(DriverIni, EveryPersistentParameterComesBackWindowByWindow) {
  CVdxSetting s;
  std::string path = IniPath(L"ini_every");
  VdxTagBaseC* selector = s.GetWindowSelector();
  int persistent = 0;
  for (size_t pos = 0; pos < s.GetTagList().size(); ++pos) {
    VdxTagBaseC* tag = s.GetTagList()[pos].tag;
    if (!tag->IsPersistent()) continue;
    ++persistent;
    for (int32_t w : WindowsOf(tag)) {
      // The cell calls take no window and work on the selected one, so the selection has to come
      // first.
      selector->SetLong(w, 0);
      // Windows span -4 to 4, well under the step of 100, so no two positions share a number:
      // position 3 in window -2 gives 298. A value loaded into the wrong tag or window therefore
      // shows up.
      int32_t v = int32_t(pos) * 100 + w;
      if (tag->IsArray()) {
        // Lengths run from 256 down to 16 in steps of 40, depending on the position.
        tag->SetArrayLength(256 - int32_t(pos % 7) * 40);
        for (int32_t i = 0; i < tag->GetArrayLength(); ++i) tag->SetCellLong(v * 7 - i * 13, i);
      } else if (tag->GetType() == VDX_TYPE_RAT) {
        // The denominator lies between 2 and 6, so it is never 0. Position 3 in window -2 stores
        // 299/5.
        tag->SetCellRat(vdxrat::Make(v + 1, int32_t(pos % 5) + 2), 0);
      } else if (tag->GetType() == VDX_TYPE_TEXT) {
        // The text contains characters that have a meaning in INI syntax, and a line break that
        // must not end the key's line.
        std::string text = "v" + std::to_string(v) + " =[x];\r\nsecond line";
        tag->SetCellAscii(text.c_str());
      } else {
        // Negative numbers on every other parameter; a resolution in a file is at least 1.
        const std::string member = tag->GetMemberName();
        const bool resolution = member == "wXResolution" || member == "wYResolution";
        tag->SetCellLong(pos % 2 && !resolution ? -v : v, 0);
      }
    }
  }
  selector->SetLong(0, 0);
  // Update this count when a persistent parameter is added or removed. It also keeps the test from
  // passing because the loop skipped tags by mistake.
  EXPECT_EQ(persistent, 145);
  ASSERT_TRUE(s.SaveAllToIni("VeskOsprin-Brenvik KT-70", path.c_str()));

  CVdxSetting loaded;
  loaded.GetWindowSelector()->SetLong(-2, 0);
  loaded.LoadAllFromIni("VeskOsprin-Brenvik KT-70", path.c_str());
  EXPECT_EQ(loaded.GetWindowSelector()->GetLong(0), -2);  // the selection is put back
  for (size_t pos = 0; pos < s.GetTagList().size(); ++pos) {
    VdxTagBaseC* saved = s.GetTagList()[pos].tag;
    // Both containers are built the same way, so equal positions hold the same parameter.
    VdxTagBaseC* read = loaded.GetTagList()[pos].tag;
    if (!saved->IsPersistent()) continue;
    for (int32_t w : WindowsOf(saved)) {
      SCOPED_TRACE(std::string(saved->GetMemberName()) + " window " + std::to_string(w));
      // Both selectors must stand on the same window, or the comparison would read different
      // cells.
      selector->SetLong(w, 0);
      loaded.GetWindowSelector()->SetLong(w, 0);
      // The lengths must agree before the loop uses the saved length to index both arrays.
      ASSERT_EQ(read->GetArrayLength(), saved->GetArrayLength());
      for (int32_t i = 0; i < saved->GetArrayLength(); ++i) {
        EXPECT_EQ(read->GetCellLong(i), saved->GetCellLong(i)) << i;
      }
      CRat a = read->GetCellRat(0), b = saved->GetCellRat(0);
      EXPECT_EQ(a.numerator, b.numerator);
      EXPECT_EQ(a.denominator, b.denominator);
      EXPECT_STREQ(read->GetCellAscii(), saved->GetCellAscii());
    }
  }
}

// The bytes of a few parameters' keys, as the file holds them.
TEST(DriverIni, KeysAndValueTextsAsWritten) {
  CVdxSetting s;
  std::string path = IniPath(L"ini_bytes");
  VdxTagBaseC* brightness = s.FindTagByMemberName("nBrightnessManual");
  // Window 1 is written after window 0 and replaces its 100, so both keys below show 101.
  for (int32_t w = -4; w <= 4; ++w) brightness->WindowSetLong(100 + w, w, 0);
  // The rationals are written reduced: 34/4 as 17/2, 12/4 as the plain number 3, and 0/5 as 0.
  s.FindTagByMemberName("ratPageWidth")->SetCellRat(vdxrat::Make(34, 4), 0);
  s.FindTagByMemberName("ratPageLength")->SetCellRat(vdxrat::Make(12, 4), 0);
  s.FindTagByMemberName("ratGammaFactorRedBack")->SetCellRat(vdxrat::Make(0, 5), 0);
  s.FindTagByMemberName("strFileName")->SetCellAscii("C:\\scan\\a.tif\r\nline 2");
  VdxTagBaseC* gamma = s.FindTagByMemberName("nGammaTableGrayFront");
  gamma->SetArrayLength(4);
  const int32_t curve[] = {0, 64, -128, 255};
  gamma->SetArray(curve);
  // The keys appear in the file in the order of these saves, so reordering the list means
  // reordering the expected text.
  for (const char* member : {"nBrightnessManual", "ratPageWidth", "ratPageLength",
                             "ratGammaFactorRedBack", "strFileName", "nGammaTableGrayFront"}) {
    ASSERT_TRUE(s.FindTagByMemberName(member)->SaveToIni("VeskOsprin-Brenvik KT-70", path.c_str()));
  }
  const std::string expected =
      "[VeskOsprin-Brenvik KT-70]\r\n"
      "nBrightnessManual(-4)=96\r\n"
      "nBrightnessManual(-3)=97\r\n"
      "nBrightnessManual(-2)=98\r\n"
      "nBrightnessManual(-1)=99\r\n"
      "nBrightnessManual(0)=101\r\n"
      "nBrightnessManual(1)=101\r\n"
      "nBrightnessManual(2)=102\r\n"
      "nBrightnessManual(3)=103\r\n"
      "nBrightnessManual(4)=104\r\n"
      "ratPageWidth=17/2\r\n"
      "ratPageLength=3\r\n"
      "ratGammaFactorRedBack=0\r\n"
      "strFileName=C:\\scan\\a.tif\xffline 2\r\n"
      "nGammaTableGrayFront.Length=4\r\n"
      "nGammaTableGrayFront=0 64 -128 255\r\n";
  // Comparing the whole file also catches extra keys, stray blanks and wrong line ends, which a
  // lookup by key would miss.
  EXPECT_EQ(FileText(path), expected);
}

}  // namespace
