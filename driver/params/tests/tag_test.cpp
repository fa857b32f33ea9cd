/*
 * Checks how a container of typed parameter tags validates, stores, saves and resets values. Most
 * tests build a fresh TestSetting, so nothing carries over from one to the next. Values go in
 * either through a tag found by id, or through the container, which adds the strict, busy and
 * unknown-id checks and answers with a status code. Within a setting the window selector is shared
 * state: tag calls that name no window work on the window it selects, so the order of selector
 * writes and tag calls matters. The later tests use this to check per-window cells, the save stack
 * and the defaults.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "fixture.h"
#include "rat_math.h"
#include "rat_test_util.h"
#include "vdx_status.h"

using namespace params_test;

namespace {

// Turns a thrown int into a return value so that a test can compare it; 0 stands for a normal
// return. Only int is caught, so an exception of another type leaves the helper and fails the
// test.
int ThrownCode(const std::function<void()>& f) {
  try {
    f();
  } catch (int code) {
    return code;
  }
  return 0;
}

// ---- validation

TEST(Validation, IntegerRangesClampAndSnapToTheGridFromTheMinimum) {
  TestSetting s;
  VdxTagBaseC* tag = s.FindTag(ID_RANGE);  // 0..10 step 3
  struct {
    // Clamping comes first, then snapping down to the grid. 11 is clamped to 10 and then falls to
    // 9, the last grid point, so the maximum itself is not reachable with step 3.
    VdxLongC set, stored;
  } cases[] = {{7, 6}, {-2, 0}, {10, 9}, {-5, 0}, {9, 9}, {11, 9}, {INT32_MIN, 0}};
  for (auto& c : cases) {
    tag->ValidateAndSet(c.set, 0);
    EXPECT_EQ(tag->GetCellLong(0), c.stored) << c.set;
  }
  // A stored value off the grid reads validated.
  tag->SetCellLong(11, 0);
  EXPECT_EQ(tag->GetLong(0), 9);
  // The read corrects only what it returns. The cell still holds 11, so raw and validated reads
  // can differ after a direct cell write.
  EXPECT_EQ(tag->GetRawLong(0), 11);

  // The grid starts at the minimum: 1..10 step 2 takes 4 as 3.
  const VdxTagDesc odd = {50, "X", "nOdd", VDX_TYPE_LONG, 0, 1, VdxLongRange(1, 10, 2, 1)};
  CVdxSetting one(&odd, 1);
  // 4 lies 3 above the minimum, which holds one whole step of 2, giving 1 + 2 = 3. A grid counted
  // from zero would have kept 4.
  one.FindTag(50)->ValidateAndSet(4, 0);
  EXPECT_EQ(one.FindTag(50)->GetLong(0), 3);
}

TEST(Validation, IntegerListsDropUnknownValuesAndReadTheDefault) {
  TestSetting s;
  VdxTagBaseC* tag = s.FindTag(ID_LIST);  // {1, 2, 4} default 2
  tag->ValidateAndSet(4, 0);
  tag->ValidateAndSet(3, 0);
  // Reading the cell itself shows that 3 was never stored. GetLong would not be as direct, because
  // it replaces a value outside the list.
  EXPECT_EQ(tag->GetCellLong(0), 4);  // 3 dropped
  // SetCellLong skips validation, which is how a value outside the list gets into the cell. A
  // rejected write can keep the old value, but a read has none to fall back on and takes the
  // default.
  tag->SetCellLong(3, 0);
  EXPECT_EQ(tag->GetLong(0), 2);  // not in the list: the default

  // An empty list accepts everything.
  const VdxTagDesc empty = {51, "X", "nEmpty", VDX_TYPE_LONG, 0, 1,
                            VdxChoiceDesc{VDX_CHOICE_LIST, 0, 0, 0, 9, 0, nullptr}};
  CVdxSetting one(&empty, 1);
  one.FindTag(51)->ValidateAndSet(77, 0);
  EXPECT_EQ(one.FindTag(51)->GetLong(0), 77);
}

TEST(Validation, RationalsAreClampedNotSnapped) {
  TestSetting s;
  VdxTagBaseC* tag = s.FindTag(ID_RAT);  // 0 .. 2300/254 step 1
  struct {
    tagRATVAL set;
    int32_t num, den;
  } cases[] = {
      {R(699, 254), 699, 254}, {R(3000, 254), 1150, 127}, {R(-1, 3), 0, 1}, {R(6, 4), 3, 2},
      {R(5, -2), 0, 1},        // −5/2 below the minimum
      {R(7, 0), 7, 1},         // a zero denominator is taken as 1
  };
  for (auto& c : cases) {
    // 699/254 is about 2.75 and stays as it is despite the step of 1. 3000/254 exceeds the maximum
    // 2300/254, which is 1150/127 in lowest terms.
    tag->ValidateAndSetRat(c.set, 0);
    ExpectRat(tag->GetRat(0), c.num, c.den);
  }
  // Lists compare by value: 2/4 is the entry 1/2; 2/3 is dropped.
  VdxTagBaseC* list = s.FindTag(ID_RATLIST);
  list->ValidateAndSetRat(R(6, 8), 0);
  ExpectRat(list->GetRat(0), 3, 4);
  list->ValidateAndSetRat(R(2, 3), 0);
  ExpectRat(list->GetRat(0), 3, 4);
  list->ValidateAndSetRat(R(2, 4), 0);
  ExpectRat(list->GetRat(0), 1, 2);
}

TEST(Validation, TextsAreCheckedOnlyAgainstLists) {
  TestSetting s;
  VdxTagBaseC* any = s.FindTag(ID_TEXT);
  any->ValidateAndSetAscii("anything at all");
  EXPECT_STREQ(any->GetAscii(), "anything at all");
  VdxTagBaseC* list = s.FindTag(ID_TEXTLIST);  // {"A", "Custom"}
  list->ValidateAndSetAscii("Custom");
  list->ValidateAndSetAscii("custom");  // differs in case: dropped
  EXPECT_STREQ(list->GetAscii(), "Custom");
  list->SetCellAscii("other");
  EXPECT_STREQ(list->GetAscii(), "other");  // reads are not validated
}

// ---- the container's set

TEST(StrictSet, RefusedValueFailsWith5AndKeepsTheOldValue) {
  TestSetting s;
  VdxTagBaseC* even = s.FindTag(ID_EVEN);  // 0..10 step 2, strict
  // The stack depth is not reached through the base pointer here, hence the cast to the concrete
  // tag type.
  auto* stacked = dynamic_cast<VdxTagC<VdxLongC>*>(even);
  ASSERT_EQ(SetCode(s, ID_EVEN, 4), VDX_OK);
  EXPECT_EQ(even->GetLong(0), 4);
  // A strict tag accepts only a value that validation leaves unchanged. 5 would snap to 4, so it
  // is refused instead of being adjusted.
  EXPECT_EQ(SetCode(s, ID_EVEN, 5), VDX_BADPARM);
  EXPECT_EQ(even->GetLong(0), 4);
  EXPECT_EQ(SetCode(s, ID_EVEN, 12), VDX_BADPARM);  // clamped to 10: still refused
  // A refused set must leave no saved copy behind, or a later RestoreValue would succeed and bring
  // back a stale value.
  EXPECT_EQ(stacked->GetStackDepth(), 0);

  // Lists: a strict tag refuses 3; the non-strict one drops it silently.
  ASSERT_EQ(SetCode(s, ID_LIST, 4), VDX_OK);
  EXPECT_EQ(SetCode(s, ID_LIST, 3), VDX_BADPARM);
  EXPECT_EQ(s.FindTag(ID_LIST)->GetLong(0), 4);
  ASSERT_EQ(SetCode(s, ID_LOOSE, 4), VDX_OK);
  // VDX_OK from a tag that is not strict does not promise that the value was stored, so a caller
  // who needs to know has to read it back.
  EXPECT_EQ(SetCode(s, ID_LOOSE, 3), VDX_OK);
  EXPECT_EQ(s.FindTag(ID_LOOSE)->GetLong(0), 4);

  // Texts compare with case; rationals by value.
  EXPECT_EQ(SetCode(s, ID_TEXTLIST, reinterpret_cast<VdxParValue>("custom")), VDX_BADPARM);
  EXPECT_STREQ(s.FindTag(ID_TEXTLIST)->GetAscii(), "A");
  // Rationals, like texts and arrays, travel through the container as an address packed into the
  // parameter value, so they need variables that outlive the call.
  tagRATVAL half = R(2, 4), third = R(1, 3), big = R(3000, 254);
  EXPECT_EQ(SetCode(s, ID_RATLIST, reinterpret_cast<VdxParValue>(&half)), VDX_OK);
  EXPECT_EQ(SetCode(s, ID_RATLIST, reinterpret_cast<VdxParValue>(&third)), VDX_BADPARM);
  EXPECT_EQ(SetCode(s, ID_RAT, reinterpret_cast<VdxParValue>(&big)), VDX_BADPARM);
  // The default 1/1 is still there. ValidateAndSetRat would have stored the clamped maximum, while
  // the strict set stores nothing.
  ExpectRat(s.FindTag(ID_RAT)->GetRat(0), 1, 1);
}

TEST(StrictSet, RefusedPerWindowValueRestoresEveryWindow) {
  TestSetting s;
  VdxTagBaseC* tag = s.FindTag(ID_PERWIN);
  // Window 0 has no value of its own and uses window 1. The pass with w = 0 therefore writes 100
  // to window 1, and the next pass replaces it with 101, which is what window 0 reads below.
  for (int32_t w = -2; w <= 2; ++w) tag->WindowSetLong(100 + w, w, 0);
  ASSERT_EQ(SetCode(s, VDXP_WINDOW, 2), VDX_OK);
  EXPECT_EQ(SetCode(s, ID_PERWIN, 300), VDX_BADPARM);  // clamped to 255: refused
  for (int32_t w = -2; w <= 2; ++w) EXPECT_EQ(tag->WindowGetLong(w, 0), w == 0 ? 101 : 100 + w);
}

TEST(StrictSet, BooleansArraysAndNullArguments) {
  TestSetting s;
  EXPECT_EQ(SetCode(s, ID_FLAG, 7), VDX_OK);
  // Any nonzero value counts as true. The change from 7 to 1 is not treated as a refusal, unlike a
  // clamped number.
  EXPECT_EQ(s.FindTag(ID_FLAG)->GetLong(0), 1);

  const VdxLongC values[] = {5, 6, 7, 8};
  EXPECT_EQ(SetCode(s, ID_TABLE, reinterpret_cast<VdxParValue>(values)), VDX_OK);
  VdxLongC out[4] = {};
  s.FindTag(ID_TABLE)->GetArray(out);
  EXPECT_EQ(std::memcmp(out, values, sizeof out), 0);

  // For arrays, texts and rationals the parameter is an address, so 0 means a null pointer and is
  // refused. For an integer tag 0 is an ordinary value.
  EXPECT_EQ(SetCode(s, ID_TABLE, 0), VDX_BADPARM);
  EXPECT_EQ(SetCode(s, ID_TEXT, 0), VDX_BADPARM);
  EXPECT_EQ(SetCode(s, ID_RAT, 0), VDX_BADPARM);
  EXPECT_EQ(SetCode(s, 999, 1), VDX_UNKNOWN);
}

TEST(StrictSet, BusyRefusesWith1002AndTracesTheMemberName) {
  TestSetting s;
  LogCapture log;
  s.busy = true;
  EXPECT_EQ(SetCode(s, ID_RANGE, 3), VDX_DRIVERBUSY);
  EXPECT_EQ(s.FindTag(ID_RANGE)->GetLong(0), 0);
  ASSERT_FALSE(log.Lines().empty());
  // A refusal is traced under the member name, not the id, and the text carries no line end,
  // whereas the trace of a successful set ends in a newline.
  EXPECT_EQ(log.Lines()[0], "SetTagParameter : nRange cannot set now.");
  EXPECT_EQ(SetCode(s, ID_ALWAYS, 3), VDX_OK);  // settable while busy
  EXPECT_EQ(log.Lines().back(), "nAlways = 3\n");
}

TEST(StrictSet, SetFromStringParsesByType) {
  TestSetting s;
  // Leading blanks are skipped and parsing ends at the first character that is not a digit, so
  // this text yields 9, which also lies on the grid of the strict set.
  EXPECT_TRUE(s.SetFromString("VDXP_T_RANGE", " 9xyz"));
  EXPECT_EQ(s.FindTag(ID_RANGE)->GetLong(0), 9);
  EXPECT_TRUE(s.SetFromString("VDXP_T_RAT", "6/4"));
  ExpectRat(s.FindTag(ID_RAT)->GetRat(0), 3, 2);
  // A text without a slash is a whole number, here 7/1.
  EXPECT_TRUE(s.SetFromString("VDXP_T_RAT", "7"));
  ExpectRat(s.FindTag(ID_RAT)->GetRat(0), 7, 1);
  EXPECT_TRUE(s.SetFromString("VDXP_T_TEXT", "words"));
  EXPECT_STREQ(s.FindTag(ID_TEXT)->GetAscii(), "words");
  EXPECT_FALSE(s.SetFromString("VDXP_T_TABLE", "5"));  // a number is no array
  // The function reports only true or false; the reason is kept as the last error and has to be
  // read before another call replaces it.
  EXPECT_EQ(VdxGetLastError(), VDX_BADPARM);
  EXPECT_FALSE(s.SetFromString("VDXP_NONE", "1"));
  EXPECT_EQ(VdxGetLastError(), VDX_UNKNOWN);
  EXPECT_FALSE(s.SetFromString(nullptr, "1"));
}

// ---- windows

TEST(Windows, CellsCoverTheSelectorRange) {
  TestSetting s;
  auto* perWindow = s.Tag<VdxTagC<VdxLongC>>("nPerWin");
  // One cell per window from lowest to highest: 2 - (-2) + 1 = 5. The position of window 0 is
  // counted too, although its reads and writes go to window 1.
  EXPECT_EQ(perWindow->GetCellCount(), 5);  // −2..2
  EXPECT_EQ(perWindow->GetWindowMapRecord()->lowestWindow, -2);
  EXPECT_EQ(s.Tag<VdxTagC<VdxLongC>>("nRange")->GetCellCount(), 1);
  EXPECT_EQ(s.Tag<VdxTagC<VdxLongC>>("lWindow")->GetCellCount(), 1);

  // Without a selector a per-window class keeps one cell.
  const VdxTagDesc lonely = {60, "X", "nLonely", VDX_TYPE_LONG, VDXF_PER_WINDOW, 1, VdxAnyChoice()};
  CVdxSetting one(&lonely, 1);
  EXPECT_EQ(dynamic_cast<VdxTagC<VdxLongC>*>(one.FindTag(60))->GetCellCount(), 1);
}

TEST(Windows, WindowZeroUsesFrontWindowOne) {
  TestSetting s;
  VdxTagBaseC* tag = s.FindTag(ID_PERWIN);
  VdxTagBaseC* selector = s.Selector();
  ASSERT_EQ(selector->GetLong(0), 0);
  // The 0 is an element index, not a window. The window comes from the selector, which is 0 here,
  // so the value lands in window 1.
  tag->SetLong(33, 0);
  EXPECT_EQ(tag->WindowGetLong(1, 0), 33);
  EXPECT_EQ(tag->WindowGetLong(0, 0), 33);
  selector->SetLong(-1, 0);
  EXPECT_EQ(tag->GetLong(0), 7);  // back window 1 keeps its default
  tag->SetLong(44, 0);
  EXPECT_EQ(tag->WindowGetLong(-1, 0), 44);
  EXPECT_EQ(tag->WindowGetLong(1, 0), 33);
  // The cell at window 0's position is never touched.
  EXPECT_EQ(tag->GetWindowMap(0), tag->GetWindowMap(1));
}

TEST(Windows, WindowsOutsideTheRangeAddressNoCell) {
  TestSetting s;
  VdxTagBaseC* tag = s.FindTag(ID_PERWIN);
  tag->WindowSetLong(99, 3, 0);
  tag->WindowSetLong(99, -9, 0);
  // INT32_MIN has no positive counterpart in 32 bits, so it checks that window arithmetic copes
  // with the extreme value.
  tag->WindowSetLong(99, INT32_MIN, 0);
  for (int32_t w = -2; w <= 2; ++w) EXPECT_EQ(tag->WindowGetLong(w, 0), 7);
  // A window out of range reads as 0 and not as the default 7.
  EXPECT_EQ(tag->WindowGetLong(3, 0), 0);
  EXPECT_EQ(tag->GetWindowMap(3), -1);
  // Element indexes outside the cell are ignored too.
  tag->SetCellLong(5, 1);
  tag->SetCellLong(5, -1);
  EXPECT_EQ(tag->GetCellLong(1), 0);
  EXPECT_EQ(tag->GetArrayLength(), 1);
  // A tag with one cell answers every window from it.
  VdxTagBaseC* single = s.FindTag(ID_ALWAYS);
  single->SetLong(12, 0);
  // With a single cell the window number is not checked at all, so even -9 and 100 find the value.
  for (int32_t w : {-9, -2, 0, 2, 100}) EXPECT_EQ(single->WindowGetLong(w, 0), 12);
}

TEST(Windows, SetWithBothSidesSelectedWritesEveryWindowInOrder) {
  TestSetting s;
  LogCapture log;
  ASSERT_EQ(s.SetInSelectedWindows(ID_PERWIN, 55), VDX_OK);
  VdxTagBaseC* tag = s.FindTag(ID_PERWIN);
  for (int32_t w = -2; w <= 2; ++w) EXPECT_EQ(tag->WindowGetLong(w, 0), 55) << w;
  EXPECT_EQ(s.Selector()->GetLong(0), 0);
  // Five sets reach only four distinct cells, because the pass for window 0 writes the cell of
  // window 1 again.
  EXPECT_EQ(log.Lines().size(), 5u);  // one set per window −2, −1, 0, 1, 2

  // With one window selected only that window changes.
  s.Selector()->SetLong(-1, 0);
  ASSERT_EQ(s.SetInSelectedWindows(ID_PERWIN, 66), VDX_OK);
  EXPECT_EQ(tag->WindowGetLong(-1, 0), 66);
  EXPECT_EQ(tag->WindowGetLong(-2, 0), 55);
  EXPECT_EQ(tag->WindowGetLong(1, 0), 55);
  EXPECT_EQ(s.Selector()->GetLong(0), -1);

  // A failing window ends the walk; the selection is put back.
  s.Selector()->SetLong(0, 0);
  // 300 is above the limit of 255 in every window, so the first one visited, -2, already refuses
  // it and keeps 55.
  EXPECT_EQ(s.SetInSelectedWindows(ID_PERWIN, 300), VDX_BADPARM);
  EXPECT_EQ(tag->WindowGetLong(-2, 0), 55);
  EXPECT_EQ(s.Selector()->GetLong(0), 0);

  // Unknown ids go to the caller's handler, once per window.
  int calls = 0;
  // A handler that returns true has taken the id, and the result becomes VDX_OK. Without a handler
  // the same id gives VDX_UNKNOWN.
  EXPECT_EQ(s.SetInSelectedWindows(777, 1, [&](int32_t id, VdxParValue) {
    ++calls;
    return id == 777;
  }),
            VDX_OK);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(s.SetInSelectedWindows(777, 1), VDX_UNKNOWN);
}

TEST(Windows, NonPerWindowTagsAreDisabledWhileAWindowIsSelected) {
  TestSetting s;
  VdxTagBaseC* single = s.FindTag(ID_RANGE);
  VdxTagBaseC* perWindow = s.FindTag(ID_PERWIN);
  EXPECT_TRUE(single->IsEnabled());
  s.Selector()->SetLong(-1, 0);
  EXPECT_FALSE(single->IsEnabled());
  EXPECT_TRUE(perWindow->IsEnabled());
  // The selector has to stay enabled, or a caller that honours IsEnabled could not return to
  // window 0.
  EXPECT_TRUE(s.Selector()->IsEnabled());
  EXPECT_TRUE(s.FindTag(ID_CAPABLE)->IsEnabled());
  s.Selector()->SetLong(0, 0);
  EXPECT_TRUE(single->IsEnabled());
}

TEST(Windows, SelectorValidatesIntoItsRange) {
  TestSetting s;
  CChoicePtr choice = s.Selector()->GetChoice();
  EXPECT_EQ(choice->GetKind(), VDX_CHOICE_RANGE);
  EXPECT_EQ(choice->GetLong(VDX_CHOICE_FIRST), -2);
  EXPECT_EQ(choice->GetLong(VDX_CHOICE_LAST), 2);
  EXPECT_EQ(SetCode(s, VDXP_WINDOW, 3), VDX_BADPARM);
  EXPECT_EQ(s.Selector()->GetLong(0), 0);
  s.Selector()->SetLong(9, 0);  // a raw write out of range reads clamped
  EXPECT_EQ(s.Selector()->GetLong(0), 2);
}

// ---- value stack

TEST(ValueStack, RestoreAndFlushNeedASavedCopy) {
  TestSetting s;
  VdxTagBaseC* tag = s.FindTag(ID_RANGE);
  EXPECT_EQ(ThrownCode([&] { tag->RestoreValue(); }), VDX_SOFTWARE);
  EXPECT_EQ(ThrownCode([&] { tag->FlushValue(); }), VDX_SOFTWARE);
  // Copies come back last in, first out. With 3 and 6 saved and 9 current, the first restore gives
  // 6 and the second 3; a third throws and leaves 3 in place.
  tag->SetLong(3, 0);
  tag->SaveValue();
  tag->SetLong(6, 0);
  tag->SaveValue();
  tag->SetLong(9, 0);
  tag->RestoreValue();
  EXPECT_EQ(tag->GetLong(0), 6);
  tag->RestoreValue();
  EXPECT_EQ(tag->GetLong(0), 3);
  EXPECT_EQ(ThrownCode([&] { tag->RestoreValue(); }), VDX_SOFTWARE);
  EXPECT_EQ(tag->GetLong(0), 3);
  tag->SaveValue();
  tag->SetLong(9, 0);
  tag->FlushValue();  // drops the copy, keeps the value
  EXPECT_EQ(tag->GetLong(0), 9);
  EXPECT_EQ(ThrownCode([&] { tag->FlushValue(); }), VDX_SOFTWARE);
}

TEST(ValueStack, RestoreBringsBackEveryWindowAndElement) {
  TestSetting s;
  VdxTagBaseC* table = s.FindTag(ID_TABLE);
  VdxTagBaseC* rat = s.FindTag(ID_RATWIN);
  for (int32_t w = -2; w <= 2; ++w) {
    s.Selector()->SetLong(w, 0);
    // Each window gets its own numbers, such as -20 to -17 for window -2 and 10 to 13 for window
    // 1, so a mix-up between cells would show. The values 0 to 3 written for window 0 are
    // overwritten by the pass for window 1.
    for (int32_t i = 0; i < 4; ++i) table->SetCellLong(w * 10 + i, i);
    rat->SetRat(R(w, 4), 0);  // stored unreduced
  }
  // Id 0 addresses all tags of the container, not one.
  s.SaveValue(0);
  for (int32_t w = -2; w <= 2; ++w) {
    s.Selector()->SetLong(w, 0);
    // Shortening the array makes the restore bring back the length as well as the elements.
    table->SetArrayLength(1);
    table->SetCellLong(-1, 0);
    rat->SetRat(R(9, 9), 0);
  }
  s.RestoreValue(0);
  for (int32_t w = -2; w <= 2; ++w) {
    // Window 0 reads the cell of window 1, which holds 10 + i and 1/4, so the formulas for w = 0
    // would not match.
    if (w == 0) continue;
    s.Selector()->SetLong(w, 0);
    ASSERT_EQ(table->GetArrayLength(), 4);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(table->GetCellLong(i), w * 10 + i);
    tagRATVAL stored = rat->WindowGetRat(w, 0);
    ExpectRat(stored, w, 4);
  }
}

TEST(ValueStack, ContainerRestoreStopsAtTheFirstEmptyStack) {
  TestSetting s;
  s.FindTag(ID_RANGE)->SaveValue();  // nRange comes after lWindow and the count tags
  s.FindTag(ID_RANGE)->SetLong(9, 0);
  // The container restores tags in order and throws at the first one without a copy. nRange comes
  // later, so it keeps 9 and its saved copy, and the restore by id below can still use that copy.
  EXPECT_EQ(ThrownCode([&] { s.RestoreValue(0); }), VDX_SOFTWARE);  // strInfo has none
  EXPECT_EQ(s.FindTag(ID_RANGE)->GetLong(0), 9);
  s.RestoreValue(ID_RANGE);
  EXPECT_EQ(s.FindTag(ID_RANGE)->GetLong(0), 0);
  s.RestoreValue(999);  // unknown id: nothing
}

// ---- defaults

TEST(Defaults, ConstructionPutsEveryDefaultInEveryWindow) {
  TestSetting s;
  VdxTagBaseC* perWindow = s.FindTag(ID_PERWIN);
  for (int32_t w = -2; w <= 2; ++w) EXPECT_EQ(perWindow->WindowGetLong(w, 0), 7);
  EXPECT_EQ(s.FindTag(ID_LIST)->GetLong(0), 2);
  EXPECT_STREQ(s.FindTag(ID_TEXTLIST)->GetAscii(), "A");
  ExpectRat(s.FindTag(ID_RAT)->GetRat(0), 1, 1);
  EXPECT_EQ(s.FindTag(ID_BLOCK)->GetLong(0), 1);
  // The buffer starts with other text, so the check fails if the call leaves it untouched instead
  // of writing an empty string.
  char buffer[4] = "xyz";
  s.FindTag(ID_TEXTLIST)->GetDefaultAscii(1, buffer);
  EXPECT_STREQ(buffer, "");
}

TEST(Defaults, ResetsLeaveTheSelectionAndRespectReadOnly) {
  TestSetting s;
  VdxTagBaseC* perWindow = s.FindTag(ID_PERWIN);
  VdxTagBaseC* readOnly = s.FindTag(ID_READONLY);
  VdxTagBaseC* single = s.FindTag(ID_RANGE);
  for (int32_t w = -2; w <= 2; ++w) {
    perWindow->WindowSetLong(1, w, 0);
    readOnly->WindowSetLong(1, w, 0);
  }
  single->SetLong(3, 0);

  s.Selector()->SetLong(2, 0);
  s.SetAllDefault(0);  // window 2: per-window tags of window 2 only
  EXPECT_EQ(perWindow->WindowGetLong(2, 0), 7);
  EXPECT_EQ(perWindow->WindowGetLong(1, 0), 1);
  // Resets pass over a read-only tag, yet a direct window write still changes it, which is how the
  // 1 got there.
  EXPECT_EQ(readOnly->WindowGetLong(2, 0), 1);
  EXPECT_EQ(single->GetLong(0), 3);
  EXPECT_EQ(s.Selector()->GetLong(0), 2);

  // Unlike SetAllDefault, a reset by id is not narrowed by the selected window, and it leaves the
  // selector at 2.
  EXPECT_TRUE(s.SetDefault(ID_PERWIN));  // every window
  for (int32_t w = -2; w <= 2; ++w) EXPECT_EQ(perWindow->WindowGetLong(w, 0), 7);
  EXPECT_EQ(s.Selector()->GetLong(0), 2);

  // Window 0: every parameter in every window.
  for (int32_t w = -2; w <= 2; ++w) perWindow->WindowSetLong(1, w, 0);
  s.Selector()->SetLong(0, 0);
  s.SetAllDefault(0);
  for (int32_t w = -2; w <= 2; ++w) EXPECT_EQ(perWindow->WindowGetLong(w, 0), 7) << w;
  EXPECT_EQ(s.Selector()->GetLong(0), 0);
  EXPECT_EQ(single->GetLong(0), 0);
  EXPECT_EQ(readOnly->WindowGetLong(1, 0), 1);
  EXPECT_FALSE(s.SetDefault(999));
  EXPECT_EQ(VdxGetLastError(), VDX_UNKNOWN);
}

TEST(Defaults, ArrayLengthsResizeTheCurrentCell) {
  TestSetting s;
  VdxTagBaseC* table = s.FindTag(ID_TABLE);
  EXPECT_EQ(table->GetArraySize(), 4);
  for (int32_t i = 0; i < 4; ++i) table->SetCellLong(i + 1, i);
  // Shrinking discards the elements past the new end. Growing again fills them with zeros, so 1,
  // 2, 3, 4 becomes 1, 2, 0, 0.
  table->SetArrayLength(2);
  table->SetArrayLength(4);
  VdxLongC out[4] = {};
  table->GetArray(out);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);
  table->SetArrayLength(-3);  // refused
  EXPECT_EQ(table->GetArrayLength(), 4);
}

}  // namespace
