// The module, the interface table and its device-state defaults, the hidden window, start-up and
// the device configuration, against the older host's stand-in and the driver double.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>

#include "export_table.h"
#include "host_tools.h"
#include "older_test_util.h"

using namespace older_test;
using plugin_xml::XmlFileInfo;

namespace {

// The slot of a virtual operation, from its member pointer (the table offset plus one, in bytes).
template <class F>
int SlotOf(F f) {
  // Mirrors how the Itanium C++ ABI stores a pointer to member function: a code word and a
  // this-adjustment. The code word of a virtual function holds its table offset in bytes plus one,
  // so the low bit tells virtual from non-virtual.
  struct Pmf {
    uintptr_t ptr;
    ptrdiff_t adj;
  };
  // Stops the build where member pointers have another size, since the copy below would then read
  // a layout that does not match Pmf.
  static_assert(sizeof(F) == sizeof(Pmf), "member pointer layout");
  Pmf p;
  // Copied byte by byte because the language has no cast from a member pointer to a plain struct.
  memcpy(&p, &f, sizeof p);
  // With 8-byte pointers the fourth virtual function has offset 24 and is stored as 25, so (25 -
  // 1) / 8 gives slot 3. An even word is the address of a non-virtual function and gives -1, which
  // matches no expected slot, so an operation that loses its virtual keyword fails the slot test.
  return (p.ptr & 1) ? int((p.ptr - 1) / sizeof(void*)) : -1;
}

}  // namespace

TEST(OlderModule, ExportsOnlyVarrowScannerPlugin) {
  std::vector<kt_test::ExportEntry> exports;
  ASSERT_TRUE(kt_test::ReadExportTable(kt_test::BinPath(L"Brenvik-KT40KT70.dll"), exports));
  // Must be an ASSERT, because the next line indexes the first entry and would read past an empty
  // vector.
  ASSERT_EQ(1u, exports.size());
  EXPECT_EQ("VarrowScannerPlugin", exports[0].name);
  const std::wstring x86 = kt_test::X86BinPath(L"Brenvik-KT40KT70.dll");
  // The 32-bit DLL is optional: with no path, or no file at that path, the test ends here and
  // rests on the first DLL alone.
  if (!x86.empty() && GetFileAttributesW(x86.c_str()) != INVALID_FILE_ATTRIBUTES) {
    // Emptied so that the count of one below cannot include the entry read from the first DLL.
    exports.clear();
    ASSERT_TRUE(kt_test::ReadExportTable(x86, exports));
    ASSERT_EQ(1u, exports.size());
    EXPECT_EQ("VarrowScannerPlugin", exports[0].name);
  }
}

// The exception document names its type and device numbers, which are the host protocol's: each
// name is the protocol's without "Transport"; a number past the older host's lists is unknown.
TEST(OlderModule, ExceptionNamesFollowTheHostNumbering) {
  // Both loops include their last enumerator, and the number is streamed into the failure text
  // because the two names alone would not show which value went wrong.
  for (int32_t type = TransportExceptionNone; type <= TransportExceptionEndorsementTooLong; ++type)
    EXPECT_EQ(std::string(LogEnumName(LogEnum::TransportException, type)),
              std::string("Transport") + GetExceptionTypeName(type)) << type;
  for (int32_t device = TransportExceptionDeviceNone; device <= TransportExceptionDevicePocket; ++device)
    EXPECT_EQ(std::string(LogEnumName(LogEnum::TransportExceptionDevice, device)),
              std::string("Transport") + GetExceptionDeviceName(device)) << device;
  EXPECT_STREQ("ExceptionUnknown", GetExceptionTypeName(TransportExceptionUnknown));
  EXPECT_STREQ("ExceptionUnknown", GetExceptionTypeName(TransportExceptionItemTooLong));
  EXPECT_STREQ("ExceptionDeviceUnknown", GetExceptionDeviceName(TransportExceptionDeviceUnknown));
  // One past the last device of the loop above, so it checks the upper bound of the name lookup.
  EXPECT_STREQ("ExceptionDeviceUnknown", GetExceptionDeviceName(TransportExceptionDevicePocket + 1));
}

