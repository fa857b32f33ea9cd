// The framework layer's strings, files, threads and registry profile.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "appframe.h"
#include "host_tools.h"
#include "registry_guard.h"
#include "test_wait.h"
#include "text_convert.h"

// Both are defined in the GUI tests' source, outside its unnamed namespace so that they link here.
// The tests of the two files therefore share one application object, and a setting made on it in
// one test is still there in the next.
extern FrameApp g_testApp;
std::string RegQueryText(const std::string& key);

namespace {

TEST(AStringTest, FormatFindReplaceAndSubstrings) {
  AString s;
  // 3.25 is exact in binary, so one decimal gives 3.2, and %05.1f pads it with zeros to five
  // characters. In the resulting 15 characters '=' stands at 5, "-12" at 6 and ';' at 9, the
  // positions the searches expect.
  s.Format("%s=%d;%05.1f", "count", -12, 3.25);
  EXPECT_EQ("count=-12;003.2", std::string(s));  // round half to even of printf
  EXPECT_EQ(5, s.Find('='));
  // The second argument is where the search begins, and 6 is just past the only '='. A start
  // beyond the end, such as 100 below, also gives -1 instead of reading past the text.
  EXPECT_EQ(-1, s.Find('=', 6));
  EXPECT_EQ(6, s.Find("-12"));
  EXPECT_EQ(-1, s.Find("x"));
  EXPECT_EQ(-1, s.Find("c", 100));
  EXPECT_EQ(9, s.ReverseFind(';'));

  AString r("a,b,,c");
  // The result counts replacements: three commas, the adjacent two separately. An empty search
  // text matches nowhere and gives 0.
  EXPECT_EQ(3, r.Replace(",", ", "));
  EXPECT_EQ("a, b, , c", std::string(r));
  EXPECT_EQ(0, r.Replace("", "x"));
  AString grow("aa");
  EXPECT_EQ(2, grow.Replace("a", "aa"));  // no endless replacing of what was put in
  EXPECT_EQ("aaaa", std::string(grow));
  // A null replacement acts as empty text, so the two pairs in "aaaa" are cut out and nothing
  // remains.
  EXPECT_EQ(2, grow.Replace("aa", nullptr));
  EXPECT_TRUE(grow.IsEmpty());

  const AString t("abcdef");
  EXPECT_EQ("cde", std::string(t.Mid(2, 3)));
  EXPECT_EQ("cdef", std::string(t.Mid(2)));
  // Positions and counts outside the six characters are clamped: a start of 10 and a count of -1
  // give empty text, a count of 99 the whole string.
  EXPECT_EQ("", std::string(t.Mid(10)));
  EXPECT_EQ("ab", std::string(t.Left(2)));
  EXPECT_EQ("abcdef", std::string(t.Left(99)));
  EXPECT_EQ("ef", std::string(t.Right(2)));
  EXPECT_EQ("", std::string(t.Right(-1)));

  AString self("xy");
  // Doubling gives "xyxy", and the next source pointer lies inside the string's own buffer. The
  // assignment has to take the characters before it overwrites or releases that buffer.
  self += self;
  self = self.c_str() + 1;  // assigning a part of itself
  EXPECT_EQ("yxy", std::string(self));
}

TEST(AStringTest, TrimCaseAndCompare) {
  AString s("  \t value \r\n");
  EXPECT_EQ("value", std::string(s.Trim()));
  AString set("--==name==--");
  // The argument is a set of characters, not a prefix: "-=" strips the mixed run "--==" in
  // whatever order it comes. Working on temporary copies leaves the full text for the next call.
  EXPECT_EQ("name==--", std::string(AString(set).TrimLeft("-=")));
  EXPECT_EQ("--==name", std::string(AString(set).TrimRight("-=")));
  EXPECT_EQ("name", std::string(set.Trim("=-")));
  AString all("----");
  EXPECT_TRUE(all.Trim("-").IsEmpty());

  AString c("MiXeD 1");
  EXPECT_EQ("MIXED 1", std::string(AString(c).MakeUpper()));
  EXPECT_EQ("mixed 1", std::string(c.MakeLower()));
  EXPECT_EQ(0, c.CompareNoCase("MIXED 1"));
  EXPECT_LT(AString("abc").CompareNoCase("ABD"), 0);
  EXPECT_NE(0, c.Compare("MIXED 1"));
  EXPECT_TRUE(AString("a") < AString("b"));
}

TEST(AStringTest, WideConversionByCodePage) {
  const wchar_t text[] = L"K\u00e4se \u20ac";
  const AString latin = AString::FromWide(text, 1252);
  // Code page 1252 holds both special characters in one byte each, 6 bytes in all, while UTF-8
  // needs 9. A hex escape runs on through following hex digits; here the 's' ends it.
  EXPECT_EQ("K\xe4se \x80", std::string(latin));
  const AString utf8 = AString::FromWide(text, CP_UTF8);
  EXPECT_EQ("K\xc3\xa4se \xe2\x82\xac", std::string(utf8));
  // The caller owns the wide buffer and gives it back through FreeWide. An empty string yields a
  // real empty buffer, not null, so it is released the same way.
  wchar_t* back = utf8.ToWide(CP_UTF8);
  EXPECT_STREQ(text, back);
  AString::FreeWide(back);
  wchar_t* empty = AString().ToWide();
  EXPECT_STREQ(L"", empty);
  AString::FreeWide(empty);
  EXPECT_TRUE(AString::FromWide(nullptr).IsEmpty());
}

TEST(AStringTest, StringMadeInOneDllIsFreedInAnother) {
  HMODULE dll = LoadLibraryA("appframe_module.dll");
  ASSERT_TRUE(dll);
  // GetProcAddress checks no types, so these signatures have to be kept equal to the DLL's exports
  // by hand.
  auto make = reinterpret_cast<AString* (*)(int)>(GetProcAddress(dll, "NewModuleString"));
  auto fill = reinterpret_cast<void (*)(AString*)>(GetProcAddress(dll, "FillModuleString"));
  ASSERT_TRUE(make && fill);
  for (int i = 0; i < 3; ++i) {
    AString* s = make(i);
    EXPECT_EQ("made in the module DLL #" + std::to_string(i), std::string(*s));
    *s += " and grown here";  // reallocated by this module's calls
    // The object was allocated inside the DLL and is deleted here, which works only if both
    // modules use the same allocator for the object and for its text.
    delete s;
  }
  AString out("replaced");
  // The DLL replaces the old text instead of adding to it, so storage obtained here is given up
  // there and the new storage outlives the DLL.
  fill(&out);
  EXPECT_EQ("appended in the DLL", std::string(out));
  FreeLibrary(dll);
  out += "!";  // the DLL is gone; the storage belongs to the layer
  EXPECT_EQ("appended in the DLL!", std::string(out));
}

// ---- binary file ----

TEST(BinaryFileTest, CreateKeepDenyWriteAndText) {
  const std::wstring dir = kt_test::MakeTempDir(L"appframe_binary");
  ASSERT_FALSE(dir.empty());
  const std::string path = kt_test::Narrow(dir) + "\\data.bin";
  BinaryFile f;
  EXPECT_FALSE(f.Open(path.c_str(), BinaryFile::ReadOnly));  // missing
  ASSERT_TRUE(f.Open(path.c_str(), BinaryFile::Create | BinaryFile::ReadWrite));
  EXPECT_TRUE(f.Write("abcdef", 6));
  EXPECT_EQ(6, f.GetLength());
  // From offset 2 the read takes "cde" and leaves the position at 5; the zeroed buffer supplies
  // the terminator. Two bytes back from the end of 6 is offset 4, where only "ef" is left for a
  // request of 8. At the end a read returns 0.
  EXPECT_EQ(2, f.Seek(2, BinaryFile::Begin));
  char buffer[8] = {};
  EXPECT_EQ(3u, f.Read(buffer, 3));
  EXPECT_STREQ("cde", buffer);
  EXPECT_EQ(4, f.Seek(-2, BinaryFile::End));
  EXPECT_EQ(2u, f.Read(buffer, 8));
  EXPECT_EQ(0u, f.Read(buffer, 8));
  EXPECT_TRUE(f.Close());
  EXPECT_FALSE(f.Close());  // not open any more
  EXPECT_FALSE(f.Write("x", 1));

  // KeepContents is what saves the six bytes: the later open with Create but without it finds
  // length 0.
  ASSERT_TRUE(f.Open(path.c_str(), BinaryFile::Create | BinaryFile::KeepContents | BinaryFile::WriteOnly |
                                       BinaryFile::ShareDenyWrite));
  EXPECT_EQ(6, f.GetLength());
  BinaryFile other;
  EXPECT_FALSE(other.Open(path.c_str(), BinaryFile::WriteOnly));  // writing denied
  EXPECT_TRUE(other.Open(path.c_str(), BinaryFile::ReadOnly));
  EXPECT_TRUE(other.Close());
  EXPECT_TRUE(f.Close());

  ASSERT_TRUE(f.Open(path.c_str(), BinaryFile::Create | BinaryFile::WriteOnly));
  EXPECT_EQ(0, f.GetLength());  // created anew
  EXPECT_TRUE(f.Close());

  ASSERT_TRUE(f.Open(path.c_str(), BinaryFile::Create | BinaryFile::WriteOnly | 0x4000));
  // With the extra bit in the open flags, each of the two newlines is stored as a carriage return
  // and a newline, so 5 bytes written become 7. The file is reopened without the bit to see the
  // stored bytes.
  EXPECT_TRUE(f.Write("1\n22\n", 5));
  EXPECT_TRUE(f.Close());
  ASSERT_TRUE(f.Open(path.c_str(), BinaryFile::ReadOnly));
  char text[16] = {};
  EXPECT_EQ(7u, f.Read(text, sizeof text));
  EXPECT_STREQ("1\r\n22\r\n", text);
}

// ---- thread object ----

struct Flags {
  // Set by the body as soon as it runs.
  HANDLE ran;
  // Holds the body back until the test has seen it running.
  HANDLE release;
};

// The wait is bounded so that a failed test can't keep the thread for ever, and 77 is a value the
// exit code check can recognise.
UINT Body(LPVOID argument) {
  Flags* flags = static_cast<Flags*>(argument);
  SetEvent(flags->ran);
  WaitForSingleObject(flags->release, kt_test::HangGuardMs());
  return 77;
}

// Makes the deletion of a thread object observable: its destructor sets an event that the test
// owns and closes.
class ProbeThread : public FrameThread {
 public:
  ProbeThread(Function f, LPVOID a, HANDLE deleted) : FrameThread(f, a), m_deleted(deleted) {}
  ~ProbeThread() override { SetEvent(m_deleted); }
  HANDLE m_deleted;
};

TEST(FrameThreadTest, SuspendedResumedExitCodeAndSelfDeleting) {
  // Both events are manual-reset, so release stays set once signalled and the bodies started later
  // in this test finish without waiting.
  Flags flags = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  {
    FrameThread thread(Body, &flags);
    ASSERT_TRUE(thread.Start(THREAD_PRIORITY_BELOW_NORMAL, CREATE_SUSPENDED));
    EXPECT_FALSE(thread.Start());  // once
    EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, GetThreadPriority(thread.Handle()));
    EXPECT_EQ(DWORD(STILL_ACTIVE), thread.ExitCode());
    EXPECT_EQ(DWORD(WAIT_TIMEOUT), WaitForSingleObject(flags.ran, 0));  // not run while suspended
    // Resume gives the suspend count from before the call: 1 means the thread was suspended once
    // and now runs.
    EXPECT_EQ(1u, thread.Resume());
    ASSERT_TRUE(kt_test::Awaited(flags.ran, "the thread function"));
    EXPECT_EQ(DWORD(STILL_ACTIVE), thread.ExitCode());
    SetEvent(flags.release);
    ASSERT_TRUE(kt_test::Awaited(thread.Handle(), "the thread's end"));
    EXPECT_EQ(77u, thread.ExitCode());
  }
  HANDLE deleted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Still set from the first thread; without the reset the later check would prove nothing about
  // the second.
  ResetEvent(flags.ran);
  ProbeThread* self = new ProbeThread(Body, &flags, deleted);
  // Has to be set before Start, because a started thread may finish and delete its object at any
  // moment. From then on the test watches the event and leaves the pointer alone.
  self->m_autoDelete = true;
  ASSERT_TRUE(self->Start());
  ASSERT_TRUE(kt_test::Awaited(deleted, "the self-deleting thread object's end"));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(flags.ran, 0));
  FrameThread* begun = FrameThread::Begin(Body, &flags);
  EXPECT_TRUE(begun);
  CloseHandle(deleted);
}

