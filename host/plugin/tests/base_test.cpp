// The plug-in interface's defaults, the API version and the description, and the plug-in base:
// imaging options, the new-image document, device states and the worker's messages.
#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "kt_host_stand_in.h"
#include "log_setup.h"
#include "plugin_main.h"
#include "varrow_c_interface_wrapper.h"
#include "host_tools.h"
#include "text_convert.h"
#include "plugin_test_util.h"
#include "test_wait.h"

using kt_host::HostStandIn;
using plugin_test::LogWindow;

// Shows what a plug-in gets without overriding anything. The text "kept" proves that GetErrors and
// GetPluginDescription leave their argument alone, although one returns false and the other true.
TEST(PluginInterfaceDefaults, AFreshObjectAnswersItsDefaults) {
  PluginInterface plugin("4.1.0");
  EXPECT_EQ("4.1.0 - 4.1.0", plugin.GetAPIVersion());
  EXPECT_EQ(DeviceState_Disconnected, plugin.GetDeviceState("Scanner1"));
  std::string text = "kept";
  EXPECT_FALSE(plugin.GetErrors(text));
  EXPECT_EQ("kept", text);
  EXPECT_TRUE(plugin.GetPluginDescription(text));
  EXPECT_EQ("kept", text);
  EXPECT_EQ(DeviceStatusUnknown, plugin.AreDevicesAttached());
  EXPECT_FALSE(plugin.PluginHandlesImageFileSets());
  EXPECT_FALSE(plugin.SetImageFileSetDirectory("C:\\sets"));
  EXPECT_FALSE(plugin.SetImageFileSetHeaderText("h"));
  EXPECT_FALSE(plugin.SetImageFileSetName("n"));
  EXPECT_FALSE(plugin.SetImageFileSetItemText("i"));
  EXPECT_FALSE(plugin.ClearTrack("Scanner1"));
  EXPECT_TRUE(plugin.ValidateCleaningMode());
  // Starts as false, so the later true can only come from ExceptionProcessing.
  bool flag = false;
  EXPECT_TRUE(plugin.ExceptionProcessing("Scanner1", flag, text));
  EXPECT_TRUE(flag);
  // The default does more than return true: it also moves the reported device state to feeding.
  EXPECT_TRUE(plugin.StartFeeding("Scanner1", FeedSourceMainHopper, 1));
  EXPECT_EQ(DeviceState_Feeding, plugin.GetDeviceState("Scanner1"));
}

// The commands are read with a cursor. Next fails until First has been called, First starts again
// from the beginning, and a call that fails leaves name and reason as they were, hence the "n" and
// the second "Clear".
TEST(PluginInterfaceDefaults, UnsupportedCommandsAreReadInOrder) {
  PluginInterface plugin("4.1.0");
  std::string name = "n", reason = "r";
  EXPECT_FALSE(plugin.GetNextUnsupportedCommand(name, reason));  // before the first
  EXPECT_FALSE(plugin.GetFirstUnsupportedCommand(name, reason));  // the empty list
  EXPECT_EQ("n", name);
  // The angle brackets must come back as they are, so the reason is not escaped on the way.
  plugin.AddUnsupportedCommand("Eject", "no pocket <2>");
  plugin.AddUnsupportedCommand("Clear", "none");
  ASSERT_TRUE(plugin.GetFirstUnsupportedCommand(name, reason));
  EXPECT_EQ("Eject", name);
  EXPECT_EQ("no pocket <2>", reason);
  ASSERT_TRUE(plugin.GetNextUnsupportedCommand(name, reason));
  EXPECT_EQ("Clear", name);
  EXPECT_FALSE(plugin.GetNextUnsupportedCommand(name, reason));
  EXPECT_EQ("Clear", name);
  ASSERT_TRUE(plugin.GetFirstUnsupportedCommand(name, reason));
  EXPECT_EQ("Eject", name);
}