// A host compiled separately calls these operations by position, not by name. Inserting, removing
// or reordering a virtual function moves those after it, and the host would then call the wrong
// one with the wrong arguments, with no compile or link error.
TEST(OlderModule, EveryOperationKeepsItsSlot) {
  using S = VarrowToPluginScannerInterface;
  struct Case {
    int slot, expected;
  };
  const Case plugin[] = {
      {SlotOf(&S::Destroy), 0},
      {SlotOf(&S::UseVarrowInterface), 1},
      {SlotOf(&S::GetPluginDescription), 2},
      {SlotOf(&S::InitializePlugin), 3},
      {SlotOf(&S::ShutdownPlugin), 4},
      {SlotOf(&S::GetErrors), 5},
      {SlotOf(&S::ReceivePassThroughMessage), 6},
      {SlotOf(&S::AreDevicesAttached), 7},
      {SlotOf(&S::InitializeDevices), 8},
      {SlotOf(&S::ShutdownDevices), 9},
      {SlotOf(&S::GetDeviceState), 10},
      {SlotOf(&S::GetDeviceConfiguration), 11},
      {SlotOf(&S::GetUniqueOptionsSupported), 12},
      {SlotOf(&S::PrepareToChangeOptions), 13},
      {SlotOf(&S::EnableOptions), 14},
      {SlotOf(&S::StartFeeding), 15},
      {SlotOf(&S::StopFeeding), 16},
      {SlotOf(&S::ProcessItem), 17},
      {SlotOf(&S::SuspendItem), 18},
      {SlotOf(&S::SetEndorseText), 19},
      {SlotOf(&S::EjectItems), 20},
      {SlotOf(&S::ExceptionProcessed), 21},
      {SlotOf(&S::ExceptionProcessing), 22},
      {SlotOf(&S::ItemCreated), 23},
      {SlotOf(&S::ItemCompleted), 24},
      {SlotOf(&S::PluginHandlesImageFileSets), 25},
      {SlotOf(&S::SetImageFileSetDirectory), 26},
      {SlotOf(&S::SetImageFileSetHeaderText), 27},
      {SlotOf(&S::SetImageFileSetName), 28},
      {SlotOf(&S::SetImageFileSetItemText), 29},
      {SlotOf(&S::ClearTrack), 30},
  };
  // EXPECT rather than ASSERT, so one run reports each shifted slot; the first mismatch usually
  // marks where the table changed.
  for (const Case& c : plugin) EXPECT_EQ(c.expected, c.slot);
  using H = VarrowHostInterface;
  // The list has gaps, such as 0, 9, 10 and 13. A change in a gap shows only when it shifts a
  // listed slot after it: one more function between 8 and 11 would make DevicesInitialized report
  // 12.
  const Case hostSlots[] = {
      {SlotOf(&H::GetMainWindow), 1},     {SlotOf(&H::PluginInitializationComplete), 2},
      {SlotOf(&H::RequestPluginDisconnect), 3}, {SlotOf(&H::SendPassThroughMessage), 4},
      {SlotOf(&H::CallLog), 5},           {SlotOf(&H::ResultLog), 6},
      {SlotOf(&H::ErrorLog), 7},          {SlotOf(&H::MessageLog), 8},
      {SlotOf(&H::DevicesInitialized), 11}, {SlotOf(&H::DeviceConnected), 12},
      {SlotOf(&H::ReadyToChangeOptions), 14}, {SlotOf(&H::OptionsEnabled), 15},
      {SlotOf(&H::DeviceIsIdle), 16},     {SlotOf(&H::StartedExceptionHandling), 18},
      {SlotOf(&H::EndedExceptionHandling), 19}, {SlotOf(&H::EndorsementSetUp), 20},
      {SlotOf(&H::FeedingStopped), 23},   {SlotOf(&H::NewImage), 25},
      {SlotOf(&H::EndOfUpstreamData), 26}, {SlotOf(&H::ItemFinished), 28},
      {SlotOf(&H::NewItem), 32},          {SlotOf(&H::SetItemReference), 33},
      {SlotOf(&H::GetItemReference), 34}, {SlotOf(&H::DriverLog), 38},
  };
  for (const Case& c : hostSlots) EXPECT_EQ(c.expected, c.slot);
}

// The DLL through its export, called by slot number as a host built elsewhere would.
TEST(OlderModule, HostReachesOperationsBySlotNumber) {
  kt_host::OlderHost host;
  ASSERT_TRUE(host.Load(older_test::Narrow(kt_test::BinPath(L"Brenvik-KT40KT70.dll"))));
  void* object = host.Plugin();
  // The first pointer-sized word of an object with virtual functions is the address of its table.
  // Reading it directly leaves this test's own view of the interface out of the calls below.
  void** table = *static_cast<void***>(object);
#if defined(__i386__)
// On 32-bit x86 a member function takes its object in a register, so a plain function pointer must
// name that convention or the callee would find no valid object. In a 64-bit build there is one
// convention and the macro is empty. The compiler cannot check the casts, so each signature below
// has to match its operation exactly, including which strings go by value and which by reference.
#define KT_MEMBER __thiscall
#else
#define KT_MEMBER
#endif
  using UseFn = void(KT_MEMBER*)(void*, VarrowHostInterface*);
  using TextOutFn = bool(KT_MEMBER*)(void*, AString&);
  using DeviceFn = bool(KT_MEMBER*)(void*, AString);
  using StateFn = int32_t(KT_MEMBER*)(void*, AString);
  using PlainFn = bool(KT_MEMBER*)(void*);
  using AttachedFn = int32_t(KT_MEMBER*)(void*);
  using FeedFn = bool(KT_MEMBER*)(void*, AString, int32_t, int32_t);
  using ItemFn = bool(KT_MEMBER*)(void*, AString, int32_t);

  // The host is handed over before any other operation because logging has no target until then;
  // the later checks on recorded calls depend on it.
  reinterpret_cast<UseFn>(table[1])(object, &host);
  AString description;
  EXPECT_TRUE(reinterpret_cast<TextOutFn>(table[2])(object, description));
  XmlFileInfo document;
  ASSERT_TRUE(document.ParseString(description));
  EXPECT_STREQ("KT_40, KT_70", document.GetValue("/VarrowScannerPlugin/Description/SupportedDevices"));
  EXPECT_STREQ("1.2.0.0", document.GetValue("/VarrowScannerPlugin/Description/Version"));
  // This call shares the text variable with GetPluginDescription, whose result has already been
  // parsed into the document.
  EXPECT_FALSE(reinterpret_cast<TextOutFn>(table[5])(object, description));  // GetErrors
  // State 1 is the starting state. It is returned for a device name that was never used before,
  // and the refusals below follow from it: PrepareToChangeOptions names it in its error text.
  EXPECT_EQ(1, reinterpret_cast<StateFn>(table[10])(object, "any"));
  EXPECT_FALSE(reinterpret_cast<DeviceFn>(table[13])(object, "dev"));  // PrepareToChangeOptions
  EXPECT_TRUE(host.HasCall("error: PrepareToChangeOptions called while device(dev) is in wrong state(1)."));
  EXPECT_FALSE(reinterpret_cast<FeedFn>(table[15])(object, "dev", 2, 0));  // StartFeeding
  EXPECT_FALSE(reinterpret_cast<DeviceFn>(table[16])(object, "dev"));      // StopFeeding
  EXPECT_FALSE(reinterpret_cast<DeviceFn>(table[20])(object, "dev"));      // EjectItems
  // The two item notifications answer true even in state 1, where the feeding and option
  // operations around them are refused.
  EXPECT_TRUE(reinterpret_cast<ItemFn>(table[23])(object, "dev", 1));      // ItemCreated
  EXPECT_TRUE(reinterpret_cast<ItemFn>(table[24])(object, "dev", 1));      // ItemCompleted
  EXPECT_FALSE(reinterpret_cast<PlainFn>(table[25])(object));              // PluginHandlesImageFileSets
  EXPECT_FALSE(reinterpret_cast<DeviceFn>(table[30])(object, "dev"));      // ClearTrack
  EXPECT_TRUE(reinterpret_cast<PlainFn>(table[9])(object));                // ShutdownDevices
  // No driver loaded: no scanner.
  EXPECT_EQ(0, reinterpret_cast<AttachedFn>(table[7])(object));
  // Having no scanner is more than a zero count: the same call also asks the host to disconnect
  // the plug-in and writes a message for the operator's log.
  EXPECT_TRUE(host.HasCall("RequestPluginDisconnect()"));
  EXPECT_TRUE(host.HasCall("message: Scanner not found"));
  EXPECT_TRUE(reinterpret_cast<PlainFn>(table[4])(object));  // ShutdownPlugin
  EXPECT_FALSE(host.Calls().empty());
  // The first record comes from slot 2, so neither loading the DLL nor handing over the host
  // writes a line of its own.
  EXPECT_EQ("call: -> PluginMain::GetPluginDescription()", host.Calls()[0]);
#undef KT_MEMBER
}

