// The application's services in process: the localisation table, the log, the access-word
// verifiers, the profile and the tool INI.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "loc_table.h"
#include "profile_item.h"
#include "scanner.h"
#include "tool_services.h"
#include "tool_fixture.h"

namespace {

// The first call has no output buffer and only returns the number of UTF-16 units; the second
// fills a string of that size. Passing the length explicitly keeps the terminator out of the
// count.
std::wstring Wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), int(utf8.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), int(utf8.size()), &out[0], n);
  return out;
}

// Fills the table through AddText, so the parsing rules can be tested without a file.
CLocTable TableOf(const std::string& utf8) {
  CLocTable table;
  const std::wstring text = Wide(utf8);
  table.AddText(text.c_str(), text.size());
  return table;
}

// The first block maps language ids to names; each later block, ended by an empty line, holds an
// English key and its translations by language name. The literal is split after \x9F because a
// hexadecimal escape takes every hex digit that follows and would swallow the "e" of "en".
const char kLoc[] =
    "; service tool texts\r\n"
    "1033=English\r\n"
    "1031=Deutsch\r\n"
    "2055=Schweizerdeutsch\r\n"
    "1041=Japanese\r\n"
    "\r\n"
    "English=&Close\r\n"
    "' a comment inside the block does not end it\r\n"
    "Deutsch=&Schlie\xC3\x9F" "en\r\n"
    "\r\n"
    "English=&Test Scan \r\n"
    "Deutsch=&Testscan\r\n"
    "\r\n"
    "English=Two\\nlines \\\"quoted\\\"\r\n"
    "Deutsch=Zwei\\nZeilen\r\n"
    "Deutschland=falsch\r\n"
    "\r\n"
    "English=Empty\r\n"
    "Deutsch=\r\n"
    "\n"
    "English=Only English\r\n"
    "English=Second\r\n"
    "\r\n"
    "English=NoName\r\n"
    "=Ohne Sprache\r\n";

}  // namespace

TEST(LocTable, TranslationsAndFallbacks) {
  const CLocTable table = TableOf(kLoc);
  ASSERT_EQ((std::vector<uint32_t>{1033, 1031, 2055, 1041}), table.LanguageIds());
  EXPECT_EQ("&Schlie\xDF" "en", table.Translate("&Close", 1031));  // Latin-1 in the ANSI code page
  EXPECT_EQ("&Close", table.Translate("&Close", 1033));
  // A regional variant takes the default sub-language, then the first with its primary language.
  EXPECT_EQ("&Testscan", table.Translate("&Test Scan ", 3079));
  // 0x0407 is 1031: primary language 7 in the low ten bits and sub-language 1 above them. 3079 is
  // 0x0C07, the same primary language with sub-language 3, which is how it reached the German text
  // above.
  EXPECT_EQ("Deutsch", table.GetLanguageName(0x0407));
  EXPECT_EQ("Schweizerdeutsch", table.GetLanguageName(2055));
  // The key is exact: the trailing space matters.
  EXPECT_EQ("&Test Scan", table.Translate("&Test Scan", 1031));
  // The file's \n and \" escapes are decoded, so the key is looked up with a real line feed and
  // real quotes. The later "Deutschland=" line does not replace the text, because a language name
  // has to match whole.
  EXPECT_EQ("Zwei\nZeilen", table.Translate("Two\nlines \"quoted\"", 1031));
  // An empty translation counts as none, so the English key comes back instead of a blank text.
  EXPECT_EQ("Empty", table.Translate("Empty", 1031));
  EXPECT_EQ("Only English", table.Translate("Only English", 1031));
  // English is a language of the list: a second "English=" line in a block is its translation.
  EXPECT_EQ("Second", table.Translate("Only English", 1033));
  EXPECT_EQ("Missing", table.Translate("Missing", 1031));
  // A language not listed has an empty name: only a line starting with "=" translates.
  EXPECT_EQ("", table.GetLanguageName(1049));
  EXPECT_EQ("Ohne Sprache", table.Translate("NoName", 1049));
  EXPECT_EQ("&Close", table.Translate("&Close", 1049));
}

