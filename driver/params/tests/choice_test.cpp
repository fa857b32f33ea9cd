/*
 * Checks how choices, the permitted values of a parameter, are counted and read by index in their
 * range, list and any forms, for integer, rational and text values. A range computes its minimum
 * plus index times step and does not limit the index, a list clamps the index to its entries, and
 * the any form ignores it and reads the tag it was built on. The VDX_CHOICE_ constants pass
 * through the same getters to ask for the first, last or step value. Getters of another value type
 * answer with a neutral value: 0, 0/1 or an empty text.
 */
#include <gtest/gtest.h>

#include "choice.h"
#include "fixture.h"
#include "rat_math.h"
#include "rat_test_util.h"

using namespace params_test;

namespace {

TEST(Choice, KindsAndCounts) {
  TestSetting s;
  VdxTagBaseC* text = s.FindTag(ID_TEXT);
  const VdxLongC values[] = {1, 2, 4, 8};
  const tagRATVAL rats[] = {R(1, 2), R(3, 4)};
  const char* const texts[] = {"x"};
  // The pointer type lets one table hold integer, rational and text choices side by side.
  struct Case {
    CChoicePtr choice;
    int32_t kind;
    int32_t count;
  };
  // A range counts the whole steps that fit, plus one for the minimum. From 0 to 10 by 3 the
  // entries are 0, 3, 6 and 9, so 4; from 1/5 to 5/1 by 1/10 there are 48 steps, so 49.
  Case cases[] = {
      {VdxNewChoice<VdxChoiceRangeLongC>(0, 10000, 1000, 0), VDX_CHOICE_RANGE, 11},
      {VdxNewChoice<VdxChoiceRangeLongC>(0, 10, 3, 0), VDX_CHOICE_RANGE, 4},
      {VdxNewChoice<VdxChoiceRangeLongC>(1, 4, 1, 2), VDX_CHOICE_RANGE, 4},
      {VdxNewChoice<VdxChoiceListLongC>(4, values, 1), VDX_CHOICE_LIST, 4},
      {VdxNewChoice<VdxChoiceAnyLongC>(s.FindTag(ID_RANGE)), VDX_CHOICE_ANY, 1},
      {VdxNewChoice<VdxChoiceRangeRatC>(R(1, 5), R(5, 1), R(1, 10), R(1, 1)), VDX_CHOICE_RANGE, 49},
      {VdxNewChoice<VdxChoiceRangeRatC>(R(1, 2), R(5, 2), R(1, 2), R(1, 1)), VDX_CHOICE_RANGE, 5},
      // A zero step becomes 1/1: 0 .. 2300/254 has 10 entries.
      {VdxNewChoice<VdxChoiceRangeRatC>(R(0, 1), R(2300, 254), R(0, 7), R(0, 1)), VDX_CHOICE_RANGE,
       10},
      {VdxNewChoice<VdxChoiceListRatC>(2, rats, R(1, 2)), VDX_CHOICE_LIST, 2},
      {VdxNewChoice<VdxChoiceAnyRatC>(s.FindTag(ID_RAT)), VDX_CHOICE_ANY, 1},
      {VdxNewChoice<VdxChoiceListAsciiC>(1, texts, "x"), VDX_CHOICE_LIST, 1},
      {VdxNewChoice<VdxChoiceAnyAsciiC>(text), VDX_CHOICE_ANY, 1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    // The rows carry no name, so the row number is added to a failure message.
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].choice->GetKind(), cases[i].kind);
    EXPECT_EQ(cases[i].choice->GetCount(), cases[i].count);
  }
}

