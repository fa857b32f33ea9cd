// The host's endorsement text and its clients' pass-through requests, on the plug-in object with
// the driver double: what reaches the driver, and each request's one reply.
#include <gtest/gtest.h>

#include "plugin_fixture.h"

using namespace plugin_test;

namespace {

// Each test drives the plug-in through hostWrapper, as the host would, and checks two records: the
// host double's for replies and events, the driver double's for the calls that got through.
class Requests : public PluginFixture {
 protected:
  // A fatal failure in BringUp, run from SetUp, keeps gtest from starting the test body.
  void SetUp() override { BringUp(); }
  // `rear`: the rear endorser's type ("Physical", "Electronic", "Both"), or none.
  void Enable(const std::string& rear, const std::string& unique = "") {
    // An empty `rear` leaves out both groups, the need for a rear endorser as well as its type.
    const std::string generic =
        rear.empty() ? std::string()
                     : Group("OptionalDevices", "<NeedRearEndorser>true</NeedRearEndorser>") +
                           Group("RearEndorser", Group("Type", rear));
    // A failed ASSERT here returns only from Enable; the calling test carries on.
    ASSERT_TRUE(hostWrapper.EnableOptions("SN100", Group("GenericOptions", generic), Group("UniqueOptions", unique)));
    // Both records are emptied last, so tests may expect "no driver calls" without counting those
    // made by EnableOptions. Results and values for the driver double are therefore set after
    // Enable.
    host.ClearRecords();
    fake.Reset();
  }
  // One request; its reply's text (the host must hear exactly one reply).
  std::string Ask(const std::string& method, const char* arg = nullptr, const char* item = nullptr, int args = -1) {
    std::string xml = "<PassThroughCall><Method>" + method + "</Method>";
    // Without an explicit `args` the count follows `arg`. Passing 0 together with an `arg` builds
    // a request whose Arg1 is present but not counted.
    if (args < 0) args = arg ? 1 : 0;
    xml += "<NumberOfArgs>" + std::to_string(args) + "</NumberOfArgs>";
    // The argument goes in as it stands, so a caller escapes it for XML: "a&amp;b" here reaches
    // the driver as "a&b".
    if (arg) xml += "<Arg1>" + std::string(arg) + "</Arg1>";
    if (item) xml += "<ItemNumber>" + std::string(item) + "</ItemNumber>";
    return AskRaw(xml + "</PassThroughCall>");
  }
  std::string AskRaw(const std::string& xml) {
    // Emptied first, so that the count below covers this request alone. The records are read
    // directly after the call, without a wait, so the reply has to arrive before
    // ReceivePassThroughMessage returns.
    host.ClearRecords();
    hostWrapper.ReceivePassThroughMessage("SN100", xml);
    const std::vector<kt_host::CallRecord> records = host.Records();
    size_t replies = 0;
    // "(none)" tells a missing reply from an empty one, which several requests rightly get.
    std::string reply = "(none)";
    for (const auto& r : records)
      if (r.name == "SendPassThroughMessage") {
        ++replies;
        reply = kt_host::ElementText(r.line, "Return");
      }
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
    // that returns a value.
    EXPECT_EQ(1u, replies) << xml;
    return reply;
  }
  // An item whose record the host holds, with these MICR candidates at position 0.
  ExtraItemInfo* Item(int item, int candidates, uint8_t c0, uint8_t k0, uint8_t c1, uint8_t k1) {
    ExtraItemInfo* info = new ExtraItemInfo();
    info->MicrCharCount = 1;
    // The trailing () value-initializes the array, so what is not set below does not start out as
    // garbage.
    info->MicrCharInfo = new MicrCharRecord[1]();
    info->MicrCharInfo[0].candidates = candidates;
    info->MicrCharInfo[0].candidate[0][0] = c0;
    info->MicrCharInfo[0].candidate[0][1] = k0;
    info->MicrCharInfo[0].candidate[1][0] = c1;
    info->MicrCharInfo[0].candidate[1][1] = k1;
    info->OcrCharCount = 2;
    info->OcrCharPositions = new OcrCharRecord[2]();
    // The last four numbers are what GetOCRCharPosition answers for position 1: "10,20,30,40".
    // With a count of 2, position 2 is the first one out of range.
    info->OcrCharPositions[1] = {24, 1, 10, 20, 30, 40};
    info->Thickness = 11;
    info->ThicknessMax = 12;
    info->ThicknessMin = -3;
    info->IqaBrightnessResult = -1;
    info->IqaFileSizeValue = 4711;
    // Nothing in this class deletes the record. Each item a test adds is ended through Free, after
    // which the plug-in no longer answers for it.
    host.SetItemReference(item, info);
    return info;
  }
  void Free(int item) { EXPECT_TRUE(hostWrapper.ItemCompleted("SN100", item)); }
};

}  // namespace