TEST(LocTable, FileFormsAndLoading) {
  char folder[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  const std::string path = std::string(folder) + "kt_tool_loc_" + std::to_string(GetCurrentProcessId()) + ".LOC";
  // UTF-16 with a byte-order mark, lines ended by LF alone and by NUL.
  {
    // The byte-order mark is a literal of its own because the digits of "1033" would otherwise
    // become part of its hexadecimal escape.
    std::wstring text = L"\xFEFF" L"1033=English\n1031=Deutsch\n\nEnglish=A&bout...\nDeutsch=&Info...";
    // Added separately because a NUL inside the literal would end the string when it is built from
    // a pointer.
    text += L'\0';
    text += L"\nEnglish=x\nDeutsch=y\n";
    std::ofstream out(path, std::ios::binary);
    // wchar_t has two bytes on Windows, so the byte count is twice the length. Binary mode keeps
    // each bare LF from turning into CR LF.
    out.write(reinterpret_cast<const char*>(text.data()), std::streamsize(text.size() * 2));
  }
  CLocTable table;
  ASSERT_TRUE(table.Load(path.c_str()));
  EXPECT_EQ("&Info...", table.Translate("A&bout...", 1031));
  EXPECT_EQ("y", table.Translate("x", 1031));
  // An 8-bit file yields no language line and no entry: English.
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "1033=English\r\n1031=Deutsch\r\n\r\nEnglish=A&bout...\r\nDeutsch=&Info...\r\n";
  }
  CLocTable eightBit;
  // The return value is left open for such a file; the checks below only require that no language
  // and no translation comes out of it.
  eightBit.Load(path.c_str());
  EXPECT_TRUE(eightBit.LanguageIds().empty());
  EXPECT_EQ("A&bout...", eightBit.Translate("A&bout...", 1031));
  // Deleting the file first makes the same path serve as the missing file for the last table.
  DeleteFileA(path.c_str());
  CLocTable none;
  EXPECT_FALSE(none.Load(path.c_str()));
  EXPECT_TRUE(none.IsEmpty());
}

TEST(LocTable, GlobalLookupsAndFont) {
  // No file beside this program: every text stays English.
  ResetLocalization();
  // The language is shared state, so the test sets 1033 again before it ends.
  SetLocalizationLanguage(1031);
  EXPECT_EQ(int(std::strlen("&Close")), GetLocalizedTextLength("&Close"));
  char buffer[32];
  EXPECT_STREQ("&Close", GetLocalizedText(buffer, "&Close"));
  EXPECT_EQ("MS Sans Serif", LocalizedText("MS Sans Serif"));
  SetLocalizationLanguage(1033);
  char spec[] = "Arial/11";
  EXPECT_EQ(11, GetFontPointSize(spec));
  EXPECT_STREQ("Arial", GetFontFaceName(spec));
}

namespace {
// Binary mode matters here: text mode would fold CR LF into LF and hide what the log test looks
// for.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

TEST(ToolLog, EntriesHaveHeadersAndCrLf) {
  char folder[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  const std::string path = std::string(folder) + "kt_tool_log_" + std::to_string(GetCurrentProcessId()) + ".log";
  { std::ofstream(path) << "left from an earlier run"; }
  // Naming the log file removes an existing one, and the file appears again only with the first
  // entry.
  SetLogFile(path.c_str());
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str()));
  // The result counts the text as passed in, without the header or the added CRs: 8 here, although
  // 10 bytes of text reach the file.
  EXPECT_EQ(8, WriteLog("one\ntwo\n"));
  WriteLog("User = %s\n", "ADMIN");
  WriteLog("%s", std::string(3000, 'x').c_str());
  const std::string log = ReadAll(path);
  // An empty name turns the log off. It comes before the deletion so that the last WriteLog of
  // this test cannot create the file again.
  SetLogFile("");
  DeleteFileA(path.c_str());
  // One header per call: "YYYY/MM/DD HH:MM:SS.mmm   ID(XXXXXXXX) : ".
  const size_t first = log.find(" : ");
  ASSERT_NE(std::string::npos, first);
  const std::string header = log.substr(0, first + 3);
  // 23 characters of date and time, 6 of "   ID(", 8 digits and 4 of ") : " make 41.
  EXPECT_EQ(41u, header.size()) << header;
  EXPECT_EQ('/', header[4]);
  EXPECT_EQ(".", header.substr(19, 1));
  EXPECT_EQ("   ID(", header.substr(23, 6));
  EXPECT_EQ("one\r\ntwo\r\n", log.substr(first + 3, 10));
  EXPECT_NE(std::string::npos, log.find(" : User = ADMIN\r\n"));
  // The long entry holds nothing but "x", so the last " : " in the file ends its header and the
  // rest is its text.
  const size_t third = log.rfind(" : ");
  EXPECT_EQ(1023u, log.size() - third - 3);  // the long entry is cut at the buffer
  // Off: nothing is written.
  EXPECT_EQ(3, WriteLog("abc"));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str()));
}

