// The driver library wrapper against the driver double: binding, missing exports, status and
// parameter names, the image map, read starts, and the callbacks' counting and hand-over.
#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "brenvik_api_wrapper.h"
#include "kt_host_stand_in.h"
#include "plugin_main.h"
#include "varrow_c_interface_wrapper.h"
#include "export_table.h"
#include "plugin_test_util.h"
#include "test_wait.h"
#include "text_convert.h"

using plugin_test::LogWindow;

namespace {

// Only the first letter of the kind is looked at: 'f' gives the full build, anything else the
// partial one.
std::string DriverPath(const char* kind) {
  const std::wstring w = kt_test::BinPath(std::wstring(L"fakedriver-") + (kind[0] == 'f' ? L"full" : L"partial") +
                                          L"\\VeskOsprin.dll");
  return kt_test::Narrow(w);
}

// The double's control exports.
struct Fake {
  HMODULE module;
  void (*Reset)();
  void (*SetResult)(const char*, int);
  void (*SetParValue)(int, int32_t);
  void (*ScriptRead)(int, int);
  void (*FailReadStart)(int, int);
  void (*HoldReadStart)(int);
  // The count is the total since the last Reset, not the number of new reads, which is why a test
  // with three rounds of two reads waits for 2, 4 and 6.
  int (*WaitReads)(int, unsigned);
  int (*CallCount)();
  int (*GetCall)(int, char*, int);
  // Loads the library from the same path as the wrapper under test. Windows maps a module once per
  // process, so both get the same instance: what is scripted here takes effect on the wrapper's
  // calls, and the calls it makes can be read back here.
  explicit Fake(const std::string& path) : module(LoadLibraryA(path.c_str())) {
    EXPECT_NE(nullptr, module) << path;
    Bind(Reset, "FakeReset");
    Bind(SetResult, "FakeSetResult");
    Bind(SetParValue, "FakeSetParValue");
    Bind(ScriptRead, "FakeScriptRead");
    Bind(FailReadStart, "FakeFailReadStart");
    Bind(HoldReadStart, "FakeHoldReadStart");
    Bind(WaitReads, "FakeWaitReads");
    Bind(CallCount, "FakeCallCount");
    Bind(GetCall, "FakeGetCall");
    // Comes after the binding, which supplies the pointer, and clears anything scripted or
    // recorded before, in case the library was still loaded.
    Reset();
  }
  // Gives back only this object's reference. Tests create the double before the wrapper, so it is
  // destroyed later and the library stays mapped while the wrapper's destructor still calls into
  // it.
  ~Fake() { FreeLibrary(module); }
  template <class F>
  void Bind(F& f, const char* name) {
    // The cast takes the type of the field on trust, so a field's signature must be kept in step
    // with the control export of that name.
    f = reinterpret_cast<F>(GetProcAddress(module, name));
    ASSERT_NE(nullptr, reinterpret_cast<void*>(f)) << name;
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    char buffer[256];
    // A negative result marks the end of the recorded calls, so the list needs no separate count.
    for (int i = 0; GetCall(i, buffer, sizeof buffer) >= 0; ++i) calls.push_back(buffer);
    return calls;
  }
  // The time limit turns a read that does not arrive into a failed assertion instead of a test
  // that hangs.
  bool Waited(int reads) { return WaitReads(reads, kt_test::HangGuardMs()) == 1; }
};

// A plug-in object's side of the hand-over, recorded.
struct RecordingTransfer : DataTransfer {
  // Callbacks arrive on the driver's read threads while the test thread looks at the list, so both
  // sides take this lock.
  std::mutex m;
  std::vector<std::string> calls;
  int jpegQuality = 0;
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(m);
    calls.push_back(s);
  }
  std::vector<std::string> Calls() {
    // Returns a copy made under the lock; a reference could change under the reader as a late
    // report is added.
    std::lock_guard<std::mutex> g(m);
    return calls;
  }
  static std::string N(long long v) { return std::to_string(v); }
  void VdxNoPaperCallBack(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override {
    Add("NoPaper " + N(a) + " " + N(b) + " " + N(c) + " " + N(d));
  }
  void CbrDocRead() override { Add("DocRead"); }
  void VdxExceptionCallBack(uint32_t v) override { Add("Exception " + N(v)); }
  void CbrMicr() override { Add("Micr"); }
  void CbrImpWarning(uint32_t a, uint32_t b, uint32_t c) override { Add("Ink " + N(a) + " " + N(b) + " " + N(c)); }
  void ReadStartFailed(int32_t status, int32_t minusOne) override { Add("ReadStartFailed " + N(status) + " " + N(minusOne)); }
  // The value travels as unsigned but may stand for a negative number; the cast records -1 as "-1"
  // and not as 4294967295.
  void LoadProgress(uint32_t a, uint32_t b) override { Add("Load " + N(int32_t(a)) + " " + N(b)); }
  // Queries such as this one and GetImpWarningName are answered without being recorded, so the
  // expected lists hold notifications only.
  int GetJpegQuality() override { return jpegQuality; }
  void SetImageMapInUse(bool v) override { Add(std::string("InUse ") + (v ? "1" : "0")); }
  std::string GetImpWarningName(uint32_t v) override { return "warning " + N(v); }
  void SendOEMLogLine(std::string s, int l, std::string t) override { Add("Log " + s + " " + N(l) + " " + t); }
};

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

// The wrapper over the full driver double, loaded, reporting to a recording transfer.
struct LoadedDouble {
  // The order of the members matters: they are destroyed in reverse, so the wrapper goes first
  // while the transfer and the loaded library still exist.
  Fake fake{DriverPath("full")};
  RecordingTransfer transfer;
  BrenvikApiWrapper wrapper;
  bool loaded = false;
  LoadedDouble() {
    // A constructor cannot use a fatal assertion, so the result is kept for the test to check
    // before it goes on.
    loaded = wrapper.LoadBrenvikDll(DriverPath("full"));
    wrapper.SetDataTransfer(&transfer);
  }
  // Runs before any member is destroyed, so the wrapper no longer reports to the transfer while it
  // is shutting down.
  ~LoadedDouble() { wrapper.SetDataTransfer(nullptr); }
};

}  // namespace