class OlderPlugin : public PluginFixture {};

// Checks the interface's default bodies one row at a time: the answer, the state left behind, and
// whether a wrong-state error is logged. The answer and the error are separate results, as the
// item notifications show.
TEST_F(OlderPlugin, OperationsByDeviceState) {
  struct Case {
    const char* operation;
    int32_t state;
    bool answer;
    int32_t after;  // -1: unchanged
  };
  const Case cases[] = {
      {"PrepareToChangeOptions", DeviceState_Idle, true, DeviceState_PreparingToChangeOptions},
      {"PrepareToChangeOptions", DeviceState_Connected, true, DeviceState_PreparingToChangeOptions},
      {"PrepareToChangeOptions", DeviceState_ReadyToChangeOptions, false, -1},
      {"EnableOptions", DeviceState_ReadyToChangeOptions, true, DeviceState_EnablingOptions},
      {"EnableOptions", DeviceState_Idle, false, -1},
      {"StartFeeding", DeviceState_Idle, true, DeviceState_Feeding},
      {"StartFeeding", DeviceState_Feeding, false, -1},
      {"StopFeeding", DeviceState_Feeding, true, -1},
      {"StopFeeding", DeviceState_Idle, false, -1},
      {"ProcessItem", DeviceState_Feeding, true, -1},
      {"ProcessItem", DeviceState_Connected, false, -1},
      {"SuspendItem", DeviceState_Feeding, true, -1},
      {"SuspendItem", DeviceState_HandlingException, false, -1},
      {"SetEndorseText", DeviceState_Feeding, true, -1},
      {"SetEndorseText", DeviceState_Idle, false, -1},
      {"EjectItems", DeviceState_HandlingException, true, -1},
      {"EjectItems", DeviceState_Disconnected, false, -1},
      {"ExceptionProcessed", DeviceState_HandlingException, true, -1},
      {"ExceptionProcessed", DeviceState_Feeding, false, -1},
      {"ExceptionProcessing", DeviceState_HandlingException, true, -1},
      {"ExceptionProcessing", DeviceState_Idle, false, -1},
      {"ItemCreated", DeviceState_Feeding, true, -1},
      {"ItemCreated", DeviceState_Idle, true, -1},
      {"ItemCompleted", DeviceState_HandlingException, true, -1},
      {"ItemCompleted", DeviceState_Connected, true, -1},
  };
  // Operation and state pairs that must log no error. The states are written as numbers,
  // independent of the enumerators used in the rows: 2 is connected, 4 ready to change options, 6
  // idle, 7 feeding and 8 handling an exception.
  const std::set<std::pair<std::string, int32_t>> accepted = {
      {"PrepareToChangeOptions", 6}, {"PrepareToChangeOptions", 2}, {"EnableOptions", 4}, {"StartFeeding", 6},
      {"StopFeeding", 7}, {"ProcessItem", 7}, {"SuspendItem", 7}, {"SetEndorseText", 7}, {"EjectItems", 8},
      {"ExceptionProcessed", 8}, {"ExceptionProcessing", 8}, {"ItemCreated", 7}, {"ItemCompleted", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " in state " + std::to_string(c.state));
    // Calls from the row before would otherwise still satisfy the search for the error text.
    host.ClearCalls();
    VarrowToPluginScannerInterface* i = plugin;
    // The state is set under one device name, the operation runs under a second and the result is
    // read under a third. This pins down that there is one state for the whole plug-in and that
    // the name does not select it.
    i->SetDeviceState("x", c.state);
    const std::string op = c.operation;
    bool answer = false;
    bool handled = false;
    AString text;
    // The qualified name switches off virtual dispatch, so the interface's own default runs even
    // though the object is a PluginMain. A plain i->PrepareToChangeOptions would test the override
    // instead. The percent sign in the device name must come through the error text unchanged, not
    // be taken as a format code.
    if (op == "PrepareToChangeOptions") answer = i->VarrowToPluginScannerInterface::PrepareToChangeOptions("dev%1");
    if (op == "EnableOptions") answer = i->VarrowToPluginScannerInterface::EnableOptions("dev%1", "<GenericOptions/>", "");
    if (op == "StartFeeding") answer = i->VarrowToPluginScannerInterface::StartFeeding("dev%1", 2, 0);
    if (op == "StopFeeding") answer = i->VarrowToPluginScannerInterface::StopFeeding("dev%1");
    if (op == "ProcessItem") answer = i->VarrowToPluginScannerInterface::ProcessItem("dev%1", "<Item/>");
    if (op == "SuspendItem") answer = i->VarrowToPluginScannerInterface::SuspendItem("dev%1", 1);
    if (op == "SetEndorseText") answer = i->VarrowToPluginScannerInterface::SetEndorseText("dev%1", 1, "x");
    if (op == "EjectItems") answer = i->VarrowToPluginScannerInterface::EjectItems("dev%1");
    if (op == "ExceptionProcessed") answer = i->VarrowToPluginScannerInterface::ExceptionProcessed("dev%1");
    if (op == "ExceptionProcessing") answer = i->VarrowToPluginScannerInterface::ExceptionProcessing("dev%1", handled, text);
    if (op == "ItemCreated") answer = i->VarrowToPluginScannerInterface::ItemCreated("dev%1", 1);
    if (op == "ItemCompleted") answer = i->VarrowToPluginScannerInterface::ItemCompleted("dev%1", 1);
    EXPECT_EQ(c.answer, answer);
    // A row with -1 expects the state it started from, so a refused operation must leave the state
    // alone.
    EXPECT_EQ(c.after == -1 ? c.state : c.after, i->GetDeviceState("other"));
    const std::string message =
        "error: " + op + " called while device(dev%1) is in wrong state(" + std::to_string(c.state) + ").";
    // Works out whether an error is due. ItemCreated in idle is the pair {ItemCreated, 6}, which
    // is not accepted, so the error must be logged although the answer is true. ItemCreated while
    // feeding is accepted, so the error must be absent. Comparing for equality checks both
    // directions.
    const bool wrong = !accepted.count({op, c.state}) && !(op == "ItemCreated" && c.state == 8) &&
                       !(op == "EjectItems" && (c.state == 2 || c.state == 6 || c.state == 7)) &&
                       !(op == "ItemCompleted" && c.state == 7) && !(op == "PrepareToChangeOptions" && c.state == 2);
    EXPECT_EQ(wrong, host.HasCall(message)) << message;
    if (op == "ExceptionProcessing") {
      // The flag starts as false, so only the operation can have set it. It is expected in both
      // rows, also in idle where the answer is false.
      EXPECT_TRUE(handled);
    }
  }
}

