// Feeding through the plug-in module as the host drives it, with the driver double's batch: each
// document becomes an item with its code line and images, the batch ends for the reason the host
// expects, and a driver error becomes a host exception.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "host_tools.h"
#include "plugin_fixture.h"
#include "test_wait.h"

using namespace plugin_test;
using kt_host::HostStandIn;

namespace {

using plugin_test::Compact;

// The host's ItemFinished, held until the test opens the gate, then the host stand-in's own.
struct HostGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, open = false;

  void Reset() {
    std::lock_guard<std::mutex> g(mutex);
    entered = open = false;
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> g(mutex);
    return changed.wait_for(g, std::chrono::milliseconds(kBound), [this] { return entered; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> g(mutex);
      open = true;
    }
    changed.notify_all();
  }
} g_ItemFinishedGate;

void GatedItemFinished(const char* deviceId, const char* xml) {
  {
    std::unique_lock<std::mutex> g(g_ItemFinishedGate.mutex);
    g_ItemFinishedGate.entered = true;
    g_ItemFinishedGate.changed.notify_all();
    g_ItemFinishedGate.changed.wait_for(g, std::chrono::milliseconds(kBound), [] { return g_ItemFinishedGate.open; });
  }
  using ItemFinishedFn = void (*)(const char*, const char*);
  reinterpret_cast<ItemFinishedFn>(HostStandIn::CallbackAddress("ItemFinished"))(deviceId, xml);
}

// The host stand-in with the plug-in module, whose driver is a copy of the double in its program
// folder; the test reaches the same loaded double through its control exports.
class Feeding : public testing::Test {
 protected:
  Feeding() : program(ProgramFolderWithDouble()), data(TempFolder(L"feeding-data")), fake(program + "\\API Files\\VeskOsprin.dll") {}

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.Load(PluginPath(), &error)) << error;
    ASSERT_EQ("1", host.Invoke({"InitializeDll"}));
    host.HandOverCallbacks();
    ASSERT_EQ("1", host.Invoke({"InitializePlugin", "<InitializePlugin><LocalDataDirectory>" + data +
                                                        "</LocalDataDirectory><LocalProgramDirectory>" + program +
                                                        "</LocalProgramDirectory></InitializePlugin>"}));
    fake.SetText(194, "BRENVIK  KT-S1 1.20");
    fake.SetText(290, "SN100");
    fake.SetDriverName("KT Fake", "2.0.2018.712");
    ASSERT_EQ("1", host.Invoke({"InitializeDevices"}));
    fake.SetParValue(132, 8);
    fake.SetText(133, "<123<4;=");
  }
  void TearDown() override {
    host.JoinHostThreads();
    if (host.Module()) host.Invoke({"DeInitializeDll"});
    host.JoinHostThreads();
    host.Unload();
  }

  // Options with these images wanted (the needs of "OptionalDevices").
  void Enable(const std::string& needs, const std::string& unique = "") {
    ASSERT_EQ("1", host.Invoke({"EnableOptions", "SN100",
                                Group("GenericOptions", Group("OptionalDevices", "<NeedImaging>true</NeedImaging>" + needs)),
                                Group("UniqueOptions", unique)}));
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const kt_host::CallRecord& r : host.Records())
      if (r.fromPlugin) names.push_back(r.name);
    return names;
  }
  std::vector<std::string> Lines(const std::string& name) {
    std::vector<std::string> lines;
    for (const kt_host::CallRecord& r : host.Records())
      if (r.name == name) lines.push_back(Compact(r.line.substr(r.line.find(' ') + 3)));
    return lines;
  }
  // A fresh plug-in module and driver double, for the next case of a table.
  void Restart() {
    TearDown();
    fake.Reset();
    SetUp();
  }
  // A case of a table with one document's front image wanted and a one-document batch scripted,
  // on a fresh plug-in for every case after the first.
  void StartCase(bool first) {
    if (!first) Restart();
    Enable("<NeedFrontImage1>true</NeedFrontImage1>");
    fake.ScriptBatch(1, 1, 0, 0);
  }
  // Every item the host was told of completed, so that the plug-in frees their records.
  void CompleteItems(int count) {
    for (int i = 1; i <= count; ++i) EXPECT_EQ("1", host.Invoke({"ItemCompleted", "SN100", std::to_string(i)}));
  }

  std::string program, data;
  FakeDriver fake;
  HostStandIn host;
};

}  // namespace

