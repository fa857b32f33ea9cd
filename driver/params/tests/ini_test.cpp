#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fixture.h"
#include "host_tools.h"
#include "ini_file.h"
#include "ini_text.h"
#include "rat_math.h"

using namespace params_test;

namespace {

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// A fresh INI file path for one test.
std::string IniPath(const wchar_t* tag) {
  return Narrow(kt_test::MakeTempDir(tag)) + "\\test.ini";
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Key(const std::string& path, const char* key) {
  CStr value;
  if (!CVdxIniFile(path.c_str()).Read("S", key, &value)) return "<missing>";
  return std::string(value);
}

void Write(const std::string& path, const char* key, const char* value) {
  ASSERT_TRUE(CVdxIniFile(path.c_str()).WriteString("S", key, value));
}

TEST(IniText, ValueTexts) {
  struct {
    tagRATVAL value;
    const char* text;
  } rats[] = {{vdxrat::Make(3, 1), "3"}, {vdxrat::Make(0, 5), "0"}, {vdxrat::Make(1, 3), "1/3"},
              {vdxrat::Make(6, -4), "-3/2"}, {vdxrat::Make(7, 0), "7"}};
  for (auto& c : rats) {
    EXPECT_STREQ(VdxIniFormatRat(c.value), c.text);
  }
  struct {
    const char* text;
    int32_t num, den;
  } parsed[] = {{"6/4", 3, 2}, {"7", 7, 1}, {"x/y", 0, 1}, {"5/0", 5, 1}, {" -2/ 8", -1, 4},
                // Cut to 31 characters: the 7 after 29 zeros is not read.
                {"1/000000000000000000000000000007", 1, 1}};
  for (auto& c : parsed) {
    CRat r = VdxIniParseRat(c.text);
    EXPECT_EQ(r.numerator, c.num) << c.text;
    EXPECT_EQ(r.denominator, c.den) << c.text;
  }
  EXPECT_STREQ(VdxIniEncodeText("a\r\nb\rc\nd"), "a\xff" "b\rc\nd");
  EXPECT_STREQ(VdxIniDecodeText("a\xff" "b"), "a\r\nb");
  const int32_t values[] = {1, -2, 3};
  EXPECT_STREQ(VdxIniFormatArray(values, 3), "1 -2 3");
  std::vector<int32_t> items = VdxIniParseArray("4  5");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1], 0);
  EXPECT_EQ(items[2], 5);
  EXPECT_TRUE(VdxIniParseArray("").empty());
}

TEST(IniText, FileNameBesideTheModule) {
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
  for (int32_t w = -2; w <= 2; ++w) tag->WindowSetLong(10 * w, w, 0);
  s.Selector()->SetLong(-1, 0);
  ASSERT_TRUE(tag->SaveToIni("S", path.c_str()));
  EXPECT_EQ(s.Selector()->GetLong(0), -1);
  std::string text = FileText(path);
  size_t at[5];
  const char* keys[] = {"nPerWin(-2)=-20", "nPerWin(-1)=-10", "nPerWin(0)=10", "nPerWin(1)=10",
                        "nPerWin(2)=20"};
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
  s.FindTag(ID_LOOSE)->SetLong(-4, 0);
  const int32_t curve[] = {1, 2, 3};
  VdxTagBaseC* array = s.FindTag(ID_CURVE);
  array->SetArrayLength(3);
  array->SetArray(curve);
  ASSERT_TRUE(s.SaveAllToIni("S", path.c_str()));

  EXPECT_EQ(Key(path, "ratRange"), "3");
  EXPECT_EQ(Key(path, "strName"), "two\xfflines");
  EXPECT_EQ(Key(path, "nCurve.Length"), "3");
  EXPECT_EQ(Key(path, "nCurve"), "1 2 3");
  EXPECT_EQ(Key(path, "nLoose"), "-4");
  EXPECT_EQ(Key(path, "bCapable"), "<missing>");  // not persistent
  EXPECT_EQ(Key(path, "lWindow"), "<missing>");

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
  const int32_t expected[] = {4, 5, 3, 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], expected[i]) << i;
  EXPECT_STREQ(s.FindTag(ID_TEXT)->GetAscii(), "kept");  // no key: unchanged
}

TEST(IniFile, ArrayLengthsFromTheFileAreBounded) {
  TestSetting s;
  std::string path = IniPath(L"ini_length");
  VdxTagBaseC* curve = s.FindTag(ID_CURVE);  // array size 8
  Write(path, "nCurve.Length", "1000000000");
  s.LoadAllFromIni("S", path.c_str());
  EXPECT_EQ(curve->GetArrayLength(), 8);
  curve->SetArrayLength(2);
  Write(path, "nCurve.Length", "-5");
  s.LoadAllFromIni("S", path.c_str());
  EXPECT_EQ(curve->GetArrayLength(), 2);
}

TEST(IniFile, MissingFileKeepsValuesAndRefusedWritesAreReported) {
  TestSetting s;
  s.FindTag(ID_LOOSE)->SetLong(4, 0);
  s.LoadAllFromIni("S", "C:\\no\\such\\folder\\x.ini");
  EXPECT_EQ(s.FindTag(ID_LOOSE)->GetLong(0), 4);
  EXPECT_FALSE(s.SaveAllToIni("S", "C:\\no\\such\\folder\\x.ini"));
}

TEST(IniFile, NameAndExistenceOfTheDriverFile) {
  CVdxSetting s(nullptr, 0);
  const char* name = s.GetIniFileName(nullptr, 0);
  ASSERT_NE(name, nullptr);
  std::string full = name;
  EXPECT_EQ(full.substr(full.size() - 17), "\\params_tests.INI");
  char small[8];
  EXPECT_EQ(s.GetIniFileName(small, sizeof small), nullptr);
  std::string buffer(full.size() + 1, 'x');
  EXPECT_NE(s.GetIniFileName(&buffer[0], int32_t(buffer.size())), nullptr);
  EXPECT_STREQ(buffer.c_str(), full.c_str());

  DeleteFileA(full.c_str());
  EXPECT_FALSE(s.IniFileExists(true));
  ASSERT_TRUE(CVdxIniFile(full.c_str()).WriteString("Default", "x", "1"));
  EXPECT_FALSE(s.IniFileExists(false));  // the last answer until asked again
  EXPECT_TRUE(s.IniFileExists(true));
  DeleteFileA(full.c_str());
}

}  // namespace