TEST(DriverDouble, BothBuildsExportTheDriversNamesAndTheControls) {
  std::vector<kt_test::ExportEntry> full, partial;
  ASSERT_TRUE(kt_test::ReadExportTable(kt_test::BinPath(L"fakedriver-full\\VeskOsprin.dll"), full));
  ASSERT_TRUE(kt_test::ReadExportTable(kt_test::BinPath(L"fakedriver-partial\\VeskOsprin.dll"), partial));
  // The first number counts the driver's own names and the second the controls. The partial build
  // lacks four driver names, the same four that the next test finds unbound.
  EXPECT_EQ(41u + 21u, full.size());
  EXPECT_EQ(41u + 21u - 4u, partial.size());
  auto names = kt_test::ExportsByName(full);
  for (const char* name : BrenvikApiWrapper::kExportNames) {
    // The name table may have null entries, which have no export to look for.
    if (name) {
      EXPECT_EQ(1u, names.count(name)) << name;
    }
  }
}

TEST(DriverWrapper, APartialExportSetLoadsAndItsGapsAnswerMinusOne) {
  // Opened outside the inner scope, so that the lines written by the wrapper's destructor are
  // captured as well.
  LogWindow log;
  {
    BrenvikApiWrapper wrapper;
    // The constructor makes the object the current wrapper and the destructor withdraws it, as the
    // check after the scope shows.
    EXPECT_EQ(&wrapper, BrenvikApiWrapper::Current());
    ASSERT_TRUE(wrapper.LoadBrenvikDll(DriverPath("partial")));
    // A call without a bound function answers -1 and logs an error instead of jumping to a null
    // address. The gaps do not hinder the rest: VdxStopScan below still reaches the library.
    EXPECT_EQ(-1, wrapper.VdxProbe());
    EXPECT_EQ(-1, wrapper.VdxUploadFirmware(nullptr));
    EXPECT_EQ(-1, wrapper.VdxDrvDialog(nullptr, 0, 0));
    EXPECT_EQ(-1, wrapper.VdxCreateImage(nullptr));  // never bound, though the library has it
    EXPECT_EQ(0, wrapper.VdxStopScan());
    // Terminate is the exception among the gaps: with its export missing it answers 0, so that
    // shutting down a half-loaded driver does not count as an error.
    EXPECT_EQ(0, wrapper.VdxTerminate());
  }
  EXPECT_EQ(nullptr, BrenvikApiWrapper::Current());
  const std::vector<std::string> texts = log.Texts();
  size_t bound = 0, zero = 0;
  for (const std::string& t : texts) {
    if (t.compare(0, 14, "GetProcAddress") != 0) continue;
    ++bound;
    if (t.size() > 10 && t.compare(t.size() - 10, 10, "0x00000000") == 0) ++zero;
  }
  // Forty lookups are logged and four of them find nothing: VdxProbe, VdxUploadFirmware,
  // VdxDrvDialog and VdxTerminate.
  EXPECT_EQ(40u, bound);
  EXPECT_EQ(4u, zero);
  EXPECT_TRUE(Contains(texts, "GetProcAddress(VdxProbe) returned 0x00000000"));
  // Some exports are looked up by their decorated stdcall name, in which @12 is the size of the
  // arguments in bytes, here three of four bytes each.
  EXPECT_TRUE(Contains(texts, "GetProcAddress(_VdxDrvDialog@12) returned 0x00000000"));
  // Three of these lines come from missing exports and the fourth from VdxCreateImage.
  // VdxTerminate writes a line of its own instead, counted next.
  EXPECT_EQ(4u, size_t(std::count(texts.begin(), texts.end(), std::string("ERROR: Not initialized"))));
  // Terminating without the export: its own line, status 0, twice (the call and the destructor).
  EXPECT_EQ(2u, size_t(std::count(texts.begin(), texts.end(),
                                  std::string("The Brenvik DLL cannot be terminated because it was never loaded correctly."))));
  EXPECT_TRUE(Contains(texts, "<- BrenvikApiWrapper::VdxTerminate() returned 0"));
  EXPECT_TRUE(Contains(texts, "<- BrenvikApiWrapper::VdxProbe() returned -1"));
}

