// The item flow and the exceptions of the older plug-in against the driver double's scripted
// batches: items, images and reports in step, the stop reasons, a host that never confirms, the
// exception documents and their end, ink warnings, and the code-line translations.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "hang_guard.h"
#include "host_tools.h"
#include "older_test_util.h"

using namespace older_test;

namespace {

// Asks for both sides, so a batch run with these options gives two NewImage calls per item.
const char* kFrontAndRear =
    "<GenericOptions><OptionalDevices><NeedImaging>true</NeedImaging><NeedFrontImage1>true</NeedFrontImage1>"
    "<NeedRearImage1>true</NeedRearImage1></OptionalDevices></GenericOptions>";

// Sets up the plug-in for whole batches. The device double posts its reports from a driver thread,
// so the tests act, then pump the host's queue through WaitFor or WaitForEnd, and only then look
// at the recorded calls.
class OlderFlow : public PluginFixture {
 protected:
  void SetUp() override {
    PluginFixture::SetUp();
    // The bound sits behind a static function and outlives the test object. It is set long here so
    // that a slow machine does not run into the time-out exception that one test provokes on
    // purpose.
    PluginMain::SetWaitBoundForTests(60000);
  }
  void TearDown() override {
    // One test lowers the bound to 200; putting it back here also covers a test that an ASSERT
    // ended early.
    PluginMain::SetWaitBoundForTests(60000);
    PluginFixture::TearDown();
  }
  // Initialised, the device connected, the options enabled (the device idle).
  void Ready(const char* generic, const char* unique = "<UniqueOptions/>") {
    // The state must be ReadyToChangeOptions before EnableOptions. It stays so on return: a test
    // sets DeviceState_Idle itself before its first StartFeeding. An ASSERT that fails here leaves
    // this helper only, not the test that called it.
    Initialize();
    plugin->SetDeviceState("", DeviceState_ReadyToChangeOptions);
    ASSERT_TRUE(plugin->EnableOptions("", generic, unique));
    // Drops what the set-up made the host record, so that counts and indexes in the test begin
    // with its own calls.
    host.ClearCalls();
  }
  // The host's calls of one kind with their item numbers, in order.
  std::vector<int32_t> Items(const std::string& prefix) const {
    // Comparing the returned list with an expected one checks number, order and duplicates of the
    // items in one step.
    std::vector<int32_t> items;
    for (const std::string& c : host.CallsStartingWith(prefix)) items.push_back(kt_host::ItemNumberOf(c));
    return items;
  }
  // The batch has ended by its count: the last item finished and the driver's no-paper reports of
  // the next document came in.
  bool WaitForEnd(int items) {
    // The three waits look at the whole record, so a call that came in during an earlier wait
    // still counts. For the same reason a second batch in one test needs ClearCalls first, or the
    // DeviceIsIdle of the first batch would satisfy the last wait.
    return WaitFor("message: NOPAPER ignored; Varrow is not in feeding state.") &&
           host.PumpUntil([&] { return int(host.CallsStartingWith("ItemFinished(").size()) >= items; }) &&
           WaitFor("DeviceIsIdle()");
  }
  bool WaitFor(const std::string& call) {
    // Pumping is what delivers the posted reports; a plain look at the record would miss those
    // still in the queue.
    if (host.PumpUntil([&] { return host.HasCall(call); })) return true;
    std::string all;
    for (const std::string& c : host.Calls()) {
      if (c.compare(0, 7, "result:") != 0) all += "\n  " + c;
    }
    // ADD_FAILURE marks the test as failed but does not end it. Callers wrap the result in
    // ASSERT_TRUE to stop there.
    ADD_FAILURE() << "no " << call << "; the host saw:" << all;
    return false;
  }
  // The index of the first call starting with the prefix, or -1.
  int IndexOf(const std::string& prefix) const {
    // The -1 for a missing call is less than every real index, so a "comes before" comparison
    // needs its own check that the first call exists.
    const auto calls = host.Calls();
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].compare(0, prefix.size(), prefix) == 0) return int(i);
    }
    return -1;
  }
};

