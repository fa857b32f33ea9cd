// The parameters' legal values, availability, device values and geometry as an application sees
// them through the exported calls, with the emulated KT-70, KT-40 and KT-S1 probed. Every expected
// value is written here by hand.
#include <gtest/gtest.h>
#include <windows.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "file_test_util.h"
#include "driver_dll.h"
#include "emulator_env.h"
#include "emulator_host.h"
#include "host_tools.h"
#include "probed_driver.h"
#include "emulated_qelsti.h"

namespace {

using driver_test::Narrow;

enum : int { RANGE = 0x20000, LIST = 0x40000, ANY = 0x80000 };

class ProbedModel : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dll.Loaded());
    kt_emu::HostSettings settings{GetParam(), "", kt_test::MakeTempDir(L"rules-state")};
    device = kt_emu::CreateDevice(settings);
    ASSERT_TRUE(device);
    qel = kt_emu::CreateEmulatedQelSti(device);
    VDXPROBEINFO record{0, 0, qel};
    ASSERT_EQ(dll.VdxProbeEx(&record), 0);
  }
  void TearDown() override {
    dll.VdxTerminate();
    if (qel) qel->Release();
  }
  bool Is(const char* model) const { return std::strcmp(GetParam(), model) == 0; }
  int Long(int id) {
    int value = -12345;
    EXPECT_EQ(dll.VdxParGet(id, &value), 0) << id;
    return value;
  }
  std::string Text(int id) {
    char text[1024] = {};
    EXPECT_EQ(dll.VdxParGet(id, text), 0) << id;
    return text;
  }
  int Set(int id, intptr_t value) { return dll.VdxParSet(id, value); }
  int SetText(int id, const char* text) { return dll.VdxParSet(id, reinterpret_cast<intptr_t>(text)); }

  // The whole integer choice as the calls give it: kind, then for a range {min, max, step,
  // default}, for a list its entries and the default, for any value only the default.
  std::vector<int> Choice(int id) {
    int kind = 0, count = 0, def = -777;
    EXPECT_EQ(dll.VdxParGetChoiceFlags(id, &kind), 0);
    EXPECT_EQ(dll.VdxParGetChoiceCount(id, &count), 0);
    EXPECT_EQ(dll.VdxParGetDefault(id, &def), 0);
    std::vector<int> out{kind};
    auto entry = [&](int index) {
      int v = -999;
      EXPECT_EQ(dll.VdxParGetChoice(id, index, &v), 0);
      return v;
    };
    if (kind == RANGE) {
      out.insert(out.end(), {entry(-1), entry(-2), entry(-3)});
    } else if (kind == LIST) {
      for (int i = 0; i < count; ++i) out.push_back(entry(i));
    }
    out.push_back(def);
    return out;
  }

  DriverDll dll;
  std::shared_ptr<kt_emu::ScannerDevice> device;
  IQelSti* qel = nullptr;
};

// The choice of each parameter in a freshly probed driver: {kind, entries or range, default}. The
// default is that of the full choice, also while the parameter is unavailable.
struct ChoiceCase {
  int id;
  std::vector<int> choice;
};