// The description, read by xmllint: one well-formed document, nine elements in order.
TEST(PluginDescription, XmllintReadsNineElementsInOrder) {
  PluginMain plugin("4.1.0");
  // Old content that must be replaced: left in front of the document, it would make xmllint refuse
  // the file.
  std::string xml = "old";
  ASSERT_TRUE(plugin.GetPluginDescription(xml));
  EXPECT_EQ(std::string::npos, xml.find("<?xml"));
  const std::string folder = plugin_test::TempFolder(L"description");
  const std::string file = folder + "\\description.xml";
  FILE* f = fopen(file.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite(xml.data(), 1, xml.size(), f);
  fclose(f);
  // The file is written under its Windows name, while the shell commands need the Unix form.
  const std::string path = kt_test::UnixPath(kt_test::Widen(file));
  std::string out;
  // The tool is optional on a test machine. Without it only the checks above have run, and the
  // test is reported as skipped rather than passed.
  if (kt_test::RunHost("command -v xmllint >/dev/null", &out) != 0) GTEST_SKIP() << "xmllint is not installed";
  ASSERT_EQ(0, kt_test::RunHost("xmllint --noout '" + path + "'", &out)) << out;
  ASSERT_EQ(0, kt_test::RunHost("for e in /VarrowScannerPlugin/Description/*; do :; done; xmllint --xpath "
                                "'/VarrowScannerPlugin/Description/*' '" + path + "'",
                                &out))
      << out;
  const char* const expected[][2] = {{"OEM", "Brenvik"},
                                     {"OriginalAuthor", "Tessaly Imaging"},
                                     {"CurrentAuthor", "Tessaly Imaging"},
                                     {"SupportContact", "Tessaly Imaging, support@example.com, +1 555 0100"},
                                     {"Version", "2.1.0.7"},
                                     {"ReleaseDate", "2019.11.05"},
                                     {"Comments", ""},
                                     {"SupportedDevices", "KT_S1, KT_40, KT_70"},
                                     {"MaxConcurrentDevices", "1"}};
  // The counts come before the loop, which looks at nine places only and would not notice a tenth
  // element or a second child of the root.
  ASSERT_EQ(0, kt_test::RunHost("xmllint --xpath 'count(/VarrowScannerPlugin/*)' '" + path + "'", &out));
  // The tool ends its output with a line break, so the comparison takes the text before it.
  EXPECT_EQ("1", out.substr(0, out.find_first_of("\r\n")));
  ASSERT_EQ(0, kt_test::RunHost("xmllint --xpath 'count(/VarrowScannerPlugin/Description/*)' '" + path + "'", &out));
  EXPECT_EQ("9", out.substr(0, out.find_first_of("\r\n")));
  for (int i = 0; i < 9; ++i) {
    // XPath counts from 1 and the table from 0. The name is checked as well as the text, so two
    // elements that swap places fail.
    const std::string n = std::to_string(i + 1);
    kt_test::RunHost("xmllint --xpath 'name(/VarrowScannerPlugin/Description/*[" + n + "])' '" + path + "'", &out);
    EXPECT_EQ(expected[i][0], out.substr(0, out.find_first_of("\r\n")));
    kt_test::RunHost("xmllint --xpath 'string(/VarrowScannerPlugin/Description/*[" + n + "])' '" + path + "'", &out);
    EXPECT_EQ(expected[i][1], out.substr(0, out.find_first_of("\r\n"))) << expected[i][0];
  }
}

namespace {

// Wraps the device flags in the two outer elements under which the plug-in looks for them.
std::string Options(const std::string& devices) {
  return "<GenericOptions><OptionalDevices>" + devices + "</OptionalDevices></GenericOptions>";
}

// Writes the flags as digits, so that a row of the table can be compared at once. In "1101110"
// imaging, windows 1 and 3, front and rear are on, and window 2 and UV are off.
std::string Flags(const PluginBase& p) {
  std::string s;
  for (bool b : {p.m_NeedImaging, p.m_Window1Needed, p.m_Window2Needed, p.m_Window3Needed, p.m_FrontImagesNeeded,
                 p.m_RearImagesNeeded, p.m_UVNeeded})
    s += b ? '1' : '0';
  return s;
}

}  // namespace

// (generic options) -> need imaging, windows 1 2 3, front, rear, UV
TEST(PluginBaseOptions, ImagingOptionsAsATable) {
  // The rows show the rules. NeedImaging must be true and some image must be asked for, or all
  // flags stay 0, imaging included. The number in an image option is its window. UV bitonal uses
  // window 1 and UV grayscale window 2, both on the front. Case does not matter, but " True" with
  // a leading space and "Yes" do not count as true.
  const struct {
    std::string devices;
    const char* flags;
  } cases[] = {
      {"<NeedImaging>true</NeedImaging><NeedFrontImage1>True</NeedFrontImage1><NeedRearImage3>TRUE</NeedRearImage3>",
       "1101110"},
      {"<NeedImaging>True</NeedImaging>", "0000000"},
      {"<NeedImaging>False</NeedImaging><NeedFrontImage1>True</NeedFrontImage1>", "0000000"},
      {"<NeedFrontImage1>True</NeedFrontImage1>", "0000000"},
      {"<NeedImaging>True</NeedImaging><NeedFrontUVBitonalImage>True</NeedFrontUVBitonalImage>", "1100101"},
      {"<NeedImaging>True</NeedImaging><NeedFrontUVGrayscaleImage>true</NeedFrontUVGrayscaleImage>", "1010101"},
      {"<NeedImaging>True</NeedImaging><NeedRearImage2>True</NeedRearImage2>", "1010010"},
      {"<NeedImaging> True</NeedImaging><NeedFrontImage2>True</NeedFrontImage2>", "0000000"},
      {"<NeedImaging>Yes</NeedImaging><NeedFrontImage2>True</NeedFrontImage2>", "0000000"},
  };
  // One object serves all rows on purpose. The second row expects only zeros straight after a row
  // that set five flags, so it also proves that a new reading clears the old one.
  PluginBase plugin("4.1.0");
  for (const auto& c : cases) {
    XmlFileInfo document;
    ASSERT_TRUE(document.Parse(Options(c.devices))) << c.devices;
    plugin.ReadImagingOptions(document);
    EXPECT_EQ(c.flags, Flags(plugin)) << c.devices;
  }
  // A UV option read once and then not: no UV afterwards.
  XmlFileInfo withUv, without;
  withUv.Parse(Options("<NeedImaging>True</NeedImaging><NeedFrontUVBitonalImage>True</NeedFrontUVBitonalImage>"
                       "<NeedFrontImage1>True</NeedFrontImage1>"));
  without.Parse(Options("<NeedImaging>True</NeedImaging><NeedFrontImage1>True</NeedFrontImage1>"));
  plugin.ReadImagingOptions(withUv);
  EXPECT_TRUE(plugin.m_UVNeeded);
  plugin.ReadImagingOptions(without);
  EXPECT_FALSE(plugin.m_UVNeeded);
  // The single option must be cleared too, not only the summary flag.
  EXPECT_FALSE(plugin.m_NeedFrontUVBitonalImage);
}

// Options that do not parse hold no options, not the part read before the fault.
TEST(PluginBaseOptions, EnableOptionsReadsNothingFromATextThatDoesNotParse) {
  PluginBase plugin("4.1.0");
  // The good text is enabled first, so the zeros expected later prove a reset and not just a fresh
  // object.
  const std::string good = Options("<NeedImaging>True</NeedImaging><NeedFrontImage1>True</NeedFrontImage1>"
                                   "<NeedRearEndorser>True</NeedRearEndorser>");
  ASSERT_TRUE(plugin.EnableOptions("Scanner1", good, ""));
  EXPECT_EQ("1100100", Flags(plugin));
  EXPECT_TRUE(plugin.m_NeedRearEndorser);
  const std::string broken = good + "<Extra a='1'></Extra>";
  XmlFileInfo probe;
  ASSERT_FALSE(probe.Parse(broken));
  // Proves that the parser does leave NeedImaging behind after a failure. Without this check the
  // test could pass simply because there was nothing to read.
  ASSERT_EQ("True", probe.GetValue("/GenericOptions/OptionalDevices/NeedImaging", true));  // the partial tree
  // A text that does not parse is no error for the caller: the call succeeds with every option
  // off, and the state still moves on to enabling options.
  EXPECT_TRUE(plugin.EnableOptions("Scanner1", broken, ""));
  EXPECT_EQ("0000000", Flags(plugin));
  EXPECT_FALSE(plugin.m_NeedRearEndorser);
  EXPECT_EQ(DeviceState_EnablingOptions, plugin.GetDeviceState("Scanner1"));
}

// (side, colour type) -> the new-image document's texts
TEST(PluginBaseImages, NewImageDocumentsAsATable) {
  PluginBase plugin("4.1.0");
  // Covers the known values and the fallbacks. Any side but 0 is named Rear and an unknown colour
  // type is named Color, while the number beside the name keeps the value passed in: side 2 with
  // colour 6 gives "Rear 2 Color 6".
  const struct {
    int side, color;
    const char* texts;
  } cases[] = {
      {0, 0, "Front 0 Bitonal 0"},      {1, 1, "Rear 1 Grayscale 1"},  {1, 2, "Rear 1 Color 2"},
      {0, 3, "Front 0 Ultraviolet 3"}, {0, 4, "Front 0 BitonalUV 4"}, {0, 5, "Front 0 GrayscaleUV 5"},
      {1, -1, "Rear 1 Color -1"},      {2, 6, "Rear 2 Color 6"},
  };
  for (const auto& c : cases) {
    const std::string xml = plugin.CreateNewImageXmlString("12", TransportSide(c.side), ImageColorType(c.color));
    XmlFileInfo document;
    ASSERT_TRUE(document.Parse(xml)) << xml;
    EXPECT_EQ(1, document.CountElements("/NewImage"));
    EXPECT_EQ("12", document.GetValue("/NewImage/ItemNumber", false));
    const std::string texts = document.GetValue("/NewImage/Side", true) + " " +
                              document.GetValue("/NewImage/Side#", true) + " " +
                              document.GetValue("/NewImage/ColorType", true) + " " +
                              document.GetValue("/NewImage/ColorType#", true);
    EXPECT_EQ(c.texts, texts) << xml;
  }
  // The exact text is fixed as well, with its indentation, line breaks and element order, which
  // the parsed comparison above would not notice.
  const std::string xml = plugin.CreateNewImageXmlString("3", TransportFront, ImageColorTypeBitonal);
  EXPECT_EQ("<NewImage>\n  <ItemNumber>3</ItemNumber>\n  <Side>Front</Side>\n  <Side#>0</Side#>\n"
            "  <ColorType>Bitonal</ColorType>\n  <ColorType#>0</ColorType#>\n</NewImage>\n",
            xml);
}

// The base keeps two states. ChangeDeviceState sets both and logs the step, whereas SetDeviceState
// changes only the reported one. That is why the last line starts from Unknown(12) and does not
// mention Idle.
TEST(PluginBaseStates, ChangeLinesNameTheStatesBeforeAndAfter) {
  PluginBase plugin("4.1.0");
  LogWindow log;
  plugin.ChangeDeviceState("Scanner1", DeviceState_Connected);
  EXPECT_EQ(DeviceState_Connected, plugin.GetDeviceState("Scanner1"));
  // A value outside the enumeration must be kept and logged with its number.
  plugin.ChangeDeviceState("Scanner1", DeviceState(12));
  EXPECT_EQ(DeviceState(12), plugin.GetDeviceState("Scanner1"));
  plugin.SetDeviceState("Scanner1", DeviceState_Idle);  // reported only
  plugin.ChangeDeviceState("Scanner1", DeviceState_Feeding);
  const std::vector<std::string> texts = log.Texts();
  std::vector<std::string> changes;
  // Picks out the change lines, since the window also catches the trace lines of the calls.
  for (const std::string& t : texts)
    if (t.compare(0, 8, "Changing") == 0) changes.push_back(t);
  const std::vector<std::string> expected = {
      "Changing device(Scanner1) state from DeviceState_Disconnected to DeviceState_Connected",
      "Changing device(Scanner1) state from DeviceState_Connected to Device state Unknown(12)",
      "Changing device(Scanner1) state from Device state Unknown(12) to DeviceState_Feeding"};
  EXPECT_EQ(expected, changes);
  // The trace line must name the state in the same way as the change line.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "-> PluginBase::ChangeDeviceState(Scanner1, Device state Unknown(12))"),
            texts.end());
}

