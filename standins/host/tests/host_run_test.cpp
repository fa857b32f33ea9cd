// The host's side of a run: how long a script's wait waits, what the report tells the user, and
// batches on the whole road (the host stand-in, the plug-in, the real driver and scanner layers,
// the emulated scanner of KT_EMULATOR_MODEL behind our still-image service) with the options and
// the message file the host command gives them.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api_files.h"
#include "kt_host_stand_in.h"
#include "emulator_env.h"
#include "export_table.h"
#include "host_tools.h"
#include "test_wait.h"
#include "text_convert.h"

namespace {

using kt_test::Narrow;
std::string Group(const std::string& name, const std::string& inner) { return "<" + name + ">" + inner + "</" + name + ">"; }

std::string Model() {
  char model[32] = {};
  GetEnvironmentVariableA("KT_EMULATOR_MODEL", model, sizeof model);
  return model;
}

// The report of a host, as printed.
std::string ReportOf(kt_host::HostStandIn& host) {
  const std::wstring folder = kt_test::MakeTempDir(L"host-report");
  const std::wstring path = folder + L"\\report.txt";
  FILE* out = _wfopen(path.c_str(), L"w+");
  if (!out) return "(the report file cannot be made)";
  host.WriteReport("", out);
  std::string text;
  rewind(out);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
  fclose(out);
  return text;
}

}  // namespace

// A wait ends on the awaited call however long the batch runs while the plug-in keeps calling;
// it fails only when the plug-in falls silent for the whole bound.
TEST(HostWait, TheBoundStartsAgainWithEveryCallOfThePlugin) {
  kt_host::HostStandIn host;
  std::atomic<uint64_t> now{0};
  std::atomic<int> reads{0};
  host.SetClock([&] {
    ++reads;
    return now.load();
  });
  bool seen = false;
  std::thread waiter([&] { seen = host.WaitForCalls("DeviceIsIdle", 1, 1000); });
  ASSERT_TRUE(kt_test::AwaitedState([&] { return reads.load() > 0; }, "the wait's start"));
  // Five items, 600 ms apart: 3 s in all, each gap within the bound; the wait looks at each.
  for (int item = 1; item <= 5; ++item) {
    now += 600;
    const int before = reads.load();
    host.Record(true, "ItemFinished", "\"SN\", \"<ItemNumber>" + std::to_string(item) + "</ItemNumber>\"", "");
    ASSERT_TRUE(kt_test::AwaitedState([&] { return reads.load() > before; }, "the wait's look at item " + std::to_string(item)));
  }
  host.Record(true, "DeviceIsIdle", "\"SN\"", "");
  waiter.join();
  EXPECT_TRUE(seen);
  // Silence for the whole bound ends the wait.
  bool silent = true;
  reads = 0;
  std::thread stalled([&] { silent = host.WaitForCalls("DeviceIsIdle", 2, 1000); });
  ASSERT_TRUE(kt_test::AwaitedState([&] { return reads.load() > 0; }, "the second wait's start"));
  now += 1000;
  stalled.join();
  EXPECT_FALSE(silent);
}

// The report tells the user of an exception (its text on one line, the driver's status) and of a
// batch without items, also as notices for the record.
TEST(HostReport, AnExceptionAndABatchWithoutItemsAreTold) {
  const struct {
    std::vector<std::pair<std::string, std::string>> calls;  // name, arguments
    std::vector<std::string> notices;
  } cases[] = {
      {{{"NewItemEx", "\"SN\", \"<ItemNumber>1</ItemNumber><MICR1>c1c</MICR1>\""},
        {"ItemFinished", "\"SN\", \"<ItemNumber>1</ItemNumber><ItemState>VarrowItemInPocket</ItemState>\""},
        {"FeedingStopped", "\"SN\", 0, 1"}},
       {}},
      {{{"StartedExceptionHandling",
         "\"SN\", \"<Exception><Description>Document jam.</Description><Instructions> Open the scanner&apos;s "
         "cover,\nthen rescan.</Instructions><OEM_Error><Name>VDX_JAM</Name><Number>7</Number></OEM_Error></Exception>\""}},
       {"the batch ended in an exception: Document jam. Open the scanner's cover, then rescan. (driver status VDX_JAM 7)",
        "the batch delivered no item"}},
      {{{"FeedingStopped", "\"SN\", 0, 1"}}, {"the batch delivered no item"}},
  };
  for (const auto& c : cases) {
    kt_host::HostStandIn host;
    for (const auto& call : c.calls) host.Record(true, call.first, call.second, "");
    const std::string report = ReportOf(host);
    EXPECT_EQ(c.notices, host.Notices()) << report;
    for (const std::string& notice : c.notices) EXPECT_NE(std::string::npos, report.find(notice + "\n")) << report;
  }
}