// request -> reply and what the driver saw, per command group
TEST_F(Requests, RepliesPerCommand) {
  Enable("Physical");
  plugin->SetTransportState(TransportReadyToFeed);
  fake.SetParValue(275, 1);
  fake.SetParValue(392, 73);
  fake.SetText(256, "PAID 0001");
  // Letter case matters for some commands only: "getserialnumber" is answered, while
  // "setpagecount" gets the same empty reply as an unknown method. For vSetPageCount nine digits
  // go to 343 as a number and ten digits to 344 as text, even though 1234567890 would still fit in
  // 32 bits. UploadFirmware refuses a bare number as it does a missing argument, and its first
  // driver argument depends on the build's pointer size.
  const struct {
    const char* method;
    const char* arg;
    const char* reply;
    const char* driver;  // the double's calls, joined by "; "
  } cases[] = {
      {"DumpLogToFile", nullptr, "", ""},
      {"isHopperEmpty", nullptr, "false", "VdxParGet(179)"},
      {"GetFirmwareVersion", nullptr, "1.20", ""},
      {"getserialnumber", nullptr, "SN100", ""},
      {"getapiversion", nullptr, "2.0.2018.712", ""},
      {"SetPageCount", "0042", "VDX_OK", "VdxParSet(284, \"0042\"); VdxParSet(262, 0)"},
      {"setpagecount", "0042", "", ""},
      {"SetPageCount", "", "Error", ""},
      {"IsPCSortingAvailable", nullptr, "1", "VdxParGet(275)"},
      {"SetMICRSensitivityLevel", "3", "VDX_OK", "VdxParSet(280, 3)"},
      {"SetMICRPluralityLevel", nullptr, "Error", ""},
      {"SetMICRPluralityLevel", "2", "VDX_OK", "VdxParSet(281, 2)"},
      {"FlushTrack", "2", "VDX_OK", "VdxParSet(176, 1)"},
      {"GetLastEndorseText", nullptr, "PAID 0001", "VdxParGet(256)"},
      {"vSetPageCount", "123456789", "VDX_OK", "VdxParSet(343, 123456789); VdxParSet(347, 0)"},
      {"vSetPageCount", "1234567890", "VDX_OK", "VdxParSet(344, \"1234567890\"); VdxParSet(347, 0)"},
      {"setvirtualendorse", "a&amp;b", "VDX_OK", "VdxParSet(349, \"a&b\")"},
      {"GetInkLevel", nullptr, "73", "VdxParGet(392)"},
      {"UploadFirmware", "C:\\fw\\kt40.mot", "VDX_OK",
       sizeof(void*) == 8 ? "VdxUploadFirmware(48, \"C:\\fw\\kt40.mot\")" : "VdxUploadFirmware(24, \"C:\\fw\\kt40.mot\")"},
      {"UploadFirmware", "305419896", "Invalid Parameter", ""},
      {"UploadFirmware", nullptr, "Invalid Parameter", ""},
      {"NoSuchMethod", nullptr, "", ""},
  };
  // Every row starts from a reset double with its values set anew, so no call of one row shows up
  // in the next. Joining the calls into one string checks their order too: SetPageCount must set
  // 284 before 262.
  for (const auto& c : cases) {
    fake.Reset();
    fake.SetParValue(275, 1);
    fake.SetParValue(392, 73);
    fake.SetText(256, "PAID 0001");
    EXPECT_EQ(c.reply, Ask(c.method, c.arg)) << c.method;
    std::string driver;
    for (const std::string& call : fake.Calls()) driver += (driver.empty() ? "" : "; ") + call;
    EXPECT_EQ(c.driver, driver) << c.method << " " << (c.arg ? c.arg : "");
  }
  // A failing driver step names its status.
  fake.SetResult("VdxParSet(284, \"7\")", 1002);
  // The status is tied to the call's full text, so only a page count of "7" meets the busy driver.
  EXPECT_EQ("VDX_DRIVERBUSY", Ask("SetPageCount", "7"));
  fake.SetResult("VdxParGet(179)", 7);
  EXPECT_EQ("unknown", Ask("IsHopperEmpty"));
  // The table's FlushTrack succeeded in the ready state; while feeding the same command is refused
  // with a text of its own.
  plugin->SetTransportState(TransportFeeding);
  EXPECT_EQ("unknown", Ask("IsHopperEmpty"));
  EXPECT_EQ("ERROR: This transport cannot flush the track while feeding.", Ask("FlushTrack"));
}

