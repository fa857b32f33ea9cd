// The imprint text's conversion into the imprinter's text, the helpers on texts read back, and the
// imprint and add-on parameters: public texts that check their format, counter texts, font and
// bitmap files.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "imp_str_maker.h"
#include "imprint_text.h"
#include "params_setting.h"
#include "setting.h"
#include "tag_rules.h"
#include "vdx_status.h"

namespace {

struct ImprintSetting : kt_test::Setting {
  int32_t SetText(int32_t id, const char* text) {
    return SetById(id, reinterpret_cast<VdxParValue>(text)) ? 0 : VdxGetLastError();
  }
};

enum Mark { CLEAN = 0, BAD_FORMAT = 1, TOO_LONG = 2 };

int MarksOf(const VdxImprintConversion& c) { return (c.formatError ? BAD_FORMAT : 0) | (c.tooLong ? TOO_LONG : 0); }

TEST(ImprintText, Conversion) {
  struct Case {
    const char* format;
    const char* start;
    bool small, yen;
    const char* device;
    int32_t printed;
    int marks;
  };
  const std::string b49(49, '\\');
  const std::string yen49(49, '\x7F');
  const std::string s33(33, 'x');
  const Case cases[] = {
      {"No.<C5> <MDY>", "12", false, false, "No.[00012] \\MDY", 19, CLEAN},
      {"<C>", "1234567890123", false, false, "[567890123]", 9, CLEAN},
      {"<C>", "", false, false, "[000000000]", 9, CLEAN},
      {"<C>", nullptr, false, false, "[000000000]", 9, CLEAN},
      {"<C32>", "7", true, false, "[00000000000000000000000000000007]", 32, CLEAN},
      {"<C5x>", "1", false, false, "[00001]", 5, CLEAN},
      {"<TIME><DMY><YMD>", "", true, false, "\\TIME\\DMY\\YMD", 28, CLEAN},
      {"<U><D><R><L>", "", false, false, "\x1C\x1D\x1E\x1F", 4, CLEAN},
      // Invalid counter fields are written as they stand.
      {"<C0>", "", false, false, "<C0>", 4, BAD_FORMAT},
      {"<C33>", "", false, false, "<C33>", 5, BAD_FORMAT},
      {"<CC>", "", false, false, "<CC>", 4, BAD_FORMAT},
      {"<C5C>", "", false, false, "<C5C>", 5, BAD_FORMAT},
      {"<C123>", "", false, false, "<C123>", 6, BAD_FORMAT},
      {"<Cx>", "", false, false, "<Cx>", 4, BAD_FORMAT},
      {"<C1234>", "", false, false, "<C1234>", 7, CLEAN},  // too long to be a field
      {"<time> <", "", false, false, "<time> <", 8, CLEAN},
      {"<>", "", false, false, "<>", 2, CLEAN},
      // Two fields: both converted, the text refused.
      {"<C2>-<C3>", "5", false, false, "[05]-[005]", 6, BAD_FORMAT},
      // Bytes the imprinter cannot print are dropped.
      {"a\tb\rc\nd\x7F" "e\xE9", "", false, false, "abcde", 5, BAD_FORMAT},
      {"[x]", "", false, false, "\\[x\\]", 3, CLEAN},
      {s33.c_str(), "", false, false, s33.c_str(), 33, TOO_LONG},
      {s33.c_str(), "", true, false, s33.c_str(), 33, CLEAN},
      {b49.c_str(), "", true, true, yen49.c_str(), 49, TOO_LONG},
  };
  for (const Case& c : cases) {
    VdxImprintConversion r = VdxConvertImprintText(c.format, c.start, c.small, c.yen);
    EXPECT_EQ(r.device, c.device) << c.format;
    EXPECT_EQ(r.printed, c.printed) << c.format;
    EXPECT_EQ(MarksOf(r), c.marks) << c.format;
    EXPECT_FALSE(r.noMemory);
    EXPECT_FALSE(r.counterOver);
  }
  // 49 backslashes without the yen sign make 98 bytes: too long for the device even when the
  // small font would print them.
  VdxImprintConversion doubled = VdxConvertImprintText(std::string(49, '\\').c_str(), "", true, false);
  EXPECT_EQ(doubled.device.size(), 98u);
  EXPECT_EQ(doubled.printed, 49);
  EXPECT_TRUE(doubled.tooLong);
  VdxImprintConversion fits = VdxConvertImprintText(std::string(48, '\\').c_str(), "", true, false);
  EXPECT_EQ(fits.device.size(), 96u);
  EXPECT_FALSE(fits.tooLong);
}

TEST(ImprintText, CounterFieldOfATextReadBack) {
  struct Case {
    const char* text;
    int result;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"\\TIME[7.2]", 2, "7", "2"},
      {"[.5]", 0, "", ""},
      {"[12]", 1, "12", ""},
      {"", 0, "", ""},
      {"[12", 0, "", ""},
      {"\\[3]", 1, "3", ""},             // only the backslash of an escaped bracket is skipped
      {"[1.2]x[9]", 1, "9", "2"},       // the last field decides; its one part leaves the second
      {"\\A[5.6]\\u", 2, "5", "6"},
      {"[7.]", 0, "", ""},
      {"[1]. [2]", 1, "2", ""},
  };
  for (const Case& c : cases) {
    char first[8] = {}, second[8] = {};
    EXPECT_EQ(VdxFindImprintCounterField(c.text, first, sizeof first, second, sizeof second), c.result) << c.text;
    EXPECT_STREQ(first, c.first) << c.text;
    EXPECT_STREQ(second, c.second) << c.text;
  }
  // Parts are cut to their buffers; a missing buffer is skipped.
  char tiny[4] = {};
  EXPECT_EQ(VdxFindImprintCounterField("[123456.7]", tiny, sizeof tiny, nullptr, 0), 2);
  EXPECT_STREQ(tiny, "123");
}