TEST(PluginBaseStates, FeedingStoppedTellsTheHostAndReportsIdle) {
  HostStandIn host;
  VarrowCInterfaceWrapper wrapper;
  for (const char* name : kt_host::kCallbackNames) wrapper.SetVarrowFunction(name, HostStandIn::CallbackAddress(name));
  auto* plugin = static_cast<PluginBase*>(wrapper.GetPlugin());
  plugin->SetDeviceId("Scanner1");
  plugin->ChangeDeviceState("Scanner1", DeviceState_Connected);
  // The qualified name calls the base version directly, even if the wrapper's plug-in overrides
  // StartFeeding.
  ASSERT_TRUE(plugin->PluginBase::StartFeeding("Scanner1", FeedSourceManualDrop, 5));
  EXPECT_EQ(DeviceState_Feeding, wrapper.GetDeviceState("Scanner1"));
  EXPECT_TRUE(plugin->FeedingStopped(MainHopperEmpty));
  std::vector<std::string> calls;
  // Drops the first 11 characters of each record, so that the comparison begins at the "<" of the
  // call.
  for (const kt_host::CallRecord& r : host.Records()) calls.push_back(r.line.substr(11));
  // The order counts: the host hears why feeding stopped before it hears that the device is idle.
  EXPECT_EQ(std::vector<std::string>({"< FeedingStopped(\"Scanner1\", 2, 1)", "< DeviceIsIdle(\"Scanner1\")"}), calls);
  EXPECT_EQ(DeviceState_Idle, wrapper.GetDeviceState("Scanner1"));
  // FeedingStopped changes only the reported state, so the next change line would still start from
  // Connected.
  EXPECT_EQ(DeviceState_Connected, plugin->GetCurrentDeviceState());  // the change line's state stays
}

