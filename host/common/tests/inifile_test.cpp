/*
 * Checks the ini file class byte by byte: a test writes a small file, opens an IniFile on it, and
 * compares what the getters return or what the setters and deleters leave on disk. The fixture
 * supplies the folder, the paths and the raw byte access, so the expected bytes never pass through
 * the class under test. Tables hold the parsing and editing rules, one row per rule. The last test
 * reads one corpus both through the class and through the Windows profile calls, and pins where
 * the two agree and where they differ.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "host_ini_file.h"
#include "text_ops.h"
#include "test_util.h"

using Zor::IniFile::IniFile;

namespace {

// By default the tests share one file name, so a Make replaces the bytes the previous case left.
struct IniFixture : testing::Test {
  static std::string Dir() {
    // Made once per process. Files under other names stay there between tests, so a test that
    // needs a file to be absent deletes it first.
    static const std::string dir = hc_test::TempDir(L"ini");
    return dir;
  }
  // The name is appended without a separator, so the folder string has to end in one.
  std::string Path(const char* name = "t.ini") { return Dir() + name; }
  std::string Make(const std::string& bytes, const char* name = "t.ini") {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
    // function that returns one.
    EXPECT_TRUE(hc_test::WriteFileBytes(Path(name), bytes));
    return Path(name);
  }
  std::string Bytes(const char* name = "t.ini") { return hc_test::ReadFileBytes(Path(name)); }
};

}  // namespace

TEST(IniText, CaseAndWhiteSpace) {
  std::string s = " \t\r\nAbC x\v\f ";
  Zor::Util::TrimLeft(s);
  EXPECT_EQ("AbC x\v\f ", s);
  Zor::Util::TrimRight(s);
  EXPECT_EQ("AbC x", s);
  Zor::Util::ToLower(s);
  EXPECT_EQ("abc x", s);
  std::string blank = " \t ";
  Zor::Util::TrimRight(blank);
  EXPECT_EQ("", blank);
  EXPECT_TRUE(Zor::Util::EqualsIgnoreCase("Logging", "lOGGING"));
  // A common beginning is not enough; the lengths have to match too.
  EXPECT_FALSE(Zor::Util::EqualsIgnoreCase("Log", "Logs"));
}

// (file bytes, section, key) -> value, or "<default>" when the key is missing.
TEST_F(IniFixture, ReadTable) {
  struct Case { const char* file; const char* section; const char* key; const char* value; };
  const Case cases[] = {
      {"[S]\r\n a = b \r\n", "S", "a", "b"},
      {"[S]\r\nk=x=y\r\n", "S", "k", "x=y"},
      {"[S]\nk=1\n", " s ", " K ", "1"},
      {"[S]\r\nk=\"q; r\"\r\n", "S", "k", "\"q; r\""},
      {"[S]\r\n;k=1\r\n#k=2\r\n //k=3\r\nk=4\r\n", "S", "k", "4"},
      {"[S]\r\nk=1\r\nk=2\r\n", "S", "k", "1"},
      {"[S]\r\nk=1\r\n[s]\r\nk=2\r\nj=3\r\n", "s", "j", "<default>"},
      {"[S] ; note\r\nk=1\r\n", "S", "k", "<default>"},
      {"[A]\r\n[S] ; note\r\nk=1\r\n", "A", "k", "1"},
      {"k=0\r\n[S]\r\nk=1\r\n", "", "k", "0"},
      {"\xEF\xBB\xBF[S]\r\nk=1\r\n", "S", "k", "1"},
      {"\xEF\xBB\xBF[S]\r\nk=1\r\n", "", "k", "1"},  // the mark hides the header from the empty section
      {"[ S ]\r\nk=1\r\n", "S", "k", "<default>"},
      {"[S]\r\nk=1\r\n", "[S]", "k", "<default>"},
      {"[S]\r\nk=1", "S", "k", "1"},
      {"[S]\r\nk=1\r\n[]\r\nj=2\r\n", "S", "j", "2"},  // "[]" is no header
      {"[a=b]\r\nk=1\r\n", "a=b", "k", "1"},
      {"", "S", "k", "<default>"},
  };
  // A lookup stays inside the first section whose name matches, ignoring case. In "[S] k=1 [s] k=2
  // j=3" the search for j ends at the second header and yields the default. The empty section name
  // means the lines before the first header.
  for (const Case& c : cases) {
    IniFile ini(Make(c.file));
    EXPECT_EQ(c.value, ini.GetString(c.section, c.key, "<default>")) << c.file;
  }
}

TEST_F(IniFixture, NumbersAndFlags) {
  IniFile ini(Make("[N]\r\ne=\r\nneg=-5\r\nbig=4294967297\r\nx=12ab\r\nt=TRUE\r\none=1\r\nf=False\r\n"));
  // A key that is present but empty reads as 0, not as the default 7; only a missing key gives the
  // default.
  EXPECT_EQ(0, ini.GetInt("N", "e", 7));
  EXPECT_EQ(7, ini.GetInt("N", "missing", 7));
  EXPECT_EQ(-5, ini.GetInt("N", "neg", 0));
  EXPECT_EQ(12, ini.GetInt("N", "x", 0));
  // 4294967297 is 2^32 + 1, so a reader that cut it to 32 bits would return 1.
  EXPECT_EQ(4294967297LL, ini.GetInt64("N", "big", 0));
  // A negative text wraps to the unsigned type: 2^32 - 5 here, 2^64 - 5 in the next line.
  EXPECT_EQ(4294967291u, ini.GetUInt("N", "neg", 0));
  EXPECT_EQ(18446744073709551611ull, ini.GetUInt64("N", "neg", 0));
  EXPECT_TRUE(ini.GetBool("N", "t", false));
  // "1" is neither true nor false, so the default comes back. Asking with both defaults proves it.
  EXPECT_FALSE(ini.GetBool("N", "one", false));
  EXPECT_TRUE(ini.GetBool("N", "one", true));
  EXPECT_FALSE(ini.GetBool("N", "f", true));
  EXPECT_EQ("", ini.GetString("N", "e", "d"));
}

TEST_F(IniFixture, Listing) {
  IniFile ini(Make("\xEF\xBB\xBF" "top=1\r\n[A]\r\nk=1\r\n; c=2\r\nnoeq\r\n =3\r\nj = 4\r\n[ b ]\r\n[a]\r\nz=1\r\n"));
  EXPECT_EQ((std::vector<std::string>{"A", " b ", "a"}), ini.GetSections());
  // The first match, [A], answers for "a". The comment, the line without '=' and the line with an
  // empty key are skipped, and z belongs to the second section.
  EXPECT_EQ((std::vector<std::string>{"k", "j"}), ini.GetKeys("a"));
  EXPECT_TRUE(ini.GetKeys(" b ").empty());
  EXPECT_TRUE(ini.GetKeys("missing").empty());
  // Without a path there is no file behind the object: reads give defaults and writes fail.
  IniFile none("");
  EXPECT_TRUE(none.GetSections().empty());
  EXPECT_EQ("d", none.GetString("A", "k", "d"));
  EXPECT_FALSE(none.SetString("A", "k", "v"));
}

// (file bytes, operation) -> file bytes.
TEST_F(IniFixture, WriteTable) {
  enum Op { Set, DelKey, DelSection };
  // after is the whole file, so a row also pins what an edit does to the lines around it.
  struct Case { const char* before; Op op; const char* section; const char* key; const char* value; bool result; const char* after; };
  const Case cases[] = {
      {"", Set, "S", "k", "v", true, "\r\n[S]\r\nk=v\r\n"},
      {"[S]\r\na=1\r\n\r\n[T]\r\n", Set, "S", "k", "v", true, "[S]\r\na=1\r\nk=v\r\n\r\n[T]\r\n"},
      {"[S]\r\na=1\r\n\r\n\r\n", Set, "S", "k", "v", true, "[S]\r\na=1\r\nk=v\r\n"},
      {"[S]\r\na=1\r\n\r\nk=old\r\nb=2\r\n", Set, " s ", "K", "new", true, "[S]\r\na=1\r\nK=new\r\nb=2\r\n"},
      {"[S]\r\na=1", Set, "S", "k", "v", true, "[S]\r\nk=v\r\na=1"},
      {"[S]\r\na=1", Set, "T", "k", "v", true, "[S]\r\na=1\r\n[T]\r\nk=v\r\n"},
      {"a=1\r\n[S]", Set, "S", "k", "v", true, "a=1\r\n[S]\r\nk=v\r\n"},
      {"[S]\r", Set, "s", "k", "v", true, "[S]\r\r\nk=v\r\n"},
      {"[S]\r\n", Set, "", "k", "v", true, "k=v\r\n[S]\r\n"},
      {"[S]\nx=1\n[T]\ny=2\n", Set, "S", "x", " 5 ", true, "[S]\nx= 5 \r\n[T]\r\ny=2\r\n"},
      {"[S]\r\n", Set, "S]", "k", "v", false, "[S]\r\n"},
      {"[S]\r\n", Set, "S", "k", "a\r\nb", false, "[S]\r\n"},
      {"[S]\r\n", Set, "S", "k", "a\nb", false, "[S]\r\n"},
      {"[S]\r\na=1\r\nb=2\r\n", DelKey, "S", "a", "", true, "[S]\r\nb=2\r\n"},
      {"[S]\r\na=1\r\nb=2", DelKey, "S", "b", "", true, "[S]\r\na=1\r\n"},
      {"[S]\r\na=1\r\n", DelKey, "S", "c", "", false, "[S]\r\na=1\r\n"},
      {"[S]\r\n[T]\r\nk=1\r\n", DelSection, "S", "", "", true, "[T]\r\nk=1\r\n"},
      {"x=0\r\n[S]\r\na=1\r\n\r\n", DelSection, "s", "", "", true, "x=0\r\n"},
      {"[ S ]\r\na=1\r\n", DelSection, " S ", "", "", true, ""},
      {"[S]\r\n", DelSection, "T", "", "", false, "[S]\r\n"},
  };
  // A new section is added as a line break plus its header: an empty file thus starts with a blank
  // line, while after "[S]\r\na=1" the same break ends the last line. A new key goes before the
  // blank lines that close its section. A replaced key takes the caller's spelling, and the lines
  // from the edit onward get "\r\n" endings. Refused names and values leave the file as it was.
  for (const Case& c : cases) {
    IniFile ini(Make(c.before));
    bool r = c.op == Set ? ini.SetString(c.section, c.key, c.value)
             : c.op == DelKey ? ini.DeleteKey(c.section, c.key)
                              : ini.DeleteSection(c.section);
    EXPECT_EQ(c.result, r) << c.before;
    // Read from disk while ini is still open, so an edit has to be in the file when the call
    // returns.
    EXPECT_EQ(c.after, Bytes()) << c.before;
  }
  IniFile ini(Make("[S]\r\n"));
  EXPECT_TRUE(ini.SetInt("S", "n", -42));
  EXPECT_TRUE(ini.SetBool("S", "b", false));
  EXPECT_EQ("[S]\r\nn=-42\r\nb=false\r\n", Bytes());
}

TEST_F(IniFixture, OtherWriterSeenAtOnce) {
  const std::string path = Path("missing.ini");
  DeleteFileA(path.c_str());
  // Opening a missing file creates it, which the next line checks.
  IniFile a(path), b(path);
  EXPECT_TRUE(hc_test::FileExists(path));
  EXPECT_TRUE(a.SetString("S", "k", "1"));
  // b was opened before a wrote, so a getter may not answer from values kept since opening.
  EXPECT_EQ("1", b.GetString("S", "k"));
  ASSERT_TRUE(hc_test::WriteFileBytes(path, "[S]\r\nk=2\r\n"));
  EXPECT_EQ("2", a.GetString("S", "k"));
}

// Wine's profile calls read the same corpus alike, except where this file's rules differ.
TEST_F(IniFixture, AgreesWithProfileCalls) {
  const std::string corpus =
      "top=0\r\n"
      "[Main]\r\n"
      " a = b \r\n"
      "eq=x=y\r\n"
      "semi=1;2\r\n"
      "quoted=\"q\"\r\n"
      "# hash=1\r\n"
      "// slash=1\r\n"
      "Dup=1\r\n"
      "dup=2\r\n"
      "[Other] ; note\r\n"
      "o=1\r\n"
      "[main]\r\n"
      "late=1\r\n";
  const std::string path = Make(corpus, "corpus.ini");
  // With all three names null this call flushes the profile cache, so the calls below read the
  // bytes just written.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());
  IniFile ini(path);
  auto wine = [&](const char* s, const char* k) {
    char buf[256];
    GetPrivateProfileStringA(s, k, "<default>", buf, sizeof buf, path.c_str());
    return std::string(buf);
  };
  struct Case { const char* section; const char* key; bool differs; };
  const Case cases[] = {
      {"Main", "a", false}, {"MAIN", "eq", false}, {"Main", "semi", false}, {"main", "dup", false},
      {"Main", "missing", false},
      {"Main", "quoted", true},   // the profile calls strip the quotes
      {"Main", "# hash", true},   // '#' starts a comment here only
      {"Main", "// slash", true}, // '//' likewise
      {"Main", "o", true},        // a header followed by a comment is none here
      {"Main", "late", false},    // only the first of two same-named sections is read
  };
  for (const Case& c : cases) {
    std::string ours = ini.GetString(c.section, c.key, "<default>");
    // A differing row must really differ: it fails as soon as both readers answer alike, so the
    // list of exceptions cannot go stale.
    if (c.differs)
      EXPECT_NE(wine(c.section, c.key), ours) << c.key;
    else
      EXPECT_EQ(wine(c.section, c.key), ours) << c.key;
  }

  // Wine reads what our setters write.
  const std::string written = Path("written.ini");
  DeleteFileA(written.c_str());
  IniFile out(written);
  ASSERT_TRUE(out.SetString("Log", "Name", "Varrow"));
  ASSERT_TRUE(out.SetInt("Log", "Count", -3));
  // Sets the same key again, so the check below also shows that the old value was replaced and not
  // shadowed by a second line.
  ASSERT_TRUE(out.SetString("Log", "Name", "Other"));
  ASSERT_TRUE(out.SetBool("Second", "On", true));
  // The setters write past the profile calls, so their cache is flushed again before reading.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, written.c_str());
  char buf[64];
  GetPrivateProfileStringA("Log", "Name", "", buf, sizeof buf, written.c_str());
  EXPECT_STREQ("Other", buf);
  // The profile call returns an unsigned number; the cast turns it back into -3.
  EXPECT_EQ(-3, int(GetPrivateProfileIntA("Log", "Count", 0, written.c_str())));
  GetPrivateProfileStringA("Second", "On", "", buf, sizeof buf, written.c_str());
  EXPECT_STREQ("true", buf);
}