// ---- profile ----

TEST(ProfileTest, RoundTripSeenInTheRegistryEmptySectionToo) {
  kt_test::FreshRegistryKey profile(HKEY_CURRENT_USER, "Software\\KtAppFrameTests");
  // Without a profile key, reads give the caller's default and writes fail.
  EXPECT_EQ(5, g_testApp.ReadProfileInt("General", "Count", 5));  // no key set yet
  EXPECT_FALSE(g_testApp.WriteProfileInt("General", "Count", 1));
  g_testApp.SetProfileKey("KtAppFrameTests");
  EXPECT_EQ(3, g_testApp.ReadProfileInt("General", "Count", 3));
  EXPECT_EQ("none", std::string(g_testApp.ReadProfileString("General", "Name", "none")));
  ASSERT_TRUE(g_testApp.WriteProfileInt("General", "Count", -9));
  ASSERT_TRUE(g_testApp.WriteProfileString("General", "Name", "abc def"));
  // An empty section name puts the value directly under the application's key, beside the section
  // subkeys.
  ASSERT_TRUE(g_testApp.WriteProfileInt("", "Root", 258));
  ASSERT_TRUE(g_testApp.WriteProfileString("", "Label", ""));
  EXPECT_EQ(-9, g_testApp.ReadProfileInt("General", "Count", 0));
  EXPECT_EQ("abc def", std::string(g_testApp.ReadProfileString("General", "Name")));
  EXPECT_EQ(258, g_testApp.ReadProfileInt("", "Root", 0));
  // A stored empty string is a value, so the default is not used.
  EXPECT_EQ("", std::string(g_testApp.ReadProfileString("", "Label", "default")));
  EXPECT_EQ(4, g_testApp.ReadProfileInt("General", "Name", 4));  // a string is no number

  // reg.exe reads the values in a process of its own, so a layer that merely remembered them would
  // fail here. The path is the profile key, the application's name, then the section. -9 is stored
  // as the 32-bit 0xfffffff7, and 258 is 0x102.
  const std::string general = RegQueryText("HKCU\\Software\\KtAppFrameTests\\appframe_tests\\General");
  EXPECT_NE(std::string::npos, general.find("Count    REG_DWORD    0xfffffff7")) << general;
  EXPECT_NE(std::string::npos, general.find("Name    REG_SZ    abc def")) << general;
  const std::string root = RegQueryText("HKCU\\Software\\KtAppFrameTests\\appframe_tests");
  EXPECT_NE(std::string::npos, root.find("Root    REG_DWORD    0x102")) << root;
  EXPECT_NE(std::string::npos, root.find("Label    REG_SZ")) << root;
  // The application object outlives this test, so the key is cleared to restore the state the
  // first checks expect.
  g_testApp.SetProfileKey("");
}

}  // namespace