TEST(ImprintText, DecimalCountersCompareByValue) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  };
  const Case cases[] = {{"007", "7", 0},   {"100", "99", 1}, {"", "1", -1},  {"", "", 0},
                        {"99999999999999999999999999999999", "100000000000000000000000000000000", -1},
                        {"12", "21", -1}, {"21", "12", 1}};
  for (const Case& c : cases) EXPECT_EQ(VdxCompareDecimalStrings(c.a, c.b), c.result) << c.a << " " << c.b;
}

std::vector<std::string> g_warnings;
void RecordWarning(const char* text) { g_warnings.push_back(text); }

TEST(ImprintParameters, PublicTextIsCheckedAndShowsWarnings) {
  ImprintSetting s;
  s["bSupportImprinter"].SetLong(1, 0);
  s["bImprint"].SetLong(1, 0);
  ASSERT_EQ(s["bImpStr"].GetLong(0), 1);
  EXPECT_EQ(s.SetText(62, "No.<C5>"), 0);
  EXPECT_STREQ(s["strImprint"].GetAscii(), "No.<C5>");
  EXPECT_STREQ(s["strImprintApi"].GetAscii(), "No.<C5>");
  // A text the imprinter cannot print leaves the old one.
  EXPECT_EQ(s.SetText(62, "<C0>"), VDX_BADPARM);
  EXPECT_EQ(s.SetText(62, std::string(33, 'x').c_str()), VDX_BADPARM);
  EXPECT_STREQ(s["strImprint"].GetAscii(), "No.<C5>");
  s["bImpSmallFont"].SetLong(1, 0);
  EXPECT_EQ(s.SetText(62, std::string(33, 'x').c_str()), 0);
  // The driver's conversion: the counter start, and one warning for the first failure.
  VdxImprintTextC* imprint = dynamic_cast<VdxImprintTextC*>(&s["strImprint"]);
  ASSERT_NE(imprint, nullptr);
  EXPECT_EQ(imprint->GetMaxLength(), 48);
  s["strImprint"].SetAscii("#<C3><C3>\t");
  VdxWarningBox previous = VdxSetWarningBox(&RecordWarning);
  g_warnings.clear();
  int32_t error = -1;
  EXPECT_STREQ(imprint->MakeScannerAsciiFromCounter(42, 1, &error, true), "#[042][042]");
  EXPECT_EQ(error, 1);
  EXPECT_EQ(g_warnings, (std::vector<std::string>{"Wrong Format"}));
  s["strImprint"].SetAscii("ok");
  EXPECT_STREQ(imprint->MakeScannerAscii("1", "1", &error, true), "ok");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(g_warnings.size(), 1u);
  VdxSetWarningBox(previous);
  // The integer and rational views of the text read nothing and take nothing.
  s["strImprint"].SetLong(5, 0);
  EXPECT_EQ(s["strImprint"].GetLong(0), 0);
  EXPECT_STREQ(s["strImprint"].GetAscii(), "ok");
}