TEST(DriverWrapper, ALibraryThatDoesNotLoad) {
  LogWindow log;
  BrenvikApiWrapper wrapper;
  // After a failed load the object stays usable: ordinary calls answer -1 and terminating answers
  // 0, just as with a partial library.
  EXPECT_FALSE(wrapper.LoadBrenvikDll("C:\\no\\such\\VeskOsprin.dll"));
  EXPECT_EQ(-1, wrapper.VdxParSet(427, 1));
  EXPECT_EQ(0, wrapper.VdxTerminate());
  EXPECT_EQ(1u, log.Count("LoadBrenvikDll failed"));
}

TEST(DriverWrapper, StatusesAreLoggedByName) {
  const struct {
    int status;
    const char* name;
  } cases[] = {{0, "VDX_OK"},          {6, "VDX_NOPAPER"},        {18, "VDX_NOTSELECTED"},
               {40, "VDX_CONNECT_ERROR_USB"}, {1000, "VDX_SOFTWARE"}, {1002, "VDX_DRIVERBUSY"},
               {41, "UNKNOWN_ERROR_41"}, {-1, "UNKNOWN_ERROR_-1"}, {999, "UNKNOWN_ERROR_999"},
               {1003, "UNKNOWN_ERROR_1003"}};
  // Numbers without a name, negative ones included, are put into the fallback text, so the log
  // still shows the exact status. 999 and 1003 lie just outside the block around 1000.
  for (const auto& c : cases) EXPECT_EQ(c.name, GetStatusName(c.status));
  Fake fake(DriverPath("full"));
  BrenvikApiWrapper wrapper;
  ASSERT_TRUE(wrapper.LoadBrenvikDll(DriverPath("full")));
  // Opened after the load, which keeps the binding lines out of the texts examined below.
  LogWindow log;
  fake.SetResult("VdxStopScan", 41);
  fake.SetResult("VdxParGet", 5);
  int32_t value = 0;
  // The driver's status is returned unchanged, even when it has no name.
  EXPECT_EQ(41, wrapper.VdxStopScan());
  EXPECT_EQ(5, wrapper.VdxParGet(287, &value));  // no status line for the character positions
  EXPECT_EQ(5, wrapper.VdxParGet(356, &value));
  const std::vector<std::string> texts = log.Texts();
  EXPECT_TRUE(Contains(texts, "UNKNOWN_ERROR_41"));
  // Both reads fail with the same status, yet the line appears once, because only parameter 356
  // logs it. The caller still gets the 5 for 287.
  EXPECT_EQ(1u, size_t(std::count(texts.begin(), texts.end(), std::string("VDX_BADPARM"))));
  bool named = false;
  // The prefix is 60 characters long and ends after the parameter's name; what follows is left out
  // of the comparison.
  for (const std::string& t : texts) named |= t.compare(0, 60, "-> BrenvikApiWrapper::VdxParGet(VDXP_IQA_BRIGHTNESS_RESULT, ") == 0;
  EXPECT_TRUE(named);
  // Suppressing the status line does not suppress the call: 287 reaches the driver as well. The
  // list also shows that loading alone makes no recorded driver call.
  EXPECT_EQ(std::vector<std::string>({"VdxStopScan()", "VdxParGet(287)", "VdxParGet(356)"}), fake.Calls());
}