TEST_F(Feeding, ThreeItemsInOrderThenTheRequestIsFinished) {
  Enable("<NeedFrontImage1>true</NeedFrontImage1><NeedRearImage1>true</NeedRearImage1>");
  fake.ScriptBatch(5, 2, 0, 0);
  host.ClearRecords();
  ASSERT_EQ("1", host.Invoke({"StartFeeding", "SN100", "0", "3"}));
  ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, kBound));
  const std::vector<std::string> perItem = {"NewItemEx", "SetItemReference", "NewImage", "NewImage",
                                            "EndOfUpstreamData", "NewImage", "NewImage", "ItemFinished"};
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), perItem.begin(), perItem.end());
  expected.push_back("FeedingStopped");
  expected.push_back("DeviceIsIdle");
  EXPECT_EQ(expected, Names());
  // The host confirms each item from inside NewItemEx, on the driver's thread, before the plug-in
  // hands it the item's reference.
  std::vector<std::string> announced;
  uint32_t announcing = 0;
  for (const kt_host::CallRecord& r : host.Records()) {
    if (r.name != "NewItemEx" && r.name != "ItemCreated" && r.name != "SetItemReference") continue;
    if (r.name == "NewItemEx") announcing = r.thread;
    announced.push_back(r.name);
    EXPECT_EQ(announcing, r.thread) << r.name;
  }
  EXPECT_EQ(std::vector<std::string>({"NewItemEx", "ItemCreated", "SetItemReference", "NewItemEx", "ItemCreated",
                                      "SetItemReference", "NewItemEx", "ItemCreated", "SetItemReference"}),
            announced);
  EXPECT_EQ(std::vector<std::string>({"FeedingStopped(\"SN100\", 0, 0)"}), Lines("FeedingStopped"));
  const std::vector<std::string> items = Lines("NewItemEx");
  ASSERT_EQ(3u, items.size());
  // The E13B code line in the host's letters.
  EXPECT_EQ("NewItemEx(\"SN100\", \"<NewItemData><ItemNumber>1</ItemNumber><MICR1>c123c4b-</MICR1></NewItemData>\")",
            items[0]);
  const std::vector<std::string> finished = Lines("ItemFinished");
  ASSERT_EQ(3u, finished.size());
  EXPECT_NE(std::string::npos, finished[2].find("<ItemNumber>3</ItemNumber><ItemState>VarrowItemInPocket</ItemState>"
                                                "<ItemState#>2</ItemState#>"))
      << finished[2];
  // Each item's two images, front then rear, the same ones twice.
  const std::vector<HostStandIn::Image> images = host.Images();
  ASSERT_EQ(12u, images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const size_t item = i / 4, side = i % 2;
    ASSERT_EQ(70u, images[i].data.size());
    EXPECT_EQ(int(item + 1), images[i].data[54]) << i;
    EXPECT_EQ(int(side), images[i].data[55]) << i;
    EXPECT_EQ(std::to_string(item + 1), kt_host::ElementText(images[i].xml, "ItemNumber"));
    EXPECT_EQ(side ? "Rear" : "Front", kt_host::ElementText(images[i].xml, "Side"));
  }
  EXPECT_EQ(0, fake.OutstandingImages());
  CompleteItems(3);
  for (const auto& r : host.ItemReferences()) EXPECT_EQ(nullptr, r.second) << r.first;
  // The next batch is accepted.
  EXPECT_EQ("1", host.Invoke({"StartFeeding", "SN100", "0", "0"}));
  ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 2, kBound));
  EXPECT_EQ(std::vector<std::string>({"FeedingStopped(\"SN100\", 0, 0)", "FeedingStopped(\"SN100\", 0, 1)"}),
            Lines("FeedingStopped"));
  // Documents 4 and 5 stayed in the hopper for it: none lost, none fed twice.
  const std::vector<HostStandIn::Image> all = host.Images();
  ASSERT_EQ(20u, all.size());
  EXPECT_EQ(4, all[12].data[54]);
  EXPECT_EQ(5, all[19].data[54]);
  EXPECT_EQ(5u, Lines("NewItemEx").size());
  CompleteItems(2);
}

// (documents in the hopper, items requested) -> the reason the batch ends with: the request is
// finished only by its last item; a hopper that runs empty before it ends the batch as empty.
TEST_F(Feeding, TheRequestIsFinishedOnlyByItsLastItem) {
  const struct {
    int documents;
    const char* count;
    const char* stopped;
  } cases[] = {
      {2, "3", "FeedingStopped(\"SN100\", 0, 1)"},
      {3, "3", "FeedingStopped(\"SN100\", 0, 0)"},
      {1, "1", "FeedingStopped(\"SN100\", 0, 0)"},
  };
  for (const auto& c : cases) {
    if (&c != &cases[0]) Restart();
    Enable("<NeedFrontImage1>true</NeedFrontImage1>");
    fake.ScriptBatch(c.documents, 1, 0, 0);
    host.ClearRecords();
    ASSERT_EQ("1", host.Invoke({"StartFeeding", "SN100", "0", c.count}));
    ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, kBound));
    EXPECT_EQ(std::vector<std::string>({c.stopped}), Lines("FeedingStopped")) << c.documents << " of " << c.count;
    CompleteItems(c.documents);
  }
}