namespace {

// The host command's road: the plug-in from the build folder, the driver and its layers in the
// "API Files" of a program folder of the test's own, the shipped message file in the local data
// folder, a script's calls made in the process.
class HostRoad : public testing::Test {
 protected:
  void SetUp() override {
    device = ServiceDevice(L"sti.dll");
    ASSERT_NE(nullptr, device) << "the emulator's sti.dll was not loaded";
    program = kt_test::MakeTempDir(L"host-road");
    data = kt_test::MakeTempDir(L"host-road-data");
    images = kt_test::MakeTempDir(L"host-road-images");
    ASSERT_TRUE(kt_test::CopyApiFiles(program));
    ASSERT_TRUE(CopyFileW(kt_test::BinPath(L"ocr\\ZODoderer.dll").c_str(),
                          (program + L"\\API Files\\ZodOderer.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(kt_test::BinPath(L"exception.msg").c_str(), (data + L"\\exception.msg").c_str(), FALSE));
    std::string error;
    ASSERT_TRUE(host.Load(kt_test::BinPath(L"Brenvik-KT40KT70KTS1.dll"), &error)) << error;
    host.SetExceptionPolicy(kt_host::HostStandIn::ExceptionPolicy::HostThread);
    host.SetImageFolder(Narrow(images));
    host.SetKeepImages(false);
    ASSERT_EQ("1", host.Invoke({"InitializeDll"}));
    host.HandOverCallbacks();
  }
  void TearDown() override {
    if (host.Module()) {
      host.Invoke({"ShutdownPlugin"});
      host.Invoke({"DeInitializeDll"});
    }
    host.Unload();
  }
  // A batch of these documents with the host command's options (a front bitonal TIFF, a rear
  // grayscale JPEG, nothing else set); false when it did not end.
  testing::AssertionResult Batch(std::vector<kt_emu::DocumentSpec> documents) {
    device->LoadHopper(std::move(documents));
    const std::string init = "<InitializePlugin><LocalDataDirectory>" + Narrow(data) +
                             "</LocalDataDirectory><LocalProgramDirectory>" + Narrow(program) +
                             "</LocalProgramDirectory></InitializePlugin>";
    if (host.Invoke({"InitializePlugin", init}) != "1" || host.Invoke({"InitializeDevices"}) != "1")
      return testing::AssertionFailure() << "the plug-in did not start";
    const std::string serial = host.ConnectedDevice();
    const std::string generic = Group(
        "GenericOptions", Group("OptionalDevices", Group("NeedImaging", "true") + Group("NeedFrontImage1", "true") +
                                                       Group("NeedRearImage2", "true")));
    const std::string unique = Group(
        "UniqueOptions", Group("FrontBitonalImage", Group("ImageFormat", "TIFF") + Group("Resolution", "200")) +
                             Group("RearGrayscaleImage", Group("ImageFormat", "JPEG") + Group("Resolution", "100")));
    if (host.Invoke({"PrepareToChangeOptions", serial}) != "1" ||
        host.Invoke({"EnableOptions", serial, generic, unique}) != "1" ||
        host.Invoke({"StartFeeding", serial, "0", "0"}) != "1")
      return testing::AssertionFailure() << "the batch did not start";
    if (!host.WaitForCalls("DeviceIsIdle", 2, 120000)) return testing::AssertionFailure() << "the batch did not end";
    host.JoinHostThreads();
    return testing::AssertionSuccess();
  }
  // The mean brightness (0 black to 1 white) of every image file of the folder whose name holds
  // `part`, as ImageMagick reads it.
  std::vector<double> Means(const std::string& part) {
    std::vector<double> means;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((images + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return means;
    do {
      const std::string name = Narrow(found.cFileName);
      if (name.find(part) == std::string::npos) continue;
      std::string out;
      if (kt_test::RunHost("convert '" + kt_test::UnixPath(images + L"\\" + found.cFileName) +
                               "' -format '%[fx:mean]' info:",
                           &out) == 0)
        means.push_back(atof(out.c_str()));
      else
        means.push_back(-1);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return means;
  }

  kt_emu::ScannerDevice* device = nullptr;
  std::wstring program, data, images;
  kt_host::HostStandIn host;
};

std::vector<kt_emu::DocumentSpec> Documents(int count) {
  std::vector<kt_emu::DocumentSpec> documents(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    documents[size_t(i)].number = i + 1;
    documents[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
  }
  return documents;
}

}  // namespace

// Options that leave the imaging settings unset give the images as scanned: dark print on a light
// cheque, front and rear.
TEST_F(HostRoad, UnsetImagingOptionsGiveImagesAsScanned) {
  ASSERT_TRUE(Batch(Documents(2)));
  EXPECT_EQ(2u, host.CountCalls("ItemFinished"));
  EXPECT_EQ(0u, host.CountCalls("StartedExceptionHandling"));
  const std::vector<double> fronts = Means("-front-bitonal"), rears = Means("-rear-grayscale");
  // Each item's images come twice: with its upstream data and when it is finished.
  ASSERT_EQ(4u, fronts.size()) << Model();
  ASSERT_EQ(4u, rears.size()) << Model();
  for (double mean : fronts) EXPECT_GT(mean, 0.6) << Model() << ": a front image is mostly dark";
  for (double mean : rears) EXPECT_GT(mean, 0.5) << Model() << ": a rear image is mostly dark";
}

// A jam in the middle of a batch reaches the host with the shipped message file's words, and the
// report tells the user the text and the driver's status.
TEST_F(HostRoad, AJamReachesTheUserWithTheShippedWords) {
  std::vector<kt_emu::DocumentSpec> documents = Documents(3);
  documents[1].jamCode = "P004";
  ASSERT_TRUE(Batch(documents));
  ASSERT_EQ(1u, host.CountCalls("StartedExceptionHandling"));
  std::string xml;
  for (const kt_host::CallRecord& r : host.Records())
    if (r.name == "StartedExceptionHandling") xml = r.line;
  EXPECT_EQ("Document jam.", kt_host::ElementText(xml, "Description")) << xml;
  EXPECT_EQ(" Open the scanner, remove the jammed document and scan it again.", kt_host::ElementText(xml, "Instructions"))
      << xml;
  EXPECT_EQ("VDX_JAM", kt_host::ElementText(xml, "Name"));
  const std::string report = ReportOf(host);
  EXPECT_NE(std::string::npos,
            report.find("the batch ended in an exception: Document jam. Open the scanner, remove the jammed document "
                        "and scan it again. (driver status VDX_JAM 7)\n"))
      << report;
}