TEST_F(OlderFlow, ABatchOfThreeReportsEachItemInStepAndThenStops) {
  Ready(kFrontAndRear);
  // 10 is the length of the text set on the next line: four marks and six digits, counted as they
  // stand in :123:<456<.
  driver.SetParValue(132, 10);
  driver.SetText(133, ":123:<456<");
  driver.ScriptBatch(3, 2, 0, 0);
  plugin->SetDeviceState("", DeviceState_Idle);
  // The 2 comes back as the first number of FeedingStopped and the 3 is the item count at which
  // the batch ends. Both also reach the driver, as the VdxParSet checks at the end show.
  ASSERT_TRUE(plugin->StartFeeding("", 2, 3));
  EXPECT_EQ(TransportFeeding, plugin->GetTransportState());
  ASSERT_TRUE(WaitForEnd(3));
  const std::vector<int32_t> one23 = {1, 2, 3};
  EXPECT_EQ(one23, Items("NewItem("));
  EXPECT_EQ(one23, Items("EndOfUpstreamData("));
  EXPECT_EQ(one23, Items("ItemFinished("));
  EXPECT_TRUE(host.HasCall("NewItem(,<NewItemData>\n  <ItemNumber>1</ItemNumber>\n  <MICR1>d123dc456c</MICR1>\n"
                           "</NewItemData>\n)"));
  EXPECT_TRUE(host.HasCall("ItemFinished(,<ItemFinishedData>\n  <ItemNumber>3</ItemNumber>\n  <ItemState>"
                           "VarrowItemInPocket</ItemState>\n  <ItemState#>2</ItemState#>\n</ItemFinishedData>\n)"));
  // Per item: new item, its two images, upstream data, finished; the stop after the third.
  const auto calls = host.Calls();
  // Reduces the record to the six kinds of call whose order matters; log lines and item references
  // would otherwise break up the comparison.
  std::vector<std::string> flow;
  for (const std::string& c : calls) {
    for (const char* p : {"NewItem(", "NewImage(", "EndOfUpstreamData(", "ItemFinished(", "FeedingStopped(",
                          "DeviceIsIdle("}) {
      if (c.compare(0, strlen(p), p) == 0) flow.push_back(p);
    }
  }
  // The stop is posted at the last item's pocket step as the driver thread is let go to post the
  // item's finish: the last finish may come anywhere after its upstream data.
  ASSERT_EQ(17u, flow.size());
  // 17 is three items of five calls plus the stop and the idle report. The first 14 entries are
  // two whole items (10) and the third item's new item, two images and upstream data (4), so its
  // finish may stand at index 14, 15 or 16. The size check above must come first, as begin() + 14
  // needs that many entries.
  const auto last = std::find(flow.begin() + 14, flow.end(), std::string("ItemFinished("));
  ASSERT_NE(flow.end(), last);
  // With the one call of uncertain place taken out, the other 16 can be compared in strict order.
  flow.erase(last);
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) {
    for (const char* p : {"NewItem(", "NewImage(", "NewImage(", "EndOfUpstreamData(", "ItemFinished("}) expected.push_back(p);
  }
  // Removes the third item's finish from the expected list too, to match the entry erased from
  // flow.
  expected.pop_back();
  expected.push_back("FeedingStopped(");
  expected.push_back("DeviceIsIdle(");
  EXPECT_EQ(expected, flow);
  EXPECT_TRUE(host.HasCall("FeedingStopped(,2,0)"));
  EXPECT_EQ(DeviceState_Idle, plugin->GetDeviceState(""));
  EXPECT_EQ(TransportReadyToFeed, plugin->GetTransportState());
  // One front and one rear image for item 2.
  EXPECT_EQ(2, int(host.CallsStartingWith("NewImage(,70,<NewImage>\n  <ItemNumber>2</ItemNumber>").size()));
  // Every item was confirmed, completed, and its record freed; every image went back.
  EXPECT_TRUE(host.ItemsWithReference().empty());
  // The driver's thread gives the images back after the host has the item finished.
  EXPECT_EQ(0, driver.WaitImagesReleased(kt_test::HangGuardMs()));
  // Only the new-item report comes on the driver's thread.
  const auto threads = host.CallThreads();
  // The test body runs on the host's thread, so its id is the one expected. The thread list runs
  // parallel to the calls and was read after them, so each index below calls.size() has its entry.
  const DWORD self = GetCurrentThreadId();
  for (size_t i = 0; i < calls.size(); ++i) {
    // Besides the new-item report itself, the two item-reference calls and the log lines may come
    // on either thread and are left out of the check.
    if (IsLogLine(calls[i]) || calls[i].compare(0, 8, "NewItem(") == 0 || calls[i].compare(0, 17, "GetItemReference(") == 0 ||
        calls[i].compare(0, 17, "SetItemReference(") == 0) {
      continue;
    }
    EXPECT_EQ(self, threads[i]) << calls[i];
  }
  const auto sets = driver.Calls();
  EXPECT_NE(sets.end(), std::find(sets.begin(), sets.end(), "VdxParSet(172, 3)"));
  EXPECT_NE(sets.end(), std::find(sets.begin(), sets.end(), "VdxParSet(14, 2)"));
}

