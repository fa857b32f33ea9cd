#include "text_util.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(TextFind, StepsByCharacters) {
  const char* text = "a/b/c";
  EXPECT_EQ(StrFindChar(text, '/'), text + 1);
  EXPECT_EQ(StrFindLastChar(text, '/'), text + 3);
  EXPECT_EQ(StrFindChar(text, 'x'), nullptr);
  EXPECT_EQ(StrFindLastChar(nullptr, 'x'), nullptr);
  unsigned previous = SetTextCodePage(932);
  const char* dbcs = "\x82\\x\\";  // 0x82 0x5C is one character; the backslash after x is not
  EXPECT_EQ(StrFindChar(dbcs, '\\'), dbcs + 3);
  EXPECT_EQ(StrFindLastChar(dbcs, '\\'), dbcs + 3);
  SetTextCodePage(previous);
}

// A lead byte right before the terminator is a character of its own: the walk stops at the
// terminator and never reads what lies behind it (here a second string in the same buffer).
TEST(TextFind, LeadByteBeforeTheTerminatorEndsTheText) {
  unsigned previous = SetTextCodePage(932);
  const char buffer[] = "a\x82\0/x\0";
  EXPECT_EQ(TextCharLength(buffer + 1), 1);
  EXPECT_EQ(TextCharLength("\x82/"), 2);
  EXPECT_EQ(StrFindChar(buffer, '/'), nullptr);
  EXPECT_EQ(StrFindLastChar(buffer, '/'), nullptr);
  EXPECT_EQ(StrFindChar(buffer, '\x82'), buffer + 1);
  EXPECT_EQ(StrFindLastChar(buffer, '\x82'), buffer + 1);
  SetTextCodePage(previous);
}

TEST(TextGuards, NullPointersDoNothing) {
  EXPECT_EQ(SafeStrLen(nullptr), 0);
  EXPECT_EQ(SafeStrLen("abc"), 3);
  char buffer[8] = "xy";
  EXPECT_EQ(SafeStrCpy(buffer, nullptr), buffer);
  EXPECT_EQ(SafeStrCat(nullptr, "a"), nullptr);
  SafeStrCat(buffer, "z");
  EXPECT_STREQ(buffer, "xyz");
  SafeCopy(nullptr, buffer, 3);
  SafeMove(buffer + 1, buffer, 3);
  EXPECT_STREQ(buffer, "xxyz");
}

TEST(TextConvert, CutsAtWholeCharactersAndAlwaysTerminates) {
  char out[4];
  memset(out, '#', sizeof out);
  EXPECT_EQ(WideToAnsi(L"abcdef", out, 4), 4);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(WideToAnsi(L"abc", nullptr, 0), 4);  // the size needed
  out[0] = '#';
  EXPECT_EQ(WideToAnsi(L"abc", out, 0), 0);
  EXPECT_EQ(out[0], '#');
  wchar_t wide[3];
  EXPECT_EQ(AnsiToWide("hello", wide, 3), 3);
  EXPECT_STREQ(wide, L"he");

  unsigned previous = SetTextCodePage(932);
  EXPECT_EQ(WideToAnsi(L"a\x3042", out, 3), 2);  // the double-byte character does not fit
  EXPECT_STREQ(out, "a");
  SetTextCodePage(previous);
}

TEST(TextConvert, WidensTheWholeTextInItsCodePage) {
  const struct {
    std::string text;
    unsigned codePage;
    std::wstring wide;
  } cases[] = {
      {"", 0, L""},
      {std::string("a\0b", 3), 0, std::wstring(L"a\0b", 3)},  // past a terminator inside
      {"\xE9t\xE9", 1252, L"\u00E9t\u00E9"},
      {"\x82\xA0x", 932, L"\u3042x"},  // a double-byte character
      {"\xE3\x81\x82", CP_UTF8, L"\u3042"},
  };
  for (const auto& c : cases) EXPECT_EQ(Widen(c.text, c.codePage), c.wide) << c.text;

  // The text code page of the double-byte aware functions does not change the ANSI reading.
  const std::wstring ansi = Widen("\x82\xA0");
  const unsigned previous = SetTextCodePage(GetACP() == 932 ? 1252 : 932);
  EXPECT_EQ(Widen("\x82\xA0"), ansi);
  SetTextCodePage(previous);
}

TEST(TextValidity, ChecksTheMemoryItWouldTouch) {
  EXPECT_FALSE(IsValidString(nullptr));
  EXPECT_FALSE(IsValidAddress(nullptr, 1));
  char local[16] = "abc";
  EXPECT_TRUE(IsValidString(local));
  EXPECT_TRUE(IsValidAddress(local, sizeof local, true));
  EXPECT_TRUE(IsValidWideString(L"wide"));

  // Two pages: the second one is not accessible.
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const size_t page = info.dwPageSize;
  char* base = static_cast<char*>(VirtualAlloc(nullptr, 2 * page, MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(base, nullptr);
  DWORD old;
  ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_NOACCESS, &old));
  char* tail = base + page - 4;
  memcpy(tail, "abc", 4);
  EXPECT_TRUE(IsValidString(tail));
  memcpy(tail, "abcd", 4);  // no terminator before the inaccessible page
  EXPECT_FALSE(IsValidString(tail));
  EXPECT_TRUE(IsValidString(tail, 4));
  EXPECT_FALSE(IsValidString(tail, 5));
  ASSERT_TRUE(VirtualProtect(base, page, PAGE_READONLY, &old));
  EXPECT_TRUE(IsValidAddress(base, page, false));
  EXPECT_FALSE(IsValidAddress(base, page, true));
  VirtualFree(base, 0, MEM_RELEASE);
}

}  // namespace
