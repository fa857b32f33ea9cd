// Setting parameters from the scan pipeline's value records, and the setting as a value.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "fixture.h"
#include "rat_math.h"
#include "val_setting.h"
#include "vdx_status.h"

using namespace params_test;

namespace {

// Wraps raw bytes in a record the caller owns. The returned temporary lives until the end of the
// full expression, so get() may be passed straight to SetValue but not kept. A failed Assign is
// reported without stopping, since gtest's fatal assertions need a function returning void.
std::unique_ptr<CVdxValBuffer> Bytes(int32_t id, const void* data, uint32_t size) {
  std::unique_ptr<CVdxValBuffer> buffer(new CVdxValBuffer(id));
  EXPECT_TRUE(buffer->Assign(data, size));
  return buffer;
}

// Each form sets the parameters of its own kind and refuses every other pairing before anything
// is read from the record's payload.
TEST(ValueRecords, EachFormSetsItsOwnKindOfParameter) {
  // Eight elements of 32 bits make 32 bytes; the case cut short passes 28.
  const int32_t curve[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  const tagRATVAL half = vdxrat::Make(1, 2);
  struct Case {
    const char* what;
    std::function<bool(CVdxSetting&)> set;
    int32_t code;  // 0: set
  };
  // In the text cases the size decides: 3 bytes of "ab" include the ending zero and are accepted,
  // 2 bytes leave it out and are refused with VDX_BADPARM.
  const Case cases[] = {
      {"integer", [](CVdxSetting& s) { CVdxValLong v(ID_LOOSE, 4); return s.SetValue(&v); }, 0},
      {"integer refused by its list",
       [](CVdxSetting& s) { CVdxValLong v(ID_LIST, 3); return s.SetValue(&v); }, VDX_BADPARM},
      {"integer to a text",
       [](CVdxSetting& s) { CVdxValLong v(ID_TEXT, 0x1000); return s.SetValue(&v); }, VDX_BADPARM},
      {"integer to an array",
       [](CVdxSetting& s) { CVdxValLong v(ID_CURVE, 0x1000); return s.SetValue(&v); }, VDX_BADPARM},
      {"integer to a rational",
       [](CVdxSetting& s) { CVdxValLong v(ID_RAT, 0x1000); return s.SetValue(&v); }, VDX_BADPARM},
      {"unknown id", [](CVdxSetting& s) { CVdxValLong v(999, 1); return s.SetValue(&v); },
       VDX_UNKNOWN},
      {"null record", [](CVdxSetting& s) { return s.SetValue(static_cast<CVdxValLong*>(nullptr)); },
       VDX_BADPARM},
      {"rational", [](CVdxSetting& s) { CVdxValRat v(ID_RAT, 6, 4); return s.SetValue(&v); }, 0},
      {"rational to an integer",
       [](CVdxSetting& s) { CVdxValRat v(ID_LOOSE, 1, 2); return s.SetValue(&v); }, VDX_BADPARM},
      {"text", [](CVdxSetting& s) { CVdxValStr v(ID_TEXT, "page"); return s.SetValue(&v); }, 0},
      {"text to an integer",
       [](CVdxSetting& s) { CVdxValStr v(ID_LOOSE, "4"); return s.SetValue(&v); }, VDX_BADPARM},
      {"array elements",
       [&](CVdxSetting& s) { return s.SetValue(Bytes(ID_CURVE, curve, sizeof curve).get()); }, 0},
      {"array elements cut short",
       [&](CVdxSetting& s) { return s.SetValue(Bytes(ID_CURVE, curve, sizeof curve - 4).get()); },
       VDX_BADPARM},
      {"empty buffer", [](CVdxSetting& s) { CVdxValBuffer v(ID_CURVE); return s.SetValue(&v); },
       VDX_BADPARM},
      {"buffer to an integer",
       [&](CVdxSetting& s) { return s.SetValue(Bytes(ID_LOOSE, curve, sizeof curve).get()); },
       VDX_BADPARM},
      {"buffer holding a rational",
       [&](CVdxSetting& s) { return s.SetValue(Bytes(ID_RAT, &half, sizeof half).get()); }, 0},
      {"buffer holding a text", [](CVdxSetting& s) { return s.SetValue(Bytes(ID_TEXT, "ab", 3).get()); },
       0},
      {"buffer holding an unended text",
       [](CVdxSetting& s) { return s.SetValue(Bytes(ID_TEXT, "ab", 2).get()); }, VDX_BADPARM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestSetting s;
    // The last error outlives a case, so it is cleared first; otherwise a success could be judged
    // by the code of the refusal before it.
    VdxSetLastError(VDX_OK);
    bool set = c.set(s);
    EXPECT_EQ(set, c.code == 0);
    EXPECT_EQ(VdxGetLastError(), c.code);
  }

  // The loop checks only results and codes. Here one setting takes all four forms, and the values
  // are read back to show that each landed in its own parameter.
  TestSetting s;
  CVdxValLong integer(ID_LOOSE, 4);
  CVdxValRat rational(ID_RAT, 6, 4);
  CVdxValStr text(ID_TEXT, "page");
  ASSERT_TRUE(s.SetValue(&integer));
  ASSERT_TRUE(s.SetValue(&rational));
  ASSERT_TRUE(s.SetValue(&text));
  ASSERT_TRUE(s.SetValue(Bytes(ID_CURVE, curve, sizeof curve).get()));
  EXPECT_EQ(s.FindTag(ID_LOOSE)->GetLong(0), 4);
  // The record's constructor already reduced 6/4 to 3/2 before the setting saw it.
  CRat r = s.FindTag(ID_RAT)->GetRat(0);
  EXPECT_EQ(r.numerator, 3);
  EXPECT_EQ(r.denominator, 2);
  EXPECT_STREQ(s.FindTag(ID_TEXT)->GetAscii(), "page");
  int32_t out[8] = {};
  s.FindTag(ID_CURVE)->GetArray(out);
  EXPECT_EQ(std::memcmp(out, curve, sizeof out), 0);

  // A refused buffer leaves the array as it was.
  const int32_t other[7] = {};
  // Seven elements make 28 bytes where 32 are needed. Copying before the size check would put
  // zeros over the 8, 7, 6 at the front.
  EXPECT_FALSE(s.SetValue(Bytes(ID_CURVE, other, sizeof other).get()));
  s.FindTag(ID_CURVE)->GetArray(out);
  EXPECT_EQ(std::memcmp(out, curve, sizeof out), 0);
}

TEST(ValueRecords, RecordsWithoutAParameterValueSetNothing) {
  TestSetting s;
  // 1234 is a marker: both calls return false and leave the last error alone, unlike a null
  // integer record, which sets VDX_BADPARM.
  VdxSetLastError(1234);
  CVdxValRect rect(ID_LOOSE, CRectangle(1, 2, 3, 4));
  EXPECT_FALSE(s.SetValue(&rect));
  EXPECT_FALSE(s.SetValue(static_cast<const CVdxValImage*>(nullptr)));
  EXPECT_EQ(VdxGetLastError(), 1234);
  EXPECT_EQ(s.FindTag(ID_LOOSE)->GetLong(0), 2);
}

// The setting that travels with a scan: every parameter in every window, and none of the values
// that only the driver core stores.
TEST(ValueRecords, SettingValueIsAWholeCopy) {
  CVdxSetting live;
  for (int32_t w = -4; w <= 4; ++w) {
    // Window w gets w + 20, so 16 to 24, a different number in each; a copy that mixed up windows
    // would fail below.
    live.FindTagByMemberName("nBrightnessManual")->WindowSetLong(w + 20, w, 0);
  }
  live.SetLong(172, 30);
  // These two setters store core-only values; in the copy, 385 must read 0 and not 80.
  dynamic_cast<VdxCatalogLongC*>(live.FindTag(385))->SetCapability(80);
  dynamic_cast<VdxCatalogAsciiC*>(live.FindTag(10312))->SetIdentityText("Brenvik KT-70");

  CVdxValSetting value(&live, 19);
  EXPECT_EQ(value.GetKind(), VDX_VAL_SETTING);
  EXPECT_EQ(value.GetId(), 19);
  ASSERT_EQ(value.GetTagList().size(), 321u);
  // The lists are compared index by index, so the copy must also keep the source's order of
  // parameters.
  for (size_t i = 0; i < 321; ++i) {
    EXPECT_STREQ(value.GetTagList()[i].tag->GetMemberName(),
                 live.GetTagList()[i].tag->GetMemberName());
  }
  for (int32_t w = -4; w <= 4; ++w) {
    if (w == 0) continue;
    EXPECT_EQ(value.FindTagByMemberName("nBrightnessManual")->WindowGetLong(w, 0), w + 20) << w;
  }
  EXPECT_EQ(value.GetLong(172), 30);
  EXPECT_EQ(value.GetLong(385), 0);
  EXPECT_STREQ(value.FindTag(10312)->GetAscii(), "");

  // Built without a source, so 172 must read its built-in default; the 30 set in live plays no
  // part.
  CVdxValSetting defaults;
  EXPECT_EQ(defaults.GetId(), 0);
  EXPECT_EQ(defaults.GetLong(172), live.GetDefaultLong(172));
}

}  // namespace