// Checks the worker behind PostMessage: messages run in the order posted, whatever their ids, all
// on one thread that is not the poster's. SendMessage, in contrast, returns only after its handler
// has run.
TEST(PluginBaseMessages, PostedMessagesRunInOrderOnOneWorker) {
  PluginBase plugin("4.1.0");
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> seen;
  std::vector<DWORD> threads;
  for (uint32_t id : {3026u, 3027u, 3028u}) {
    // The id is captured by value because the loop variable is gone when the handler runs. The
    // lock is needed since the worker writes what the test thread reads.
    plugin.RegisterHandler(id, [&, id](uintptr_t w, uintptr_t l) {
      std::lock_guard<std::mutex> g(m);
      seen.push_back(std::to_string(id) + ":" + std::to_string(w) + ":" + std::to_string(l));
      threads.push_back(GetCurrentThreadId());
      cv.notify_all();
    });
  }
  plugin.PostMessage(3032, 9, 9);  // no handler: dropped
  // All bits set, so a parameter cut to a narrower type on its way would show up in the expected
  // text.
  const uintptr_t big = ~uintptr_t(0);
  plugin.PostMessage(3028, 1, 2);
  plugin.PostMessage(3026, 3, big);
  plugin.PostMessage(3027, 5, 6);
  plugin.PostMessage(3026, 7, 8);
  {
    std::unique_lock<std::mutex> g(m);
    // The condition is tested under the lock before waiting, so messages that ran earlier are not
    // missed. The time limit turns a stuck worker into a failure instead of a hang.
    ASSERT_TRUE(cv.wait_for(g, std::chrono::milliseconds(kt_test::HangGuardMs()), [&] { return seen.size() == 4; }));
  }
  const std::vector<std::string> expected = {"3028:1:2", "3026:3:" + std::to_string(big), "3027:5:6", "3026:7:8"};
  EXPECT_EQ(expected, seen);
  // The first entry serves as reference. Reading without the lock works here because all four
  // messages have run and nothing else is queued.
  for (DWORD t : threads) EXPECT_EQ(threads[0], t);
  EXPECT_NE(GetCurrentThreadId(), threads[0]);
  // Sent: run before the call returns.
  plugin.SendMessage(3027, 10, 11);
  // Read directly after the call with no waiting, which holds only because SendMessage has
  // finished the handler by then.
  EXPECT_EQ("3027:10:11", seen.back());
  // Stops the worker while the lists and the mutex still exist. The plug-in is declared before
  // them and so destroyed after them.
  EXPECT_TRUE(plugin.ShutdownPlugin());
}

