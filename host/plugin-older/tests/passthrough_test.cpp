// The older plug-in's pass-through requests against the driver double: each request's one reply,
// what reached the driver, and the host's log lines, where this plug-in differs from the current
// one (no ink level, the host's two logs, the last document's image quality, the rear-endorser
// option read at each request) and in the commands both share.
#include <gtest/gtest.h>

#include "older_test_util.h"

using namespace older_test;

namespace {

// Starts each test with the devices initialized, no optional settings and the transport ready to
// feed. Ask and AskRaw send one request and check that one reply went out; DriverCalls and Logs
// then tell what that request did, so they must be read before the next request.
class OlderRequests : public PluginFixture {
 protected:
  void SetUp() override {
    PluginFixture::SetUp();
    Initialize();
    // These texts have to stand before InitializeDevices. The requests for firmware version and
    // serial number are expected to make no driver call, so they answer from what was read
    // earlier: "BRENVIK KT-70 1.23" comes back as "1.23".
    driver.SetText(194, "BRENVIK KT-70 1.23");
    driver.SetText(290, "KT70-0042");
    driver.SetDriverName("VeskOsprin", "1, 7, 2014, 811");
    ASSERT_TRUE(plugin->InitializeDevices());
    Enable("");
  }
  void TearDown() override {
    // The records the host still holds are freed as the plug-in frees them.
    for (int32_t item : host.ItemsWithReference()) plugin->ItemCompleted("KT70-0042", item);
    PluginFixture::TearDown();
  }
  // Sets the device state directly, so EnableOptions can follow without PrepareToChangeOptions.
  // The driver is reset near the end, so results and texts a test needs must be set after this
  // call. When the ASSERT fails it leaves just this helper: the lines below it are skipped and the
  // test goes on.
  void Enable(const std::string& optional) {
    plugin->SetDeviceState("", DeviceState_ReadyToChangeOptions);
    ASSERT_TRUE(plugin->EnableOptions("", Generic(optional).c_str(), "<UniqueOptions/>"));
    plugin->SetTransportState(TransportReadyToFeed);
    driver.Reset();
    host.ClearCalls();
  }
  // One request; its reply's text (the host must hear exactly one reply). The host's calls and
  // the driver's are those of this request.
  std::string Ask(const std::string& method, const char* arg = nullptr, const char* item = nullptr) {
    // The parts are joined without escaping, so a caller writes "a&amp;b" to send "a&b". A null
    // argument gives NumberOfArgs 0 and no Arg1, while "" gives NumberOfArgs 1 and an empty Arg1;
    // a null item likewise leaves ItemNumber out, and "" sends it empty.
    std::string xml = "<PassThroughCall><Method>" + method + "</Method>";
    xml += std::string("<NumberOfArgs>") + (arg ? "1" : "0") + "</NumberOfArgs>";
    if (arg) xml += "<Arg1>" + std::string(arg) + "</Arg1>";
    if (item) xml += "<ItemNumber>" + std::string(item) + "</ItemNumber>";
    return AskRaw(xml + "</PassThroughCall>");
  }
  std::string AskRaw(const std::string& xml) {
    host.ClearCalls();
    // The driver is not reset here, which would risk the results a test has set; remembering the
    // length of its call list marks where this request's calls begin.
    m_driverMark = size_t(driver.CallCount());
    const size_t before = host.PassThroughMessages().size();
    plugin->ReceivePassThroughMessage("KT70-0042", xml.c_str());
    const std::vector<std::string> sent = host.PassThroughMessages();
    EXPECT_EQ(before + 1, sent.size()) << xml;
    EXPECT_TRUE(host.HasCall("SendPassThroughMessage(KT70-0042)"));
    // Leaves before sent.back() could be reached on an empty list, and returns a text that no
    // expected reply equals, an empty one included.
    if (sent.size() != before + 1) return "(none)";
    XmlFileInfo reply;
    EXPECT_TRUE(reply.ParseString(sent.back().c_str())) << sent.back();
    // GetValue yields an empty text for a path that does not exist, so this check is what tells an
    // empty reply from a reply without a Return element.
    EXPECT_TRUE(reply.PathExists("/PassThroughReturn/Return")) << sent.back();
    return reply.GetValue("/PassThroughReturn/Return").c_str();
  }
  // The driver's calls of the last request.
  std::string DriverCalls() const {
    std::string joined;
    const std::vector<std::string> calls = driver.Calls();
    for (size_t i = m_driverMark; i < calls.size(); ++i) joined += (joined.empty() ? "" : "; ") + calls[i];
    return joined;
  }
  // The host's log lines of the last request ("error: ..." and "message: ..."), in order.
  std::string Logs() const {
    std::string joined;
    for (const std::string& c : host.Calls()) {
      if (c.compare(0, 7, "error: ") == 0 || c.compare(0, 9, "message: ") == 0) joined += (joined.empty() ? "" : " | ") + c;
    }
    return joined;
  }
  // An item whose record the host holds: one MICR character with these candidates, two OCR
  // characters, and thickness values.
  void Item(int item, int candidates, uint8_t c0, uint8_t k0, uint8_t c1, uint8_t k1) {
    // The host keeps just the pointer; the record is freed by the plug-in through ItemCompleted.
    // The arrays come from calloc, so fields not set here, such as the whole OCR record 0, read as
    // zero.
    ExtraItemInfo* info = new ExtraItemInfo;
    info->MicrCharInfo = static_cast<MicrCharRecord*>(calloc(1, sizeof(MicrCharRecord)));
    info->MicrCharCount = 1;
    info->MicrCharInfo[0].candidates = candidates;
    info->MicrCharInfo[0].candidate[0][0] = c0;
    info->MicrCharInfo[0].candidate[0][1] = k0;
    info->MicrCharInfo[0].candidate[1][0] = c1;
    info->MicrCharInfo[0].candidate[1][1] = k1;
    info->OcrCharPositions = static_cast<OcrCharRecord*>(calloc(2, sizeof(OcrCharRecord)));
    info->OcrCharCount = 2;
    info->OcrCharPositions[1] = {24, 1, 10, 20, 30, 40};
    info->Thickness = 11;
    info->ThicknessMax = 12;
    info->ThicknessMin = -3;
    host.SetItemReference("KT70-0042", info, item);
  }