TEST_F(Requests, MalformedRequestsGetAnEmptyReply) {
  Enable("");
  EXPECT_EQ("", AskRaw("not xml at all"));
  EXPECT_EQ("", AskRaw("<PassThroughCall><Method>GetSerialNumber"));
  EXPECT_EQ("", AskRaw(""));
  // Arg1 is read only when NumberOfArgs counts it.
  EXPECT_EQ("Error", Ask("SetPageCount", "5", nullptr, 0));
  // A count that is not a number is treated like 0: Arg1 stays unread and the reply is that of a
  // missing argument.
  EXPECT_EQ("Error", AskRaw("<PassThroughCall><Method>SetPageCount</Method><NumberOfArgs>x</NumberOfArgs>"
                            "<Arg1>5</Arg1></PassThroughCall>"));
  // Covers all the requests above, as nothing has emptied the record since Enable.
  EXPECT_TRUE(fake.Calls().empty());
}

// item commands: candidates, positions, thickness, image quality
TEST_F(Requests, ItemRecordsAnswerForTheirItem) {
  Enable("");
  Item(1, 2, '3', 87, '8', 12);
  Item(2, 2, 0, 0, 0, 0);
  Item(3, 0, '1', 1, 0, 0);
  Item(4, 2000000, '5', 99, '6', 1);  // the count is held to the two candidates a record has
  Item(5, 1, 0, 0, '7', 7);           // one candidate, no character: the second is not read
  // Candidates are written as character, then number: '3', 87, '8', 12 gives "3,87,8,12". A zero
  // character turns its pair into "NA,NA", and a count of 0 gives an empty reply whatever the
  // record holds. A missing position is answered like a bad one, and a missing ItemNumber like an
  // unknown item. For an unknown item the brightness value is "-1" instead of an error text, and
  // item 1 shows that -1 can also be a stored result.
  const struct {
    const char* method;
    const char* arg;
    const char* item;
    const char* reply;
  } cases[] = {
      {"GetMICRCharInfo", "0", "1", "3,87,8,12"},
      {"GetMICRCharInfo", "0", "2", "NA,NA,NA,NA"},
      {"GetMICRCharInfo", "0", "3", ""},
      {"GetMICRCharInfo", "0", "4", "5,99,6,1"},
      {"GetMICRCharInfo", "0", "5", "NA,NA"},
      {"GetMICRCharInfo", "1", "1", "ERROR: Invalid MICR character position"},
      {"GetMICRCharInfo", "-1", "1", "ERROR: Invalid MICR character position"},
      {"GetMICRCharInfo", nullptr, "1", "ERROR: Invalid MICR character position"},
      {"GetMICRCharInfo", "0", nullptr, "ERROR: Item not available"},
      {"GetMICRCharInfo", "0", "9", "ERROR: Item not available"},
      {"GetOCRCharPosition", "1", "1", "10,20,30,40"},
      {"GetOCRCharPosition", "2", "1", "ERROR"},
      {"GetOCRCharPosition", "-1", "1", "ERROR"},
      {"GetOCRCharPosition", "0", "9", "ERROR: OCR Position information not availabe"},
      {"GetLastDocumentThickness", nullptr, "1", "11"},
      {"GetLastDocumentThicknessMax", nullptr, "1", "12"},
      {"GetLastDocumentThicknessMin", nullptr, "1", "-3"},
      {"GetLastDocumentThickness", nullptr, "9", "ERROR: Item not available"},
      {"GetQelIQAFileSizeValue", nullptr, "1", "4711"},
      {"GetQelIQABrightnessResult", nullptr, "1", "-1"},
      {"GetQelIQABrightnessValue", nullptr, "9", "-1"},
  };
  // One row has no item; gtest prints a null pointer in a message as "(null)".
  for (const auto& c : cases) EXPECT_EQ(c.reply, Ask(c.method, c.arg, c.item)) << c.method << " " << c.item;
  for (int i = 1; i <= 5; ++i) Free(i);
  // Once completed, item 1 is answered like an item that was never held.
  EXPECT_EQ("ERROR: Item not available", Ask("GetLastDocumentThickness", nullptr, "1"));
}