// The public add-on text takes what the string maker expands without a failure (lines of 48
// characters, 4 lines, 200 bytes); a refused text leaves the old one.
TEST(ImprintParameters, PublicAddonTextIsCheckedByTheStringMaker) {
  ImprintSetting s;
  s["bAddon"].SetLong(1, 0);
  ASSERT_TRUE(s["strAddon"].IsAvailable());
  const std::string line48(48, 'x'), fourLines = "a\nb\nc\nd", fiveLines = "a\nb\nc\nd\ne";
  struct Case {
    std::string text;
    int32_t code;
  } cases[] = {
      {"No.<C5> <MDY> <TIME>", 0}, {"<C>", 0}, {"<C32>", 0}, {"<C07>", 0},  // a width in C notation
      {"<C1234>", 0}, {"<MICR>", 0}, {"<U><D><R><L>", 0}, {line48, 0}, {fourLines, 0},
      {line48 + "   \r\n\t", 0},                        // trailing blanks and line ends removed
      {"<C0>", 5}, {"<C33>", 5}, {"<Cx>", 5}, {"<C08>", 5}, {"<C5x>", 5},  // bad widths (08 is octal)
      {line48 + "y", 5}, {fiveLines, 5}, {std::string(300, 'x'), 5},
      {"a\tb", 5}, {"caf\xe9", 5},
  };
  std::string kept = "start";
  ASSERT_EQ(s.SetText(349, kept.c_str()), 0);
  for (const Case& c : cases) {
    EXPECT_EQ(s.SetText(349, c.text.c_str()), c.code) << c.text;
    if (c.code == 0) kept = c.text;
    EXPECT_EQ(std::string(s["strAddon"].GetAscii()), kept) << c.text;
    EXPECT_EQ(std::string(s["strAddonApi"].GetAscii()), kept) << c.text;
  }
}