TEST_F(OlderFlow, ConfirmedLaterFromTheHostThreadAndRearImageFromIndexOne) {
  Ready("<GenericOptions><OptionalDevices><NeedImaging>true</NeedImaging><NeedRearImage1>true</NeedRearImage1>"
        "</OptionalDevices></GenericOptions>");
  const std::string folder = Narrow(kt_test::MakeTempDir(L"older-images"));
  host.SetImageFolder(folder);
  // The item is confirmed after the NewItem call has returned, so the driver thread has to wait
  // for a confirmation that comes from another thread.
  host.SetItemCreatedPolicy(kt_host::OlderHost::ItemCreatedPolicy::Later);
  driver.ScriptBatch(2, 2, 0, 0);
  plugin->SetDeviceState("", DeviceState_Idle);
  ASSERT_TRUE(plugin->StartFeeding("", 1, 2));
  ASSERT_TRUE(WaitForEnd(2));
  EXPECT_TRUE(host.CallsStartingWith("NewImage(,70,<NewImage>\n  <ItemNumber>1</ItemNumber>\n  <Side>Front").empty());
  // Two items with one requested side each give two files.
  ASSERT_EQ(2u, host.ImageFiles().size());
  FILE* f = fopen(host.ImageFiles()[0].c_str(), "rb");
  ASSERT_NE(nullptr, f);
  // The plain BMP headers take 14 and 40 bytes, so b[54] and b[55] are the first bytes after them.
  // The driver double writes the document number and the image index there, which shows which
  // window was read.
  unsigned char b[70] = {};
  ASSERT_EQ(70u, fread(b, 1, 70, f));
  fclose(f);
  EXPECT_EQ(1, b[54]);  // document 1
  EXPECT_EQ(1, b[55]);  // the second window: map index 1
  EXPECT_NE(std::string::npos, host.ImageFiles()[0].find("1-Rear-0.bmp"));
  host.SetItemCreatedPolicy(kt_host::OlderHost::ItemCreatedPolicy::Inside);
}

TEST_F(OlderFlow, AHostThatNeverConfirmsGetsAnExceptionAndNothingHangs) {
  Ready(kFrontAndRear);
  // Must follow Ready, since SetUp puts in the long bound. The short one makes the wait for the
  // confirmation run out within the test.
  PluginMain::SetWaitBoundForTests(200);
  host.SetItemCreatedPolicy(kt_host::OlderHost::ItemCreatedPolicy::Never);
  driver.ScriptBatch(1, 2, 0, 0);
  plugin->SetDeviceState("", DeviceState_Idle);
  ASSERT_TRUE(plugin->StartFeeding("", 1, 1));
  // Even without a confirmation the item is finished in the pocket state; the time-out does not
  // turn it into a deleted item.
  ASSERT_TRUE(WaitFor("ItemFinished(,<ItemFinishedData>\n  <ItemNumber>1</ItemNumber>\n  <ItemState>"
                      "VarrowItemInPocket</ItemState>\n  <ItemState#>2</ItemState#>\n</ItemFinishedData>\n)"));
  ASSERT_TRUE(host.PumpUntil([&] { return !host.CallsStartingWith("StartedExceptionHandling(").empty(); }));
  const std::string report = host.CallsStartingWith("StartedExceptionHandling(")[0];
  // A time-out is reported as an unknown error with severity 9, the same severity the exception
  // table expects for the unknown status 1500.
  EXPECT_NE(std::string::npos, report.find("<Name>UNKNOWN_ERROR_35</Name>")) << report;
  EXPECT_NE(std::string::npos, report.find("<Severity>9</Severity>")) << report;
  EXPECT_TRUE(host.HasCall("error: Waiting for m_hNewItemCreated timed out."));
  ASSERT_TRUE(plugin->ExceptionProcessed(""));
  ASSERT_TRUE(WaitFor("DeviceIsIdle()"));
  EXPECT_TRUE(host.HasCall("EndedExceptionHandling()"));
  // 8 is the stop reason after an exception, where a batch that reaches its count gives 0.
  EXPECT_TRUE(host.HasCall("FeedingStopped(,1,8)"));
  // The driver's thread gives the images back after the host has the item finished.
  EXPECT_EQ(0, driver.WaitImagesReleased(kt_test::HangGuardMs()));
  host.SetItemCreatedPolicy(kt_host::OlderHost::ItemCreatedPolicy::Inside);
}