TEST_F(Feeding, TheHopperRunsEmptyAndTheHostConfirmsLater) {
  Enable("<NeedRearImage2>true</NeedRearImage2>");
  host.SetItemCreatedPolicy(HostStandIn::ItemCreatedPolicy::Later);
  fake.ScriptBatch(2, 2, 0, 0);
  host.ClearRecords();
  ASSERT_EQ("1", host.Invoke({"StartFeeding", "SN100", "0", "0"}));
  ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, kBound));
  EXPECT_EQ(std::vector<std::string>({"FeedingStopped(\"SN100\", 0, 1)"}), Lines("FeedingStopped"));
  // Rear grey only: the front window the map holds anyway is read and not sent.
  const std::vector<HostStandIn::Image> images = host.Images();
  ASSERT_EQ(4u, images.size());
  EXPECT_EQ(1, images[0].data[54]);
  EXPECT_EQ(1, images[0].data[55]);
  EXPECT_EQ(2, images[2].data[54]);
  EXPECT_EQ("Rear", kt_host::ElementText(images[0].xml, "Side"));
  EXPECT_EQ("Grayscale", kt_host::ElementText(images[0].xml, "ColorType"));
  EXPECT_EQ(0, fake.OutstandingImages());
  CompleteItems(2);
}

TEST_F(Feeding, AnEmptyHopperStopsWithNoItemAndASecondStartWhileFeedingIsRefused) {
  Enable("<NeedFrontImage1>true</NeedFrontImage1>");
  host.SetItemCreatedPolicy(HostStandIn::ItemCreatedPolicy::Never);
  fake.ScriptBatch(1, 1, 0, 0);
  host.ClearRecords();
  ASSERT_EQ("1", host.Invoke({"StartFeeding", "SN100", "0", "0"}));
  ASSERT_TRUE(host.WaitForCalls("NewItemEx", 1, kBound));
  // The first item waits for the host's confirmation: the batch still feeds.
  EXPECT_EQ("0", host.Invoke({"StartFeeding", "SN100", "0", "0"}));
  EXPECT_EQ("1", host.Invoke({"ItemCreated", "SN100", "1"}));
  ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, kBound));
  fake.ScriptBatch(0, 1, 0, 0);
  host.ClearRecords();
  ASSERT_EQ("1", host.Invoke({"StartFeeding", "SN100", "0", "0"}));
  ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, kBound));
  EXPECT_EQ(std::vector<std::string>({"FeedingStopped", "DeviceIsIdle"}), Names());
  EXPECT_EQ(std::vector<std::string>({"FeedingStopped(\"SN100\", 0, 1)"}), Lines("FeedingStopped"));
  CompleteItems(1);
}

TEST_F(Feeding, StopFeedingEndsTheBatchWithReasonFour) {
  Enable("<NeedFrontImage1>true</NeedFrontImage1>");
  host.SetItemCreatedPolicy(HostStandIn::ItemCreatedPolicy::Never);
  fake.ScriptBatch(1000, 1, 0, 0);
  host.ClearRecords();
  ASSERT_EQ("1", host.Invoke({"StartFeeding", "SN100", "0", "0"}));
  ASSERT_TRUE(host.WaitForCalls("NewItemEx", 1, kBound));
  EXPECT_EQ("1", host.Invoke({"StopFeeding", "SN100"}));
  EXPECT_EQ("1", host.Invoke({"ItemCreated", "SN100", "1"}));
  ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, kBound));
  EXPECT_EQ(std::vector<std::string>({"FeedingStopped(\"SN100\", 0, 4)"}), Lines("FeedingStopped"));
  EXPECT_EQ(1u, Lines("ItemFinished").size());
  CompleteItems(1);
}