const ChoiceCase kChoices[] = {
    {183, {RANGE, -4, 4, 1, 0}},                     // lWindow
    {184, {RANGE, 1, 4, 1, 1}},                      // lWindowCountFront
    {185, {LIST, 0, 1}},                             // lWindowCountBackApi: simplex, unavailable
    {6, {LIST, 100, 120, 200, 300, 200}},            // wXResolution, grey
    {7, {LIST, 100, 120, 200, 300, 200}},            // wYResolution
    {169, {LIST, 1, 3, 1}},                          // wSpp
    {20, {LIST, 1, 4, 8, 1}},                        // wBps with one sample
    {22, {LIST, 1, 2, 16, 3, 4, 8, 16}},             // lMode
    {201, {LIST, 1, 2, 16, 3, 4, 8, 16}},            // lModeFront: the choice of lMode
    {5, {RANGE, 0, 255, 1, 0}},                      // nBrightness
    {218, {LIST, 128, 128}},                         // nBrightnessManual: automatic in mode 16
    {259, {RANGE, 1, 255, 1, 128}},                  // nTextEnhanceBrightness
    {291, {LIST, 1, 3, 2, 4, 5, 5}},                 // lTextEnhanceMethod
    {21, {RANGE, 0, 7, 1, 4}},                       // nContrast
    {220, {LIST, 4, 4}},                             // nContrastManual: one bit per sample
    {53, {RANGE, 1, 5, 1, 2}},                       // nEdgeEmphasis
    {257, {LIST, 0, 2, 0}},                          // nDeskew
    {109, {RANGE, 1, 100, 1, 75}},                   // nCompQuality
    {19, {LIST, 0, 1, 8, 0}},                        // nFileType, bi-level
    {8, {LIST, 0, 0}},                               // nCompression of file type 0
    {14, {LIST, 0, 2, 0}},                           // nFeedingOption
    {196, {LIST, 0, 0}},                             // nAutoStartWaitTimer: no automatic feeding
    {178, {LIST, 1, 2, 2}},                          // nPaperOrientation
    {131, {LIST, 0, 1, 0}},                          // bDecodeMicr
    {170, {LIST, 0, 13}},                            // nMicrDataType: no MICR reading
    {1046, {LIST, 1, 1}},                            // lMICRUserSensitivity: unavailable
    {411, {LIST, 256, 256}},                         // lImpBmpTextOverlay: imprinter off
    {345, {RANGE, 0, 255, 1, 1}},                    // nAddonCounterStep keeps its range
    {1000, {LIST, 0, 1, 2, 3, 18, 19, 34, 35, 0}},   // nSide
    {172, {RANGE, 0, 65535, 1, 0}},                  // wMaximumDocuments
    {10329, {LIST, 0, 2, 0}},                        // nDocumentPlace
    {1022, {LIST, 0, 1, 0}},                         // bImpUseYen without a localizer
    {10387, {ANY, 0}},                               // lModeLimit
    {297, {LIST, 0, 1, 0}},                          // lCustomFilter
    {453, {RANGE, 0, INT_MAX, 1, 0}},                // dwLightSourceAdjust_FrontUv
    {426, {LIST, 0, 1, 1}},                          // bBlockCallback
    {238, {RANGE, 0, 255, 1, 0}},                    // nGammaTableGrayFront
    {277, {LIST, 0, 1, 0}},                          // bCanDetectPocketFull
    {275, {LIST, 0, 0}},                             // bSupportSortByPC
    {1, {RANGE, 0, 1811, 1, 1200}},                  // lPageWidth: 1150/127 and 6 inch at 200 dpi
    {2, {RANGE, 0, 850, 1, 550}},                    // lPageLength: 4.25 and 699/254 inch
};

TEST_P(ProbedModel, ChoicesAndDefaultsOfTheParameters) {
  for (const ChoiceCase& c : kChoices) EXPECT_EQ(Choice(c.id), c.choice) << "id " << c.id;
  // The page sizes, a text list.
  int count = 0, length = 0;
  EXPECT_EQ(dll.VdxParGetChoiceCount(10323, &count), 0);
  EXPECT_EQ(count, 8);
  char text[256] = {};
  EXPECT_EQ(dll.VdxParGetChoice(10323, 7, text), 0);
  EXPECT_STREQ(text, "Scanner's Maximum");
  EXPECT_EQ(dll.VdxParGetChoiceLen(10323, 1, &length), 0);
  EXPECT_EQ(length, int(std::strlen("Bill - 216 x 93 mm")) + 1);
  EXPECT_EQ(dll.VdxParGetDefault(10323, text), 0);
  EXPECT_STREQ(text, "Personal Check - 152 x 70 mm");
  EXPECT_EQ(Text(10323), "Personal Check - 152 x 70 mm");
}