TEST_F(OlderPlugin, NothingIsLoggedBeforeTheHostIsHandedOver) {
  PluginMain* fresh = new PluginMain("2.2.0");
  // The log target is shared by the whole process, not held by each plug-in. The fixture's plug-in
  // has already pointed it at this host, so without clearing it the new object would log there and
  // the test could not see the difference.
  PluginCallLogger::SetTarget(nullptr);
  host.ClearCalls();
  // This call is refused and would normally log a wrong-state error as well as its scope lines,
  // which makes it a strong case for the empty list checked below.
  EXPECT_FALSE(fresh->PrepareToChangeOptions("dev"));
  AString xml;
  EXPECT_TRUE(fresh->GetPluginDescription(xml));
  EXPECT_TRUE(host.Calls().empty());
  // The version given to the constructor appears twice, on both sides of the dash.
  EXPECT_EQ("2.2.0 - 2.2.0", std::string(fresh->GetAPIVersion().c_str()));
  AString name, reason;
  EXPECT_FALSE(fresh->GetFirstUnsupportedCommand(name, reason));
  fresh->Destroy();
  // The shared log target was cleared above, so the fixture's plug-in is given its host again
  // before the fixture finishes with it.
  plugin->UseVarrowInterface(&host);
}

TEST_F(OlderPlugin, ScopeLinesDoublePercent) {
  AString xml;
  plugin->GetDeviceConfiguration("50%off", xml);
  // A percent sign in an argument is written twice in the entry and exit lines of a call. This
  // differs from the wrong-state errors, where the device name keeps its single percent sign.
  EXPECT_TRUE(host.HasCall("call: -> PluginMain::GetDeviceConfiguration(\"50%%off\", ...)"));
  EXPECT_TRUE(host.HasCall("call: <- PluginMain::GetDeviceConfiguration(\"50%%off\", ...)"));
}

TEST_F(OlderPlugin, InitializeLoadsTheDriverFromApiFiles) {
  Initialize();
  const auto calls = host.Calls();
  const std::string expected = "message: **" + Narrow(program) + "\\API Files\\VeskOsprin.dll**";
  EXPECT_TRUE(host.HasCall(expected));
  const auto procs = Starting(calls, "message: GetProcAddress(");
  // One line is written for each lookup. The count and the positions checked below fix the order
  // of the list, so adding or moving an import means updating these numbers.
  ASSERT_EQ(40u, procs.size());
  EXPECT_EQ(0u, procs[0].find("message: GetProcAddress(VdxGetDriverName) returned 0x"));
  // These imports are looked up by their decorated stdcall names: a leading underscore, and after
  // the @ the size of the arguments in bytes, here 12.
  EXPECT_NE(std::string::npos, procs[7].find("(_VdxLoadImageEx@12)"));
  EXPECT_NE(std::string::npos, procs[36].find("(_VdxDrvDialog@12)"));
  // A result of eight zeros is a null address, so with the full driver no lookup may fail.
  for (const std::string& p : procs) EXPECT_EQ(std::string::npos, p.find("returned 0x00000000")) << p;
  EXPECT_TRUE(host.HasCall("PluginInitializationComplete(0)"));
  // The option file belongs to the data folder, not to the program folder the driver is loaded
  // from.
  EXPECT_EQ(Narrow(data) + "\\Brenvik-KT40KT70.ini", std::string(plugin->OptionFilePath().c_str()));
}