// (id) -> name: the driver's id table through the plug-in's filter.
TEST(DriverWrapper, ParameterNames) {
  const struct {
    int id;
    const char* name;
  } cases[] = {{100, "VDXP_GAMMAGRAY"},
               {356, "VDXP_IQA_BRIGHTNESS_RESULT"},
               {4, "UNKNOWN_ERROR_4"},
               {159, "UNKNOWN_ERROR_159"},
               {401, "UNKNOWN_ERROR_401"},
               {1, "VDXP_WIDTH"},
               {2, "VDXP_LENGTH"},
               {20, "VDXP_BITPERPIXEL"},
               {259, "VDX_TEXTENHANCE_BRIGHTNESS"},
               {260, "VDX_ASC_BRIGHTNESS"},
               {269, "VDXP_CALLBACK_FUNC"},
               {427, "VDXP_PREVENT_FIRMUPDATE"},
               {435, "VDXP_HIDE_LOADING"},
               {436, "UNKNOWN_ERROR_436"},
               {441, "VDXP_MOCR_OCRWEIGHT_AVAILABLE"},
               {442, "VDXP_MOCR_OCRWEIGHT"},
               {453, "VDXP_LIGHTADJUST_UV_FRONT"},
               {0, "UNKNOWN_ERROR_0"},
               {-3, "UNKNOWN_ERROR_-3"}};
  for (const auto& c : cases) EXPECT_EQ(c.name, GetParameterName(c.id)) << c.id;
  // The table above samples single ids; this sweep over -5 to 999 fixes the total, so a name added
  // or lost anywhere in that range is noticed. Whoever changes the id table has to adapt the
  // number.
  int named = 0;
  for (int id = -5; id < 1000; ++id) named += GetParameterName(id).compare(0, 14, "UNKNOWN_ERROR_") != 0;
  EXPECT_EQ(385, named);
}

TEST(DriverWrapper, CallbackReasonNames) {
  // Reasons run from 1 to 11, and the checks on 0 and 12 pin down both ends of the range.
  EXPECT_EQ("CBR_SCAN_COMPLETE", GetCallbackReasonName(1));
  EXPECT_EQ("CBR_IMP_WARNING", GetCallbackReasonName(10));
  EXPECT_EQ("CBR_MSR_EVENT", GetCallbackReasonName(11));
  EXPECT_EQ("Unexpected scan reason code (12)", GetCallbackReasonName(12));
  EXPECT_EQ("Unexpected scan reason code (0)", GetCallbackReasonName(0));
}

