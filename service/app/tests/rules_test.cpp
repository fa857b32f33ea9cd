// The tool's rules without windows: value formats, the lot rule, the arrival match, the launcher's
// command line, log text and the font specification.
#include "tool_rules.h"

#include <gtest/gtest.h>

#include <string>

using namespace tool_rules;

// Accepted text is digits only, with no sign, blank or suffix, and the value must fit a uint32_t:
// 4294967295 passes, while 4294967296 is refused instead of wrapping to 0. The eleven characters
// of "00000000012" are refused although the number would be 12, so the length counts as well as
// the value.
TEST(ToolRules, UnsignedDecimalIsTheWholeText) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"0", true, 0},          {"12", true, 12},          {"4294967295", true, 4294967295u},
      {"4294967296", false, 0}, {"-1", false, 0},          {"12a", false, 0},
      {"", false, 0},          {" 12", false, 0},         {"+5", false, 0},
      {"00000000012", false, 0},
  };
  for (const Case& c : cases) {
    // A marker that none of the accepted cases expects. It shows that a refused text leaves the
    // caller's variable untouched.
    uint32_t value = 77;
    EXPECT_EQ(c.ok, ParseUnsignedDecimal(c.text, &value)) << c.text;
    EXPECT_EQ(c.ok ? c.value : 77u, value) << c.text;
  }
}

// Bit 31 is the on flag and the bits below it hold milliseconds: 240 minutes are 14400000 ms, or
// 0xDBBA00, which gives 0x80DBBA00. Off drops the minutes and yields 0, so it stays distinct from
// on with 0 minutes.
TEST(ToolRules, PowerOffValues) {
  EXPECT_EQ(0u, PowerOffValue(false, 240));
  EXPECT_EQ(0x80000000u, PowerOffValue(true, 0));
  EXPECT_EQ(0x80DBBA00u, PowerOffValue(true, 240));
  EXPECT_EQ(0x8002BF20u, PowerOffValue(true, 3));
  // The way back ignores bit 31 and rounds down to whole minutes: 179999 ms is one short of 3
  // minutes and reads as 2.
  EXPECT_EQ(240u, PowerOffMinutes(0x00DBBA00u));
  EXPECT_EQ(3u, PowerOffMinutes(0x8002BF20u));
  EXPECT_EQ(10u, PowerOffMinutes(0x80000000u | 600000u));
  EXPECT_EQ(2u, PowerOffMinutes(0x80000000u | 179999u));
}