TEST_F(Feeding, AJamWithAnItemInFlightDeletesItAfterTheHostProcessedIt) {
  Enable("<NeedFrontImage1>true</NeedFrontImage1><NeedRearImage1>true</NeedRearImage1>");
  fake.ScriptBatch(5, 2, 3, 7);
  host.ClearRecords();
  ASSERT_EQ("1", host.Invoke({"StartFeeding", "SN100", "0", "0"}));
  ASSERT_TRUE(host.WaitForCalls("StartedExceptionHandling", 1, kBound));
  const std::vector<std::string> exception = Lines("StartedExceptionHandling");
  EXPECT_EQ("StartedExceptionHandling(\"SN100\", \"<Exception><Severity>1</Severity><Type>TransportExceptionJam</Type>"
            "<Type#>1</Type#><Device>TransportExceptionDeviceTransport</Device><Device#>1</Device#>"
            "<Description>Document jam</Description><Instructions>Document jam:\nPlease remove the document from "
            "the scanner and reprocess it.</Instructions><OEM_Error><Name>VDX_JAM</Name><Number>7</Number>"
            "</OEM_Error></Exception>\")",
            exception.at(0));
  EXPECT_EQ(std::to_string(int(DeviceState_HandlingException)), host.Invoke({"GetDeviceState", "SN100"}));
  EXPECT_EQ(3u, Lines("NewItemEx").size());
  EXPECT_EQ(2u, Lines("ItemFinished").size());
  // A new batch waits for the host.
  EXPECT_EQ("0", host.Invoke({"StartFeeding", "SN100", "0", "0"}));
  EXPECT_EQ("1", host.Invoke({"ExceptionProcessed", "SN100"}));
  ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, kBound));
  const std::vector<std::string> names = Names();
  ASSERT_LE(4u, names.size());
  EXPECT_EQ(std::vector<std::string>({"ItemFinished", "EndedExceptionHandling", "FeedingStopped", "DeviceIsIdle"}),
            std::vector<std::string>(names.end() - 4, names.end()));
  const std::vector<std::string> finished = Lines("ItemFinished");
  ASSERT_EQ(3u, finished.size());
  EXPECT_NE(std::string::npos, finished[2].find("<ItemNumber>3</ItemNumber><ItemState>VarrowItemDeleted</ItemState>"
                                                "<ItemState#>4</ItemState#>"))
      << finished[2];
  EXPECT_EQ(std::vector<std::string>({"FeedingStopped(\"SN100\", 0, 8)"}), Lines("FeedingStopped"));
  CompleteItems(3);
  // The next batch goes on with the next document.
  host.ClearRecords();
  const size_t before = host.Images().size();
  ASSERT_EQ("1", host.Invoke({"StartFeeding", "SN100", "0", "0"}));
  ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, kBound));
  const std::vector<HostStandIn::Image> images = host.Images();
  EXPECT_EQ(2u, Lines("ItemFinished").size());
  ASSERT_EQ(before + 8, images.size());
  EXPECT_EQ(4, images[before].data[54]);
  EXPECT_EQ(0, fake.OutstandingImages());
  CompleteItems(2);
}

// The driver refuses the batch after the host was told feeding started, or starts no read for
// the first document: the host hears it as it would a read error instead of waiting for ever. A
// new batch waits until the host has processed the exception; then feeding has stopped, and the
// next batch feeds the document.
TEST_F(Feeding, ABatchOrAReadTheDriverDoesNotStartBecomesAnException) {
  const struct {
    const char* name;
    int startScanStatus;  // VdxStartScan's answer
    int readStartStatus;  // the first VdxReadPageStart's answer
    const char* number;
    const char* statusName;
    const char* description;
  } cases[] = {
      {"the batch is refused", 16, 0, "16", "VDX_NOTREADY", "Scanner is not ready"},
      {"the first read does not start", 0, 26, "26", "VDX_NOMEM", "Scanner software error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase(&c == &cases[0]);
    if (c.startScanStatus) fake.SetResult("VdxStartScan", c.startScanStatus);
    if (c.readStartStatus) fake.FailReadStart(0, c.readStartStatus);
    host.ClearRecords();
    ASSERT_EQ("1", host.Invoke({"StartFeeding", "SN100", "0", "0"}));
    ASSERT_TRUE(host.WaitForCalls("StartedExceptionHandling", 1, kBound));
    std::string exception;
    for (const kt_host::CallRecord& r : host.Records())
      if (r.name == "StartedExceptionHandling") exception = r.line;
    EXPECT_EQ(c.number, kt_host::ElementText(exception, "Number"));
    EXPECT_EQ(c.statusName, kt_host::ElementText(exception, "Name"));
    EXPECT_EQ(c.description, kt_host::ElementText(exception, "Description"));
    EXPECT_EQ(0u, host.CountCalls("NewItemEx"));
    EXPECT_EQ("0", host.Invoke({"StartFeeding", "SN100", "0", "0"}));
    fake.SetResult("VdxStartScan", 0);
    EXPECT_EQ("1", host.Invoke({"ExceptionProcessed", "SN100"}));
    ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, kBound));
    EXPECT_EQ(std::vector<std::string>({"FeedingStopped(\"SN100\", 0, 8)"}), Lines("FeedingStopped"));
    host.ClearRecords();
    ASSERT_EQ("1", host.Invoke({"StartFeeding", "SN100", "0", "0"}));
    ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, kBound));
    EXPECT_EQ(1u, host.CountCalls("ItemFinished"));
    EXPECT_EQ(std::vector<std::string>({"FeedingStopped(\"SN100\", 0, 1)"}), Lines("FeedingStopped"));
    CompleteItems(1);
  }
}