TEST_F(OlderFlow, AJamIsOneExceptionItsItemIsDeletedAndTheNextBatchRuns) {
  Ready(kFrontAndRear);
  {
    FILE* f = fopen((Narrow(data) + "\\exception.msg").c_str(), "w");
    ASSERT_NE(nullptr, f);
    // The file receives a backslash and the letter n, not a line break; the plug-in turns the pair
    // into a line break. It also splits the text after the first full stop: "Paper jammed."
    // becomes the description, and the rest, with its leading space, the instructions.
    fprintf(f, "[MessagesText]\nVDX_JAM=Paper jammed. Open the cover\\nand remove it.\n");
    fclose(f);
  }
  // The third number is the item at which the exception comes and the fourth its status: item 2 of
  // 3 with status 7, which the exception table lists as a jam.
  driver.ScriptBatch(3, 2, 2, 7);
  plugin->SetDeviceState("", DeviceState_Idle);
  ASSERT_TRUE(plugin->StartFeeding("", 1, 3));
  ASSERT_TRUE(host.PumpUntil([&] { return !host.CallsStartingWith("StartedExceptionHandling(").empty(); }));
  // The OEM number 2 is not the driver's status 7; the two are separate numberings, as the
  // exception table shows.
  EXPECT_EQ(
      "StartedExceptionHandling(,<Exception>\n  <Severity>1</Severity>\n  <Type>ExceptionJam</Type>\n  <Type#>1</Type#>\n"
      "  <Device>ExceptionDeviceTransport</Device>\n  <Device#>1</Device#>\n  <Description>Paper jammed.</Description>\n"
      "  <Instructions> Open the cover\nand remove it.</Instructions>\n  <OEM_Error>\n    <Name>VDX_JAM</Name>\n"
      "    <Number>2</Number>\n  </OEM_Error>\n</Exception>\n)",
      host.CallsStartingWith("StartedExceptionHandling(")[0]);
  EXPECT_EQ(DeviceState_HandlingException, plugin->GetDeviceState(""));
  EXPECT_EQ(TransportExceptionInProgress, plugin->GetTransportState());
  // A second report while this one is open only writes the warning.
  plugin->FireDeviceException(8);
  EXPECT_TRUE(host.HasCall("message: Warning: Received WMPAR_SORTER_EXCEPTION while handling a previous exception."));
  EXPECT_EQ(1u, host.CallsStartingWith("StartedExceptionHandling(").size());
  bool handled = false;
  AString text;
  // ExceptionProcessing only asks about the open exception. ExceptionProcessed, called next, is
  // what lets the batch come to its end.
  EXPECT_TRUE(plugin->ExceptionProcessing("", handled, text));
  EXPECT_TRUE(handled);
  ASSERT_TRUE(plugin->ExceptionProcessed(""));
  ASSERT_TRUE(WaitFor("DeviceIsIdle()"));
  EXPECT_TRUE(host.HasCall("ItemFinished(,<ItemFinishedData>\n  <ItemNumber>2</ItemNumber>\n  <ItemState>"
                           "VarrowItemDeleted</ItemState>\n  <ItemState#>4</ItemState#>\n</ItemFinishedData>\n)"));
  // The jammed item has to be finished before the exception ends. The check just above proves that
  // the ItemFinished call exists, so the left side cannot be the -1 of a missing call.
  EXPECT_LT(IndexOf("ItemFinished(,<ItemFinishedData>\n  <ItemNumber>2"), IndexOf("EndedExceptionHandling()"));
  EXPECT_TRUE(host.HasCall("FeedingStopped(,1,8)"));
  // The flag has to be down again, or a later report would be taken for a second one during an
  // open exception.
  EXPECT_FALSE(plugin->ExceptionReported());
  // The driver's thread gives the images back after the host has the item finished.
  EXPECT_EQ(0, driver.WaitImagesReleased(kt_test::HangGuardMs()));

  // The next batch runs.
  host.ClearCalls();
  driver.ScriptBatch(2, 2, 0, 0);
  ASSERT_TRUE(plugin->StartFeeding("", 1, 2));
  ASSERT_TRUE(WaitForEnd(2));
  const std::vector<int32_t> one2 = {1, 2};
  EXPECT_EQ(one2, Items("ItemFinished("));
  EXPECT_TRUE(host.HasCall("FeedingStopped(,1,0)"));
}