// (file format, image kind) -> file type, compression, quality
TEST(DriverWrapper, ResetImageMapDataCompressionTable) {
  RecordingTransfer transfer;
  // An arbitrary value that shows the quality is fetched from the transfer, and only where the
  // compression is 4.
  transfer.jpegQuality = 77;
  BrenvikApiWrapper wrapper;
  wrapper.SetDataTransfer(&transfer);
  // The file type repeats the format. Format 1 depends on the image kind: 0 and 4 get compression
  // 3 without a quality, while 1, 2 and 5 get 4 and the quality 77. Format 2 gets 4 and 77 for
  // both kinds tried, and the other formats get neither.
  const struct {
    int format, kind, type, comp, quality;
  } cases[] = {{1, 0, 1, 3, 0}, {1, 4, 1, 3, 0}, {1, 1, 1, 4, 77}, {1, 2, 1, 4, 77}, {1, 5, 1, 4, 77},
               {2, 0, 2, 4, 77}, {2, 1, 2, 4, 77}, {8, 1, 8, 0, 0},  {0, 1, 0, 0, 0},  {3, 0, 3, 0, 0}};
  for (const auto& c : cases) {
    wrapper.EnableImageMap(0, 1, 0, c.kind);
    wrapper.SetMappedImageFormat(0, c.format);
    wrapper.ImageMapEntryForTest(0).info.lpImage = &transfer;  // cleared by the reset
    // Set beforehand so that the reset has something to clear. The entry must come out incomplete
    // but still enabled, since the reset prepares the next document and keeps the choice of
    // images.
    wrapper.ImageMapEntryForTest(0).complete = true;
    wrapper.ResetImageMapData();
    const BrenvikApiWrapper::ImageMapEntry& e = wrapper.GetImageMapEntry(0);
    EXPECT_EQ(QELIMAGEINFO2_SIZE, e.info.cbSize);
    EXPECT_EQ(c.type, e.info.nFileType) << c.format << "/" << c.kind;
    EXPECT_EQ(c.comp, e.info.nCompType) << c.format << "/" << c.kind;
    EXPECT_EQ(c.quality, e.info.nJpegQuality) << c.format << "/" << c.kind;
    EXPECT_EQ(nullptr, e.info.lpImage);
    EXPECT_FALSE(e.complete);
    EXPECT_TRUE(e.enabled);
  }
  wrapper.SetDataTransfer(nullptr);
}

TEST(DriverWrapper, TheImageMapTracksOneDocument) {
  RecordingTransfer transfer;
  BrenvikApiWrapper wrapper;
  wrapper.SetDataTransfer(&transfer);
  LogWindow log;
  // Index 6 lies beyond the last entry and is ignored, without even an InUse report.
  wrapper.EnableImageMap(6, 1, 0, 0);  // no such entry
  EXPECT_TRUE(transfer.Calls().empty());
  // With nothing enabled there is nothing to wait for, so the map counts as complete and there is
  // no current image.
  EXPECT_TRUE(wrapper.ImageMapIsComplete());
  EXPECT_EQ(-1, wrapper.GetCurrentMappedImage());
  wrapper.EnableImageMap(0, 1, 0, 0);
  // Entry 1 stays disabled, so the current image has to move from 0 straight to 2.
  wrapper.EnableImageMap(2, -1, 1, 1);
  EXPECT_EQ(std::vector<std::string>({"InUse 1", "InUse 1"}), transfer.Calls());
  EXPECT_EQ(0, wrapper.GetCurrentMappedImage());
  // Marks the first enabled entry that is not yet complete. Two calls therefore finish this map,
  // and the third finds none, logs that and changes nothing.
  wrapper.MarkNextMappedImageComplete();
  EXPECT_EQ(2, wrapper.GetCurrentMappedImage());
  EXPECT_FALSE(wrapper.ImageMapIsComplete());
  wrapper.MarkNextMappedImageComplete();
  EXPECT_TRUE(wrapper.ImageMapIsComplete());
  wrapper.MarkNextMappedImageComplete();
  EXPECT_EQ(1u, log.Count("Couldn't find next image in map to update."));
  EXPECT_EQ(-1, wrapper.GetMappedImageWindow(2));
  EXPECT_EQ(1, wrapper.GetMappedImageSide(2));
  // Reading beyond the last entry gives null and 0, in the same tolerant way as enabling one.
  EXPECT_EQ(nullptr, wrapper.GetMappedImageData(6));
  EXPECT_EQ(0u, wrapper.GetMappedImageSize(6));
  wrapper.SetDataTransfer(nullptr);
}

