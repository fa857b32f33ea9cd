// The option reader: tag lower-casing and the typed reads.
#include <gtest/gtest.h>

#include "plugin_ini_file_reader.h"

// (text) -> lower-cased text
TEST(OptionReader, LowerCaseTagsTable) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"<A><B>x</B></A>", "<a><b>x</b></a>"},
      // Values keep their case, text outside the root stays.
      {"<Root><Key>Value</Key></Root>", "<root><key>Value</key></root>"},
      {"<?xml version=\"1.0\"?><Root><K>V</K></Root>", "<?xml version=\"1.0\"?><root><k>V</k></root>"},
      {"Lead <Root><K>V</K></Root> <Tail>T</Tail>", "Lead <root><k>V</k></root> <Tail>T</Tail>"},
      // Attributes inside the root are lower-cased with their tag, values included.
      {"<Root><K Name=\"AbC\">V</K></Root>", "<root><k name=\"abc\">V</k></root>"},
      // A root start tag with attributes has no closing tag of that text: the first tag that has
      // one is the root.
      {"<Root A=\"1\"><K>V</K><L>W</L></Root>", "<Root A=\"1\"><k>V</k><L>W</L></Root>"},
      // A "<" without a ">" after it ends the lower-casing.
      {"<Root><K>a<B</K></Root>", "<root><k>a<b</k></root>"},
      {"<Root><K>V</K></Root><Open", "<root><k>V</k></root><Open"},
      {"<Root><K>V</K", "<Root><K>V</K"},
      // No tag with a closing tag: unchanged.
      {"<Root><K>V", "<Root><K>V"},
      {"plain text", "plain text"},
      {"", ""},
      // Only ASCII letters change.
      {"<R\xC4><K\xD6>x</K\xD6></R\xC4>", "<r\xC4><k\xD6>x</k\xD6></r\xC4>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, PluginIniFileReader::LowerCaseTags(c.text)) << c.text;
}

TEST(OptionReader, LowerCaseTagsIsLinear) {
  // 20000 elements: a quadratic search of closing tags would take minutes here.
  std::string text = "<Root>";
  for (int i = 0; i < 20000; ++i) text += "<Item" + std::to_string(i) + ">V</Item" + std::to_string(i) + ">";
  text += "</Root>";
  const std::string lower = PluginIniFileReader::LowerCaseTags(text);
  EXPECT_EQ(text.size(), lower.size());
  EXPECT_EQ("<root><item0>V</item0>", lower.substr(0, 22));
}

TEST(OptionReader, SectionsKeysAndElementsMatchInAnyCase) {
  PluginIniFileReader reader;
  reader.LoadFromText(
      "<?xml version=\"1.0\"?>\n<UniqueOptions><MICR><Font>CMC7</Font><Flag>TRUE</Flag><One>1</One>"
      "<N>12abc</N><Word>abc</Word><Neg>-7</Neg><Empty></Empty></MICR>"
      "<Amp><T>a &amp; b</T></Amp></UniqueOptions>",
      "UniqueOptions");
  EXPECT_EQ("CMC7", reader.GetString("micr", "FONT", "E13B"));
  EXPECT_EQ("CMC7", reader.GetValue("/UNIQUEOPTIONS/Micr/font"));
  EXPECT_EQ("E13B", reader.GetString("MICR", "Missing", "E13B"));
  EXPECT_EQ("E13B", reader.GetString("MICR", "Empty", "E13B"));
  EXPECT_EQ("", reader.GetString(nullptr, "Font", "E13B"));
  EXPECT_EQ("", reader.GetString("MICR", nullptr, "E13B"));
  EXPECT_EQ("a & b", reader.GetString("Amp", "T", ""));
  EXPECT_EQ("", reader.GetValue("/UniqueOptions/MICR/Missing"));

  // (key) -> GetBool with default false / true, GetInt with default 99
  const struct {
    const char* key;
    bool withFalse, withTrue;
    int number;
  } cases[] = {
      {"Flag", true, true, 0},    {"One", false, false, 1},   {"N", false, false, 12},
      {"Word", false, false, 0},  {"Neg", false, false, -7},  {"Empty", false, true, 99},
      {"Missing", false, true, 99},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.withFalse, reader.GetBool("MICR", c.key, false)) << c.key;
    EXPECT_EQ(c.withTrue, reader.GetBool("MICR", c.key, true)) << c.key;
    EXPECT_EQ(c.number, reader.GetInt("MICR", c.key, 99)) << c.key;
  }
}

TEST(OptionReader, EmptyOrBrokenDocumentsAnswerTheDefaults) {
  PluginIniFileReader reader;
  EXPECT_EQ("", reader.GetValue("/UniqueOptions/General/LoadingInterval"));
  EXPECT_EQ(5, reader.GetInt("General", "LoadingInterval", 5));
  reader.LoadFromText("<UniqueOptions><General><A x='1'>2</A></General></UniqueOptions>", "UniqueOptions");
  EXPECT_EQ(7, reader.GetInt("General", "A", 7));
  // The root name given is the one the typed reads use.
  reader.LoadFromText("<GenericOptions><Logging><OEMLoggingEnabled>true</OEMLoggingEnabled></Logging></GenericOptions>",
                      "GenericOptions");
  EXPECT_TRUE(reader.GetBool("Logging", "OEMLoggingEnabled", false));
  EXPECT_EQ("genericoptions", reader.Text().substr(1, 14));
  // A document that does not parse replaces the one before: nothing of that one is read any more.
  reader.LoadFromText("<GenericOptions><Logging><OEMLoggingEnabled x='1'>true</OEMLoggingEnabled></Logging></GenericOptions>",
                      "GenericOptions");
  EXPECT_FALSE(reader.GetBool("Logging", "OEMLoggingEnabled", false));
  reader.LoadFromText("", "GenericOptions");
  EXPECT_EQ("", reader.GetValue("/GenericOptions/Logging/OEMLoggingEnabled"));
}

TEST(OptionReader, LeadingNumbers) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {{"42", 42},        {" 7x", 7},   {"+3", 3},      {"-0", 0},  {"", 0},
               {"x1", 0},         {"-", 0},     {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
               {"2147483647", INT32_MAX}};
  for (const auto& c : cases) EXPECT_EQ(c.value, LeadingNumber(c.text)) << c.text;
}