// The string maker and its counter on their own.
TEST(ImprintText, StringMakerAndCounter) {
  CImpCounter counter;
  EXPECT_EQ(counter.GetDigitCount(), 1);
  EXPECT_EQ(counter.Set(""), 0);
  EXPECT_EQ(counter.Set("1234567890"), 1);
  uint32_t words[4] = {};
  counter.GetWords(words, 4);
  EXPECT_EQ(words[3], 34567890u);
  EXPECT_EQ(words[2], 12u);
  EXPECT_EQ(counter.GetDigitCount(), 10);
  EXPECT_STREQ(counter.GetLastDigits(4), "7890");
  EXPECT_EQ(counter.GetLastDigits(0), nullptr);
  CImpCounter nines, one;
  nines.Set(std::string(32, '9').c_str());
  one.Set("1");
  nines.AddCounter(one);  // wraps at 10^32
  EXPECT_STREQ(nines.GetText(), std::string(32, '0').c_str());

  CImpStrMaker::SetClock([](std::tm* now) {
    *now = std::tm{};
    now->tm_mday = 13, now->tm_mon = 11, now->tm_year = 126, now->tm_hour = 9, now->tm_min = 5, now->tm_sec = 3;
  });
  CImpCounter c123;
  c123.Set("123");
  CImpCounter c123456;
  c123456.Set("123456");
  struct Case {
    const char* text;
    const CImpCounter* counter;
    int size;
    const char* out;
    int result;
  } cases[] = {
      {"<C4>", &c123, 201, "0123", CImpStrMaker::OK},
      {"<C4>", &c123456, 201, "3456", CImpStrMaker::DIGIT_OVER},
      {"<DMY> <MDY> <YMD> <TIME>", &c123, 201, "13/12/2026 12/13/2026 2026/12/13 09:05:03", CImpStrMaker::OK},
      {"<C0>x", &c123, 201, "<C0>x", CImpStrMaker::INVALID_FORMAT},
      {"<C123>", &c123, 201, "<C123>", CImpStrMaker::OK},
      {"a\tb", &c123, 201, "a", CImpStrMaker::INVALID_FORMAT},
      {"<U>", &c123, 201, "\x7f", CImpStrMaker::OK},
      {"abcdef", &c123, 4, "abc", CImpStrMaker::NO_MEMORY},
      {"1\n2\n3\n4\n5", &c123, 201, "1\n2\n3\n4", CImpStrMaker::TOO_LONG},
      {"x", nullptr, 201, "", CImpStrMaker::INVALID_FORMAT},
      {"<C33><Cx><C08>", &c123, 201, "<C33><Cx><C08>", CImpStrMaker::INVALID_FORMAT},
      {"<C0x4>", &c123, 201, "<C0x4>", CImpStrMaker::OK},  // four characters: no token
      {"<C04><C0x>", &c123, 201, "0123<C0x>", CImpStrMaker::INVALID_FORMAT},
      {"<C>", &c123456, 201, "000123456", CImpStrMaker::OK},
      {"<MICR> <c4> <> <", &c123, 201, "<MICR> <c4> <> <", CImpStrMaker::OK},
      {"<<C2>>", &c123, 201, "<23>", CImpStrMaker::DIGIT_OVER},
      {"No.<C6> <DMY>  \r\n\t ", &c123, 201, "No.000123 13/12/2026", CImpStrMaker::OK},
      {"a\x80" "b", &c123, 201, "a", CImpStrMaker::INVALID_FORMAT},
      {"<R><D><L>", &c123, 201, "\x81\x80\x82", CImpStrMaker::OK},
      {"1\r\n2\n3\n4", &c123, 201, "1\r\n2\n3\n4", CImpStrMaker::OK},
  };
  for (const Case& c : cases) {
    CImpStrMaker maker(48, 4);
    char out[201] = {};
    EXPECT_EQ(maker.Make(out, c.size, c.text, c.counter), c.result) << c.text;
    EXPECT_STREQ(out, c.out) << c.text;
  }
  // The driver's own maker: 201 characters a line, 4 lines, a 201-byte buffer.
  CImpStrMaker driverMaker(201, 4);
  char full[201];
  EXPECT_EQ(driverMaker.Make(full, sizeof full, std::string(200, 'x').c_str(), &c123), CImpStrMaker::OK);
  EXPECT_EQ(driverMaker.Make(full, sizeof full, (std::string(195, 'x') + "<C9>").c_str(), &c123),
            CImpStrMaker::NO_MEMORY);
  EXPECT_EQ(std::string(full), std::string(195, 'x') + "00000");
  // A counter text longer than 32 characters: its last 32.
  CImpCounter longer;
  longer.Set(("77" + std::string(31, '0') + "5").c_str());
  EXPECT_STREQ(longer.GetText(), (std::string(31, '0') + "5").c_str());
  EXPECT_EQ(longer.GetDigitCount(), 1);
  CImpStrMaker narrow(3, 4);
  char out[32] = {};
  EXPECT_EQ(narrow.Make(out, sizeof out, "abcd\nef", &c123), CImpStrMaker::TOO_LONG);  // d dropped
  EXPECT_STREQ(out, "abc\nef");
  CImpStrMaker::SetClock(nullptr);
}