// Code lines without images: with no image wanted, each document the driver reads is an item
// with its upstream data and finish, and no image goes to the host.
TEST_F(Feeding, WithoutImagesEachReadFinishesAnItem) {
  Enable("");
  fake.ScriptBatch(2, 1, 0, 0);
  host.ClearRecords();
  ASSERT_EQ("1", host.Invoke({"StartFeeding", "SN100", "0", "0"}));
  ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, kBound));
  EXPECT_EQ(std::vector<std::string>({"NewItemEx", "SetItemReference", "EndOfUpstreamData", "ItemFinished", "NewItemEx",
                                      "SetItemReference", "EndOfUpstreamData", "ItemFinished", "FeedingStopped",
                                      "DeviceIsIdle"}),
            Names());
  EXPECT_TRUE(host.Images().empty());
  EXPECT_EQ(0, fake.OutstandingImages());
  CompleteItems(2);
}

// The host shuts the plug-in down while the read thread of a document is finishing it: either
// waiting for the worker, which the host holds in ItemFinished until the shutdown has stopped the
// scan, or inside the driver, releasing the document's image. ShutdownPlugin answers true, the
// read thread ends without a call through a wrapper that is gone, and nothing reaches the driver
// after its end; a release under way is completed first.
TEST_F(Feeding, ShutdownPluginWhileAReadThreadFinishesADocument) {
  const struct {
    const char* name;
    bool insideDriver;
  } cases[] = {
      {"past its waits", false},
      {"inside the driver's image release", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase(&c == &cases[0]);
    g_ItemFinishedGate.Reset();
    if (c.insideDriver)
      fake.HoldRelease();
    else
      host.HandOver("ItemFinished", reinterpret_cast<void*>(&GatedItemFinished));
    const int terminations = fake.Terminations();
    host.ClearRecords();
    ASSERT_EQ("1", host.Invoke({"StartFeeding", "SN100", "0", "0"}));
    ASSERT_TRUE(c.insideDriver ? fake.WaitReleaseHeld(kBound) == 1 : g_ItemFinishedGate.WaitEntered());
    std::string answer;
    std::thread shutdown([&] { answer = host.Invoke({"ShutdownPlugin"}); });
    bool driverEnding = true;
    if (c.insideDriver) {
      fake.LetGo();
    } else {
      const bool stopped = kt_test::AwaitedState([&] {
        const std::vector<std::string> calls = fake.Calls();
        return std::find(calls.begin(), calls.end(), "VdxStopScan()") != calls.end();
      }, "the scan stopped by the shutdown");
      g_ItemFinishedGate.Open();
      EXPECT_TRUE(stopped);
      driverEnding = fake.WaitTerminations(terminations + 1, kBound) == 1;
    }
    shutdown.join();
    EXPECT_TRUE(driverEnding);
    EXPECT_EQ("1", answer);
    EXPECT_EQ(1, fake.WaitReads(1, kBound));
    const std::vector<std::string> calls = fake.Calls();
    const auto terminate = std::find(calls.rbegin(), calls.rend(), "VdxTerminate()");
    ASSERT_NE(calls.rend(), terminate);
    EXPECT_EQ(std::vector<std::string>(), std::vector<std::string>(calls.rbegin(), terminate)) << "after the driver's end";
    if (c.insideDriver) {
      EXPECT_NE(calls.rend(), std::find(terminate, calls.rend(), "VdxReleaseImage held until let go"));
      EXPECT_EQ(0, fake.OutstandingImages());
    }
    EXPECT_EQ(1u, host.CountCalls("ItemFinished"));
    EXPECT_TRUE(host.Faults().empty());
    CompleteItems(1);
  }
}

namespace {

// The item numbers of the host's NewItemEx calls, and of its ItemFinished calls with their state.
std::vector<int> Announced(HostStandIn& host) {
  std::vector<int> items;
  for (const kt_host::CallRecord& r : host.Records())
    if (r.name == "NewItemEx") items.push_back(atoi(kt_host::ElementText(r.line, "ItemNumber").c_str()));
  return items;
}
std::vector<std::string> Finished(HostStandIn& host) {
  std::vector<std::string> items;
  for (const kt_host::CallRecord& r : host.Records())
    if (r.name == "ItemFinished")
      items.push_back(kt_host::ElementText(r.line, "ItemNumber") + " " + kt_host::ElementText(r.line, "ItemState#"));
  return items;
}

}  // namespace

// The host shuts the plug-in down in the middle of a batch of 60. The scan is stopped and the
// batch runs to its end: every item announced is finished once (one that waits for the host's
// confirmation goes on without it; with an exception the host has not processed, the item in
// flight is deleted and exception handling ends), the host hears FeedingStopped and DeviceIsIdle
// last, and the plug-in started again feeds from the next document in the hopper.
TEST_F(Feeding, ShutdownPluginDuringABatch) {
  const struct Case {
    const char* name;
    HostStandIn::ItemCreatedPolicy policy;
    int failDocument, failStatus;
    const char* waitFor;
    size_t count;
    int reason;
  } cases[] = {
      {"the host confirms each item", HostStandIn::ItemCreatedPolicy::Inside, 0, 0, "NewItemEx", 3, 4},
      {"an item waits for the host's confirmation", HostStandIn::ItemCreatedPolicy::Never, 0, 0, "NewItemEx", 1, 4},
      {"an exception waits for the host", HostStandIn::ItemCreatedPolicy::Inside, 3, 7, "StartedExceptionHandling", 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != &cases[0]) Restart();
    Enable("<NeedFrontImage1>true</NeedFrontImage1>");
    host.SetItemCreatedPolicy(c.policy);
    fake.ScriptBatch(60, 1, c.failDocument, c.failStatus);
    host.ClearRecords();
    ASSERT_EQ("1", host.Invoke({"StartFeeding", "SN100", "0", "0"}));
    ASSERT_TRUE(host.WaitForCalls(c.waitFor, c.count, kBound));
    ASSERT_EQ("1", host.Invoke({"ShutdownPlugin"}));
    const std::vector<int> announced = Announced(host);
    ASSERT_FALSE(announced.empty());
    std::vector<std::string> expected;
    for (int item : announced)
      expected.push_back(std::to_string(item) + (c.failDocument && item >= c.failDocument ? " 4" : " 2"));
    EXPECT_EQ(expected, Finished(host));
    EXPECT_EQ(std::vector<std::string>({"FeedingStopped(\"SN100\", 0, " + std::to_string(c.reason) + ")"}),
              Lines("FeedingStopped"));
    const std::vector<std::string> names = Names();
    ASSERT_LE(2u, names.size());
    EXPECT_EQ(std::vector<std::string>({"FeedingStopped", "DeviceIsIdle"}),
              std::vector<std::string>(names.end() - 2, names.end()));
    EXPECT_EQ(c.failStatus ? 1u : 0u, host.CountCalls("EndedExceptionHandling"));
    EXPECT_EQ(0, fake.OutstandingImages());
    EXPECT_LT(0, fake.Terminations());
    CompleteItems(int(announced.size()));
    // Started again, the plug-in goes on with the next document in the hopper.
    const int next = c.failDocument ? c.failDocument + 1 : announced.back() + 1;
    TearDown();
    SetUp();
    Enable("<NeedFrontImage1>true</NeedFrontImage1>");
    host.SetItemCreatedPolicy(HostStandIn::ItemCreatedPolicy::Inside);
    host.ClearRecords();
    const size_t before = host.Images().size();
    ASSERT_EQ("1", host.Invoke({"StartFeeding", "SN100", "0", "1"}));
    ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, kBound));
    const std::vector<HostStandIn::Image> images = host.Images();
    ASSERT_EQ(before + 2, images.size());
    EXPECT_EQ(next, images[before].data[54]);
    CompleteItems(1);
  }
}