// Families of parameters with one choice, by public id; those unavailable in a fresh driver offer
// only their stand-by value.
TEST_P(ProbedModel, FamiliesOfChoices) {
  struct Family {
    std::vector<int> ids;
    std::vector<int> choice;
  } families[] = {
      {{3, 221, 171, 130, 12, 108, 431, 1032, 29, 30, 174, 282, 131, 60, 59, 227, 278, 277, 276, 279, 297, 1048,
        61, 355, 358, 20001},
       {LIST, 0, 1, 0}},
      {{173, 222, 225, 66, 69, 188}, {LIST, 0, 0}},  // imprinter, OCR off
      {{17, 197, 219, 426}, {LIST, 0, 1, 1}},
      {{236, 248}, {LIST, 0, 1}},  // MICR and OCR off: stand-by 0, default 1
      {{5, 238, 242, 239, 243, 240, 244, 241, 245, 100, 101, 102, 103, 448}, {RANGE, 0, 255, 1, 0}},
      {{280, 281}, {LIST, 0, 0}},
      {{184}, {RANGE, 1, 4, 1, 1}},
      {{1001, 269, 385, 429, 10351}, {ANY, 0}},
  };
  for (const Family& f : families) {
    for (int id : f.ids) {
      EXPECT_EQ(Choice(id), f.choice) << "id " << id;
    }
  }
}

TEST_P(ProbedModel, DeviceValuesOfTheModel) {
  EXPECT_EQ(Long(385), Is("KT-S1") ? 45 : Is("KT-70") ? 80 : 50);  // nMaxCPM
  EXPECT_EQ(Long(384), 50);                                        // nFeederLimit
  EXPECT_EQ(Long(10406), 50);                                      // nMaxLoadingPages
  EXPECT_EQ(Long(378), 1);                                         // bMicrCMC7Available
  EXPECT_EQ(Set(378, 0), 5);
  EXPECT_EQ(Long(378), 1);
  EXPECT_EQ(Long(437), 0);                                         // bHasCard
  EXPECT_EQ(Long(429), Is("KT-S1") ? 1 : 0);                       // bUvSensor
  EXPECT_EQ(Long(278), 1);                                         // bImprinterAbailable
  const char* revision = Is("KT-S1") ? "2.10" : Is("KT-70") ? "1.20" : "1.10";
  EXPECT_EQ(Text(10313), revision);
  EXPECT_EQ(Text(10324), revision);                                // the firmware revision read
  // The page limits follow the scanner's window turned a quarter: 10800/1200 inch wide,
  // 5100/1200 inch long, in pixels at 200 dpi.
  EXPECT_EQ(Long(105), 1800);  // nMaxWidth
  EXPECT_EQ(Long(106), 850);   // nMaxLength
  EXPECT_EQ(Long(1014), 1);    // nFeederRotation
  EXPECT_EQ(Long(1013), 257);  // nFeederAlignment of a front window
  ASSERT_EQ(Set(183, -1), 0);
  EXPECT_EQ(Long(1013), 1025);
}

TEST_P(ProbedModel, ColourResolutionsFollowTheModel) {
  ASSERT_EQ(Set(22, 8), 0);  // colour in every window
  std::vector<int> colour = Is("KT-S1") ? std::vector<int>{LIST, 100, 120, 200, 300, 200}
                                        : std::vector<int>{LIST, 100, 120, 200, 200};
  EXPECT_EQ(Choice(6), colour);
  EXPECT_EQ(Choice(20), (std::vector<int>{LIST, 8, 8}));  // wBps with three samples
  EXPECT_EQ(Set(6, 300), Is("KT-S1") ? 0 : 5);
  EXPECT_EQ(Long(7), Is("KT-S1") ? 300 : 200);
  // The ultraviolet image is there only with the sensor, and never in colour.
  int kind = 0;
  EXPECT_EQ(dll.VdxParGetChoiceFlags(430, &kind), 0);
  EXPECT_EQ(kind, LIST);
  ASSERT_EQ(Set(22, 4), 0);
  EXPECT_EQ(dll.VdxParGetChoiceFlags(430, &kind), 0);
  EXPECT_EQ(kind, Is("KT-S1") ? ANY : LIST);
}