TEST(ImprintParameters, CounterTextsAndTheirMarks) {
  ImprintSetting s;
  s["bAddon"].SetLong(1, 0);
  s["bSupportImprinter"].SetLong(1, 0);
  s["bImprint"].SetLong(1, 0);
  struct Case {
    const char* member;
    const char* text;
    const char* reads;
  };
  const Case cases[] = {
      {"strImpCounterStart", "0012", "0012"},
      {"strImpCounterStart", "12a", "0012"},  // not digits: ignored
      {"strImpCounterStart", "-5", "0012"},
      {"strImpCounterStart", nullptr, "0012"},
      {"strImpCounterStart", "123456789012345678901234567890123", "0012"},  // 33 digits
      {"strImpCounterStart", "12345678901234567890123456789012", "12345678901234567890123456789012"},
      {"strImpCounterStart", "", "0"},  // an empty counter starts at 0 ...
      {"strImpCounterStep", "", "1"},   // ... and steps by 1
      {"strAddonCounterStep", "7", "7"},
  };
  for (const Case& c : cases) {
    s[c.member].SetAscii(c.text);
    EXPECT_STREQ(s[c.member].GetAscii(), c.reads) << c.member << " " << (c.text ? c.text : "(null)");
  }
  // The numeric views: leading digits, saturated, then brought into their choice.
  s["strImpCounterStart"].SetAscii("4294967296");
  EXPECT_EQ(s["nImpCounterStart"].GetLong(0), 999999999);
  s["nImpCounterStep"].SetLong(3, 0);
  EXPECT_STREQ(s["strImpCounterStep"].GetAscii(), "3");
  s["nImpCounterStep"].SetLong(-3, 0);  // "-3" is no counter
  EXPECT_STREQ(s["strImpCounterStep"].GetAscii(), "3");
  // The add-on marks: a new start restarts the counter; a step marks only a change.
  s["bAddonUpdate"].SetLong(0, 0);
  s["bAddonResetCounter"].SetLong(0, 0);
  s["strAddonCounterStart"].SetAscii("12a");
  EXPECT_EQ(s["bAddonUpdate"].GetLong(0), 0);
  EXPECT_EQ(s["bAddonResetCounter"].GetLong(0), 0);
  s["strAddonCounterStart"].SetAscii("100");
  EXPECT_EQ(s["bAddonUpdate"].GetLong(0), 1);
  EXPECT_EQ(s["bAddonResetCounter"].GetLong(0), 1);
  s["strAddonCounterStep"].SetAscii("7");
  EXPECT_EQ(s["bAddonUpdate"].GetLong(0), 0);
  s["strAddonCounterStep"].SetAscii("8");
  EXPECT_EQ(s["bAddonUpdate"].GetLong(0), 1);
  EXPECT_EQ(s["nAddonCounterStart"].GetLong(0), 100);
}