TEST_F(Requests, TheRearEndorserIsNeededForItsCommands) {
  Enable("");
  EXPECT_EQ("ERROR", Ask("GetLastEndorseText"));
  EXPECT_EQ("ERROR", Ask("GetLastImprintedCounter"));
  // With 322 failing, the reply 17 can only come from 320. When 320 fails as well, no source is
  // left and the answer is ERROR. Unlike the two commands above, this one answers without a rear
  // endorser.
  fake.SetResult("VdxParGet(322)", 5);
  fake.SetParValue(320, 17);
  EXPECT_EQ("17", Ask("GetImprinterCounter"));
  fake.SetResult("VdxParGet(320)", 5);
  EXPECT_EQ("ERROR", Ask("GetImprinterCounter"));
}

namespace {

// Goes into Enable as the unique options; together with the type "Physical" it makes the plug-in
// use the physical endorser.
const char* const kPhysical = "<Endorser><PrintSide>TrailEdge</PrintSide></Endorser>";

}  // namespace

// endorsement documents -> the driver's settings and the answer
TEST_F(Requests, EndorsementTexts) {
  const std::string sixty(60, 'x');
  // In batch mode the text carries a counter field built from Padding: 6 gives "<C6>", 0 gives
  // "<C>". The counter's start and step are set before the text, as empty strings if the document
  // lacks them. A position is split into sign and size: -30 sets 222 to 1 and 65 to 30. Its limits
  // are -80 and 280, both included; beyond them the position is dropped, but the text is still
  // sent and the answer is still true.
  const struct {
    const char* optional;
    const char* document;
    bool answer;
    const char* driver;
  } cases[] = {
      {"Physical", "<EndorseText><Line1>PAID</Line1></EndorseText>", true,
       "VdxParSet(62, \"PAID\")"},
      {"Physical",
       "<EndorseText><Mode>oem_batch</Mode></EndorseText><OEM_Batch_Detail><Detail1><PreString>No </PreString>"
       "<PostString> ok</PostString><CurrentNumber>100</CurrentNumber><Increment>2</Increment><Padding>6</Padding>"
       "</Detail1></OEM_Batch_Detail>",
       true, "VdxParSet(284, \"100\"); VdxParSet(262, 0); VdxParSet(283, \"2\"); VdxParSet(62, \"No <C6> ok\")"},
      {"Physical",
       "<EndorseText><Mode>OEM_Batch</Mode></EndorseText><OEM_Batch_Detail><Detail1><PreString>A</PreString>"
       "<Padding>0</Padding></Detail1></OEM_Batch_Detail>",
       true, "VdxParSet(284, \"\"); VdxParSet(262, 0); VdxParSet(283, \"\"); VdxParSet(62, \"A<C>\")"},
      {"Physical",
       "<EndorseText><Line1>P</Line1><Position>-30</Position></EndorseText>", true,
       "VdxParSet(222, 1); VdxParSet(65, 30); VdxParSet(62, \"P\")"},
      {"Physical",
       "<EndorseText><Line1>P</Line1><Position>-80</Position></EndorseText>", true,
       "VdxParSet(222, 1); VdxParSet(65, 80); VdxParSet(62, \"P\")"},
      {"Physical",
       "<EndorseText><Line1>P</Line1><Position>-81</Position></EndorseText>", true, "VdxParSet(62, \"P\")"},
      {"Physical",
       "<EndorseText><Line1>P</Line1><Position>280</Position></EndorseText>", true,
       "VdxParSet(222, 0); VdxParSet(65, 280); VdxParSet(62, \"P\")"},
      {"Physical",
       "<EndorseText><Line1>P</Line1><Position>281</Position></EndorseText>", true, "VdxParSet(62, \"P\")"},
  };
  for (const auto& c : cases) {
    Enable(c.optional, kPhysical);
    ASSERT_TRUE(plugin->UsePhysicalEndorser);
    // Endorsement texts are refused while feeding, so each case puts the transport in the ready
    // state first.
    plugin->SetTransportState(TransportReadyToFeed);
    EXPECT_EQ(c.answer, hostWrapper.SetEndorseText("SN100", TransportRear, c.document)) << c.document;
    std::string driver;
    for (const std::string& call : fake.Calls()) driver += (driver.empty() ? "" : "; ") + call;
    EXPECT_EQ(c.driver, driver) << c.document;
  }
  // 60 characters: 48 reach the driver, with a warning.
  fake.Reset();
  // Opened after the table's cases, so that the count takes in only the warning of the next call.
  LogWindow log;
  EXPECT_TRUE(hostWrapper.SetEndorseText("SN100", TransportRear, "<EndorseText><Line1>" + sixty + "</Line1></EndorseText>"));
  EXPECT_EQ(std::vector<std::string>({"VdxParSet(62, \"" + std::string(48, 'x') + "\")"}), fake.Calls());
  EXPECT_EQ(1u, log.Count("Warning: Endorse string was truncated to 48 characters."));
}

