// Parameters that switch or show the driver's own state, with a recording driver link in place of
// the driver: trace settings, INI files, inquiry text, values of the last page read; the OCR
// module's presence and the recognition font files.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "driver_link.h"
#include "export_table.h"
#include "params_setting.h"
#include "setting.h"
#include "vdx_status.h"

namespace {

using kt_test::Setting;

// Setters append to calls, so a test can check which requests arrived, in what order, and that no
// others did. Lookups answer from public fields that the test fills in beforehand.
class RecordingLink : public VdxDriverLink {
 public:
  bool GetTraceLog() override { return traceLog; }
  void SetTraceLog(bool on) override {
    calls.push_back(std::string("trace ") + (on ? "on" : "off"));
    traceLog = on;
  }
  CStr GetTraceLogFile() override { return CStr(traceFile.c_str()); }
  void SetTraceLogFile(const char* path) override {
    calls.push_back("trace file " + std::string(path));
    traceFile = path;
  }
  // Only the path is recorded; the setting is left untouched, so a test sees the request and not
  // the effect of loading a file.
  bool RestoreConfig(CVdxSetting&, const char* path) override {
    calls.push_back("restore " + std::string(path));
    return true;
  }
  bool SaveConfig(CVdxSetting&, const char* path) override {
    calls.push_back("save " + std::string(path));
    return true;
  }
  bool GetInquiry(CVdxSetting&, CStr* text) override {
    // An empty inquiry stands for a driver with no answer: the result is false and the caller's
    // text is not written.
    if (inquiry.empty()) return false;
    *text = CStr(inquiry.c_str());
    return true;
  }
  bool GetFinalPageLong(CVdxSetting&, int32_t id, VdxLongC* value) override {
    // A failing lookup throws an int instead of returning false, which gives the tests two
    // different ways of getting no value.
    if (failPage) throw int(27);
    // Using find keeps an id without a value distinct from one whose value is 0, and does not
    // insert it into the map.
    auto found = pageLongs.find(id);
    if (found == pageLongs.end()) return false;
    *value = found->second;
    return true;
  }
  bool GetFinalPageText(CVdxSetting&, int32_t id, CStr* text) override {
    if (failPage) throw int(27);
    auto found = pageTexts.find(id);
    if (found == pageTexts.end()) return false;
    *text = CStr(found->second.c_str());
    return true;
  }

  std::vector<std::string> calls;
  bool traceLog = false;
  std::string traceFile;
  std::string inquiry;
  bool failPage = false;
  std::map<int32_t, VdxLongC> pageLongs;
  std::map<int32_t, std::string> pageTexts;
};

// Puts the recording link in place of the current one for the length of a test. The link is shared
// by all settings, so the previous one must be restored before this fixture and its link are
// destroyed.
class DriverState : public testing::Test {
 protected:
  void SetUp() override {
    previous = VdxGetDriverLink();
    VdxSetDriverLink(&link);
  }
  void TearDown() override { VdxSetDriverLink(previous); }
  // Folds both results into one number: 0 for success, otherwise the last error, which is asked
  // for only after a failed set.
  int32_t Set(int32_t id, VdxParValue value) { return s.SetById(id, value) ? 0 : VdxGetLastError(); }
  // Text travels as a pointer inside the integer-like parameter value.
  int32_t SetText(int32_t id, const char* text) { return Set(id, reinterpret_cast<VdxParValue>(text)); }