// StartFeeding when nothing can feed is refused, and the device does not become "feeding": after
// InitializeDll alone, with a negative item count, and without a driver library.
TEST(FeedingRefused, WhenNothingCanFeed) {
  HostStandIn host;
  std::string error;
  ASSERT_TRUE(host.Load(PluginPath(), &error)) << error;
  ASSERT_EQ("1", host.Invoke({"InitializeDll"}));
  host.HandOverCallbacks();
  const std::string state = host.Invoke({"GetDeviceState", "Scanner1"});
  EXPECT_EQ("0", host.Invoke({"StartFeeding", "Scanner1", "0", "5"}));
  EXPECT_EQ("0", host.Invoke({"StartFeeding", "Scanner1", "0", "-5"}));
  EXPECT_EQ(state, host.Invoke({"GetDeviceState", "Scanner1"}));
  const std::string empty = TempFolder(L"nodriver");
  EXPECT_EQ("0", host.Invoke({"InitializePlugin", "<InitializePlugin><LocalProgramDirectory>" + empty +
                                                      "</LocalProgramDirectory></InitializePlugin>"}));
  host.ClearRecords();
  EXPECT_EQ("0", host.Invoke({"StartFeeding", "Scanner1", "0", "5"}));
  EXPECT_EQ(state, host.Invoke({"GetDeviceState", "Scanner1"}));
  // Nothing reaches the host later either.
  EXPECT_EQ("1", host.Invoke({"ShutdownPlugin"}));
  EXPECT_EQ(std::vector<std::string>(), plugin_test::HostCalls(host));
  EXPECT_EQ("1", host.Invoke({"DeInitializeDll"}));
  host.Unload();
}