TEST_F(OlderFlow, StopReasonsAndALostScanner) {
  Ready(kFrontAndRear);
  // The hopper runs empty before the count: MainHopperEmpty.
  driver.ScriptBatch(1, 2, 0, 0);
  plugin->SetDeviceState("", DeviceState_Idle);
  // One scripted item against a count of 5, so the paper runs out first and the stop reason is 1.
  ASSERT_TRUE(plugin->StartFeeding("", 1, 5));
  ASSERT_TRUE(WaitFor("DeviceIsIdle()"));
  EXPECT_TRUE(host.HasCall("FeedingStopped(,1,1)"));

  // After StopFeeding: FeedStopRequested.
  host.ClearCalls();
  // There are no items here either to reach the count of 5, yet the reason must be 4 for the
  // request and not 1 for the empty hopper.
  driver.ScriptBatch(0, 2, 0, 0);
  ASSERT_TRUE(plugin->StartFeeding("", 1, 5));
  ASSERT_TRUE(plugin->StopFeeding(""));
  ASSERT_TRUE(WaitFor("DeviceIsIdle()"));
  EXPECT_TRUE(host.HasCall("FeedingStopped(,1,4)"));
  EXPECT_TRUE(host.HasCall("message: Calling VdxStopScan..."));

  // A no-paper report outside feeding only logs.
  host.ClearCalls();
  plugin->VdxNoPaperCallBack(2, 0, 6, 1);
  EXPECT_TRUE(host.HasCall("message: NOPAPER ignored; Varrow is not in feeding state."));
  // Pump comes first, so that a stop posted by the report would be delivered before the look. The
  // value is 1 only if something was pumped and a stop with reason 1 is in the record.
  EXPECT_EQ(0, host.Pump() > 0 && host.HasCall("FeedingStopped(,1,1)") ? 1 : 0);

  // The scanner is gone: the status read answers 2 at every try, five reads with growing pauses.
  host.ClearCalls();
  // The sleep hook is a lambda without captures, which can reach the list only because it is
  // static. Being static it also keeps its content when the test is repeated, hence the clear().
  static std::vector<DWORD> pauses;
  pauses.clear();
  PluginMain::SetSleepForTests([](DWORD ms) { pauses.push_back(ms); });
  // Removes the script of the earlier batches; it has to come before SetResult, whose answer
  // belongs to the state being reset.
  driver.Reset();
  driver.SetResult("VdxParGet", 2);
  ASSERT_TRUE(plugin->StartFeeding("", 1, 5));
  // The hook is removed and the pauses compared without pumping, so all the status reads have to
  // happen inside StartFeeding. Five reads have four pauses between them: 10, 20, 30 and 40.
  PluginMain::SetSleepForTests(nullptr);
  const std::vector<DWORD> expectedPauses = {10, 20, 30, 40};
  EXPECT_EQ(expectedPauses, pauses);
  ASSERT_FALSE(host.CallsStartingWith("StartedExceptionHandling(").empty());
  EXPECT_NE(std::string::npos, host.CallsStartingWith("StartedExceptionHandling(")[0].find("<Name>VDX_NODEVICE</Name>"));
  driver.SetResult("VdxStartScan", 2);
  host.Pump();
  ASSERT_TRUE(plugin->ExceptionProcessed(""));
  // With the scanner gone the exception does not end in FeedingStopped with reason 8 and an idle
  // device; the plug-in asks the host to disconnect it and shuts the transport down.
  ASSERT_TRUE(WaitFor("RequestPluginDisconnect()"));
  EXPECT_FALSE(host.HasCall("FeedingStopped(,1,8)"));
  EXPECT_EQ(TransportShuttingDown, plugin->GetTransportState());
}

TEST_F(OlderFlow, AFailedScanStartIsReportedAsAnException) {
  Ready(kFrontAndRear);
  driver.SetResult("VdxStartScan", 16);
  plugin->SetDeviceState("", DeviceState_Idle);
  ASSERT_TRUE(plugin->StartFeeding("", 1, 5));
  ASSERT_TRUE(host.PumpUntil([&] { return !host.CallsStartingWith("StartedExceptionHandling(").empty(); }));
  EXPECT_NE(std::string::npos, host.CallsStartingWith("StartedExceptionHandling(")[0].find("<Name>VDX_NOTREADY</Name>"));
  const auto calls = driver.Calls();
  // 16 is the length of VdxReadPageStart. After a failed scan start no page read may be begun.
  EXPECT_EQ(0, std::count_if(calls.begin(), calls.end(),
                             [](const std::string& c) { return c.compare(0, 16, "VdxReadPageStart") == 0; }));
}