// Entries are whole seconds kept as milliseconds, so "11" becomes 11000. "10" is the exception and
// becomes 10001. The upper bound is inclusive: 86400 is accepted and 86401 is not.
TEST(ToolRules, SleepEntries) {
  struct Case {
    const char* text;
    bool written;
    uint32_t ms;
  } cases[] = {
      {"10", true, 10001}, {"11", true, 11000}, {"86400", true, 86400000}, {"0", true, 0},
      {"86401", false, 0}, {"-1", false, 0},    {"abc", false, 0},         {"", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t ms = 5;
    EXPECT_EQ(c.written, SleepTimeFromEntry(c.text, &ms)) << c.text;
    if (c.written) {
      EXPECT_EQ(c.ms, ms) << c.text;
    }
  }
}

// An accepted lot gives the on flag with 240 minutes (0x80DBBA00) or, for "OFF", with 0 minutes.
// "VARNE" works even with a serial that does not start with it; the other accepted lots are
// leading parts of the serial, letter case included. An empty lot is refused, and "DM0000019"
// fails because it is one character longer than the serial. "OF" is not taken for "OFF": it
// matches as the start of "OFF00001".
TEST(ToolRules, LotRule) {
  struct Case {
    const char* lot;
    const char* serial;
    bool written;
    uint32_t value;
  } cases[] = {
      {"VARNE", "XY000001", true, 0x80DBBA00u}, {"DM", "DM000001", true, 0x80DBBA00u},
      {"DM0000", "DM000001", true, 0x80DBBA00u}, {"OFF", "DM000001", true, 0x80000000u},
      {"off", "DM000001", false, 0},             {"dm", "DM000001", false, 0},
      {"", "DM000001", false, 0},                {"DM0000019", "DM000001", false, 0},
      {"varne", "DM000001", false, 0},           {"OF", "OFF00001", true, 0x80DBBA00u},
  };
  for (const Case& c : cases) {
    uint32_t value = 1;
    EXPECT_EQ(c.written, LotPowerOffTime(c.lot, c.serial, &value)) << c.lot;
    if (c.written) {
      EXPECT_EQ(c.value, value) << c.lot;
    }
  }
}

// Vendor and product must each be in their own list, and the text after the product id does not
// affect the match.
TEST(ToolRules, KnownDeviceArrival) {
  const std::vector<uint16_t> vendors = {0x1a7c};
  const std::vector<uint16_t> products = {0x0070, 0x0040};
  EXPECT_TRUE(IsKnownDevice("\\\\?\\USB#Vid_1a7c&Pid_0070#5&1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", vendors, products));
  EXPECT_TRUE(IsKnownDevice("\\\\?\\USB#Vid_1a7c&Pid_0040#x", vendors, products));
  EXPECT_FALSE(IsKnownDevice("\\\\?\\USB#Vid_1a7c&Pid_0071#x", vendors, products));  // unknown product
  EXPECT_FALSE(IsKnownDevice("\\\\?\\USB#Vid_1a7d&Pid_0070#x", vendors, products));  // other maker
  EXPECT_FALSE(IsKnownDevice("\\\\?\\USB#VID_1A7C&PID_0070#x", vendors, products));  // the match is case-sensitive
  // Bad entries are dropped without spoiling the rest of the list: "zz" is not hexadecimal, and
  // "12345" has more digits than a 16-bit id can hold. The blank after a comma is accepted.
  EXPECT_EQ((std::vector<uint16_t>{0x1a7c, 0x0040}), ParseIdList("1a7c, 0040,zz,12345"));
}

namespace {
// The fake file check's answer for the single path it knows. It lets a case choose between the two
// readings of an unquoted value without touching the disk.
bool g_runExists = false;
bool Exists(const std::string& path) { return g_runExists && path == "C:\\tools\\Op App\\run.exe"; }
}  // namespace

TEST(ToolRules, LaunchCommandQuotesTheProgram) {
  // The writing side adds quotes but no extension. Its result is the stored text of the first case
  // below, so the two functions are checked as a pair.
  EXPECT_EQ("\"C:\\Op App\\run\"", StoredApplication("C:\\Op App\\run"));
  struct Case {
    const char* stored;
    bool exists;
    const char* program;
    const char* line;
  } cases[] = {
      {"\"C:\\Op App\\run\"", false, "C:\\Op App\\run.exe", "\"C:\\Op App\\run.exe\""},
      {"\"C:\\Op App\\run\" -x 1", false, "C:\\Op App\\run.exe", "\"C:\\Op App\\run.exe\" -x 1"},
      {"\"C:\\Op App\\run.EXE\"", false, "C:\\Op App\\run.EXE", "\"C:\\Op App\\run.EXE\""},
      // An older unquoted value: all of it when it names a program, else up to the first blank.
      {"Op App\\run", true, "C:\\tools\\Op App\\run.exe", "\"C:\\tools\\Op App\\run.exe\""},
      {"Op App\\run", false, "C:\\tools\\Op.exe", "\"C:\\tools\\Op.exe\" App\\run"},
      {"C:\\bin\\stub /a", false, "C:\\bin\\stub.exe", "\"C:\\bin\\stub.exe\" /a"},
      // Relative names resolve beside the tool only.
      {"\"stub\"", false, "C:\\tools\\stub.exe", "\"C:\\tools\\stub.exe\""},
      {"\"\\stub\"", false, "C:\\tools\\stub.exe", "\"C:\\tools\\stub.exe\""},
      {"", false, "", ""},
      {"\"\"", false, "", ""},
  };
  for (const Case& c : cases) {
    // Has to be set before the call, because Exists takes no other input from the case.
    g_runExists = c.exists;
    const LaunchCommand command = MakeLaunchCommand(c.stored, "C:\\tools", Exists);
    EXPECT_EQ(c.program, command.program) << c.stored;
    EXPECT_EQ(c.line, command.commandLine) << c.stored;
  }
}

TEST(ToolRules, LogTextEndsLinesWithCrLfAndStaysInItsBuffer) {
  EXPECT_EQ("one\r\ntwo\r\n", LogText("one\ntwo\n"));
  EXPECT_EQ("one\r\ntwo\r\n", LogText("one\r\ntwo\n"));
  // An LF that already follows a CR gets no second one, and a surplus CR before the pair is kept.
  EXPECT_EQ("a\r\r\n", LogText("a\r\r\n"));
  const std::string lines(1023, '\n');
  const std::string cut = LogText(lines);
  EXPECT_EQ(1022u, cut.size());  // 511 whole CR LF pairs in 1023 bytes
  EXPECT_EQ('\n', cut.back());
  // Text without line ends has no pairs to keep whole, so it uses all 1023 bytes.
  EXPECT_EQ(1023u, LogText(std::string(5000, 'x')).size());
  // The size includes one byte beyond the text: 3 leaves room for two characters. In the next
  // check "a" with CR LF would need three, so the whole pair is left out.
  EXPECT_EQ("ab", LogText("abc", 3));
  EXPECT_EQ("a", LogText("a\n", 3));  // no CR without its LF
}

// The face name ends at the first slash and the size at the next, so "/x" is ignored. Without a
// slash the size falls back to 8.
TEST(ToolRules, FontSpecification) {
  EXPECT_EQ("MS Sans Serif", FontFaceName("MS Sans Serif/8"));
  EXPECT_EQ(8, FontPointSize("MS Sans Serif/8"));
  EXPECT_EQ("Tahoma", FontFaceName("Tahoma"));
  EXPECT_EQ(8, FontPointSize("Tahoma"));
  EXPECT_EQ(11, FontPointSize("MS UI Gothic/11/x"));
  EXPECT_EQ("MS UI Gothic", FontFaceName("MS UI Gothic/11/x"));
}

TEST(ToolRules, Verifiers) {
  ASSERT_EQ(6u, DefaultVerifierTexts().size());
  // The expected level of each default, by position. No default has level 3, which the parser
  // refuses below.
  const int levels[6] = {1, 2, 2, 2, 4, 5};
  for (size_t i = 0; i < 6; ++i) {
    Verifier v;
    ASSERT_TRUE(ParseVerifier(DefaultVerifierTexts()[i], &v));
    EXPECT_EQ(levels[i], v.level);
    EXPECT_EQ(32u, v.hash.size());
  }
  Verifier v;
  // Each refused text breaks one rule: level 3, a count of 0, a salt digit that is not
  // hexadecimal, a hash shorter than 32 bytes, and a missing hash field.
  EXPECT_FALSE(ParseVerifier("3,1000,00,0000000000000000000000000000000000000000000000000000000000000000", &v));
  EXPECT_FALSE(ParseVerifier("2,0,00,0000000000000000000000000000000000000000000000000000000000000000", &v));
  EXPECT_FALSE(ParseVerifier("2,10,0g,0000000000000000000000000000000000000000000000000000000000000000", &v));
  EXPECT_FALSE(ParseVerifier("2,10,00,00", &v));
  EXPECT_FALSE(ParseVerifier("2,10,00", &v));
  EXPECT_TRUE(ParseVerifier(" 5, 10 ,ab,0000000000000000000000000000000000000000000000000000000000000000", &v));
  std::string word = "mIxed1";
  UpperCase(word);
  EXPECT_EQ("MIXED1", word);
  EXPECT_STREQ("FACTORY", LevelLogName(4));
  // A level without a name gives a null pointer, not an empty string, so callers have to test for
  // it.
  EXPECT_EQ(nullptr, LevelLogName(3));
}