  RecordingLink link;
  VdxDriverLink* previous = nullptr;
  Setting s;
};

TEST_F(DriverState, TraceSettingsLiveInTheDriver) {
  EXPECT_EQ(s["bDebugLog"].GetLong(0), 0);
  EXPECT_EQ(Set(227, 1), 0);
  EXPECT_EQ(s["bDebugLog"].GetLong(0), 1);
  EXPECT_EQ(s["bDebugLog"].GetCellLong(0), 0);  // the value is the driver's, not the cell's
  EXPECT_EQ(SetText(228, "C:\\trace.log"), 0);
  EXPECT_STREQ(s["strDebugLogFile"].GetAscii(), "C:\\trace.log");
  EXPECT_EQ(Set(227, 0), 0);
  // Resetting every parameter leaves the trace settings alone.
  s.SetAllDefault(0);
  s.SetDefault(227);
  s.SetDefault(228);
  // The list is compared whole, so a reset that reached the driver would show up as an extra
  // entry.
  EXPECT_EQ(link.calls, (std::vector<std::string>{"trace on", "trace file C:\\trace.log", "trace off"}));
  // Without a driver they read nothing.
  VdxSetDriverLink(nullptr);
  EXPECT_EQ(s["bDebugLog"].GetLong(0), 0);
  EXPECT_STREQ(s["strDebugLogFile"].GetAscii(), "");
  // No expectation follows: without a link the set merely has to return.
  s["bDebugLog"].SetLong(1, 0);
}

TEST_F(DriverState, ConfigFilesAreLoadedAndSavedButNotKept) {
  EXPECT_EQ(SetText(186, "C:\\a.ini"), 0);
  EXPECT_EQ(SetText(187, "C:\\b.ini"), 0);
  // An empty path must not reach the driver, which is why the list below has two entries for four
  // sets.
  EXPECT_EQ(SetText(186, ""), 0);
  EXPECT_EQ(SetText(187, ""), 0);
  EXPECT_EQ(link.calls, (std::vector<std::string>{"restore C:\\a.ini", "save C:\\b.ini"}));
  EXPECT_STREQ(s["LoadConfig"].GetAscii(), "");
  EXPECT_STREQ(s["SaveConfig"].GetAscii(), "");
}

TEST_F(DriverState, InquiryAndLastPageValues) {
  EXPECT_STREQ(s["GetInquiry"].GetAscii(), "");
  link.inquiry = "BRENVIK KT-70";
  EXPECT_STREQ(s["GetInquiry"].GetAscii(), "BRENVIK KT-70");
  // Without a page being read: empty code lines, and the imprinted values as stored.
  s["bSupportImprinter"].SetLong(1, 0);
  s["bImprint"].SetLong(1, 0);
  s["nImprintedCounter"].SetLong(41, 0);
  s["strImprintedString"].SetAscii("stored");
  // One row type serves both kinds of parameter; the field that does not apply is filled with
  // nullptr, an empty text or 0 and is not compared.
  struct Expected {
    const char* member;
    const char* text;  // text parameters
    VdxLongC value;    // integer parameters
  };
  auto check = [&](const std::vector<Expected>& rows, const char* when) {
    for (const Expected& e : rows) {
      VdxTagBaseC& tag = s[e.member];
      // The tag's own type decides which field counts, so the rows need no type column.
      if (tag.GetType() == VDX_TYPE_TEXT) EXPECT_STREQ(tag.GetAscii(), e.text) << e.member << " " << when;
      else EXPECT_EQ(tag.GetLong(0), e.value) << e.member << " " << when;
    }
  };
  // The link has no page values yet. Code lines then read empty with length 0, while
  // nImprintedCounter and strImprintedString fall back to the stored 41 and "stored".
  check({{"nMicrData", "", 0}, {"nMicrDataLen", nullptr, 0}, {"nOcrData", "", 0}, {"nOcrDataLen", nullptr, 0},
         {"nImprintedCounter", nullptr, 41}, {"strImprintedString", "stored", 0}, {"strImprintedCounter", "", 0}},
        "before a page");
  // These values differ from the stored ones, so reading 1 and "No.1" shows that the page takes
  // precedence. The lengths come from the link under ids of their own and are not measured from
  // the texts.
  link.pageTexts = {{133, "<123<"}, {216, "OCR"}, {256, "No.1"}, {421, "000001"}};
  link.pageLongs = {{132, 5}, {217, 3}, {420, 1}};
  check({{"nMicrData", "<123<", 0}, {"nMicrDataLen", nullptr, 5}, {"nOcrData", "OCR", 0}, {"nOcrDataLen", nullptr, 3},
         {"nImprintedCounter", nullptr, 1}, {"strImprintedString", "No.1", 0}, {"strImprintedCounter", "000001", 0}},
        "during a page");
  // A lookup that fails reads as no page.
  link.failPage = true;
  check({{"nMicrData", "", 0}, {"nMicrDataLen", nullptr, 0}, {"nImprintedCounter", nullptr, 41},
         {"strImprintedString", "stored", 0}},
        "after a failed lookup");
}

TEST_F(DriverState, OcrModuleIsSearchedOncePerParameterAndFontFiles) {
  const std::string module = kt_test::BinFolder() + "ZodOderer.dll";
  // A file left by an earlier run would make the first search succeed.
  DeleteFileA(module.c_str());
  // The cell is set to 1, so the 0 read next comes from the absent module and not from the stored
  // value.
  s["bOcrEnable"].SetCellLong(1, 0);
  EXPECT_EQ(s["bOcrEnable"].GetLong(0), 0);
  EXPECT_EQ(s["bOcrEnable"].GetRawLong(0), 0);
  // The module appears beside the driver: this parameter keeps its answer, a new one finds it.
  HANDLE file = CreateFileA(module.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The file stays empty, so its presence alone decides the answer. It was opened without sharing
  // and has to be closed before it can be deleted below.
  CloseHandle(file);
  EXPECT_EQ(s["bOcrEnable"].GetLong(0), 0);
  Setting fresh;
  EXPECT_EQ(fresh["bOcrEnable"].GetLong(0), 1);
  fresh["bOcrEnable"].SetLong(0, 0);
  // Setting 0 does not change the read: the parameter shows whether the module was found.
  EXPECT_EQ(fresh["bOcrEnable"].GetLong(0), 1);
  EXPECT_EQ(fresh["bDecodeOcr"].IsAvailable(), true);
  // The font checks below still work because fresh keeps the answer it already has.
  DeleteFileA(module.c_str());

  // With recognition on, each font names its file.
  fresh["bDecodeOcr"].SetLong(1, 0);
  // A font can have a file with an empty name, as font 0 does, or none at all, as 20 and 21; has
  // separates the two.
  struct Case {
    VdxLongC font;
    bool has;
    const char* file;
  };
  const Case cases[] = {{0, true, ""}, {1, true, "OCRAnas.jpd"}, {2, true, "OCRBnals.jpd"}, {13, true, "micr.jpd"},
                        {21, false, ""}, {20, false, ""}};
  VdxTagBaseC& font = fresh["nOcrFont"];
  for (const Case& c : cases) {
    font.SetLong(c.font, 0);
    // If the set were refused, the checks below would test a different font, so the test stops
    // here.
    ASSERT_EQ(font.GetLong(0), c.font);
    // Starting with a text shows that the empty name of font 0 is really written by the call.
    CStr file("unchanged");
    EXPECT_EQ(VdxGetFontFile(font, &file), c.has) << c.font;
    if (c.has) {
      EXPECT_STREQ(file, c.file) << c.font;
      EXPECT_STREQ(VdxGetFontFileText(font), c.file);
    } else {
      // This variant returns the text directly and has no flag to report a missing file, so it
      // throws an int.
      EXPECT_THROW(VdxGetFontFileText(font), int);
    }
  }
}

TEST_F(DriverState, CommandIdsAreLeftToTheDriver) {
  // Each of these ids is refused with error 27 even though a driver link is installed.
  for (int32_t id : {347, 176, 262}) {
    EXPECT_EQ(Set(id, 1), 27) << id;
  }
}

}  // namespace