INSTANTIATE_TEST_SUITE_P(Models, ProbedModel, testing::Values("KT-70", "KT-40", "KT-S1"));

class Probed : public ProbedModel {};

// Chains of availability: what an unavailable parameter reads, what it offers and whether a set
// takes; and the scan mode, composed from and decomposed into its parts.
TEST_P(Probed, AvailabilityChains) {
  // Imprinter off: the overlay reads its stand-by value and takes no other.
  EXPECT_EQ(Long(411), 256);
  EXPECT_EQ(Long(420), -1);  // nImprintedCounter
  EXPECT_EQ(Set(411, 258), 5);
  EXPECT_EQ(Text(284), "");  // strImpCounterStart
  ASSERT_EQ(Set(60, 1), 0);  // bImprint
  EXPECT_EQ(Set(411, 258), 0);
  EXPECT_EQ(Long(411), 258);
  EXPECT_EQ(Text(284), "0");
  EXPECT_EQ(Text(283), "1");  // strImpCounterStep
  // A bitmap only (overlay 256) leaves no text to print; text over the bitmap (258) does.
  ASSERT_EQ(Set(173, 1), 0);  // bImpBmp
  EXPECT_EQ(SetText(62, "No."), 0);
  ASSERT_EQ(Set(411, 256), 0);
  EXPECT_EQ(Text(62), "");
  EXPECT_EQ(SetText(62, "No."), 5);
  ASSERT_EQ(Set(411, 258), 0);
  EXPECT_EQ(Text(62), "No.");
  // Add-on text off: the counter step reads 1 but keeps its range.
  EXPECT_EQ(Long(345), 1);
  EXPECT_EQ(Set(345, 7), 5);
  ASSERT_EQ(Set(61, 1), 0);  // bAddon
  EXPECT_EQ(Set(345, 7), 0);
  EXPECT_EQ(Long(345), 7);
  EXPECT_EQ(Set(345, 256), 5);  // beyond the range without 32-digit counters
  // Simplex: one back window for the driver, none for the application.
  EXPECT_EQ(Long(185), 0);
  ASSERT_EQ(Set(3, 1), 0);  // duplex
  EXPECT_EQ(Long(185), 1);
  ASSERT_EQ(Set(185, 3), 0);
  EXPECT_EQ(Long(185), 3);
  // Brightness: automatic in the text modes, manual in grey.
  EXPECT_EQ(Long(218), 128);
  EXPECT_EQ(Set(218, 90), 5);
  ASSERT_EQ(Set(22, 4), 0);
  EXPECT_EQ(Set(218, 90), 0);
  EXPECT_EQ(Long(5), 90);
  EXPECT_EQ(Long(201), 4);  // lModeFront
}

TEST_P(Probed, ScanModesReadBackAsSet) {
  for (int mode : {1, 2, 3, 4, 8, 16}) {
    ASSERT_EQ(Set(22, mode), 0) << mode;
    EXPECT_EQ(Long(22), mode);
    EXPECT_EQ(Long(169), mode == 8 ? 3 : 1);                                // wSpp
    EXPECT_EQ(Long(20), mode == 3 ? 4 : mode == 4 || mode == 8 ? 8 : 1);    // wBps
  }
  EXPECT_EQ(Set(22, 5), 5);
  EXPECT_EQ(Long(22), 16);
  // The back side alone.
  ASSERT_EQ(Set(3, 1), 0);
  ASSERT_EQ(Set(202, 4), 0);  // lModeBack
  EXPECT_EQ(Long(202), 4);
  EXPECT_EQ(Long(201), 16);
}