TEST_F(OlderPlugin, DriverFolderWithOrWithoutTrailingBackslashAndFallback) {
  struct Case {
    bool apiFiles;
    const char* suffix;
  };
  for (const Case c : {Case{true, ""}, Case{true, "\\"}, Case{false, ""}, Case{false, "\\"}}) {
    SCOPED_TRACE(std::string(c.apiFiles ? "API Files" : "beside") + " '" + c.suffix + "'");
    host.ClearCalls();
    const std::wstring folder = ProgramFolderWithDriver(L"full", c.apiFiles);
    EXPECT_TRUE(plugin->InitializePlugin(InitializeXml(Narrow(folder) + c.suffix, Narrow(data)).c_str()));
    // The same path is expected in all four cases. A trailing backslash in the setting must not be
    // doubled, and the API Files folder is tried first even when the driver lies beside it.
    EXPECT_TRUE(host.HasCall("message: **" + Narrow(folder) + "\\API Files\\VeskOsprin.dll**"));
    EXPECT_TRUE(host.HasCall("PluginInitializationComplete(0)"));
    // A driver in API Files loads at the first attempt with no failure line. One lying beside it
    // costs exactly one failed attempt before the fallback succeeds.
    EXPECT_EQ(c.apiFiles ? 0u : 1u, Starting(host.Calls(), "message: LoadBrenvikDll failed").size());
    // Ends the session before the next row, so that row has to load the driver from its own
    // folder.
    plugin->ShutdownPlugin();
  }
}

TEST_F(OlderPlugin, EmptyOrWrongDriverFolderIsRefused) {
  EXPECT_FALSE(plugin->InitializePlugin(InitializeXml("", Narrow(data)).c_str()));
  EXPECT_TRUE(host.HasCall("PluginInitializationComplete(1)"));
  // With an empty folder the plug-in gives up before any import is looked up, so no driver is
  // picked up from the system's search path.
  EXPECT_TRUE(Starting(host.Calls(), "message: GetProcAddress(").empty());
  // The first half has already recorded a completion with 1, which would satisfy the last check
  // whatever the second half did.
  host.ClearCalls();
  const std::wstring empty = kt_test::MakeTempDir(L"older-nodriver");
  EXPECT_FALSE(plugin->InitializePlugin(InitializeXml(Narrow(empty), Narrow(data)).c_str()));
  // Two failures, one for API Files and one for the folder itself: both places were tried before
  // the start-up was refused.
  EXPECT_EQ(2u, Starting(host.Calls(), "message: LoadBrenvikDll failed").size());
  EXPECT_TRUE(host.HasCall("PluginInitializationComplete(1)"));
}

// A driver without some of its exports still counts as loaded. Each missing function then answers
// -1 when called, and the callers treat that like any other driver failure.
TEST_F(OlderPlugin, MissingExportsAnswerMinusOne) {
  Initialize(L"partial");
  const auto procs = Starting(host.Calls(), "message: GetProcAddress(");
  // Missing entries do not cut the lookups short: the count is the same as with the full driver.
  ASSERT_EQ(40u, procs.size());
  EXPECT_TRUE(host.HasCall("message: GetProcAddress(VdxProbe) returned 0x00000000"));
  host.ClearCalls();
  EXPECT_EQ(0, plugin->AreDevicesAttached());
  // The value -1 has no name among the driver's results, so the log shows it as an unknown error
  // with its number. AreDevicesAttached reads it as no scanner and starts the disconnect.
  EXPECT_TRUE(host.HasCall("result: BrenvikApiWrapper::VdxProbe() returned UNKNOWN_ERROR_-1"));
  EXPECT_TRUE(host.HasCall("RequestPluginDisconnect()"));
  EXPECT_EQ(TransportShuttingDown, plugin->GetTransportState());
  EXPECT_EQ(-1, plugin->Wrapper()->VdxUploadFirmware(nullptr));
  EXPECT_FALSE(plugin->InitializeDevices());
}

TEST_F(OlderPlugin, InitializeDevicesReadsWhatTheScannerReports) {
  Initialize();
  // The inquiry text is split at its spaces: the second word, KT-70, becomes the model and the
  // third, 1.23, the firmware version. Words after that are ignored.
  driver.SetText(194, "BRENVIK KT-70 1.23 extra");
  driver.SetText(290, "KT70-0042");
  driver.SetParValue(246, 2);
  // This is the version the plug-in expects, which is why no notice may appear below.
  driver.SetDriverName("VeskOsprin", "1, 7, 2014, 811");
  host.ClearCalls();
  ASSERT_TRUE(plugin->InitializeDevices());
  EXPECT_STREQ("KT-70", plugin->Model());
  EXPECT_STREQ("1.23", plugin->FirmwareVersion());
  EXPECT_STREQ("KT70-0042", plugin->SerialNumber());
  EXPECT_EQ(2, plugin->PocketCount());
  EXPECT_EQ(DeviceState_Connected, plugin->GetDeviceState(""));
  EXPECT_TRUE(host.HasCall("message: VDXP_GET_INQUIRY returned \"BRENVIK KT-70 1.23 extra\"."));
  EXPECT_TRUE(host.HasCall("message: VDXP_GET_INQUIRY returned Transport Model = \"KT-70\"."));
  EXPECT_TRUE(host.HasCall("message: Transport Version = v1.23"));
  EXPECT_TRUE(host.HasCall("message: Serial Number: KT70-0042"));
  EXPECT_TRUE(Starting(host.Calls(), "message: NOTICE").empty());
  EXPECT_TRUE(host.HasCall("result: BrenvikApiWrapper::VdxParSet(VDXP_PREVENT_FIRMUPDATE, 1) returned VDX_OK"));
  // Scope lines are dropped because the exit line of InitializeDevices is written after its last
  // host call. What remains must end with DeviceConnected and then DevicesInitialized, with no
  // message or result after them: the host hears of the device before it is told that
  // initialization is over.
  std::vector<std::string> calls;
  for (const std::string& c : host.Calls()) {
    if (c.compare(0, 5, "call:") != 0) calls.push_back(c);
  }
  // With fewer than two entries the unsigned subtraction below would wrap to a huge index.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ("DeviceConnected()", calls[calls.size() - 2]);
  EXPECT_EQ("DevicesInitialized()", calls[calls.size() - 1]);

  AString xml;
  ASSERT_TRUE(plugin->GetDeviceConfiguration("", xml));
  XmlFileInfo document;
  ASSERT_TRUE(document.ParseString(xml));
  EXPECT_STREQ("KT-70", document.GetValue("/DeviceConfiguration/General/Model"));
  EXPECT_STREQ("KT70-0042", document.GetValue("/DeviceConfiguration/General/SerialNumber"));
  EXPECT_STREQ("1.23", document.GetValue("/DeviceConfiguration/General/FirmwareVersion"));
  EXPECT_STREQ("2", document.GetValue("/DeviceConfiguration/General/PocketCount"));
  EXPECT_STREQ("Fixed", document.GetValue("/DeviceConfiguration/OcrReader1/Position"));
  EXPECT_STREQ("true", document.GetValue("/DeviceConfiguration/Logging/OEMLoggingCallbackSupported"));
  // The scanner is named by its serial number, so the value read from parameter 290 is also what
  // identifies the device.
  EXPECT_STREQ("KT70-0042", plugin->DeviceName());
}