 private:
  size_t m_driverMark = 0;
};

}  // namespace

// request -> reply, driver calls and the host's log lines
TEST_F(OlderRequests, CommandsRepliesAndLogs) {
  const std::string upload = sizeof(void*) == 8 ? "VdxUploadFirmware(48, \"C:\\fw\\kt70.mot\")"
                                                : "VdxUploadFirmware(24, \"C:\\fw\\kt70.mot\")";
  // The rows show where spelling counts: "ishopperempty" answers in lower case, but "setpagecount"
  // gets the empty reply of an unknown method and leaves the driver alone. The page count "0042"
  // travels as text and keeps its zeros. For vSetPageCount nine digits go as a number to 343 and
  // ten digits as text to 344. FlushTrack sends 1 even when "2" is asked for, and adds a log line.
  // UploadFirmware turns down a missing argument and the digits "305419896" before any driver
  // call.
  const struct {
    const char* method;
    const char* arg;
    const char* reply;
    std::string driver;
    std::string logs;
  } cases[] = {
      {"GetInkLevel", nullptr, "", "", ""},
      {"getinklevel", nullptr, "", "", ""},
      {"DumpLogToFile", nullptr, "", "", ""},
      {"ishopperempty", nullptr, "false", "VdxParGet(179)", ""},
      {"GetFirmwareVersion", nullptr, "1.23", "", ""},
      {"GETSERIALNUMBER", nullptr, "KT70-0042", "", ""},
      {"getapiversion", nullptr, "1, 7, 2014, 811", "", ""},
      {"SetPageCount", "0042", "VDX_OK", "VdxParSet(284, \"0042\"); VdxParSet(262, 0)",
       "message: VdxParSet(VDXP_IMPRESETCOUNTER, NULL) = VDX_OK"},
      {"setpagecount", "0042", "", "", ""},
      {"SetPageCount", "", "Error", "", ""},
      {"SetMICRSensitivityLevel", "3", "VDX_OK", "VdxParSet(280, 3)", ""},
      {"SetMICRPluralityLevel", nullptr, "Error", "", ""},
      {"SetMICRPluralityLevel", "2", "VDX_OK", "VdxParSet(281, 2)", ""},
      {"FlushTrack", "1", "VDX_OK", "VdxParSet(176, 1)", ""},
      {"FlushTrack", "2", "VDX_OK", "VdxParSet(176, 1)",
       "error: WARNING: Pocket \"2\" is out of range; Pocket \"1\" is the only available pocket on this scanner."},
      {"vSetPageCount", "123456789", "VDX_OK", "VdxParSet(343, 123456789); VdxParSet(347, 0)", ""},
      {"vSetPageCount", "1234567890", "VDX_OK", "VdxParSet(344, \"1234567890\"); VdxParSet(347, 0)", ""},
      {"SetVirtualEndorse", "a&amp;b", "VDX_OK", "VdxParSet(349, \"a&b\")", ""},
      {"UploadFirmware", "C:\\fw\\kt70.mot", "VDX_OK", upload, ""},
      {"UploadFirmware", "305419896", "Invalid Parameter", "", ""},
      {"UploadFirmware", nullptr, "Invalid Parameter", "", ""},
      {"NoSuchMethod", nullptr, "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply, Ask(c.method, c.arg)) << c.method;
    EXPECT_EQ(c.driver, DriverCalls()) << c.method << " " << (c.arg ? c.arg : "");
    EXPECT_EQ(c.logs, Logs()) << c.method << " " << (c.arg ? c.arg : "");
  }
  // Logs() drops the "call: " lines, so the entry line is checked by itself. It comes from the
  // last row's request, since each request clears the host's calls first.
  EXPECT_TRUE(host.HasCall("call: -> PluginMain::ReceivePassThroughMessage()"));
}

TEST_F(OlderRequests, StatesAndFailingDriverSteps) {
  driver.Reset();
  // Result 7 leaves the hopper state unknown and adds a warning, 6 reads as empty; with no result
  // set, the same request answered "false" in the table above.
  driver.SetResult("VdxParGet(179)", 7);
  EXPECT_EQ("unknown", Ask("IsHopperEmpty"));
  EXPECT_EQ("message: WARNING: State (TransportReadyToFeed): The hopper status could not have been determined.", Logs());
  driver.SetResult("VdxParGet(179)", 6);
  EXPECT_EQ("true", Ask("IsHopperEmpty"));
  // The first of SetPageCount's two driver steps fails. The reply is that step's status name, and
  // the second step, VdxParSet(262, 0), must not follow.
  driver.SetResult("VdxParSet(284, \"7\")", 1002);
  EXPECT_EQ("VDX_DRIVERBUSY", Ask("SetPageCount", "7"));
  EXPECT_EQ("VdxParSet(284, \"7\")", DriverCalls());

  plugin->SetTransportState(TransportFeeding);
  EXPECT_EQ("unknown", Ask("IsHopperEmpty"));
  EXPECT_EQ("error: State (TransportFeeding).  This method is only supported in the (TransportReadyToFeed) state.",
            Logs());
  EXPECT_EQ("ERROR: This transport cannot flush the track while feeding.", Ask("FlushTrack"));
  EXPECT_EQ("error: ERROR: This transport cannot flush the track while feeding.", Logs());
  EXPECT_EQ("", DriverCalls());

  // Both counter reads failing.
  plugin->SetTransportState(TransportReadyToFeed);
  driver.SetResult("VdxParGet", 5);
  EXPECT_EQ("ERROR", Ask("GetImprinterCounter"));
  EXPECT_EQ("message: VdxParGet(VDXP_CURRENT_IMPCOUNTERS1, ) = VDX_BADPARM | "
            "message: VdxParGet(VDXP_CURRENT_IMPCOUNTER1, 0) = VDX_BADPARM",
            Logs());
  // Without this reset the failure set above would still hold for 320 as well. Now 322 fails and
  // the answer falls back to 320, giving "17".
  driver.Reset();
  driver.SetResult("VdxParGet(322)", 5);
  driver.SetParValue(320, 17);
  EXPECT_EQ("17", Ask("GetImprinterCounter"));
}

TEST_F(OlderRequests, MalformedRequestsGetAnEmptyReply) {
  EXPECT_EQ("", AskRaw("not xml at all"));
  EXPECT_EQ("", AskRaw(""));
  // The stated argument count decides, not the elements present: with NumberOfArgs 0 the Arg1 of 5
  // is ignored and SetPageCount says "Error".
  EXPECT_EQ("Error", AskRaw("<PassThroughCall><Method>SetPageCount</Method><NumberOfArgs>0</NumberOfArgs>"
                            "<Arg1>5</Arg1></PassThroughCall>"));
  EXPECT_EQ("", DriverCalls());
}

// item commands: candidates, positions, thickness; the older replies for a bad position
TEST_F(OlderRequests, ItemRecordsAnswerForTheirItem) {
  // Item 2 has zero bytes, which are answered as "NA", and item 3 claims no candidates, which
  // gives an empty reply. In each pair the first byte prints as a character and the second as a
  // number: '3', 87 becomes "3,87".
  Item(1, 2, '3', 87, '8', 12);
  Item(2, 2, 0, 0, 0, 0);
  Item(3, 0, '1', 1, 0, 0);
  Item(4, 2000000, '5', 99, '6', 1);  // held to the two candidates a record has
  const std::string received = "message: Received ExtraItemInfo for the current item";
  const std::string missing = "error: Current item not available.";
  // The log column shows how far a request came. For MICR, position "-1" or none is refused before
  // the record is fetched, so nothing is logged; position "1" is past the single character and is
  // refused after the fetch. GetOCRCharPosition fetches first, so it logs even when the position
  // is missing.
  const struct {
    const char* method;
    const char* arg;
    const char* item;
    const char* reply;
    std::string logs;
  } cases[] = {
      {"GetMICRCharInfo", "0", "1", "3,87,8,12", received},
      {"GetMICRCharInfo", "0", "2", "NA,NA,NA,NA", received},
      {"GetMICRCharInfo", "0", "3", "", received},
      {"GetMICRCharInfo", "0", "4", "5,99,6,1", received},
      {"GetMICRCharInfo", "1", "1", "ERROR", received},
      {"GetMICRCharInfo", "-1", "1", "ERROR", ""},
      {"GetMICRCharInfo", nullptr, "1", "ERROR", ""},
      {"GetMICRCharInfo", "0", "", "ERROR: Item not available", missing},
      {"GetMICRCharInfo", "0", nullptr, "ERROR: Item not available", missing},
      {"GetMICRCharInfo", "0", "9", "ERROR: Item not available", missing},
      {"GetOCRCharPosition", "1", "1", "10,20,30,40", received},
      {"GetOCRCharPosition", "2", "1", "ERROR", received},
      {"GetOCRCharPosition", nullptr, "1", "ERROR", received},
      {"GetOCRCharPosition", "0", "9", "ERROR: OCR Position information not availabe", ""},
      {"GetLastDocumentThickness", nullptr, "1", "11", received},
      {"GetLastDocumentThicknessMax", nullptr, "1", "12", received},
      {"GetLastDocumentThicknessMin", nullptr, "1", "-3", received},
      {"GetLastDocumentThicknessMin", nullptr, "9", "ERROR: Item not available", missing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply, Ask(c.method, c.arg, c.item)) << c.method << " " << (c.item ? c.item : "-");
    EXPECT_EQ(c.logs, Logs()) << c.method << " " << (c.item ? c.item : "-");
  }
  // An empty item number stops before the host is asked; a missing record clears the reference.
  Ask("GetMICRCharInfo", "0", "");
  EXPECT_TRUE(host.CallsStartingWith("GetItemReference(").empty());
  Ask("GetLastDocumentThickness", nullptr, "9");
  EXPECT_TRUE(host.HasCall("SetItemReference(KT70-0042,9)"));
  // A completed item's record is gone.
  ASSERT_TRUE(plugin->ItemCompleted("KT70-0042", 1));
  EXPECT_EQ("ERROR: Item not available", Ask("GetLastDocumentThickness", nullptr, "1"));
}

// An item whose record has no OCR positions: the request says so and leaves the item as it
// was; its other records still answer, and completing the item frees its record.
TEST_F(OlderRequests, AnItemWithoutOcrPositionsKeepsItsRecord) {
  Item(5, 2, '3', 87, '8', 12);
  void* reference = nullptr;
  host.GetItemReference("KT70-0042", &reference, 5);
  ASSERT_NE(nullptr, reference);
  ExtraItemInfo* info = static_cast<ExtraItemInfo*>(reference);
  // The array came from calloc in Item, hence free. The pointer has to be cleared with it, or
  // completing the item below would free the same memory again.
  free(info->OcrCharPositions);
  info->OcrCharPositions = nullptr;
  info->OcrCharCount = 0;
  EXPECT_EQ("ERROR: OCR Position information not availabe", Ask("GetOCRCharPosition", "0", "5"));
  // This call would clear the host's reference and lose the record, as is expected above for item
  // 9, which has none.
  EXPECT_FALSE(host.HasCall("SetItemReference(KT70-0042,5)"));
  EXPECT_EQ("11", Ask("GetLastDocumentThickness", nullptr, "5"));
  EXPECT_EQ("3,87,8,12", Ask("GetMICRCharInfo", "0", "5"));
  ASSERT_TRUE(plugin->ItemCompleted("KT70-0042", 5));
  reference = nullptr;
  host.GetItemReference("KT70-0042", &reference, 5);
  EXPECT_EQ(nullptr, reference);
  EXPECT_EQ("ERROR: Item not available", Ask("GetLastDocumentThickness", nullptr, "5"));
}

// GetLastEndorseText needs the option "true"; GetLastImprintedCounter is refused only by "false".
TEST_F(OlderRequests, TheRearEndorserOptionIsReadAtEachRequest) {
  const struct {
    const char* optional;  // the NeedRearEndorser element, or none
    bool endorseText, imprintedCounter;
  } cases[] = {
      {nullptr, false, true},
      {"true", true, true},
      {"TRUE", true, true},
      {"false", false, false},
      {"False", false, false},
      {"", false, true},
      {"yes", false, true},
  };
  for (const auto& c : cases) {
    // Each round enables anew, which also resets the driver, so the text and results are set after
    // it. A null option leaves the element out, which is treated like "" and "yes": no endorse
    // text, but the counter is given.
    Enable(c.optional ? "<NeedRearEndorser>" + std::string(c.optional) + "</NeedRearEndorser>" : std::string());
    driver.SetText(256, "PAID 0001");
    const std::string text = Ask("GetLastEndorseText");
    if (c.endorseText) {
      EXPECT_EQ("PAID 0001", text);
      EXPECT_EQ("VdxParGet(256)", DriverCalls());
      EXPECT_EQ("message: VdxParGet(VDXP_IMPRINTED_STRING, PAID 0001) = PAID 0001", Logs());
    } else {
      EXPECT_EQ("ERROR", text) << (c.optional ? c.optional : "none");
      EXPECT_EQ("message: NeedRearEndorser() == FALSE", Logs());
      EXPECT_EQ("", DriverCalls());
    }
    // The read of 421 fails, so an allowed request goes on to 420 and answers 31. Both are set up
    // in the refused rows too, where the empty call list shows that the option stops the request
    // first.
    driver.SetResult("VdxParGet(421)", 5);
    driver.SetParValue(420, 31);
    const std::string counter = Ask("GetLastImprintedCounter");
    if (c.imprintedCounter) {
      EXPECT_EQ("31", counter) << (c.optional ? c.optional : "none");
      EXPECT_EQ("VdxParGet(421); VdxParGet(420)", DriverCalls());
      EXPECT_EQ("message: VdxParGet(VDXP_IMPRINTED_COUNTERS1, ) == VDX_BADPARM | "
                "message: VdxParGet(VDXP_IMPRINTED_COUNTER1, 31) = 31",
                Logs());
    } else {
      EXPECT_EQ("ERROR", counter) << (c.optional ? c.optional : "none");
      EXPECT_EQ("", DriverCalls());
    }
  }
}

// The image quality commands answer the last document's values, whatever the item.
TEST_F(OlderRequests, ImageQualityOfTheLastDocument) {
  const char* const names[] = {"GetQelIQABrightnessResult", "GetQelIQABrightnessValue", "GetQelIQAFileSizeResult",
                               "GetQelIQAFileSizeValue"};
  for (const char* name : names) {
    EXPECT_EQ("0", Ask(name, nullptr, "1")) << name;
    EXPECT_EQ(std::string("message: NeedIQAUpstream not enabled.  The return value of ") + name + " is 0", Logs());
  }
  // A document read with image quality analysis upstream.
  Enable("<NeedIQAUpstream>true</NeedIQAUpstream>");
  driver.SetParValue(356, -5);
  driver.SetParValue(357, 0);
  driver.SetParValue(359, 1);
  driver.SetParValue(360, 4711);
  plugin->CbrMicr();
  ASSERT_EQ(1u, host.CallsStartingWith("NewItem(").size());
  const char* const replies[] = {"-5", "0", "1", "4711"};
  for (int i = 0; i < 4; ++i) {
    // Item 77 has no record. The reply comes all the same, and the host is not asked for a
    // reference. The value 0 at index 1 is logged with the line used when the option is off, hence
    // the special case.
    EXPECT_EQ(replies[i], Ask(names[i], nullptr, "77")) << names[i];
    EXPECT_EQ(i == 1 ? std::string("message: NeedIQAUpstream not enabled.  The return value of ") + names[i] + " is 0"
                     : "message: " + std::string(names[i]) + "==" + replies[i],
              Logs());
    EXPECT_TRUE(host.CallsStartingWith("GetItemReference(").empty());
  }
  // The next document without it renews the record with zeros.
  Enable("");
  plugin->CbrMicr();
  EXPECT_EQ("0", Ask("GetQelIQAFileSizeValue"));
}