// Words match in either letter case but otherwise exactly: a trailing blank, a missing letter or
// an empty text gives 0, which means no level. The test needs a tool INI without verifiers, since
// those would replace the defaults.
TEST(UserLevels, DefaultWordsOpenTheirLevels) {
  const std::vector<tool_rules::Verifier> verifiers = LoadVerifiers();
  ASSERT_EQ(6u, verifiers.size());
  struct Case {
    const char* word;
    int level;
  } cases[] = {
      {"QUILMARD", 1}, {"miruxa", 2}, {"GlanTover", 2}, {"WOSPERIC", 2}, {"FANDRIL", 4},
      {"bexot", 5},    {"BEXOT ", 0}, {"", 0},         {"BEXO", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.level, MatchAccessWord(c.word, verifiers)) << c.word;
}

TEST(UserLevels, TheToolIniReplacesTheDefaults) {
  const std::string ini = GetToolIniPath();
  ASSERT_FALSE(ini.empty());
  // A verifier made by an independent PBKDF2 (Python's hashlib.pbkdf2_hmac("sha256", b"NEWWORD",
  // bytes.fromhex("0011223344556677"), 1000)).
  WritePrivateProfileStringA("UserLevels", "Verifier1",
                             "5,1000,0011223344556677,"
                             "f4a14521ef3f980cd7e6850745091398a343e5953683dd9e28f371b6904b7581",
                             ini.c_str());
  const std::vector<tool_rules::Verifier> verifiers = LoadVerifiers();
  // Removed before the first check on the loaded list, because a failing ASSERT leaves the test at
  // once and a file left behind would change the levels for later tests.
  DeleteFileA(ini.c_str());
  ASSERT_EQ(1u, verifiers.size());
  std::vector<uint8_t> hash;
  // The stored hash belongs to the word in capitals, and this function gets it that way.
  // MatchAccessWord accepts "newword" below, so the change to capitals is part of the matching.
  ASSERT_TRUE(DeriveVerifierHash("NEWWORD", verifiers[0].salt, 1000, &hash));
  EXPECT_EQ(verifiers[0].hash, hash);
  EXPECT_EQ(5, MatchAccessWord("newword", verifiers));
  EXPECT_EQ(0, MatchAccessWord("BEXOT", verifiers));
}

TEST(ToolSettings, ToolIniAndTimeSeam) {
  const std::string ini = GetToolIniPath();
  EXPECT_EQ(".ini", ini.substr(ini.size() - 4));
  WriteToolIniString("KT-70   ", "Serial", "DMX");
  // Room for two characters and the terminator, so the stored "DMX" is read back cut to "DM".
  char prefix[3] = {};
  ReadToolIniString("KT-70   ", "Serial", "", prefix, sizeof prefix);
  EXPECT_STREQ("DM", prefix);
  EXPECT_EQ("", ReadToolIniText("AutoPowerOff", "Lot6", "", 255));
  DeleteFileA(ini.c_str());
  EXPECT_EQ(0u, ToolPeriod(0));
  // With a divisor of 100, a period of 1 ms would round down to 0 without the lower bound.
  EXPECT_GE(ToolPeriod(1), 1u);
  EXPECT_EQ(GetModuleFolder(), GetModulePath().substr(0, GetModulePath().rfind('\\')));
}

// Periods and limits each divided by their own divisor, at least 1 ms for a non-zero time; a
// divisor of 0 counts as 1.
TEST(ToolSettings, TimeScale) {
  const ToolTimeScale before = GetToolTimeScale();
  // The scale is global to the process. The destructor puts it back on every way out of the test,
  // so later tests keep their own timing.
  struct Restore {
    ToolTimeScale scale;
    ~Restore() { SetToolTimeScale(scale); }
  } restore{before};
  struct Case {
    DWORD periodDivisor, limitDivisor, nominal, period, limit;
  } cases[] = {{1, 1, 12000, 12000, 12000}, {100, 1, 12000, 120, 12000}, {100, 100, 60000, 600, 600},
               {100, 100, 50, 1, 1},        {0, 0, 1500, 1500, 1500},     {1, 1, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.periodDivisor << "/" << c.limitDivisor << " " << c.nominal);
    ToolTimeScale scale;
    scale.periodDivisor = c.periodDivisor;
    scale.limitDivisor = c.limitDivisor;
    SetToolTimeScale(scale);
    EXPECT_EQ(c.period, ToolPeriod(c.nominal));
    EXPECT_EQ(c.limit, ToolLimit(c.nominal));
    EXPECT_EQ(c.periodDivisor ? c.periodDivisor : 1, GetToolTimeScale().periodDivisor);
  }
  // The loop leaves its last case in force. The ShortLimits checks compare with the scale found at
  // the start, so that one has to be back first.
  SetToolTimeScale(before);
  {
    tool_test::ShortLimits limits;
    // While it lives, ShortLimits gives the limits the divisor of the periods; leaving the block
    // brings the old limit divisor back.
    EXPECT_EQ(before.periodDivisor, GetToolTimeScale().limitDivisor);
  }
  EXPECT_EQ(before.limitDivisor, GetToolTimeScale().limitDivisor);
}

TEST(ToolSettings, OnlyChangedScannerSettingsReachTheProfile) {
  const std::string scannerKey = tool_test::ProfileKey() + "\\Scanner";
  const char* key = scannerKey.c_str();
  // Starts from an absent key, so that the values found later come from this save alone.
  RegDeleteTreeA(HKEY_CURRENT_USER, key);
  {
    CScanner scanner;
    scanner.LoadSettings();
    EXPECT_EQ(176, scanner.Profile().dfdTarget.Get());
    scanner.Profile().dfdTarget.Set(1);
    scanner.Profile().dfdReceiveLight.Set(2);
    scanner.Profile().gainMax.Set(200);
    scanner.Profile().logFile.Set("a");
    scanner.SaveSettings();
  }
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &k));
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char name[256];
    // RegEnumValueA overwrites the size with the length of the name it returns, so the full buffer
    // size has to be set again on each turn.
    DWORD size = sizeof name;
    if (RegEnumValueA(k, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.push_back(name);
  }
  // Stays 0 if the value is missing, so the unchecked query still ends in a failed comparison with
  // 200.
  DWORD gain = 0, size = sizeof gain;
  RegQueryValueExA(k, "Gain Max", nullptr, nullptr, reinterpret_cast<BYTE*>(&gain), &size);
  RegCloseKey(k);
  RegDeleteTreeA(HKEY_CURRENT_USER, key);
  EXPECT_EQ(200u, gain);
  auto has = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  EXPECT_TRUE(has("Gain Max"));
  EXPECT_TRUE(has("Log File"));
  // This value and the next were changed above too, yet they are not stored: for these two a
  // change alone does not lead to a write.
  EXPECT_FALSE(has("DFD Default Target"));
  EXPECT_FALSE(has("DFD Default Receive Light"));
  EXPECT_FALSE(has("Gain Min"));  // unchanged
  EXPECT_FALSE(has("OffsetTarget"));
}