// No failed read stops InitializeDevices; each has its own fallback. An inquiry of one word leaves
// model and firmware empty, a missing serial number becomes "Unavailable", and an unreadable
// pocket count becomes 1.
TEST_F(OlderPlugin, FailedReadsFallBack) {
  Initialize();
  driver.SetText(194, "ONEWORD");
  driver.SetResult("VdxParGet(290)", 2);
  driver.SetResult("VdxParGet(246)", 5);
  driver.SetResult("VdxParGet(278)", 5);
  // A driver of another version is reported in a notice but still used.
  driver.SetDriverName("VeskOsprin", "1, 6, 2012, 100");
  ASSERT_TRUE(plugin->InitializeDevices());
  EXPECT_STREQ("", plugin->Model());
  EXPECT_STREQ("", plugin->FirmwareVersion());
  EXPECT_STREQ("Unavailable", plugin->SerialNumber());
  EXPECT_EQ(1, plugin->PocketCount());
  EXPECT_TRUE(host.HasCall("message: NOTICE: The Brenvik API version is \"1, 6, 2012, 100\", but Varrow expects "
                           "version \"1, 7, 2014, 811\"."));
  AString xml;
  ASSERT_TRUE(plugin->GetDeviceConfiguration("", xml));
  XmlFileInfo document;
  ASSERT_TRUE(document.ParseString(xml));
  EXPECT_STREQ("Unavailable", document.GetValue("/DeviceConfiguration/General/SerialNumber"));
  // When the endorser query fails the configuration claims that an endorser is present, so a
  // failure gives the same answer as a reported 1.
  EXPECT_STREQ("true", document.GetValue("/DeviceConfiguration/General/RearEndorserPresent"));
  EXPECT_TRUE(host.HasCall("message: VDXP_IMPRINTER_AVAILABLE failed: Default to single line endorser present."));
  EXPECT_STREQ("Unavailable", plugin->DeviceName());
}

TEST_F(OlderPlugin, NoScannerRequestsTheDisconnect) {
  Initialize();
  // The driver is loaded here but its probe fails, unlike the test with missing exports, and the
  // outcome must be the same.
  driver.SetResult("VdxProbe", 2);
  host.ClearCalls();
  EXPECT_EQ(0, plugin->AreDevicesAttached());
  EXPECT_TRUE(host.HasCall("message: Scanner not found"));
  EXPECT_TRUE(host.HasCall("RequestPluginDisconnect()"));
  EXPECT_TRUE(host.HasCall("call: -> PluginMain::OnTransportDead()"));
  EXPECT_EQ(TransportShuttingDown, plugin->GetTransportState());
  // Cleared so that the message and the disconnect request below can only come from
  // InitializeDevices, which has to report the missing scanner itself and stop before announcing a
  // device.
  host.ClearCalls();
  EXPECT_FALSE(plugin->InitializeDevices());
  EXPECT_TRUE(host.HasCall("message: Scanner not found"));
  EXPECT_TRUE(host.HasCall("RequestPluginDisconnect()"));
  EXPECT_FALSE(host.HasCall("DeviceConnected()"));
}

TEST_F(OlderPlugin, ConfigurationFollowsImprinterAndMicrSpaces) {
  Initialize();
  driver.SetText(290, "S1");
  ASSERT_TRUE(plugin->InitializeDevices());
  struct Case {
    const char* removeSpaces;  // null: no option file
    int32_t imprinter;
    const char* leading;
    const char* mid;
    const char* rear;
  };
  // Spaces are reported as kept when there is no option file or the value is "False", and as
  // removed for "true" and "yes". Trailing spaces are reported as false in each row. The imprinter
  // value changes the rear endorser independently of the spaces.
  const Case cases[] = {{nullptr, 1, "true", "true", "true"},
                        {"False", 0, "true", "true", "false"},
                        {"true", 1, "false", "false", "true"},
                        {"yes", 0, "false", "false", "false"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removeSpaces ? c.removeSpaces : "(no file)");
    const std::string ini = Narrow(data) + "\\Brenvik-KT40KT70.ini";
    // Removes the file of the row before; otherwise its value would carry over and a row without a
    // file would not test the default.
    DeleteFileA(ini.c_str());
    if (c.removeSpaces) WritePrivateProfileStringA("MICR", "RemoveSpaces", c.removeSpaces, ini.c_str());
    // Changed after InitializeDevices, which runs once before the loop. Both the driver parameter
    // and the option file must therefore be read again at each configuration request.
    driver.SetParValue(278, c.imprinter);
    AString xml;
    ASSERT_TRUE(plugin->GetDeviceConfiguration("S1", xml));
    XmlFileInfo d;
    ASSERT_TRUE(d.ParseString(xml));
    EXPECT_STREQ(c.leading, d.GetValue("/DeviceConfiguration/General/LeadingMICRSpaces"));
    EXPECT_STREQ("false", d.GetValue("/DeviceConfiguration/General/TrailingMICRSpaces"));
    EXPECT_STREQ(c.mid, d.GetValue("/DeviceConfiguration/General/MidMICRSpaces"));
    EXPECT_STREQ(c.rear, d.GetValue("/DeviceConfiguration/General/RearEndorserPresent"));
  }
}