TEST(DriverWrapper, ThreeReadStartsWithTheSecondFailing) {
  LoadedDouble d;
  ASSERT_TRUE(d.loaded);
  Fake& fake = d.fake;
  RecordingTransfer& transfer = d.transfer;
  BrenvikApiWrapper& wrapper = d.wrapper;
  // Two front windows and one rear window ask for three read starts.
  wrapper.SetFrontWindowCount(2);
  wrapper.SetRearWindowCount(1);
  // Starts are numbered from 0, so this makes the second one fail with status 26.
  fake.FailReadStart(1, 26);
  fake.ScriptRead(0, 8);
  // The failure ends the starts: the third is not attempted, as the recorded calls show, and the
  // result counts only the thread that is running.
  EXPECT_EQ(1, wrapper.WrapperVdxReadPageStart());
  EXPECT_EQ(1, wrapper.GetStartedReadThreads());
  ASSERT_TRUE(fake.Waited(1));
  const std::vector<std::string> calls = fake.Calls();
  EXPECT_EQ(std::vector<std::string>({"VdxReadPageStart(0)", "VdxReadPageStart(1)"}), calls);
  // Only the first report is compared, because the read that did start adds its own afterwards.
  EXPECT_EQ("ReadStartFailed 26 -1", transfer.Calls().at(0));
}

TEST(DriverWrapper, WithoutWindowCountsOneReadIsStarted) {
  Fake fake(DriverPath("full"));
  BrenvikApiWrapper wrapper;
  ASSERT_TRUE(wrapper.LoadBrenvikDll(DriverPath("full")));
  // With both counts at zero a single read is still started, and its report must also cope with
  // there being no transfer attached.
  EXPECT_EQ(1, wrapper.WrapperVdxReadPageStart());
  ASSERT_TRUE(fake.Waited(1));
  EXPECT_EQ(std::vector<std::string>({"VdxReadPageStart(0)"}), fake.Calls());
}

// Two read threads: the plug-in object hears of the end of the paper, or of an exception, once,
// when both have reported; images are latched only from records with a pointer and a size.
TEST(DriverWrapper, ReportsOfTwoReadThreadsAreCounted) {
  LoadedDouble d;
  ASSERT_TRUE(d.loaded);
  Fake& fake = d.fake;
  RecordingTransfer& transfer = d.transfer;
  BrenvikApiWrapper& wrapper = d.wrapper;
  wrapper.SetFrontWindowCount(1);
  wrapper.SetRearWindowCount(1);
  wrapper.EnableImageMap(0, 1, 0, 1);
  wrapper.EnableImageMap(1, -1, 1, 1);
  LogWindow log;
  // The end of the paper.
  fake.ScriptRead(6, 0);
  fake.ScriptRead(6, 0);
  ASSERT_EQ(2, wrapper.WrapperVdxReadPageStart());
  ASSERT_TRUE(fake.Waited(2));
  // Exceptions: the second report's status is handed over.
  fake.ScriptRead(7, 0);
  // The two statuses differ so that the single Exception report shows which one was passed on: 9
  // and not 7.
  fake.ScriptRead(9, 0);
  ASSERT_EQ(2, wrapper.WrapperVdxReadPageStart());
  // Waiting for the fourth read keeps the rounds apart; otherwise a late report could be counted
  // in the next one.
  ASSERT_TRUE(fake.Waited(4));
  // A document: the front window with an image, the rear one with a pointer but no size.
  wrapper.ResetImageMapData();
  fake.ScriptRead(0, 10);
  fake.ScriptRead(0, -1);
  ASSERT_EQ(2, wrapper.WrapperVdxReadPageStart());
  ASSERT_TRUE(fake.Waited(6));
  std::vector<std::string> calls = transfer.Calls();
  // Both came from EnableImageMap and have nothing to do with the reads.
  calls.erase(calls.begin(), calls.begin() + 2);  // the two InUse
  // The end of the paper and the exception are reported once for both threads, while each page
  // that was read gives a DocRead of its own.
  EXPECT_EQ(std::vector<std::string>({"NoPaper 2 2 6 2", "Exception 9", "DocRead", "DocRead"}), calls);
  EXPECT_NE(nullptr, wrapper.GetMappedImageData(0));
  EXPECT_EQ(10u, wrapper.GetMappedImageSize(0));
  // The rear record had a pointer, but without a size nothing is stored, so the entry shows
  // neither.
  EXPECT_EQ(nullptr, wrapper.GetMappedImageData(1));
  EXPECT_EQ(0u, wrapper.GetMappedImageSize(1));
  const std::vector<std::string> texts = log.Texts();
  std::string all;
  for (const std::string& t : texts) all += t + "\n";
  EXPECT_TRUE(Contains(texts, "NOPAPER callback message # 1, of 2 expected, received.")) << all;
  EXPECT_TRUE(Contains(texts, "NOPAPER callback message # 2, of 2 expected, received."));
  EXPECT_TRUE(Contains(texts, "EXCEPTION callback message # 1, of 2 expected, received."));
  EXPECT_TRUE(Contains(texts, "EXCEPTION callback message # 2, of 2 expected, received; processing."));
  EXPECT_TRUE(Contains(texts, "-> BrenvikApiWrapper::ScannerNewItemCallback(Reason = CBR_DOC_READ, Page = 1, "
                              "Status = VDX_NOPAPER)"));
  // Released: both complete entries go back to the driver.
  wrapper.MarkNextMappedImageComplete();
  wrapper.MarkNextMappedImageComplete();
  wrapper.ReleaseAllImages();
  EXPECT_EQ(nullptr, wrapper.GetImageMapEntry(0).info.lpImage);
}