TEST_F(OlderFlow, ExceptionTable) {
  Initialize();
  struct Case {
    int32_t status;
    const char* severity;
    const char* type;
    const char* typeNumber;
    const char* device;
    const char* oem;
  };
  // Each row maps a driver status to the fields of the exception document. The last row is a
  // status outside the table: it gets type and OEM number -1 and severity 9.
  const Case cases[] = {
      {7, "1", "ExceptionJam", "1", "ExceptionDeviceTransport", "2"},
      {20, "1", "ExceptionDoubleFeed", "26", "ExceptionDeviceMainHopper", "3"},
      {30, "1", "ExceptionEndorserInkCartridgeMissing", "21", "ExceptionDeviceRearEndorser", "18"},
      {14, "4", "ExceptionDeviceError", "9", "ExceptionDeviceTransport", "10"},
      {4, "7", "ExceptionInternalSoftwareError", "3", "ExceptionDeviceTransport", "4"},
      {1500, "9", "ExceptionUnknown", "-1", "ExceptionDeviceTransport", "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    host.ClearCalls();
    // ReportException makes the host call before it returns, so the document is checked without
    // pumping.
    plugin->ReportException(c.status, "dev", true);
    ASSERT_EQ(1u, host.CallsStartingWith("StartedExceptionHandling(dev,").size());
    XmlFileInfo d;
    const std::string call = host.CallsStartingWith("StartedExceptionHandling(dev,")[0];
    // "StartedExceptionHandling(dev," has 29 characters. Leaving out these and the closing
    // bracket, 30 in all, gives the bare XML document.
    ASSERT_TRUE(d.ParseString(call.substr(29, call.size() - 30).c_str()));
    EXPECT_STREQ(c.severity, d.GetValue("/Exception/Severity"));
    EXPECT_STREQ(c.type, d.GetValue("/Exception/Type"));
    EXPECT_STREQ(c.typeNumber, d.GetValue("/Exception/Type#"));
    EXPECT_STREQ(c.device, d.GetValue("/Exception/Device"));
    EXPECT_STREQ(c.oem, d.GetValue("/Exception/OEM_Error/Number"));
    // Without a message file: the status name is the instructions, the description empty.
    EXPECT_STREQ(d.GetValue("/Exception/OEM_Error/Name"), d.GetValue("/Exception/Instructions"));
    EXPECT_STREQ("", d.GetValue("/Exception/Description"));
    EXPECT_TRUE(plugin->ExceptionReported());
    // Ends the exception by calling the handler directly. If it stayed open, the next case would
    // only write the warning about a previous exception.
    plugin->OnEndedExceptionHandling(0, 0);
    host.Pump();
  }
  // These statuses are no exceptions for the host: there is neither a call nor a raised flag, so
  // nothing has to be ended between them.
  for (int32_t quiet : {0, 6, 29, 34}) {
    host.ClearCalls();
    plugin->ReportException(quiet, "dev", true);
    EXPECT_TRUE(host.CallsStartingWith("StartedExceptionHandling(").empty()) << quiet;
    EXPECT_FALSE(plugin->ExceptionReported());
  }
  // Sending off: state and flag, no host call.
  host.ClearCalls();
  // Kept last because nothing ends this exception afterwards.
  plugin->ReportException(7, "dev", false);
  EXPECT_TRUE(host.CallsStartingWith("StartedExceptionHandling(").empty());
  EXPECT_TRUE(plugin->ExceptionReported());
  EXPECT_EQ(TransportExceptionInProgress, plugin->GetTransportState());
}

TEST_F(OlderFlow, InkWarningsBecomeEvents) {
  Initialize();
  host.ClearCalls();
  // The warnings come from a second thread, as they would from the driver, while the event has to
  // reach the host by way of its queue. Status 1 becomes an event; 3 has no name and only writes
  // an error line.
  std::thread t([&] {
    plugin->CbrImpWarning(10, 0, 1);
    plugin->CbrImpWarning(10, 0, 3);
  });
  t.join();
  ASSERT_TRUE(host.PumpUntil([&] { return !host.PassThroughMessages().empty(); }));
  // Pumps once more so that a wrongly posted second event would arrive before the exact count of
  // one is checked.
  host.Pump();
  ASSERT_EQ(1u, host.PassThroughMessages().size());
  XmlFileInfo d;
  ASSERT_TRUE(d.ParseString(host.PassThroughMessages()[0].c_str()));
  EXPECT_STREQ("CBR_IMP_WARNING", d.GetValue("/PassThroughEvent/EventName"));
  EXPECT_STREQ("CBR_IMP_WARNING_INKNEAREMPTY", d.GetValue("/PassThroughEvent/Arguments"));
  EXPECT_STREQ("0", d.GetValue("/PassThroughEvent/ItemId"));
  EXPECT_TRUE(host.HasCall("error: CBR_IMP_WARNING nStatus == CBR_IMP_WARNING_NONE or unrecognized: 3"));
  EXPECT_STREQ("CBR_IMP_WARNING_INKLIMIT", plugin->GetImpWarningName(4));
  EXPECT_STREQ("Unrecognized", plugin->GetImpWarningName(3));
  // The driver's exception report of a missing cartridge marks it at once, on the driver thread.
  plugin->VdxExceptionCallBack(2, 0, 30, 1);
  EXPECT_TRUE(plugin->NoInkCartridge());
}

TEST_F(OlderFlow, CodeLineTranslation) {
  struct Case {
    const char* font;
    const char* raw;
    const char* translated;
  };
  // The same raw character depends on the font: ':' becomes d in E13B but c in CMC7, and '<'
  // becomes c or '-'. Digits stay. The lower-case cmc7 shows that the font name is matched without
  // regard to case.
  const Case micr[] = {
      {"E13B", ":123:<456<", "d123dc456c"},
      {"cmc7", ":123:<456<", "c123c-456-"},
      {"E13B", ".;=>?@", " b-e!!"},
      {"CMC7", ".;=>?@", ".bed?!"},
  };
  Initialize();
  for (const Case& c : micr) {
    SCOPED_TRACE(std::string(c.font) + " " + c.raw);
    // Set again for each font, because EnableOptions is called anew in every round.
    plugin->SetDeviceState("", DeviceState_ReadyToChangeOptions);
    ASSERT_TRUE(plugin->EnableOptions("", "<GenericOptions/>",
                                      (std::string("<UniqueOptions><MICR><Font>") + c.font + "</Font></MICR></UniqueOptions>").c_str()));
    EXPECT_STREQ(c.translated, plugin->TranslateDriverToVarrowMicrCodeLine(c.raw));
  }
  // With 13 set, the letters A, B, C and D become d, b, c and '-', '=' becomes '-', and '?' and
  // '@' become '!'; digits and the unknown x pass through. With 1 the text stays as it is.
  driver.SetParValue(189, 13);
  EXPECT_STREQ("d12c-b-!!x", plugin->TranslateDriverToVarrowOcrCodeLine("A12CDB=?@x"));
  driver.SetParValue(189, 1);
  EXPECT_STREQ("A12CDB", plugin->TranslateDriverToVarrowOcrCodeLine("A12CDB"));
  // When the font cannot be read, the raw text is returned and an error written, so the code line
  // is not lost.
  driver.SetResult("VdxParGet", 5);
  host.ClearCalls();
  EXPECT_STREQ("A12", plugin->TranslateDriverToVarrowOcrCodeLine("A12"));
  EXPECT_TRUE(host.HasCall("error: Could not determine the OCR font so the Raw OCR is not translated."));
}

TEST_F(OlderFlow, CodeLineReadsAreBoundedByTheDriverCounts) {
  Ready(kFrontAndRear);
  std::string longLine(300, '1');
  driver.SetParValue(132, 300);
  driver.SetText(133, longLine);
  driver.ScriptBatch(1, 2, 0, 0);
  plugin->SetDeviceState("", DeviceState_Idle);
  ASSERT_TRUE(plugin->StartFeeding("", 1, 1));
  ASSERT_TRUE(WaitForEnd(1));
  ASSERT_EQ(1u, host.CallsStartingWith("NewItem(").size());
  // Of the 300 characters exactly 127 are kept; the closing tag in the searched text rules out a
  // longer value. The digit 1 is not changed by the translation, so the length shows the cut
  // alone.
  EXPECT_NE(std::string::npos, host.CallsStartingWith("NewItem(")[0].find("<MICR1>" + std::string(127, '1') + "</MICR1>"));
}

}  // namespace