TEST_F(OlderPlugin, IdleIsReportedAfterTheNextDispatch) {
  Initialize();
  // Set directly to skip the option steps, since StartFeeding is accepted only from idle.
  plugin->SetDeviceState("", DeviceState_Idle);
  ASSERT_TRUE(plugin->StartFeeding("", 2, 5));
  host.ClearCalls();
  plugin->FeedingStopped(0);
  // The 2 is the first number given to StartFeeding, which the plug-in remembers; the 0 is the
  // argument of this call. The empty device name leaves nothing before the first comma.
  EXPECT_TRUE(host.HasCall("FeedingStopped(,2,0)"));
  EXPECT_FALSE(host.HasCall("DeviceIsIdle()"));
  EXPECT_EQ(DeviceState_Feeding, plugin->GetDeviceState(""));
  // The stop is reported at once, but the change to idle waits for the message loop. Until
  // messages are dispatched the state is still feeding, so a new StartFeeding would be refused in
  // between.
  ASSERT_TRUE(host.PumpUntil([&] { return host.HasCall("DeviceIsIdle()"); }));
  EXPECT_EQ(DeviceState_Idle, plugin->GetDeviceState(""));
}

TEST_F(OlderPlugin, UploadProgressFromDriverThreadsReachesTheHostThreadInOrder) {
  Initialize();
  host.ClearCalls();
  std::thread driverThread([&] {
    // Six reports but four events: the second 5 and the 7 are dropped, while 0, 5, 10 and 100 go
    // through.
    for (int p : {0, 5, 5, 7, 10, 100}) static_cast<DataTransfer*>(plugin)->LoadProgress(p, 0);
  });
  // Joined before anything is checked, so the reports have certainly been made and the empty list
  // below shows that they are waiting, not late.
  driverThread.join();
  EXPECT_TRUE(host.PassThroughMessages().empty());  // nothing reaches the host off its thread
  ASSERT_TRUE(host.PumpUntil([&] { return host.PassThroughMessages().size() >= 4; }));
  const auto events = host.PassThroughMessages();
  // The wait above ends at four or more, so the exact count is checked separately to catch a
  // report that should have been dropped.
  ASSERT_EQ(4u, events.size());
  const char* expected[] = {"0", "5", "10", "100"};
  for (size_t i = 0; i < 4; ++i) {
    XmlFileInfo d;
    ASSERT_TRUE(d.ParseString(events[i].c_str()));
    EXPECT_STREQ("CBR_UPLOADPROGRESS", d.GetValue("/PassThroughEvent/EventName"));
    EXPECT_STREQ(expected[i], d.GetValue("/PassThroughEvent/Arguments"));
    // Progress belongs to no item, so the element is left out rather than written empty.
    EXPECT_FALSE(d.PathExists("/PassThroughEvent/ItemId"));
  }
  // Every host call came on this thread; the log may be written from any thread (a driver thread
  // of an earlier case may still be ending).
  const DWORD self = GetCurrentThreadId();
  // The two lists are copied one after the other while a driver thread may still be logging, so
  // they can differ in length; the loop stops at the shorter one.
  const auto calls = host.Calls();
  const auto threads = host.CallThreads();
  for (size_t i = 0; i < calls.size() && i < threads.size(); ++i) {
    if (!IsLogLine(calls[i])) {
      EXPECT_EQ(self, threads[i]) << calls[i];
    }
  }
}

TEST_F(OlderPlugin, GenericOptionsSetTheImageFlags) {
  struct Case {
    const char* inner;
    bool imaging, front1, rear3;
  };
  // Imaging is on only when NeedImaging is true and at least one image is asked for, so the first
  // row gives false. Upper and lower case do not matter, but "1" does not count as true.
  // NeedImaging false also cancels the image flags beneath it.
  const Case cases[] = {
      {"<NeedImaging>true</NeedImaging>", false, false, false},
      {"<NeedImaging>TRUE</NeedImaging><NeedFrontImage1>True</NeedFrontImage1>", true, true, false},
      {"<NeedImaging>1</NeedImaging><NeedFrontImage1>True</NeedFrontImage1>", false, false, false},
      {"<NeedImaging>false</NeedImaging><NeedFrontImage1>True</NeedFrontImage1>", false, false, false},
      {"<NeedImaging>True</NeedImaging><NeedRearImage3>true</NeedRearImage3>", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner);
    // The state must be set again for each row, because a successful EnableOptions moves it on and
    // the next call would be refused.
    plugin->SetDeviceState("", DeviceState_ReadyToChangeOptions);
    const std::string generic = std::string("<GenericOptions><OptionalDevices>") + c.inner +
                                "</OptionalDevices></GenericOptions>";
    // The qualified call runs PluginBase's parsing alone, without any override in PluginMain, so
    // no driver is needed.
    ASSERT_TRUE(plugin->PluginBase::EnableOptions("", generic.c_str(), ""));
    EXPECT_EQ(c.imaging, plugin->ImagingNeeded());
    // The elements count from 1 and the queries from 0: NeedFrontImage1 is index 0 and
    // NeedRearImage3 is index 2.
    EXPECT_EQ(c.front1, plugin->FrontImageNeeded(0));
    EXPECT_EQ(c.rear3, plugin->RearImageNeeded(2));
    // No row asks for another front image, so this must equal the first front flag; the last row
    // shows that a rear image does not count.
    EXPECT_EQ(c.front1, plugin->AnyFrontImage());
  }
}

