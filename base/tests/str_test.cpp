// <windows.h> first on purpose: its FormatMessage / AnsiToOem macros must still reach CStr.
#include <windows.h>

#include "str.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "text_util.h"

namespace {

// Takes the length from the string, so text after an embedded zero is compared too, where
// EXPECT_STREQ would stop.
std::string BytesOf(const CStr& s) { return std::string(static_cast<const char*>(s), s.GetLength()); }

// Selects a code page for one test and puts the previous one back.
class CodePage {
 public:
  explicit CodePage(unsigned cp) : previous_(SetTextCodePage(cp)) {}
  // Runs also when a failed ASSERT leaves the test early, so later tests keep their code page.
  ~CodePage() { SetTextCodePage(previous_); }

 private:
  unsigned previous_;
};

TEST(StrSharing, CopiesShareUntilOneChanges) {
  CStr a("abcdef");
  CStr b(a);
  // Equal addresses mean one block with two owners; this is how the tests here observe sharing.
  EXPECT_EQ(static_cast<const char*>(a), static_cast<const char*>(b));
  // The write must first give b a block of its own, or a would change with it.
  b.SetAt(0, 'X');
  EXPECT_NE(static_cast<const char*>(a), static_cast<const char*>(b));
  EXPECT_STREQ(a, "abcdef");
  EXPECT_STREQ(b, "Xbcdef");

  CStr c;
  c = a;
  EXPECT_EQ(static_cast<const char*>(a), static_cast<const char*>(c));
  c.Append("gh");
  EXPECT_STREQ(a, "abcdef");
  EXPECT_STREQ(c, "abcdefgh");
}

TEST(StrSharing, LockedBlockIsNeverShared) {
  CStr a("locked");
  char* text = a.LockBuffer();
  // The holder of the raw pointer may write through it at any time, so a copy must take its own
  // block.
  CStr copy(a);
  EXPECT_NE(static_cast<const char*>(copy), text);
  CStr assigned;
  assigned = a;
  EXPECT_NE(static_cast<const char*>(assigned), text);
  // Assigning into a locked string copies into its own block.
  a = CStr("other");
  EXPECT_EQ(static_cast<const char*>(a), text);
  EXPECT_STREQ(a, "other");
  a.Empty();  // a locked string keeps its block
  EXPECT_EQ(static_cast<const char*>(a), text);
  EXPECT_EQ(a.GetLength(), 0);
  a = "again";
  // From here on the block may be shared again, as the next copy shows.
  a.UnlockBuffer();
  CStr shared(a);
  EXPECT_EQ(static_cast<const char*>(shared), static_cast<const char*>(a));
}

TEST(StrSharing, EveryEmptyStringIsTheSharedEmptyString) {
  // Five ways to no text: default, empty literal, null pointer, a character repeated zero times,
  // and a length of zero.
  CStr a, b(""), c(static_cast<const char*>(nullptr)), d('x', 0), e("abc", 0);
  const char* empty = a;
  for (const CStr* s : {&b, &c, &d, &e}) EXPECT_EQ(static_cast<const char*>(*s), empty);
  CStr f("abc");
  f.Empty();
  // An unlocked string drops its block when emptied, unlike the locked one in the test above.
  EXPECT_EQ(static_cast<const char*>(f), empty);
  EXPECT_STREQ(empty, "");
}

// Copies of one string made, changed and dropped on several threads at once: the counts must
// come back to exactly one owner (the last write then needs no private copy).
TEST(StrSharing, CountsStayExactAcrossThreads) {
  CStr shared("shared between threads");
  const char* block = shared;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The string is captured by reference so that all threads count on one block; t is captured by
    // value because the loop changes it.
    threads.emplace_back([&shared, t] {
      for (int i = 0; i < 20000; ++i) {
        CStr copy(shared);
        CStr second;
        second = copy;
        // True for i = t, t + 64, t + 128 and so on: 313 of the 20000 rounds in each thread. The
        // write detaches second while other threads keep sharing the block.
        if (i % 64 == t) second.SetAt(0, 'Z');  // a private copy now and then
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_STREQ(shared, "shared between threads");
  // A count left too high would make this write copy the text and change the address; one that
  // fell too low would have freed the block early.
  shared.SetAt(0, 'S');
  EXPECT_EQ(static_cast<const char*>(shared), block);
}

// One slice of "abcdef". The lambdas capture nothing, so they convert to the plain function
// pointer; shares tells whether the result must use the source's own block.
struct SliceCase {
  const char* name;
  CStr (*slice)(const CStr&);
  const char* want;
  bool shares;
};

TEST(StrSlices, MidLeftRightClampAndShareTheWholeString) {
  // A negative start becomes 0 and leaves the count alone, so Mid(-1, 2) is "ab". A count past the
  // end stops at the end, and a negative one gives the empty string. Only a slice that covers all
  // six characters shares.
  const SliceCase cases[] = {
      {"Mid(7)", [](const CStr& s) { return s.Mid(7); }, "", false},
      {"Mid(6)", [](const CStr& s) { return s.Mid(6); }, "", false},
      {"Mid(-1,2)", [](const CStr& s) { return s.Mid(-1, 2); }, "ab", false},
      {"Mid(2,100)", [](const CStr& s) { return s.Mid(2, 100); }, "cdef", false},
      {"Mid(2,-1)", [](const CStr& s) { return s.Mid(2, -1); }, "", false},
      {"Mid(0,6)", [](const CStr& s) { return s.Mid(0, 6); }, "abcdef", true},
      {"Mid(-3)", [](const CStr& s) { return s.Mid(-3); }, "abcdef", true},
      {"Left(6)", [](const CStr& s) { return s.Left(6); }, "abcdef", true},
      {"Left(2)", [](const CStr& s) { return s.Left(2); }, "ab", false},
      {"Left(-1)", [](const CStr& s) { return s.Left(-1); }, "", false},
      {"Right(2)", [](const CStr& s) { return s.Right(2); }, "ef", false},
      {"Right(99)", [](const CStr& s) { return s.Right(99); }, "abcdef", true},
      {"SpanIncluding", [](const CStr& s) { return s.SpanIncluding("cba"); }, "abc", false},
      {"SpanExcluding", [](const CStr& s) { return s.SpanExcluding("ed"); }, "abc", false},
  };
  CStr s("abcdef");
  for (const auto& c : cases) {
    CStr got = c.slice(s);
    EXPECT_STREQ(got, c.want) << c.name;
    EXPECT_EQ(static_cast<const char*>(got) == static_cast<const char*>(s), c.shares) << c.name;
  }
}

TEST(StrSearch, FindsCharactersAndTexts) {
  CStr s("abcabc");
  EXPECT_EQ(s.Find('c'), 2);
  EXPECT_EQ(s.Find('x'), -1);
  EXPECT_EQ(CStr().Find('a'), -1);
  EXPECT_EQ(s.Find("ca"), 2);
  // "ca" matches at index 2, but a "b" follows it.
  EXPECT_EQ(s.Find("cax"), -1);
  EXPECT_EQ(s.ReverseFind('a'), 3);
  // The argument is a set: the first position holding either character counts.
  EXPECT_EQ(s.FindOneOf("xc"), 2);
  EXPECT_EQ(s.FindOneOf("xyz"), -1);
}

TEST(StrEdit, DeleteClampsAndReturnsThePreviousLength) {
  CStr s("abcdef");
  // Only four characters follow index 2, so the count is cut to 4; the result is the old length 6,
  // not the new one.
  EXPECT_EQ(s.Delete(2, 100), 6);
  EXPECT_STREQ(s, "ab");
  CStr t("abcdef");
  // The start moves to 0 and the count stays 2, so "ab" goes.
  EXPECT_EQ(t.Delete(-3, 2), 6);
  EXPECT_STREQ(t, "cdef");
  EXPECT_EQ(t.Delete(10, 1), 4);
  EXPECT_EQ(t.Delete(1, 0), 4);
  EXPECT_STREQ(t, "cdef");
}

TEST(StrEdit, InsertClampsTheIndex) {
  CStr s("ace");
  EXPECT_EQ(s.Insert(1, 'b'), 4);
  // Index 99 becomes the end and -5 the front, giving "abcefg" and then "_abcefg". Insert returns
  // the new length, where Delete returns the old one.
  EXPECT_EQ(s.Insert(99, "fg"), 6);
  EXPECT_EQ(s.Insert(-5, "_"), 7);
  EXPECT_EQ(s.Insert(3, ""), 7);
  EXPECT_STREQ(s, "_abcefg");
  CStr own("xy");
  // The source changes or moves while the gap is made, so Insert must allow for it: "x", then
  // "xy", then "y".
  own.Insert(1, static_cast<const char*>(own));  // the inserted text lies in the string itself
  EXPECT_STREQ(own, "xxyy");
}

TEST(StrEdit, ReplaceTexts) {
  CStr s("aaaa");
  // Matches do not overlap: "aaaa" holds two pairs, not three.
  EXPECT_EQ(s.Replace("aa", "b"), 2);
  EXPECT_STREQ(s, "bb");
  EXPECT_EQ(s.Replace("", "x"), 0);
  EXPECT_EQ(s.Replace(static_cast<const char*>(nullptr), "x"), 0);
  EXPECT_EQ(s.Replace("b", "long"), 2);
  EXPECT_STREQ(s, "longlong");
  // A null replacement deletes each match.
  EXPECT_EQ(s.Replace("o", nullptr), 2);
  EXPECT_STREQ(s, "lnglng");

  CStr original("one two one");
  CStr copy(original);
  // The block is shared with original, so the replacement has to work on a private copy.
  EXPECT_EQ(copy.Replace("one", "1"), 2);
  EXPECT_STREQ(copy, "1 two 1");
  EXPECT_STREQ(original, "one two one");

  // Text after an embedded zero is searched too.
  CStr zeros("ab\0ab", 5);
  EXPECT_EQ(zeros.Replace("ab", "xyz"), 2);
  EXPECT_EQ(BytesOf(zeros), std::string("xyz\0xyz", 7));
}

TEST(StrEdit, ReplaceAndRemoveCharacters) {
  CStr s("hello");
  EXPECT_EQ(s.Replace('l', 'L'), 2);
  EXPECT_EQ(s.Replace('x', 'y'), 0);
  // Replacing a character with itself counts as no replacement.
  EXPECT_EQ(s.Replace('o', 'o'), 0);
  EXPECT_STREQ(s, "heLLo");
  EXPECT_EQ(s.Remove('L'), 2);
  EXPECT_STREQ(s, "heo");
  s.SetAt(99, 'x');  // outside: nothing
  EXPECT_STREQ(s, "heo");
}

TEST(StrEdit, AppendAndConcatenate) {
  CStr s("ab");
  // Source and target are the same string: "ab" becomes "abab".
  s.Append(s);
  s.Append('c');
  s.Append("");
  s.Append(static_cast<const char*>(nullptr));
  EXPECT_STREQ(s, "ababc");
  EXPECT_STREQ(CStr("x") + CStr("y"), "xy");
  EXPECT_STREQ(CStr("x") + "y", "xy");
  EXPECT_STREQ("x" + CStr("y"), "xy");
  EXPECT_STREQ(CStr("x") + 'y', "xy");
  EXPECT_STREQ('x' + CStr("y"), "xy");
  CStr repeated('-', 3);
  EXPECT_STREQ(repeated, "---");
  CStr one;
  one = 'q';
  EXPECT_STREQ(one, "q");
}

TEST(StrEdit, CaseAndReverse) {
  CStr s("Hello World");
  s.MakeUpper();
  EXPECT_STREQ(s, "HELLO WORLD");
  s.MakeLower();
  EXPECT_STREQ(s, "hello world");
  s.MakeReverse();
  EXPECT_STREQ(s, "dlrow olleh");
  CStr oem("abc");
  oem.AnsiToOem();  // the macro from <windows.h> still reaches the member
  oem.OemToAnsi();
  EXPECT_STREQ(oem, "abc");
}

TEST(StrTrim, WhiteSpaceCharactersAndSets) {
  CStr spaces("    ");
  spaces.TrimRight();
  EXPECT_STREQ(spaces, "");
  CStr s(" \t text \r\n");
  s.TrimLeft();
  EXPECT_STREQ(s, "text \r\n");
  s.TrimRight();
  EXPECT_STREQ(s, "text");
  CStr t("xxabcxx");
  t.TrimLeft('x');
  t.TrimRight('x');
  EXPECT_STREQ(t, "abc");
  t.TrimLeft("qz");  // no character of the set matches
  t.TrimLeft("");
  t.TrimRight(static_cast<const char*>(nullptr));
  EXPECT_STREQ(t, "abc");
  // The argument is a set, not a prefix: "a" and "b" go in either order, which leaves "c" for the
  // next call.
  t.TrimLeft("ba");
  t.TrimRight("c");
  EXPECT_STREQ(t, "");
}

TEST(StrBuffer, GetBufferKeepsTheTextAndReleaseBufferSetsTheLength) {
  CStr s("abc");
  CStr shared(s);
  char* p = s.GetBuffer(10);
  EXPECT_NE(p, static_cast<const char*>(shared));  // a shared block is never written
  EXPECT_STREQ(p, "abc");
  strcpy(p, "abcdefgh");
  // Without a length the text is measured up to its terminator, so the 8 characters just written
  // count.
  s.ReleaseBuffer();
  EXPECT_EQ(s.GetLength(), 8);
  s.ReleaseBuffer(2);
  EXPECT_STREQ(s, "ab");
  EXPECT_STREQ(shared, "abc");
  // Keeps "ab" and sets the length to 4 at once; the caller has to fill positions 2 and 3.
  char* q = s.GetBufferSetLength(4);
  q[2] = 'c';
  q[3] = 'd';
  EXPECT_STREQ(s, "abcd");
  s.FreeExtra();
  EXPECT_STREQ(s, "abcd");
}

TEST(StrFormat, FixedBlockHoldsAtMost1024Characters) {
  CStr s;
  s.Format("%d-%s", 42, "x");
  EXPECT_STREQ(s, "42-x");
  EXPECT_EQ(s.GetLength(), 4);

  std::string exact(1024, 'e');
  s.Format("%s", exact.c_str());
  EXPECT_EQ(BytesOf(s), exact);

  // Longer results are cut at 1024 characters instead of running past the block.
  std::string longer(5000, 'L');
  // The opening bracket takes one of the 1024 places, which leaves 1023 for the L's and none for
  // the closing bracket.
  s.Format("<%s>", longer.c_str());
  EXPECT_EQ(BytesOf(s), "<" + std::string(1023, 'L'));

  s.Format("%s", "");
  EXPECT_EQ(s.GetLength(), 0);
  s.Format("%I64d|%I64u|%lld", -5000000000LL, 18000000000000000000ULL, 7LL);
  EXPECT_STREQ(s, "-5000000000|18000000000000000000|7");
  CStr self("me");
  // Both arguments point into the string being replaced, so the result must be complete before the
  // old text goes.
  self.Format("%s+%s", static_cast<const char*>(self), static_cast<const char*>(self));
  EXPECT_STREQ(self, "me+me");
}

// FormatV takes a va_list, which only a variadic function can make.
void CallFormatV(CStr* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  s->FormatV(format, args);
  va_end(args);
}

TEST(StrFormat, FormatVHasNoFixedLimit) {
  std::string longer(5000, 'v');
  CStr s("own");
  // The old text of s is an argument as well as the target. 2.25 is an exact tie in binary and is
  // expected as 2.2, padded to five characters.
  CallFormatV(&s, "%s:%s:%5.1f:%c", longer.c_str(), static_cast<const char*>(s), 2.25, 'z');
  EXPECT_EQ(BytesOf(s), longer + ":own:  2.2:z");
  // A wide text can grow when converted; the result is measured, not estimated.
  CallFormatV(&s, "[%ls]", L"wide");
  EXPECT_STREQ(s, "[wide]");
  CallFormatV(&s, "%s", "");
  EXPECT_EQ(s.GetLength(), 0);
}

TEST(StrFormat, FormatMessageInsertsArguments) {
  CStr s;
  // An insert without a type, as %1, is text; !d! makes the second one a number.
  s.FormatMessage("%1 and %2!d!", "first", 2);
  EXPECT_STREQ(s, "first and 2");
  s.FormatMessage("");
  EXPECT_STREQ(s, "");
}

TEST(StrWide, ConvertsWideTexts) {
  CStr s(L"wide text");
  EXPECT_STREQ(s, "wide text");
  EXPECT_EQ(s.GetLength(), 9);
  CStr part(L"abcdef", 3);
  EXPECT_STREQ(part, "abc");
  CStr none(static_cast<const wchar_t*>(nullptr));
  EXPECT_TRUE(none.IsEmpty());
}

// Code page 932: 0x82 leads a double-byte character, whose second byte may look like 'a'.
TEST(StrDoubleByte, SearchCaseReverseAndCutsKeepCharactersWhole) {
  CodePage cp(932);
  ASSERT_TRUE(IsTextLeadByte('\x82'));
  CStr s("\x82" "a" "a");
  // The first two bytes are one character, so the "a" at index 1 is only its second half and the
  // real one is at 2.
  EXPECT_EQ(s.Find('a'), 2);
  EXPECT_EQ(s.ReverseFind('a'), 2);
  EXPECT_EQ(CStr("\x82" "a").Find('a'), -1);
  EXPECT_EQ(s.Find("a"), 2);
  s.MakeUpper();
  EXPECT_EQ(BytesOf(s), "\x82" "aA");
  // Whole characters change places, not bytes: "A" comes first and the pair keeps its order.
  s.MakeReverse();
  EXPECT_EQ(BytesOf(s), "A\x82" "a");
  // The "a" byte left is the second half of a character, so there is nothing to remove.
  EXPECT_EQ(s.Remove('a'), 0);

  CStr cut;
  // 1023 single bytes and one double-byte character make 1025 bytes. A cut at 1024 would split
  // that character, so it is dropped whole.
  std::string text(1023, 'x');
  text += "\x82\xA0";
  cut.Format("%s", text.c_str());
  EXPECT_EQ(cut.GetLength(), 1023);

  CStr wide(L"\x3042");  // hiragana a
  EXPECT_EQ(BytesOf(wide), "\x82\xA0");
}

}  // namespace