TEST(Choice, IntegerRangeIndexesAreNotLimited) {
  VdxChoiceRangeLongC range(0, 10000, 1000, 5000);
  struct {
    int32_t index;
    VdxLongC value;
  } cases[] = {{3, 3000}, {VDX_CHOICE_FIRST, 0}, {VDX_CHOICE_LAST, 10000},
               {VDX_CHOICE_STEP, 1000}, {20, 20000}, {0, 0}};
  // Index 3 gives 0 + 3 * 1000 = 3000, and index 20 gives 20000 although the maximum is 10000. A
  // caller that must stay within the range has to bound the index by the count.
  for (auto& c : cases) EXPECT_EQ(range.GetLong(c.index), c.value) << c.index;
  EXPECT_EQ(range.GetDefaultLong(), 5000);
  // Another value type reads neutral values.
  ExpectRat(range.GetRat(1), 0, 1);
  EXPECT_STREQ(range.GetAscii(1), "");
  // The length is 0, not 1: for a missing text not even the terminator is counted.
  EXPECT_EQ(range.GetAsciiLength(1), 0);
}

TEST(Choice, IntegerRangeWithoutStepHasOneEntry) {
  VdxChoiceRangeLongC range(3, 9, 0, 3);
  EXPECT_EQ(range.GetCount(), 1);
  EXPECT_EQ(range.GetLong(0), 3);
  // With a step of 0 every index lands on the minimum: 3 + 5 * 0 = 3.
  EXPECT_EQ(range.GetLong(5), 3);
  // This span holds 4294967296 values, more than an int32_t count can express.
  VdxChoiceRangeLongC wide(INT32_MIN, INT32_MAX, 1, 0);
  EXPECT_EQ(wide.GetCount(), INT32_MAX);  // saturated, not overflowed
}

TEST(Choice, IntegerListSpecialIndexesAndClamping) {
  const VdxLongC values[] = {1, 2, 4, 8};
  VdxChoiceListLongC list(4, values, 2);
  struct {
    int32_t index;
    VdxLongC value;
  } cases[] = {{VDX_CHOICE_STEP, 1}, {VDX_CHOICE_LAST, 8}, {VDX_CHOICE_FIRST, 1},
               {9, 8},  {-5, 1}, {2, 4}};
  // Ordinary indexes are clamped first: 9 becomes 3 and reads 8, -5 becomes 0 and reads 1.
  for (auto& c : cases) EXPECT_EQ(list.GetLong(c.index), c.value) << c.index;
  EXPECT_EQ(list.ClampIndex(-7), 0);
  // Index 4 is one past the end of four entries, the nearest case that needs clamping.
  EXPECT_EQ(list.ClampIndex(4), 3);
  EXPECT_EQ(list.GetDefaultLong(), 2);
}

TEST(Choice, EmptyListsReadNeutralValues) {
  VdxChoiceListLongC longs(0, nullptr, 5);
  VdxChoiceListRatC rats(3, nullptr, R(1, 2));  // entries missing: no entries
  VdxChoiceListAsciiC texts(0, nullptr, "d");
  EXPECT_EQ(longs.GetCount(), 0);
  EXPECT_EQ(rats.GetCount(), 0);
  for (int32_t i : {-3, -2, -1, 0, 7}) {
    // Clamping has no entry to land on here, so reads give 0; only the step differs, because an
    // integer list answers 1 for it even when empty.
    EXPECT_EQ(longs.GetLong(i), i == VDX_CHOICE_STEP ? 1 : 0);
    ExpectRat(rats.GetRat(i), 0, 1);
    EXPECT_STREQ(texts.GetAscii(i), "");
    EXPECT_EQ(texts.GetAsciiLength(i), 0);
  }
  // The default is kept apart from the entries and so survives an empty list.
  EXPECT_EQ(longs.GetDefaultLong(), 5);
  EXPECT_STREQ(texts.GetDefaultAscii(), "d");
}

TEST(Choice, TextListLengthsFollowTheTextReturned) {
  const char* const texts[] = {"A", "Custom"};
  char def[] = "Custom";
  VdxChoiceListAsciiC list(2, texts, def);
  def[0] = 'X';  // the default is the choice's own copy
  EXPECT_STREQ(list.GetAscii(VDX_CHOICE_LAST), "Custom");
  // Lengths include the terminator: six characters and one more make 7.
  EXPECT_EQ(list.GetAsciiLength(VDX_CHOICE_LAST), 7);
  EXPECT_EQ(list.GetAsciiLength(0), 2);
  EXPECT_STREQ(list.GetAscii(VDX_CHOICE_FIRST), "A");
  EXPECT_STREQ(list.GetAscii(9), "Custom");
  EXPECT_STREQ(list.GetDefaultAscii(), "Custom");
  EXPECT_EQ(list.GetLong(1), 0);
}