// Page size × resolution: the pixel window and the device window's place worked out by hand.
TEST_P(Probed, PageSizesInPixels) {
  struct Case {
    const char* page;
    int dpi;
    int width, length;  // lPageWidth, lPageLength = lWidth, lLength
  } cases[] = {
      {"Bill - 216 x 93 mm", 200, 1700, 732},          // 2160/254 × 200 = 1700.8, 930/254 × 200 = 732.3
      {"Bill - 216 x 93 mm", 300, 2551, 1098},         // 2551.2, 1098.4
      {"Check1 - 169 x 84 mm", 100, 665, 330},         // 665.4, 330.7
      {"Personal Check - 152 x 70 mm", 120, 720, 330}, // 720, 330.2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    ASSERT_EQ(Set(6, c.dpi), 0);
    ASSERT_EQ(SetText(10323, c.page), 0);
    EXPECT_EQ(Text(10323), c.page);
    EXPECT_EQ(Long(1), c.width);
    EXPECT_EQ(Long(2), c.length);
    ASSERT_EQ(Set(183, 1), 0);
    EXPECT_EQ(Long(180), c.width);  // lWidth
    EXPECT_EQ(Long(181), c.length);
    EXPECT_EQ(Long(40), 0);         // lXPos
    ASSERT_EQ(Set(183, 0), 0);
  }
  // The scanner's maximum: 2300/254 inch wide, as long as the scanner is across (4.25 inch).
  ASSERT_EQ(Set(6, 200), 0);
  ASSERT_EQ(SetText(10323, "Scanner's Maximum"), 0);
  EXPECT_EQ(Text(10323), "Scanner's Maximum");
  EXPECT_EQ(Long(1), 1811);
  EXPECT_EQ(Long(2), 850);
  ASSERT_EQ(SetText(10323, "Personal Check - 152 x 70 mm"), 0);
  // A window position in pixels is kept in inches; a page that matches no row reads "Custom".
  ASSERT_EQ(Set(6, 200), 0);
  ASSERT_EQ(Set(183, 1), 0);
  ASSERT_EQ(Set(40, 300), 0);
  EXPECT_EQ(Long(40), 300);
  EXPECT_EQ(Long(180), 900);  // the width reads within what is left of the 6-inch page
  ASSERT_EQ(Set(183, 0), 0);
  EXPECT_EQ(Set(1, 1000), 0);  // lPageWidth: 5 inch
  EXPECT_EQ(Text(10323), "Custom");
  EXPECT_EQ(SetText(10323, "A4"), 5);
  EXPECT_EQ(Text(10323), "Custom");
}