TEST_F(OlderPlugin, NewImageText) {
  // Side 1 is written as Rear and colour type 2 as Color, each followed by its number. The
  // ampersand and the less-than sign in the item number must be escaped.
  const AString text = plugin->CreateNewImageXmlString("7&<", 1, 2);
  EXPECT_STREQ(
      "<NewImage>\n  <ItemNumber>7&amp;&lt;</ItemNumber>\n  <Side>Rear</Side>\n  <Side#>1</Side#>\n"
      "  <ColorType>Color</ColorType>\n  <ColorType#>2</ColorType#>\n</NewImage>\n",
      text);
}

TEST_F(OlderPlugin, EveryWrittenDocumentIsWellFormed) {
  Initialize();
  driver.SetText(194, "BRENVIK KT-40 0.99");
  // Holds the five characters that XML reserves, to show that a serial number from the scanner
  // cannot break the configuration document.
  driver.SetText(290, "A<&>\"'");
  ASSERT_TRUE(plugin->InitializeDevices());
  std::vector<std::string> documents;
  AString text;
  ASSERT_TRUE(plugin->GetPluginDescription(text));
  documents.push_back(text.c_str());
  ASSERT_TRUE(plugin->GetDeviceConfiguration("", text));
  documents.push_back(text.c_str());
  // The new-image text is not checked here: the host's element names "Side#" and "ColorType#"
  // are not XML names, so no XML tool accepts it (its layout is checked in NewImageText).
  host.ClearCalls();
  plugin->FirePassthoughEvent("dev", "CBR_UPLOADPROGRESS", "50 <%>", 7);
  // Checked without pumping messages: an event fired on the host's own thread arrives at once,
  // unlike progress reported from a driver thread.
  ASSERT_EQ(1u, host.PassThroughMessages().size());
  documents.push_back(host.PassThroughMessages()[0]);
  for (const std::string& d : documents) {
    SCOPED_TRACE(d);
    const std::wstring dir = kt_test::MakeTempDir(L"older-lint");
    const std::wstring file = dir + L"\\doc.xml";
    // Binary mode keeps the bytes as the plug-in wrote them, with no newline translation before
    // the outside parser reads them.
    FILE* f = _wfopen(file.c_str(), L"wb");
    ASSERT_NE(nullptr, f);
    fwrite(d.data(), 1, d.size(), f);
    fclose(f);
    std::string output;
    // Uses a parser independent of the plug-in's own XML code, which might accept what it wrote
    // itself. It needs xmllint on the machine running the tests.
    EXPECT_EQ(0, kt_test::RunHost("xmllint --noout '" + kt_test::UnixPath(file) + "'", &output)) << output;
  }
  XmlFileInfo event;
  // The indexes follow the order of the pushes above: 0 is the description, 1 the configuration
  // and 2 the event. Reading the values back shows that escaping restores the original text.
  ASSERT_TRUE(event.ParseString(documents[2].c_str()));
  EXPECT_STREQ("50 <%>", event.GetValue("/PassThroughEvent/Arguments"));
  EXPECT_STREQ("7", event.GetValue("/PassThroughEvent/ItemId"));
  XmlFileInfo configuration;
  ASSERT_TRUE(configuration.ParseString(documents[1].c_str()));
  EXPECT_STREQ("A<&>\"'", configuration.GetValue("/DeviceConfiguration/General/SerialNumber"));
}

// The DLL driven from a host thread of its own: every host call comes on that thread, also what
// a driver thread reports.
TEST(OlderHostOnItsThread, EveryHostCallComesOnTheHostThread) {
  const std::wstring program = ProgramFolderWithDriver(L"full");
  const std::wstring data = kt_test::MakeTempDir(L"older-thread-data");
  std::vector<std::string> calls, events;
  std::vector<DWORD> threads;
  DWORD hostThread = 0;
  // The callback runs on the host thread and returns a bool, so it reports failure by returning
  // false: the fatal ASSERT macros need a function that returns void.
  const bool ok = kt_host::OlderHostThread::Run(
      Narrow(kt_test::BinPath(L"Brenvik-KT40KT70.dll")),
      [&](kt_host::OlderHost& host) {
        VarrowToPluginScannerInterface* p = host.Plugin();
        if (!p->InitializePlugin(InitializeXml(Narrow(program), Narrow(data)).c_str())) return false;
        if (p->AreDevicesAttached() != 1 || !p->InitializeDevices()) return false;
        // The driver's load reports, from a thread of the driver's.
        DataTransfer* sink = static_cast<PluginMain*>(p);
        // The sink comes from casting the DLL's object to this test's PluginMain, which holds only
        // while both are built from the same class definition.
        std::thread driverThread([&] {
          for (int percent : {0, 50, 100}) sink->LoadProgress(percent, 0);
        });
        // The reports are made before this thread pumps messages, so they have to wait in a queue
        // and cannot be delivered on the driver's thread.
        driverThread.join();
        if (!host.PumpUntil([&] { return host.PassThroughMessages().size() >= 3; })) return false;
        p->ShutdownPlugin();
        // Copied after the shutdown, so its calls are checked too, and into variables outside the
        // callback because the host belongs to the thread's run.
        calls = host.Calls();
        threads = host.CallThreads();
        events = host.PassThroughMessages();
        return true;
      },
      &hostThread);
  ASSERT_TRUE(ok);
  // If the callback ran on the test's own thread, the comparison at the end would not show that
  // the plug-in keeps to the host's thread.
  EXPECT_NE(GetCurrentThreadId(), hostThread);
  EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "DeviceConnected()"));
  ASSERT_EQ(3u, events.size());
  EXPECT_NE(std::string::npos, events[1].find("<Arguments>50</Arguments>"));
  ASSERT_FALSE(threads.empty());
  // Log lines are included here, unlike in the earlier progress test, so handing in a progress
  // report may not even log from the driver's thread.
  for (DWORD t : threads) EXPECT_EQ(hostThread, t);
}