TEST_F(Requests, EndorsementRefusals) {
  Enable("Physical", kPhysical);
  const std::string text = "<EndorseText><Line1>PAID</Line1></EndorseText>";
  plugin->SetTransportState(TransportReadyToFeed);
  // Only the rear side is configured, so a text for the front is refused even in the ready state.
  EXPECT_FALSE(hostWrapper.SetEndorseText("SN100", TransportFront, text));
  plugin->SetTransportState(TransportFeeding);
  EXPECT_FALSE(hostWrapper.SetEndorseText("SN100", TransportRear, text));
  plugin->SetTransportState(TransportReadyToFeed);
  // No ink cartridge: the physical endorser refuses until the transport is found dead.
  plugin->VdxExceptionCallBack(30);
  // The wait makes sure the plug-in has begun handling the exception before the test goes on; the
  // bound only guards against a hang.
  ASSERT_TRUE(host.WaitForCalls("StartedExceptionHandling", 1, 120000));
  // Back in the ready state, so that the refusal below comes from the missing ink and not from the
  // transport's state.
  plugin->SetTransportState(TransportReadyToFeed);
  EXPECT_FALSE(hostWrapper.SetEndorseText("SN100", TransportRear, text));
  // None of the three refusals may have touched the driver.
  EXPECT_TRUE(fake.Calls().empty());
  plugin->OnTransportDead();
  plugin->SetTransportState(TransportReadyToFeed);
  EXPECT_TRUE(hostWrapper.SetEndorseText("SN100", TransportRear, text));
  EXPECT_EQ(std::vector<std::string>({"VdxParSet(62, \"PAID\")"}), fake.Calls());
}