TEST(Choice, RationalRangeEntriesAreExact) {
  VdxChoiceRangeRatC range(R(1, 5), R(5, 1), R(1, 10), R(1, 1));
  ExpectRat(range.GetRat(0), 1, 5);
  // 1/5 + 8 * 1/10 is 10/10, which is read in lowest terms as 1/1.
  ExpectRat(range.GetRat(8), 1, 1);
  ExpectRat(range.GetRat(VDX_CHOICE_STEP), 1, 10);
  ExpectRat(range.GetRat(VDX_CHOICE_FIRST), 1, 5);
  ExpectRat(range.GetRat(VDX_CHOICE_LAST), 5, 1);
  ExpectRat(range.GetRat(60), 31, 5);  // beyond the maximum, not limited

  VdxChoiceRangeRatC halves(R(1, 2), R(5, 2), R(1, 2), R(1, 1));
  ExpectRat(halves.GetRat(3), 2, 1);
  // Stored unnormalised, read normalised; a zero step reads 1/1.
  VdxChoiceRangeRatC raw(R(0, 5), R(6, -4), R(0, 3), R(4, 8));
  // 6/-4 is reduced by 2 and its sign moves to the numerator, giving -3/2.
  ExpectRat(raw.GetRat(VDX_CHOICE_LAST), -3, 2);
  ExpectRat(raw.GetRat(VDX_CHOICE_STEP), 1, 1);
  ExpectRat(raw.GetDefaultRat(), 1, 2);
  EXPECT_EQ(raw.GetLong(0), 0);
}

TEST(Choice, RationalListSpecialIndexes) {
  // 6/8 here and the default 2/4 are not in lowest terms, so the reads below also show that a list
  // reduces what it returns.
  const tagRATVAL values[] = {R(1, 2), R(6, 8), R(2, 1)};
  VdxChoiceListRatC list(3, values, R(2, 4));
  ExpectRat(list.GetRat(VDX_CHOICE_FIRST), 1, 2);
  ExpectRat(list.GetRat(VDX_CHOICE_LAST), 2, 1);
  ExpectRat(list.GetRat(VDX_CHOICE_STEP), 1, 2);  // no step: first entry
  ExpectRat(list.GetRat(1), 3, 4);
  ExpectRat(list.GetRat(10), 2, 1);
  ExpectRat(list.GetDefaultRat(), 1, 2);
}

TEST(Choice, AnyChoicesReadTheirTagNow) {
  TestSetting s;
  VdxTagBaseC* longTag = s.FindTag(ID_ALWAYS);
  VdxChoiceAnyLongC any(longTag);
  longTag->SetLong(7, 0);
  EXPECT_EQ(any.GetCount(), 1);
  EXPECT_EQ(any.GetLong(5), 7);
  // The default stays 0 whatever the tag holds at the moment.
  EXPECT_EQ(any.GetDefaultLong(), 0);
  // The tag changes after the choice was built, so a value copied at construction would still read
  // 7.
  longTag->SetLong(9, 0);
  EXPECT_EQ(any.GetLong(0), 9);

  VdxTagBaseC* text = s.FindTag(ID_TEXT);
  text->SetAscii("hello");
  VdxChoiceAnyAsciiC anyText(text);
  EXPECT_STREQ(anyText.GetAscii(3), "hello");
  EXPECT_EQ(anyText.GetAsciiLength(0), 6);
  EXPECT_STREQ(anyText.GetDefaultAscii(), "");

  VdxTagBaseC* rat = s.FindTag(ID_RATWIN);
  rat->SetRat(R(6, 4), 0);
  VdxChoiceAnyRatC anyRat(rat);
  ExpectRat(anyRat.GetRat(2), 3, 2);
  ExpectRat(anyRat.GetDefaultRat(), 0, 1);
}

}  // namespace