TEST_P(Probed, GammaTablesRoundTripThroughTheCallsAndTheFile) {
  std::vector<int> curve(256), front(256, -1), back(256, -1), view(256, -1);
  for (int i = 0; i < 256; ++i) curve[i] = 255 - i;
  // A fresh driver gives the identity.
  ASSERT_EQ(dll.VdxParGet(243, back.data()), 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(back[i], i);
  // The red view writes both sides and reads the front.
  ASSERT_EQ(Set(101, reinterpret_cast<intptr_t>(curve.data())), 0);
  ASSERT_EQ(dll.VdxParGet(239, front.data()), 0);
  ASSERT_EQ(dll.VdxParGet(243, back.data()), 0);
  EXPECT_EQ(front, curve);
  EXPECT_EQ(back, curve);
  std::vector<int> other(256, 9);
  ASSERT_EQ(Set(243, reinterpret_cast<intptr_t>(other.data())), 0);
  ASSERT_EQ(dll.VdxParGet(101, view.data()), 0);
  EXPECT_EQ(view, curve);
  // Through the file, into a driver probed anew.
  std::string file = Narrow(kt_test::MakeTempDir(L"rules-gamma")) + "\\gamma.ini";
  ASSERT_EQ(dll.VdxParSaveFile(file.c_str()), 0);
  ASSERT_EQ(dll.VdxTerminate(), 0);
  VDXPROBEINFO record{0, 0, qel};
  ASSERT_EQ(dll.VdxProbeEx(&record), 0);
  ASSERT_EQ(dll.VdxParGet(243, back.data()), 0);
  EXPECT_EQ(back[0], 0);
  ASSERT_EQ(dll.VdxParRestoreFile(file.c_str()), 0);
  ASSERT_EQ(dll.VdxParGet(239, front.data()), 0);
  ASSERT_EQ(dll.VdxParGet(243, back.data()), 0);
  EXPECT_EQ(front, curve);
  EXPECT_EQ(back, other);
  // A set with a null table is refused and keeps the old one.
  EXPECT_EQ(Set(239, 0), 5);
  ASSERT_EQ(dll.VdxParGet(239, front.data()), 0);
  EXPECT_EQ(front, curve);
}

// Values outside the choice, values of the wrong form: the set fails with 5 and keeps the old value.
TEST_P(Probed, RefusedSetsKeepTheOldValue) {
  struct Case {
    int id;
    intptr_t good, bad;
  } cases[] = {
      {109, 80, 0},      // nCompQuality 1..100
      {109, 80, 101},
      {53, 3, 9},        // nEdgeEmphasis 1..5
      {257, 2, 1},       // nDeskew {0, 2}
      {1000, 18, 4},     // nSide
      {6, 120, 150},     // wXResolution
      {169, 3, 2},       // wSpp
      {196, 0, 2000},    // nAutoStartWaitTimer without automatic feeding
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_EQ(Set(c.id, c.good), 0);
    EXPECT_EQ(Set(c.id, c.bad), 5);
    EXPECT_EQ(dll.VdxGetLastError(), 5);
    EXPECT_EQ(Long(c.id), c.good);
  }
  EXPECT_EQ(SetText(15, nullptr), 5);  // a text parameter without a text
}

INSTANTIATE_TEST_SUITE_P(Model, Probed, testing::Values("KT-70"));

// ---- faults of the parameter calls

class ParameterCalls : public ProbedDriverTest {};

TEST_F(ParameterCalls, OneResolutionForBothDirections) {
  ASSERT_EQ(dll.VdxParSet(6, 300), 0);
  EXPECT_EQ(Long(7), 300);
  ASSERT_EQ(dll.VdxParSet(7, 100), 0);
  EXPECT_EQ(Long(6), 100);
}

TEST_F(ParameterCalls, ConstantParametersReadTheirConstant) {
  EXPECT_EQ(dll.VdxParSet(277, 1), 5);  // bCanDetectPocketFull
  EXPECT_EQ(Long(277), 0);
  EXPECT_EQ(dll.VdxParSet(276, 1), 5);  // bCanDetectPocketEmpty
  EXPECT_EQ(Long(276), 0);
}

TEST_F(ParameterCalls, NumbersBeyond32BitsSaturate) {
  std::string file = Narrow(kt_test::MakeTempDir(L"rules-numbers")) + "\\n.ini";
  EXPECT_EQ(dll.VdxParSetAscii("VDXP_LIGHTADJUST_UV_FRONT", "2147483648"), 0);
  EXPECT_EQ(Long(453), INT_MAX);
  EXPECT_EQ(dll.VdxParSetAscii("VDXP_LIGHTADJUST_UV_FRONT", "5"), 0);
  EXPECT_EQ(dll.VdxParSetAscii("VDXP_LIGHTADJUST_UV_FRONT", "99999999999"), 0);
  EXPECT_EQ(Long(453), INT_MAX);
  EXPECT_EQ(dll.VdxParSetAscii("VDXP_GAMMAGRAY_FRONT", "99999999999 -99999999999 7"), 0);
  std::vector<int> table(256, 0);
  ASSERT_EQ(dll.VdxParGet(238, table.data()), 0);
  EXPECT_EQ(table[0], INT_MAX);
  EXPECT_EQ(table[1], INT_MIN);
  EXPECT_EQ(table[2], 7);
  // The same reader serves the ".SDKAPI" lines.
  EXPECT_EQ(dll.VdxParSetAscii("VDXP_LIGHTADJUST_UV_FRONT", "5"), 0);
  ASSERT_TRUE(WritePrivateProfileStringA("VeskOsprin-Brenvik KT-70.SDKAPI", "VDXP_LIGHTADJUST_UV_FRONT",
                                         "4294967296", file.c_str()));
  EXPECT_EQ(dll.VdxParRestoreFile(file.c_str()), 0);
  EXPECT_EQ(Long(453), INT_MAX);
}

TEST_F(ParameterCalls, DefaultsLeaveTheApplicationsCallbacksAlone) {
  ASSERT_EQ(dll.VdxParSet(10351, 0x1234), 0);  // fnScanYieldCallBack
  ASSERT_EQ(dll.VdxParSet(10387, 0x80), 0);    // lModeLimit
  EXPECT_EQ(dll.VdxParSetDefault(10351), 0);
  EXPECT_EQ(dll.VdxParSetDefault(10387), 0);
  EXPECT_EQ(dll.VdxParSetDefault(0), 0);
  EXPECT_EQ(Long(10351), 0x1234);
  EXPECT_EQ(Long(10387), 0x80);
}

// "VDX_CHOCOLATE" is the id-name of nPixelFlavor, which shares id 1 with lPageWidth.
TEST_F(ParameterCalls, SetByIdNameReachesTheParameterOfThatName) {
  int width = Long(1);
  EXPECT_EQ(dll.VdxParSetAscii("VDX_CHOCOLATE", "7"), 0);
  EXPECT_EQ(Long(1), width);
  std::string file = Narrow(kt_test::MakeTempDir(L"rules-flavor")) + "\\f.ini";
  ASSERT_EQ(dll.VdxParSaveFile(file.c_str()), 0);
  char value[32] = {};
  GetPrivateProfileStringA("VeskOsprin-Brenvik KT-70", "nPixelFlavor", "", value, sizeof value, file.c_str());
  EXPECT_STREQ(value, "7");
}

TEST_F(ParameterCalls, UnknownIdsAreReportedBeforeAMissingOutput) {
  for (DriverDll::FnIPtr query : {dll.VdxParGetChoiceCount, dll.VdxParGetChoiceFlags, dll.VdxParGetType}) {
    dll.VdxSetLastError(0);
    EXPECT_EQ(query(4242, nullptr), 0);
    EXPECT_EQ(dll.VdxGetLastError(), 27);
  }
  dll.VdxSetLastError(0);
  EXPECT_EQ(dll.VdxParGetChoice(4242, 0, nullptr), 0);
  EXPECT_EQ(dll.VdxGetLastError(), 27);
  EXPECT_EQ(dll.VdxParGetChoiceLen(4242, 0, nullptr), 0);
  EXPECT_EQ(dll.VdxGetLastError(), 27);
  EXPECT_EQ(dll.VdxParGet(4242, nullptr), 27);
  // A known id with a missing output is a bad argument.
  EXPECT_EQ(dll.VdxParGetChoiceCount(22, nullptr), 5);
}

// The log folder before the probe: every missing level is made, or the set fails.
TEST(ParameterCallsBeforeTheProbe, LogFolderIsMadeWithEveryLevel) {
  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  std::wstring base = kt_test::MakeTempDir(L"rules-logdir");
  std::string folder = Narrow(base) + "\\one\\two\\three";
  EXPECT_EQ(dll.VdxParSet(416, reinterpret_cast<intptr_t>(folder.c_str())), 0);
  DWORD attributes = GetFileAttributesA(folder.c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  // A level that is a file cannot become a folder.
  std::string blocker = Narrow(base) + "\\file";
  HANDLE h = CreateFileA(blocker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  std::string under = blocker + "\\below";
  EXPECT_EQ(dll.VdxParSet(416, reinterpret_cast<intptr_t>(under.c_str())), 4);
}

}  // namespace
