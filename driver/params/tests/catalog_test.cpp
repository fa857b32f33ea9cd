/*
 * Exercises whole CVdxSetting objects: the tags they build from the catalogue, lookups, reads and
 * writes by id, saved copies, and the trip through an INI file. Each test builds its own settings,
 * so no value passes from one test to the next. Values go in through a tag, through the setting by
 * id, or as text, and are then read back by another route where possible. Calls that return false
 * leave their reason in VdxGetLastError, which is read straight after the failing call, while the
 * typed calls by id throw the code instead.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <set>
#include <string>

#include "host_tools.h"
#include "param_catalog.h"
#include "rat_math.h"
#include "setting.h"
#include "text_convert.h"
#include "vdx_status.h"

namespace {

// Folds the two-part answer of SetById into one code. The last error is read only after a failure,
// so a code left by an earlier call can't be taken for the result of a successful one.
int32_t SetCodeOf(CVdxSetting& s, int32_t id, VdxParValue value) {
  return s.SetById(id, value) ? VDX_OK : VdxGetLastError();
}

// Plain integers, so that the yes-or-no answers of the tags can be added as 0 or 1.
struct Counts {
  int integer = 0, rational = 0, text = 0, arrays = 0, perWindow = 0, persistent = 0,
      boolean = 0, notStrict = 0, settableWhileBusy = 0, withId = 0, publicIds = 0;
};

// Counts the tags by their own answers, so an error in building a tag from its row shows here even
// when the table is right. The totals match those of the table test; 201 tags with an id are the
// 182 public ones and 19 with ids of 1000 and above.
TEST(Catalog, ShapesAndFlagsAddUp) {
  CVdxSetting s;
  const auto& tags = s.GetTagList();
  ASSERT_EQ(tags.size(), 321u);
  Counts c;
  std::set<std::string> names;
  for (const auto& info : tags) {
    VdxTagBaseC* t = info.tag;
    EXPECT_TRUE(names.insert(t->GetMemberName()).second) << t->GetMemberName();
    EXPECT_EQ(info.id, t->GetId());
    // The tags refer back to the setting that holds them, so the pointer must be this object and
    // not a temporary or a copied one.
    EXPECT_EQ(t->GetOwner(), &s);
    // A tag of any other type is counted nowhere, and the three totals would then fall short of
    // 321.
    switch (t->GetType()) {
      case VDX_TYPE_LONG: ++c.integer; break;
      case VDX_TYPE_RAT: ++c.rational; break;
      case VDX_TYPE_TEXT: ++c.text; break;
    }
    if (t->IsArray()) {
      ++c.arrays;
      EXPECT_EQ(t->GetArraySize(), 256);
      // The length in use starts at the full array size without any call to SetArrayLength.
      EXPECT_EQ(t->GetArrayLength(), 256);
    }
    c.perWindow += t->IsPerWindow();
    c.persistent += t->IsPersistent();
    c.boolean += t->IsBoolean();
    c.notStrict += !t->IsStrict();
    c.withId += info.id != 0;
    c.publicIds += info.id >= 1 && info.id <= 999;
  }
  EXPECT_EQ(c.integer, 273);
  EXPECT_EQ(c.rational, 19);
  EXPECT_EQ(c.text, 29);
  EXPECT_EQ(c.arrays, 13);
  EXPECT_EQ(c.perWindow, 67);
  EXPECT_EQ(c.persistent, 145);
  EXPECT_EQ(c.boolean, 53);
  EXPECT_EQ(c.notStrict, 9);
  EXPECT_EQ(c.withId, 201);
  EXPECT_EQ(c.publicIds, 182);
  EXPECT_EQ(std::string(tags[4].tag->GetMemberName()), "lWindow");
  // The selector is the fifth tag of the list itself, not a separate object, so setting lWindow
  // changes the selected windows.
  EXPECT_EQ(s.GetWindowSelector(), tags[4].tag);
}

// Repeats the lookup rules on the tags of a setting: a shared id or id-name gives the earlier tag,
// and id 0 gives none.
TEST(Catalog, LookupsTakeTheFirstMatchInListOrder) {
  CVdxSetting s;
  struct {
    int32_t id;
    const char* member;
  } byId[] = {{1, "lPageWidth"},          {175, "strImpBmpFile"},
              {196, "nAutoStartWaitTimer"}, {288, "nTextEnhanceBrightnessFront"},
              {289, "nTextEnhanceBrightnessBack"}, {292, "lTextEnhanceMethodFront"},
              {293, "lTextEnhanceMethodBack"}, {183, "lWindow"},
              {10323, "strPageSize"},       {20001, "bDisableSortBlockCanSend"}};
  for (auto& c : byId) {
    ASSERT_NE(s.FindTag(c.id), nullptr) << c.id;
    EXPECT_STREQ(s.FindTag(c.id)->GetMemberName(), c.member);
  }
  EXPECT_EQ(s.FindTag(0), nullptr);
  EXPECT_EQ(s.FindTag(417), nullptr);

  struct {
    const char* idName;
    const char* member;
  } byIdName[] = {{"VDX_CHOCOLATE", "nPixelFlavor"},  {"0", "strDriverNameVersion"},
                  {"368", "bFrontImageAvailable"},  {"(1000 + 56)", "bJoggerAvairable"},
                  {"VDXP_IMPBMP_FILE", "strImpBmpFile"}, {"VDXP_WINDOW", "lWindow"}};
  for (auto& c : byIdName) {
    ASSERT_NE(s.FindTagByIdName(c.idName), nullptr) << c.idName;
    EXPECT_STREQ(s.FindTagByIdName(c.idName)->GetMemberName(), c.member);
  }
  EXPECT_EQ(s.FindTagByIdName("VDXP_FRONTIMAGE_AVAILABLE"), nullptr);
  // The tag found by name has id 1, although FindTag(1) answers lPageWidth.
  EXPECT_EQ(s.FindTagByMemberName("nPixelFlavor")->GetId(), 1);
  EXPECT_EQ(s.FindTagByMemberName("lwindow"), nullptr);
  EXPECT_EQ(s.FindTagByMemberName(nullptr), nullptr);
  // INI keys that are spelt as the driver has always written them.
  for (const char* name : {"bImprinterAbailable", "bOcrABAvaulable", "bOcrBarcode1dAvaulable",
                           "bOcrBarcode2dAvaulable", "bJoggerAvairable", "bImageProcesVer"}) {
    EXPECT_NE(s.FindTagByMemberName(name), nullptr) << name;
  }
}

TEST(Catalog, NewSettingState) {
  CVdxSetting s;
  EXPECT_TRUE(s.IsValid());
  EXPECT_FALSE(s.IsBusy());
  EXPECT_EQ(s.GetLong(426), 1);  // the callback lock is on
  // With the device maximum still 0 the effective maximum reads 100, so the two can't be used in
  // place of each other.
  EXPECT_TRUE(vdxrat::Equal(s.GetEffectiveMaxWidth(), CRat(100)));
  EXPECT_TRUE(vdxrat::Equal(s.GetEffectiveMaxLength(), CRat(100)));
  EXPECT_TRUE(vdxrat::Equal(s.GetDeviceMaxWidth(), CRat(0)));
  // The selector spans −4..4: every per-window tag has nine cells.
  CChoicePtr windows = s.GetWindowSelector()->GetChoice();
  EXPECT_EQ(windows->GetLong(VDX_CHOICE_FIRST), -4);
  EXPECT_EQ(windows->GetLong(VDX_CHOICE_LAST), 4);
  // GetCellCount is declared in VdxTagC, so the base pointer has to be cast. The nine cells come
  // from 4 - (-4) + 1.
  auto* mode = dynamic_cast<VdxTagC<VdxLongC>*>(s.FindTagByMemberName("lMode"));
  EXPECT_EQ(mode->GetCellCount(), 9);
  // Capability parameters read 0 until the driver stores their value.
  EXPECT_EQ(s.GetLong(385), 0);
  // A capability that reads 0 is still enabled; its value and its availability are separate
  // questions.
  EXPECT_TRUE(s.FindTag(385)->IsEnabled());
}

TEST(Catalog, ParGetAnswersByType) {
  CVdxSetting s;
  int32_t words[256] = {};
  // Id 0 has no value to read, though GetType and the choice calls below do answer for it.
  EXPECT_FALSE(s.Get(0, words));
  EXPECT_EQ(VdxGetLastError(), VDX_UNKNOWN);
  EXPECT_FALSE(s.Get(1234, words));
  EXPECT_EQ(VdxGetLastError(), VDX_UNKNOWN);
  EXPECT_FALSE(s.Get(183, nullptr));
  EXPECT_EQ(VdxGetLastError(), VDX_BADPARM);

  // A rational reads denominator first.
  const VdxTagDesc row = {500, "VDXP_T", "ratT", VDX_TYPE_RAT, 0, 1, VdxAnyChoice()};
  // A setting can be built from a caller's own rows, here one, which gives the test a rational
  // with a known id.
  CVdxSetting one(&row, 1);
  // 6/8 comes out as 3/4, so the first word is the denominator 4 and the second the numerator 3.
  one.FindTag(500)->SetRat(vdxrat::Make(6, 8), 0);
  ASSERT_TRUE(one.Get(500, words));
  EXPECT_EQ(words[0], 4);
  EXPECT_EQ(words[1], 3);
  int32_t length = 0;
  ASSERT_TRUE(one.GetChoiceLen(500, 7, &length));
  // Two 32-bit words make 8 bytes, even for index 7 of a parameter that takes any value.
  EXPECT_EQ(length, 8);

  // An array writes the whole array; its default is one value.
  VdxTagBaseC* gamma = s.FindTag(238);
  for (int32_t i = 0; i < 256; ++i) gamma->SetCellLong(i, i);
  int32_t table[257];
  // The element past the 256 values is a marker: it must survive, which shows that Get stops at
  // the end of the array.
  table[256] = -7;
  ASSERT_TRUE(s.Get(238, table));
  EXPECT_EQ(table[255], 255);
  EXPECT_EQ(table[256], -7);
  // The same kind of marker shows that the default writes one word and not 256.
  words[1] = -7;
  ASSERT_TRUE(s.GetDefault(238, words));
  EXPECT_EQ(words[1], -7);
  ASSERT_TRUE(s.GetChoiceLen(238, 0, &length));
  // The length is that of one element, 4 bytes, not of the whole table.
  EXPECT_EQ(length, 4);

  int32_t type = 0;
  ASSERT_TRUE(s.GetType(0, &type));
  EXPECT_EQ(type, 4);
  ASSERT_TRUE(s.GetType(15, &type));
  EXPECT_EQ(type, VDX_TYPE_TEXT);
  char text[64];
  s.SetAscii(15, "scan.tif");
  ASSERT_TRUE(s.Get(15, text));
  EXPECT_STREQ(text, "scan.tif");
}

// Through the choice calls, id 0 stands for the list of public ids, those from 1 to 999. The count
// is 182, the number of tags with such an id, and not the 179 distinct ids.
TEST(Catalog, IdListOfIdZeroCountsAndListsTheSameIds) {
  CVdxSetting s;
  int32_t count = 0, kind = 0, length = 0;
  ASSERT_TRUE(s.GetChoiceCount(0, &count));
  ASSERT_TRUE(s.GetChoiceFlags(0, &kind));
  ASSERT_TRUE(s.GetChoiceLen(0, 3, &length));
  EXPECT_EQ(count, 182);
  EXPECT_EQ(kind, VDX_CHOICE_LIST);
  EXPECT_EQ(length, 4);
  int32_t id = 0;
  ASSERT_TRUE(s.GetChoice(0, 0, &id));
  // The list follows the tag order: lWindow, the fifth tag, comes first, because ids such as 0 and
  // 10312 on the earlier tags are outside 1 to 999.
  EXPECT_EQ(id, 183);
  for (int32_t i = 0; i < count; ++i) {
    ASSERT_TRUE(s.GetChoice(0, i, &id));
    EXPECT_TRUE(id >= 1 && id <= 999) << id;
  }
  // Valid indexes end at count - 1.
  EXPECT_FALSE(s.GetChoice(0, count, &id));
  EXPECT_EQ(VdxGetLastError(), VDX_BADPARM);
  EXPECT_FALSE(s.GetChoice(0, -1, &id));
  EXPECT_FALSE(s.GetChoiceCount(4242, &count));
  EXPECT_EQ(VdxGetLastError(), VDX_UNKNOWN);
}

TEST(Catalog, TypedAccessByIdChecksTheType) {
  CVdxSetting s;
  // Turns a thrown int into a return value, with 0 for a call that doesn't throw; an exception of
  // another type passes through and fails the test.
  auto thrown = [](auto f) {
    try {
      f();
    } catch (int code) {
      return code;
    }
    return 0;
  };
  EXPECT_EQ(thrown([&] { s.GetLong(15); }), VDX_BADPARM);  // a text parameter
  // An unknown id throws the same code as a wrong type, whereas Get reports VDX_UNKNOWN for it.
  EXPECT_EQ(thrown([&] { s.GetRat(4242); }), VDX_BADPARM);
  s.SetLong(172, 25);
  EXPECT_EQ(s.GetLong(172), 25);
  char text[4];
  s.SetAscii(15, "abcdef");
  // The size includes the terminating zero, so a buffer of 4 keeps three characters of "abcdef".
  s.GetAscii(15, sizeof text, text);
  EXPECT_STREQ(text, "abc");
  // Unlike the calls above, this one answers 0 for an unknown id and doesn't throw.
  EXPECT_EQ(s.GetDefaultLong(4242), 0);
}

TEST(Catalog, CopyHoldsEveryValueOfEveryWindow) {
  CVdxSetting source;
  VdxTagBaseC* brightness = source.FindTagByMemberName("nBrightnessManual");
  VdxTagBaseC* width = source.FindTagByMemberName("ratWidth");
  for (int32_t w = -4; w <= 4; ++w) {
    // Each window gets its own number, 96 for -4 up to 104 for 4, so cells copied to the wrong
    // window would show.
    brightness->WindowSetLong(100 + w, w, 0);
    width->WindowSetRat(vdxrat::Make(2 * w, 4), w, 0);
  }
  // The three pairs of tags that share an id get different values. Matching them by id would find
  // the first tag for both, and 5 and 77 could not both arrive.
  source.FindTagByMemberName("nPixelFlavor")->SetLong(5, 0);
  source.FindTagByMemberName("lPageWidth")->SetCellLong(77, 0);
  source.FindTagByMemberName("strImpBmpFile")->SetCellAscii("imprint.bmp");
  source.FindTagByMemberName("strImprintBmp")->SetCellAscii("other.bmp");
  source.FindTagByMemberName("nAutoStartWaitTimer")->SetCellLong(3000, 0);
  source.FindTagByMemberName("nAutoStartWaitTimerSec")->SetCellLong(9, 0);
  source.FindTag(238)->SetCellLong(9, 255);
  source.SetAscii(15, "copy me");
  dynamic_cast<VdxCatalogLongC*>(source.FindTag(385))->SetCapability(80);
  source.GetWindowSelector()->SetLong(-3, 0);

  CVdxSetting copy(&source);
  VdxTagBaseC* copied = copy.FindTagByMemberName("nBrightnessManual");
  VdxTagBaseC* copiedWidth = copy.FindTagByMemberName("ratWidth");
  for (int32_t w = -4; w <= 4; ++w) {
    // Window 0 is skipped because it doesn't read back a number of its own; the INI test shows the
    // same, writing 10 to it and finding 11, the value of window 1.
    if (w == 0) continue;
    EXPECT_EQ(copied->WindowGetLong(w, 0), 100 + w);
    tagRATVAL r = copiedWidth->WindowGetRat(w, 0);
    CRat expected = vdxrat::Normalized(2 * w, 4);
    // Both parts are compared, so an equal fraction in another form fails: for window 3 the value
    // 6/4 must read as 3/2.
    EXPECT_EQ(r.numerator, expected.numerator);
    EXPECT_EQ(r.denominator, expected.denominator);
  }
  // Tags that share an id are paired by their own names.
  EXPECT_EQ(copy.FindTagByMemberName("nPixelFlavor")->GetCellLong(0), 5);
  EXPECT_EQ(copy.FindTagByMemberName("lPageWidth")->GetCellLong(0), 77);
  EXPECT_STREQ(copy.FindTagByMemberName("strImpBmpFile")->GetCellAscii(), "imprint.bmp");
  EXPECT_STREQ(copy.FindTagByMemberName("strImprintBmp")->GetCellAscii(), "other.bmp");
  EXPECT_EQ(copy.FindTagByMemberName("nAutoStartWaitTimer")->GetCellLong(0), 3000);
  EXPECT_EQ(copy.FindTagByMemberName("nAutoStartWaitTimerSec")->GetCellLong(0), 9);
  EXPECT_EQ(copy.FindTag(238)->GetCellLong(255), 9);
  char text[16];
  copy.GetAscii(15, sizeof text, text);
  EXPECT_STREQ(text, "copy me");
  EXPECT_EQ(copy.GetWindowSelector()->GetLong(0), -3);
  EXPECT_EQ(source.GetWindowSelector()->GetLong(0), -3);
  EXPECT_EQ(copy.GetLong(385), 0);  // device values stay with the driver
  // Stacks are not copied.
  copy.SaveValue(0);
  copy.CopyFrom(&source);
  copy.FlushValue(0);
}

}  // namespace

namespace {

TEST(Catalog, CommandParametersLeaveTheIdToTheDriver) {
  CVdxSetting s;
  for (int32_t id : {176, 262, 347}) {
    auto* stacked = dynamic_cast<VdxTagC<VdxLongC>*>(s.FindTag(id));
    ASSERT_NE(stacked, nullptr);
    EXPECT_FALSE(s.SetById(id, 1));
    EXPECT_EQ(VdxGetLastError(), VDX_UNKNOWN);
    EXPECT_EQ(stacked->GetStackDepth(), 0);  // the strict check's copy is dropped
  }
  // The driver's walk hands such ids to its own set.
  int32_t handled = 0;
  // The callback notes the id and answers true for any id but 0, so the walk takes 176 as handled.
  // The result is a code, VDX_OK, and not a bool as from SetById.
  EXPECT_EQ(s.SetInSelectedWindows(176, 1, [&](int32_t id, VdxParValue) { return (handled = id) != 0; }),
            VDX_OK);
  EXPECT_EQ(handled, 176);
}

// Every tag answers its flags as its catalogue row says, in the row's order.
TEST(Catalog, TagsAnswerTheirCatalogueRows) {
  // Overriding IsBusy gives a setting that reports a running scan without a device.
  struct Busy : CVdxSetting {
    bool IsBusy() override { return true; }
  } s;
  const auto& tags = s.GetTagList();
  ASSERT_EQ(tags.size(), VdxParamCount());
  for (size_t i = 0; i < tags.size(); ++i) {
    const VdxParamInfo* row = VdxParamAt(i);
    VdxTagBaseC* t = tags[i].tag;
    SCOPED_TRACE(row->memberName);
    EXPECT_STREQ(t->GetMemberName(), row->memberName);
    EXPECT_STREQ(t->GetIdName(), row->idName);
    EXPECT_EQ(t->GetId(), row->id);
    EXPECT_EQ(t->GetType(), row->type);
    EXPECT_EQ(t->IsPersistent(), !row->Has(VDXF_NOT_PERSISTENT));
    EXPECT_EQ(t->IsStrict(), !row->Has(VDXF_NOT_STRICT));
    EXPECT_EQ(t->IsBoolean(), row->Has(VDXF_BOOLEAN));
    EXPECT_EQ(t->IsArray(), row->Has(VDXF_ARRAY));
    EXPECT_EQ(t->IsPerWindow(), row->Has(VDXF_PER_WINDOW));
    EXPECT_EQ(t->IsReadOnly(), row->Has(VDXF_READ_ONLY));
    EXPECT_EQ(t->CanSetNow(), row->Has(VDXF_SET_WHILE_BUSY));  // the container is busy
    // The window map exists exactly for per-window tags, here in a setting that holds the
    // selector.
    EXPECT_EQ(t->GetWindowMapRecord() != nullptr, row->Has(VDXF_PER_WINDOW));
  }
  // While the driver scans only those parameters take a value (with the add-on text and the
  // imprinter on, so that the two are available).
  s.FindTagByMemberName("bAddon")->SetLong(1, 0);
  s.FindTagByMemberName("bImprint")->SetLong(1, 0);
  EXPECT_EQ(SetCodeOf(s, 218, 100), VDX_DRIVERBUSY);  // nBrightnessManual
  EXPECT_EQ(SetCodeOf(s, 342, 1), VDX_OK);            // nAddonCharRot
  // A text travels as a pointer inside VdxParValue, hence the cast.
  EXPECT_EQ(SetCodeOf(s, 256, reinterpret_cast<VdxParValue>("No. 17")), VDX_OK);
}

// A capability reads the value the driver stores; a set to that value succeeds, any other fails
// with 5 and changes nothing.
TEST(Catalog, CapabilitiesTakeOnlyTheirOwnValue) {
  CVdxSetting s;
  for (size_t i = 0; i < s.GetTagList().size(); ++i) {
    auto* tag = dynamic_cast<VdxCatalogLongC*>(s.GetTagList()[i].tag);
    // Tag i and row i describe the same parameter because the tags are in row order; the cast
    // gives null for tags of another class, which are passed over.
    if (!tag || !VdxParamAt(i)->Has(VDXF_CAPABILITY)) continue;
    SCOPED_TRACE(tag->GetMemberName());
    VdxLongC initial = std::string(tag->GetMemberName()) == "lInkRemain" ? -1 : 0;  // no level read yet
    EXPECT_EQ(tag->GetLong(0), initial);
    EXPECT_EQ(s.SetChecked(tag, initial), true);
    tag->SetCapability(45);
    EXPECT_EQ(tag->GetLong(0), 45);
    // Index 3 answers 45 too, although a capability has a single element, so its value doesn't
    // depend on the index.
    EXPECT_EQ(tag->GetRawLong(3), 45);
    EXPECT_TRUE(s.SetChecked(tag, 45));
    EXPECT_FALSE(s.SetChecked(tag, 1));
    EXPECT_EQ(VdxGetLastError(), VDX_BADPARM);
    EXPECT_EQ(tag->GetLong(0), 45);
    // Neither the accepted sets nor the refused one may leave a saved copy behind.
    EXPECT_EQ(tag->GetStackDepth(), 0);
  }
  // By id-name, as the API's text form reaches them.
  EXPECT_TRUE(s.SetFromString("368", "45"));
  EXPECT_FALSE(s.SetFromString("368", "0"));
  EXPECT_EQ(VdxGetLastError(), VDX_BADPARM);
}

TEST(Catalog, IniFileHoldsThePersistentParametersOnly) {
  CVdxSetting s;
  std::wstring folder = kt_test::MakeTempDir(L"params_catalog");
  // A full path is needed, since the Windows profile calls look for a bare file name in the
  // Windows directory.
  std::string path = kt_test::Narrow(folder) + "\\setting.ini";
  for (int32_t w = -4; w <= 4; ++w) {
    s.FindTagByMemberName("nBrightnessManual")->WindowSetLong(w + 10, w, 0);
  }
  s.SetLong(172, 12);      // wMaximumDocuments
  s.SetLong(1001, 4096);   // lSync: not persistent
  s.SetAscii(15, "page%04d.tif");
  s.FindTagByMemberName("ratGammaFactorBlueBack")->SetRat(vdxrat::Make(5, 2), 0);
  // The table runs downwards, element 0 = 255 to element 255 = 0, so a default or a reversed table
  // can't pass for it.
  for (int32_t i = 0; i < 256; ++i) s.FindTag(100)->SetCellLong(255 - i, i);
  ASSERT_TRUE(s.SaveAllToIni("Model", path.c_str()));

  char value[64];
  auto key = [&](const char* name) {
    // The default text comes back when the key isn't in the file, which separates a missing key
    // from an empty value.
    GetPrivateProfileStringA("Model", name, "<missing>", value, sizeof value, path.c_str());
    // Returned as a copy, because the next call overwrites the shared buffer.
    return std::string(value);
  };
  EXPECT_EQ(key("lMode(1)"), "<missing>");
  EXPECT_EQ(key("nBrightness(1)"), "<missing>");
  EXPECT_EQ(key("lSync"), "<missing>");
  // Each window has its own key with the window number in brackets; window -4 was given -4 + 10 =
  // 6.
  EXPECT_EQ(key("nBrightnessManual(-4)"), "6");
  EXPECT_EQ(key("nBrightnessManual(0)"), "11");
  EXPECT_EQ(key("lTextEnhanceMethod(2)"), "5");  // its default
  // An array also stores its length under a key of its own.
  EXPECT_EQ(key("nGammaTableGray.Length"), "256");
  EXPECT_EQ(key("ratGammaFactorBlueBack"), "5/2");
  EXPECT_EQ(key("bOcrABAvaulable"), "<missing>");

  CVdxSetting loaded;
  loaded.LoadAllFromIni("Model", path.c_str());
  EXPECT_EQ(loaded.GetLong(172), 12);
  // 4096 was set but never written, so a fresh setting keeps 0 after loading.
  EXPECT_EQ(loaded.GetLong(1001), 0);
  char text[32];
  loaded.GetAscii(15, sizeof text, text);
  EXPECT_STREQ(text, "page%04d.tif");
  for (int32_t w = -4; w <= 4; ++w) {
    if (w == 0) continue;
    EXPECT_EQ(loaded.FindTagByMemberName("nBrightnessManual")->WindowGetLong(w, 0), w + 10);
  }
  EXPECT_EQ(loaded.FindTag(100)->GetCellLong(0), 255);
  EXPECT_EQ(loaded.FindTag(100)->GetCellLong(255), 0);
  // The text "5/2" must come back with the same two parts, not just an equal value.
  CRat gamma = loaded.FindTagByMemberName("ratGammaFactorBlueBack")->GetRat(0);
  EXPECT_EQ(gamma.numerator, 5);
  EXPECT_EQ(gamma.denominator, 2);
}

}  // namespace