namespace {

// Works on the plug-in directly after Initialize, without options or a batch, and judges it by the
// parameters that it sets in the driver.
class OlderEndorsement : public PluginFixture {
 protected:
  // Keeps the driver's order, so comparing the whole list also finds an extra, missing or
  // misplaced setting.
  std::vector<std::string> Sets() const {
    std::vector<std::string> sets;
    for (const std::string& c : driver.Calls()) {
      if (c.compare(0, 9, "VdxParSet") == 0) sets.push_back(c);
    }
    return sets;
  }
};

TEST_F(OlderEndorsement, Positions) {
  Initialize();
  struct Case {
    long position;
    bool answer;
    std::vector<std::string> sets;
  };
  // A negative position is sent as a sign and a magnitude: -80 sets 222 to 1 and 65 to 80. The
  // rows sit on both ends of the range and one step outside, where nothing may be set.
  const Case cases[] = {
      {-81, false, {}},
      {-80, true, {"VdxParSet(222, 1)", "VdxParSet(65, 80)"}},
      {0, true, {"VdxParSet(222, 0)", "VdxParSet(65, 0)"}},
      {280, true, {"VdxParSet(222, 0)", "VdxParSet(65, 280)"}},
      {281, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    driver.Reset();
    host.ClearCalls();
    EXPECT_EQ(c.answer, plugin->SetEndorsementPosition(1, c.position));
    EXPECT_EQ(c.sets, Sets());
    // The error line must be there exactly when the position is refused.
    EXPECT_EQ(!c.answer, host.HasCall("error: SetEndorsementPosition() Invalid position specified: " +
                                      std::to_string(c.position) + ". Valid range is -80 to 280 (mm)."));
  }
}

TEST_F(OlderEndorsement, Texts) {
  Initialize();
  const std::string sixty(60, 'x');
  struct Case {
    const char* name;
    int32_t number;
    std::string text;
    bool answer;
    std::vector<std::string> sets;
  };
  // Left open on purpose: each user adds its own Padding, or none, and then the closing tags.
  const std::string batch = "<OEM_Batch_Detail><Detail1><PreString>A</PreString><PostString>B</PostString>"
                            "<CurrentNumber>17</CurrentNumber><Increment>2</Increment>";
  // The counter settings come before the text. Prefix A, counter and suffix B are joined to A<C5>B
  // with padding 5 and to A<C>B with padding 0. In the plain row the position -20 is set as 1 and
  // 20 ahead of the text, which is cut from 60 to 48 characters. Only endorsement number 1 is
  // accepted.
  const Case cases[] = {
      {"batch, padding 5", 1, "<EndorseText><Mode>oem_batch</Mode></EndorseText>" + batch + "<Padding>5</Padding></Detail1></OEM_Batch_Detail>",
       true, {"VdxParSet(284, \"17\")", "VdxParSet(262, 0)", "VdxParSet(283, \"2\")", "VdxParSet(62, \"A<C5>B\")"}},
      {"batch, padding 0", 1, "<EndorseText><Mode>OEM_Batch</Mode></EndorseText>" + batch + "<Padding>0</Padding></Detail1></OEM_Batch_Detail>",
       true, {"VdxParSet(284, \"17\")", "VdxParSet(262, 0)", "VdxParSet(283, \"2\")", "VdxParSet(62, \"A<C>B\")"}},
      {"plain, cut to 48, position", 1,
       "<EndorseText><Mode>Line</Mode><Line1>" + sixty + "</Line1><Position>-20</Position></EndorseText>", true,
       {"VdxParSet(222, 1)", "VdxParSet(65, 20)", "VdxParSet(62, \"" + std::string(48, 'x') + "\")"}},
      {"number 2", 2, "<EndorseText><Line1>x</Line1></EndorseText>", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver.Reset();
    host.ClearCalls();
    EXPECT_EQ(c.answer, plugin->SetEndorseText("", c.number, c.text.c_str()));
    EXPECT_EQ(c.sets, Sets());
  }
  EXPECT_FALSE(host.HasCall("message: Warning: Endorse string was truncated to 48 characters."));  // the last case
  driver.Reset();
  host.ClearCalls();
  // Repeats the cut on its own, since the loop clears the host's record for each case and the
  // warning of the long row is gone by now.
  ASSERT_TRUE(plugin->SetEndorseText("", 1, ("<EndorseText><Line1>" + sixty + "</Line1></EndorseText>").c_str()));
  EXPECT_TRUE(host.HasCall("message: Warning: Endorse string was truncated to 48 characters."));

  // Refused while feeding, and without a cartridge; the batch counter is set before the refusal.
  plugin->SetTransportState(TransportFeeding);
  driver.Reset();
  host.ClearCalls();
  EXPECT_FALSE(plugin->SetEndorseText("", 1, ("<EndorseText><Mode>OEM_Batch</Mode></EndorseText>" + batch +
                                              "</Detail1></OEM_Batch_Detail>").c_str()));
  EXPECT_TRUE(host.HasCall("error: SetEndorseText: SetEndorseText() is not supported while feeding on this transport"));
  // The missing 62 setting shows that the refusal comes before the text is sent.
  const std::vector<std::string> counterOnly = {"VdxParSet(284, \"17\")", "VdxParSet(262, 0)", "VdxParSet(283, \"2\")"};
  EXPECT_EQ(counterOnly, Sets());
  // Leaves the feeding state first, so that the next refusal can only come from the missing
  // cartridge, which the status 30 reports.
  plugin->SetTransportState(TransportReadyToFeed);
  plugin->VdxExceptionCallBack(2, 0, 30, 1);
  host.ClearCalls();
  EXPECT_FALSE(plugin->SetEndorseText("", 1, "<EndorseText><Line1>x</Line1></EndorseText>"));
  EXPECT_TRUE(host.HasCall("error: SetEndorseText: No ink cartridge present."));
}

}  // namespace