TEST_F(Requests, TheVirtualEndorsementNeedsNoInk) {
  Enable("Electronic", "<VirtualEndorsement><YPosition>10</YPosition></VirtualEndorsement>");
  ASSERT_TRUE(plugin->UseVirtualEndorsement);
  ASSERT_FALSE(plugin->UsePhysicalEndorser);
  plugin->SetTransportState(TransportReadyToFeed);
  plugin->VdxExceptionCallBack(30);
  ASSERT_TRUE(host.WaitForCalls("StartedExceptionHandling", 1, 120000));
  plugin->SetTransportState(TransportReadyToFeed);
  // From here on the record holds only what SetEndorseText causes.
  fake.Reset();
  // The driver's failure is not passed on: the host still gets true for the virtual text.
  fake.SetResult("VdxParSet", 5);
  EXPECT_TRUE(hostWrapper.SetEndorseText("SN100", TransportRear, "<EndorseText><Line1>V</Line1></EndorseText>"));
  EXPECT_EQ(std::vector<std::string>({"VdxParSet(349, \"V\")"}), fake.Calls());
}

TEST_F(Requests, AKtS1BitmapWithoutOverlayIsPrintedAlone) {
  for (const char* overlay : {"false", "TRUE"}) {
    Enable("Physical",
           std::string("<Endorser><PrintSide>TrailEdge</PrintSide><BMPFilename>logo.bmp</BMPFilename><OverLayTextAndBMP>") +
               overlay + "</OverLayTextAndBMP></Endorser>");
    plugin->SetTransportState(TransportReadyToFeed);
    EXPECT_TRUE(hostWrapper.SetEndorseText("SN100", TransportRear, "<EndorseText><Line1>T</Line1></EndorseText>"));
    // Without overlay the text is accepted but no driver call is made; with it there is one. The
    // value is compared as a std::string because comparing the pointers would compare addresses.
    EXPECT_EQ(std::string(overlay) == "TRUE" ? 1u : 0u, fake.Calls().size()) << overlay;
  }
}

TEST_F(Requests, EventsCarryTheirItemUnlessMinusOne) {
  Enable("");
  plugin->FirePassthroughEvent("SN100", "CBR_UPLOADPROGRESS", "40", -1);
  plugin->FirePassthroughEvent("SN100", "CBR_IMP_WARNING", "CBR_IMP_WARNING_INKEMPTY", 0);
  const std::vector<kt_host::CallRecord> records = host.Records();
  // Fatal on a mismatch, because the next lines index both records.
  ASSERT_EQ(2u, records.size());
  // An id of -1 leaves the element out altogether, whereas 0 is a real item and is sent.
  EXPECT_EQ(std::string::npos, records[0].line.find("ItemId"));
  EXPECT_EQ("0", kt_host::ElementText(records[1].line, "ItemId"));
  // An ink warning while item 5 is announced.
  host.ClearRecords();
  plugin->CbrImpWarning(10, 0, 2);
  // Unlike the events fired directly above, this one is waited for before its record is read.
  ASSERT_TRUE(host.WaitForCalls("SendPassThroughMessage", 1, 120000));
  EXPECT_EQ("CBR_IMP_WARNING_INKEMPTY", kt_host::ElementText(host.Records()[0].line, "Arguments"));
}