// A negative item count with a driver is refused as well; a batch the driver refuses with the end
// of the paper ends as an empty hopper ends it (from another feed source with reason 8): the
// host hears FeedingStopped and DeviceIsIdle, and the next batch is accepted.
TEST_F(Feeding, ABatchRefusedForWantOfPaperEnds) {
  Enable("<NeedFrontImage1>true</NeedFrontImage1>");
  host.ClearRecords();
  EXPECT_EQ("0", host.Invoke({"StartFeeding", "SN100", "0", "-5"}));
  EXPECT_NE(std::to_string(int(DeviceState_Feeding)), host.Invoke({"GetDeviceState", "SN100"}));
  const struct {
    const char* source;
    const char* stopped;
  } cases[] = {{"0", "FeedingStopped(\"SN100\", 0, 1)"}, {"2", "FeedingStopped(\"SN100\", 2, 8)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    fake.SetResult("VdxStartScan", 6);
    host.ClearRecords();
    ASSERT_EQ("1", host.Invoke({"StartFeeding", "SN100", c.source, "0"}));
    ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, kBound));
    EXPECT_EQ(std::vector<std::string>({"FeedingStopped", "DeviceIsIdle"}), Names());
    EXPECT_EQ(std::vector<std::string>({c.stopped}), Lines("FeedingStopped"));
  }
  fake.SetResult("VdxStartScan", 0);
  fake.ScriptBatch(1, 1, 0, 0);
  host.ClearRecords();
  ASSERT_EQ("1", host.Invoke({"StartFeeding", "SN100", "0", "0"}));
  ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, kBound));
  EXPECT_EQ(1u, host.CountCalls("ItemFinished"));
  CompleteItems(1);
}

// The host shuts the plug-in down and unloads it, three times in one process, with a batch each
// time: the module goes with each FreeLibrary, and each load starts afresh.
TEST_F(Feeding, UnloadedAndLoadedAgainThreeTimes) {
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    if (round > 1) {
      std::string error;
      ASSERT_TRUE(host.Load(PluginPath(), &error)) << error;
      ASSERT_EQ("1", host.Invoke({"InitializeDll"}));
      host.HandOverCallbacks();
      ASSERT_EQ("1", host.Invoke({"InitializePlugin", "<InitializePlugin><LocalDataDirectory>" + data +
                                                          "</LocalDataDirectory><LocalProgramDirectory>" + program +
                                                          "</LocalProgramDirectory></InitializePlugin>"}));
      ASSERT_EQ("1", host.Invoke({"InitializeDevices"}));
    }
    Enable("<NeedFrontImage1>true</NeedFrontImage1>");
    fake.ScriptBatch(2, 1, 0, 0);
    host.ClearRecords();
    ASSERT_EQ("1", host.Invoke({"StartFeeding", "SN100", "0", "0"}));
    ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, kBound));
    EXPECT_EQ(2u, host.CountCalls("ItemFinished"));
    CompleteItems(2);
    ASSERT_EQ("1", host.Invoke({"ShutdownPlugin"}));
    host.Unload();
    EXPECT_EQ(nullptr, GetModuleHandleW(L"Brenvik-KT40KT70KTS1.dll"));
  }
}


// Batch after batch, nothing of the documents stays behind: the host completes the items of every
// batch (numbered from 1 each time) and the plug-in frees each item's record then, every image
// goes back to the driver, and the process's heaps hold no more after the last batch than after
// the first two.
TEST_F(Feeding, NothingOfTheDocumentsStaysBehindBatchAfterBatch) {
  Enable("<NeedFrontImage1>true</NeedFrontImage1><NeedRearImage2>true</NeedRearImage2>");
  host.SetKeepImages(false);  // the host's copies are the host's
  const int kDocuments = 30, kWarmUp = 2, kBatches = 5;
  size_t afterWarmUp = 0;
  for (int batch = 1; batch <= kBatches; ++batch) {
    SCOPED_TRACE(batch);
    fake.ScriptBatch(kDocuments, 2, 0, 0);
    host.ClearRecords();
    ASSERT_EQ("1", host.Invoke({"StartFeeding", "SN100", "0", "0"}));
    ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, kBound));
    ASSERT_EQ(size_t(kDocuments), host.CountCalls("ItemFinished"));
    host.CompleteItems("SN100");
    EXPECT_EQ(0, fake.OutstandingImages());
    const std::map<int, void*> references = host.ItemReferences();
    EXPECT_EQ(size_t(kDocuments), references.size());
    for (const auto& r : references) EXPECT_EQ(nullptr, r.second) << "item " << r.first;
    // What the host and the driver double recorded of the batch is theirs, not the plug-in's.
    host.ClearRecords();
    fake.ClearCalls();
    if (batch == kWarmUp) afterWarmUp = kt_test::HeapBytesInUse();
  }
  // An item's record (over 200 bytes with its code line's characters) kept for every document
  // would be over 18 KB after the last three batches.
  const size_t afterLast = kt_test::HeapBytesInUse();
  EXPECT_LT(afterLast, afterWarmUp + 8 * 1024) << "after the first two batches " << afterWarmUp
                                               << " bytes, after the last " << afterLast;
}