TEST(ImprintParameters, AddonFontAndPosition) {
  ImprintSetting s;
  s["bAddon"].SetLong(1, 0);
  s["bAddonUpdate"].SetLong(0, 0);
  {
    params_test::LogCapture log;
    s["nAddonCharFont"].SetLong(35, 0);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"CVdxSetting::nAddonCharFontC::SetLong lValue=23\n"}));
  }
  EXPECT_EQ(s["bAddonUpdate"].GetLong(0), 1);
  struct Case {
    VdxLongC font;
    VdxLongC small;
    VdxLongC after;  // the font after the small-font switch is set to `small`
  };
  const Case cases[] = {{17, 1, 33}, {33, 1, 33}, {33, 0, 17}, {17, 0, 17}, {35, 0, 19}};
  for (const Case& c : cases) {
    s["nAddonCharFont"].SetLong(c.font, 0);
    EXPECT_EQ(s["bAddonSmallFont"].GetLong(0), (c.font & 0xF0) == 0x20 ? 1 : 0) << c.font;
    s["bAddonSmallFont"].SetLong(c.small, 0);
    EXPECT_EQ(s["nAddonCharFont"].GetLong(0), c.after) << c.font << " " << c.small;
  }
  // The position ranges follow the page: X along its length, Y along its width, in millimetres.
  s["ratWidth"].SetRat(tagRATVAL{2, 7}, 0);   // 88.9 mm
  s["ratLength"].SetRat(tagRATVAL{1, 6}, 0);  // 152.4 mm
  CChoicePtr x = s["nAddonXPos"].GetChoice();
  CChoicePtr y = s["nAddonYPos"].GetChoice();
  EXPECT_EQ(x->GetLong(VDX_CHOICE_LAST), 152);
  EXPECT_EQ(y->GetLong(VDX_CHOICE_LAST), 89);
  s["nAddonXPos"].SetLong(500, 0);
  EXPECT_EQ(s["nAddonXPos"].GetLong(0), 152);
  // While the add-on is off, the range stays.
  s["bAddon"].SetLong(0, 0);
  EXPECT_EQ(s["nAddonXPos"].GetChoice()->GetLong(VDX_CHOICE_LAST), 152);
}

// A small bitmap file: its width, height and bit count; `truncate` bytes are left out at the end.
std::string WriteBitmap(const char* name, int32_t width, int32_t height, uint16_t bits, size_t truncate = 0) {
  char folder[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  std::string path = std::string(folder) + name;
  unsigned char data[62] = {'B', 'M'};
  data[14] = 40;
  std::memcpy(data + 18, &width, 4);
  std::memcpy(data + 22, &height, 4);
  data[26] = 1;
  std::memcpy(data + 28, &bits, 2);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(file, data, DWORD(sizeof data - truncate), &written, nullptr);
  CloseHandle(file);
  return path;
}

TEST(ImprintParameters, BitmapFilesMustSuitTheImprinter) {
  ImprintSetting s;
  s["bSupportImprinter"].SetLong(1, 0);
  s["bImprint"].SetLong(1, 0);
  s["bImpBmp"].SetLong(1, 0);
  s["bAddon"].SetLong(1, 0);
  s["bAddonBmp"].SetLong(1, 0);
  std::string good = WriteBitmap("kt-imp-good.bmp", 12, 384, 1);
  std::string upside = WriteBitmap("kt-imp-topdown.bmp", 12, -20, 1);
  const std::string refused[] = {
      WriteBitmap("kt-imp-wide.bmp", 16, 100, 1), WriteBitmap("kt-imp-deep.bmp", 12, 100, 8),
      WriteBitmap("kt-imp-tall.bmp", 12, 385, 1), WriteBitmap("kt-imp-short.bmp", 12, 100, 1, 10),
      "C:\\no\\such\\file.bmp", ""};
  for (const char* member : {"strImpBmpFile", "strAddonBmpFile"}) {
    s[member].SetAscii(good.c_str());
    EXPECT_STREQ(s[member].GetAscii(), good.c_str()) << member;
    for (const std::string& path : refused) {
      s[member].SetAscii(path.c_str());
      EXPECT_STREQ(s[member].GetAscii(), good.c_str()) << member << " " << path;
    }
    s[member].SetAscii(upside.c_str());
    EXPECT_STREQ(s[member].GetAscii(), upside.c_str()) << member;
  }
  // Through the container's strict set a refused file fails with 5.
  EXPECT_EQ(s.SetText(175, refused[0].c_str()), VDX_BADPARM);
  EXPECT_STREQ(s["strImpBmpFile"].GetAscii(), upside.c_str());
  for (const std::string& path : refused) DeleteFileA(path.c_str());
  DeleteFileA(good.c_str());
  DeleteFileA(upside.c_str());
}

}  // namespace