// The first read thread reports while the second is still being started: its report waits until
// the start has counted both threads, so it is counted against two.
TEST(DriverWrapper, AReportDuringTheStartsIsCountedAgainstAllStartedThreads) {
  LoadedDouble d;
  ASSERT_TRUE(d.loaded);
  Fake& fake = d.fake;
  RecordingTransfer& transfer = d.transfer;
  BrenvikApiWrapper& wrapper = d.wrapper;
  wrapper.SetFrontWindowCount(1);
  wrapper.SetRearWindowCount(1);
  // Holds the second start, counted from 0, so the first thread can report in between. If that
  // report were not kept waiting, it would be logged as one of 1 expected and the end of the paper
  // handed over too early.
  fake.HoldReadStart(1);
  fake.ScriptRead(6, 0);
  fake.ScriptRead(6, 0);
  LogWindow log;
  ASSERT_EQ(2, wrapper.WrapperVdxReadPageStart());
  ASSERT_TRUE(fake.Waited(2));
  EXPECT_EQ(1u, log.Count("NOPAPER callback message # 1, of 2 expected, received."));
  EXPECT_EQ(1u, log.Count("NOPAPER callback message # 2, of 2 expected, received."));
  EXPECT_EQ(std::vector<std::string>({"NoPaper 2 2 6 2"}), transfer.Calls());
}