namespace {

// The plug-in module loaded afresh with its log dumped into a folder of the test's own: a log
// segment of its own, large enough that no automatic dump comes in the test's session.
class FeedingWithLogDumps : public Feeding {
 protected:
  void SetUp() override {
    ASSERT_EQ(nullptr, GetModuleHandleW(L"Brenvik-KT40KT70KTS1.dll")) << "the module must load afresh";
    char appData[MAX_PATH] = {};
    GetEnvironmentVariableA("KT_LOG_APPDATA", appData, sizeof appData);
    std::string folder = appData;
    for (const char* part : {"\\Zor Labs", "\\Logging", "\\Varrow"}) {
      folder += part;
      CreateDirectoryA(folder.c_str(), nullptr);
    }
    settings = folder + "\\Varrow.ini";
    dumps = TempFolder(L"plugin-dumps");
    WriteFile(settings, "[Logging]\r\nName=PluginDumps\r\nNumberOfRecords=100000\r\nAutoLogToDiskEnabled=true\r\n"
                        "AutoLogToDiskPath=" + dumps + "\r\n");
    Feeding::SetUp();
  }
  void TearDown() override {
    Feeding::TearDown();
    if (!settings.empty()) DeleteFileA(settings.c_str());
  }
  // The dump files, oldest first, each as its lines.
  std::vector<std::vector<std::string>> Dumps() {
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dumps + "\\*.log").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        names.push_back(fd.cFileName);
      } while (FindNextFileA(h, &fd));
      FindClose(h);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::vector<std::string>> files;
    for (const std::string& name : names) {
      std::vector<std::string> lines;
      std::ifstream in(dumps + "\\" + name);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      files.push_back(lines);
    }
    return files;
  }
  static bool Holds(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // The entry id of a dump line (its third field).
  static unsigned long EntryId(const std::string& line) { return strtoul(line.substr(24, 10).c_str(), nullptr, 10); }

  std::string settings, dumps;
};

}  // namespace

// Without the log service, what the log holds goes to disk when an exception goes to the host
// and when the plug-in shuts down: the first file holds the session from its first line to the
// exception, the second the rest up to the shutdown, no record twice.
TEST_F(FeedingWithLogDumps, TheLogIsDumpedAtAnExceptionAndAtShutdown) {
  Enable("<NeedFrontImage1>true</NeedFrontImage1>");
  fake.ScriptBatch(3, 1, 2, 7);
  ASSERT_EQ("1", host.Invoke({"StartFeeding", "SN100", "0", "0"}));
  ASSERT_TRUE(host.WaitForCalls("StartedExceptionHandling", 1, kBound));
  std::vector<std::vector<std::string>> files = Dumps();
  ASSERT_EQ(1u, files.size());
  EXPECT_TRUE(Holds(files[0], "GetPluginFunction(InitializeDll)"));
  EXPECT_TRUE(Holds(files[0], "-> PluginMain::SendExceptionXML"));
  EXPECT_EQ("1", host.Invoke({"ExceptionProcessed", "SN100"}));
  ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, kBound));
  CompleteItems(2);
  ASSERT_EQ("1", host.Invoke({"ShutdownPlugin"}));
  files = Dumps();
  ASSERT_EQ(2u, files.size());
  EXPECT_FALSE(Holds(files[1], "-> PluginMain::SendExceptionXML"));
  EXPECT_TRUE(Holds(files[1], "-> Zor::PluginInterface::ExceptionProcessed"));
  EXPECT_TRUE(Holds(files[1], "-> PluginMain::ShutdownPlugin"));
  ASSERT_FALSE(files[0].empty());
  ASSERT_FALSE(files[1].empty());
  EXPECT_LT(EntryId(files[0].back()), EntryId(files[1].front()));
}