// Without a driver the question is answered with "unknown" and one logged error, not with "not
// attached". Shutting down must also work in that condition.
TEST(PluginMainBase, AreDevicesAttachedWithoutADriverIsUnknown) {
  PluginMain plugin("4.1.0");
  LogWindow log;
  EXPECT_EQ(DeviceStatusUnknown, plugin.AreDevicesAttached());
  EXPECT_EQ(1u, log.Count("ERROR: BrenvikApiWrapper is nullptr"));
  EXPECT_TRUE(plugin.ShutdownPlugin());
  EXPECT_EQ(TransportShuttingDown, plugin.GetTransportState());
  EXPECT_EQ(DeviceState_Disconnected, plugin.GetDeviceState("Scanner1"));
}

// The position in the list is the number of the state, so inserting or moving a state breaks this
// test. 8 is the first value past the end, and -1 covers the other side.
TEST(PluginEnumerations, TransportStateNamesAndTheFallback) {
  const char* const names[] = {"TransportShutDown",        "TransportStartingUp",  "TransportChangeOptions",
                               "TransportEnablingOptions", "TransportReadyToFeed", "TransportFeeding",
                               "TransportExceptionInProgress", "TransportShuttingDown"};
  for (int i = 0; i < 8; ++i) EXPECT_STREQ(names[i], TransportStateName(i));
  for (int other : {8, -1, 1000}) EXPECT_STREQ("Unknown State", TransportStateName(other));
}

// The executor's log context is registered, and so set up, before every other of the module.
TEST(PluginLogContexts, TheExecutorsContextComesFirst) {
  // Contexts form a linked list, which First starts and Next walks. Just the head may be
  // Encrypted; the loop requires Plain of all the rest.
  const LogContext* first = LogContext::First();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(LogSetupKind::Encrypted, first->Kind());
  int plain = 0;
  for (const LogContext* c = first->Next(); c; c = c->Next()) {
    EXPECT_EQ(LogSetupKind::Plain, c->Kind());
    ++plain;
  }
  // A lower bound and not an exact count, so a new source file with its own context does not break
  // the test.
  EXPECT_GE(plain, 4);  // the plug-in's own files and the test's
}