TEST(DriverWrapper, TheDecisionCallbackDispatchesByReason) {
  LoadedDouble d;
  ASSERT_TRUE(d.loaded);
  Fake& fake = d.fake;
  RecordingTransfer& transfer = d.transfer;
  RegisterDecisionCallback();
  const std::vector<std::string> driverCalls = fake.Calls();
  ASSERT_EQ(1u, driverCalls.size());
  // Only the beginning is compared, because the value after it is the callback's address. Id 269
  // is the one named VDXP_CALLBACK_FUNC in the parameter table.
  EXPECT_EQ(0u, driverCalls[0].find("VdxParSet(269, "));
  LogWindow log;
  // The entry points are called directly, as the driver would call them. Of the six reasons only 4
  // and 10 reach the transfer; 5 and 8 are merely logged, and 6 and 9 are logged as unexpected
  // although they are ordinary reason numbers.
  DecisionCallbackEntry(4, 0, 0);
  DecisionCallbackEntry(5, 3, 0);
  DecisionCallbackEntry(8, 0, 0);
  DecisionCallbackEntry(10, 0, 2);
  DecisionCallbackEntry(6, 0, 0);
  DecisionCallbackEntry(9, 0, 0);
  DriverLoggingCallback("Driver", 2, "a line");
  // Only the last two arguments are handed over, which is why the record reads "Load 40 0" and the
  // 6 does not appear.
  LoadProgressCallback(nullptr, 6, 40, 0);
  EXPECT_EQ(std::vector<std::string>({"Micr", "Ink 10 0 2", "Log Driver 2 a line", "Load 40 0"}), transfer.Calls());
  const std::vector<std::string> texts = log.Texts();
  EXPECT_TRUE(Contains(texts, "Callback reason: CBR_POCKET_EVENT - Pocket status: 3"));
  EXPECT_TRUE(Contains(texts, "ERROR: Callback reason: CBR_DOC_DELETED"));
  EXPECT_TRUE(Contains(texts, "Callback reason: CBR_IMPWARNING"));
  EXPECT_TRUE(Contains(texts, "-> BrenvikApiWrapper::CbrImpWarning(warning 2)"));
  EXPECT_TRUE(Contains(texts, "ERROR: Unexpected ScannerDecisionCallback reason: 6"));
  EXPECT_TRUE(Contains(texts, "ERROR: Unexpected ScannerDecisionCallback reason: 9"));
}

// The plug-in object's side: probing, ink warning names, driver log lines to the host.
TEST(DriverWrapper, ThePluginObjectProbesThroughTheWrapper) {
  Fake fake(DriverPath("full"));
  kt_host::HostStandIn host;
  VarrowCInterfaceWrapper hostWrapper;
  // The host's functions are registered by name before the plug-in object is used, because the
  // probe and the log lines below call back into the host.
  for (const char* name : kt_host::kCallbackNames)
    hostWrapper.SetVarrowFunction(name, kt_host::HostStandIn::CallbackAddress(name));
  auto* plugin = static_cast<PluginMain*>(hostWrapper.GetPlugin());
  auto driver = std::make_unique<BrenvikApiWrapper>();
  ASSERT_TRUE(driver->LoadBrenvikDll(DriverPath("full")));
  // Ownership moves to the plug-in object, which later terminates and unloads the driver itself.
  plugin->SetDriverWrapper(std::move(driver));
  EXPECT_EQ(DeviceStatusAttached, hostWrapper.AreDevicesAttached());
  // Parameter 427, the one that prevents a firmware update, has to be set before the probe, and
  // the order of the calls is part of the check.
  EXPECT_EQ(std::vector<std::string>({"VdxParSet(427, 1)", "VdxProbe()"}), fake.Calls());
  // A failing probe does more than answer "detached": the plug-in also asks the host to disconnect
  // it and changes its transport state to shutting down.
  fake.SetResult("VdxProbe", 2);
  LogWindow log;
  EXPECT_EQ(DeviceStatusDetached, hostWrapper.AreDevicesAttached());
  EXPECT_EQ(1u, log.Count("Scanner not found"));
  EXPECT_EQ(1u, host.CountCalls("RequestPluginDisconnect"));
  EXPECT_EQ(TransportShuttingDown, plugin->GetTransportState());
  DriverLoggingCallback("Driver", 1, "warming up");
  ASSERT_EQ(1u, host.CountCalls("SendOEMLoggingMessage"));
  // The source and the text are joined into one message for the host, and the level 1 is not part
  // of it.
  EXPECT_NE(std::string::npos, host.Lines().back().find("< SendOEMLoggingMessage(\"Driver : warming up\") = 1"));
  EXPECT_EQ("CBR_IMP_WARNING_INKLIMIT", plugin->GetImpWarningName(4));
  EXPECT_EQ("Unrecognized", plugin->GetImpWarningName(3));
  EXPECT_TRUE(hostWrapper.ShutdownPlugin());  // terminates and unloads the driver
  EXPECT_EQ(nullptr, plugin->GetDriverWrapper());
  // The plug-in has released the library by now, but the double's own reference keeps it loaded,
  // so the recorded calls can still be read.
  EXPECT_EQ("VdxTerminate()", fake.Calls().back());
}
