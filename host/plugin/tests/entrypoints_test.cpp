// The plug-in module as the host sees it, through the host stand-in: the one export, the 37
// names, the entry points before and after InitializeDll, the checks of their pointers, and the
// buffers they hand out.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "kt_host_stand_in.h"
#include "export_table.h"
#include "host_tools.h"
#include "plugin_test_util.h"
#include "text_convert.h"

using kt_host::HostStandIn;
using kt_host::PluginBool;
using plugin_test::LogWindow;

namespace {

// A bare file name, so it serves both to build the paths of the two builds and to ask
// GetModuleHandleW whether the module is still loaded in this process.
const wchar_t kPlugin[] = L"Brenvik-KT40KT70KTS1.dll";

// Reads the export table from the file itself, without loading the module, so a 64-bit test can
// check a 32-bit build too. A fatal assertion here ends only this helper, not the test that called
// it.
void ExpectOnlyGetPluginFunction(const std::wstring& path) {
  std::vector<kt_test::ExportEntry> entries;
  std::string error;
  ASSERT_TRUE(kt_test::ReadExportTable(path, entries, &error)) << error;
  // Fatal, because the next lines index entries[0], which an empty table would not have.
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("GetPluginFunction", entries[0].name);
  EXPECT_FALSE(entries[0].forwarded);
}

// Loads the module anew for each test and takes it down again, so no wrapper or device state
// passes from one test to the next. When SetUp fails, the test body is skipped but TearDown still
// runs.
struct Plugin : testing::Test {
  HostStandIn host;
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.Load(plugin_test::PluginPath(), &error)) << error;
  }
  void TearDown() override {
    // DeInitializeDll has to come before Unload: a module left initialized stays loaded with its
    // wrapper, and the next test's InitializeDll would then answer 0. Calling it without a wrapper
    // also answers 1, so tests that have already shut down need no special case. The check covers
    // a Load that failed.
    if (host.Module()) host.Entries().DeInitializeDll();
    host.Unload();
  }
};

}  // namespace

TEST(PluginExports, BothBuildsExportGetPluginFunctionAlone) {
  ExpectOnlyGetPluginFunction(kt_test::BinPath(kPlugin));
  const std::wstring x86 = kt_test::X86BinPath(kPlugin);
  // The 32-bit build is checked only where it is present; an empty path or a missing file leaves
  // the test passing on the first build alone.
  if (!x86.empty() && GetFileAttributesW(x86.c_str()) != INVALID_FILE_ATTRIBUTES) ExpectOnlyGetPluginFunction(x86);
}

TEST_F(Plugin, TheNamesResolveExactlyAndNothingElse) {
  // Maps each address to the first name that gave it. A second name with the same address makes
  // emplace return false, and the message can then name both.
  std::map<void*, std::string> seen;
  for (const char* name : kt_host::kEntryPointNames) {
    void* address = host.GetPluginFunction()(name);
    EXPECT_NE(nullptr, address) << name;
    EXPECT_TRUE(seen.emplace(address, name).second) << name << " shares its address with " << seen[address];
    // Three near misses for each name: GetErrors gives geterrors, GetError and GetErrorss, and all
    // must resolve to null. An entry point whose name is all lower case, or is another name with
    // an s added, would therefore fail this test.
    std::string lower = name, shorter = name, longer = std::string(name) + "s";
    for (char& c : lower) c = char(tolower(c));
    shorter.pop_back();
    for (const std::string& other : {lower, shorter, longer})
      EXPECT_EQ(nullptr, host.GetPluginFunction()(other.c_str())) << other;
  }
  EXPECT_EQ(nullptr, host.GetPluginFunction()(""));
  EXPECT_EQ(nullptr, host.GetPluginFunction()(nullptr));
  // The export itself is not among the names it resolves.
  EXPECT_EQ(nullptr, host.GetPluginFunction()("GetPluginFunction"));
}

// Every forwarding entry point before InitializeDll: its failure value, one error line, and its
// outputs untouched.
TEST_F(Plugin, BeforeInitializeDllEveryForwardingEntryPointRefuses) {
  const kt_host::PluginEntries& e = host.Entries();
  // A value that is neither null nor a real buffer, so even an entry point that only cleared its
  // output to null would be noticed. It is compared and never dereferenced.
  char* const sentinel = reinterpret_cast<char*>(uintptr_t(0x5A5A5A50));
  char* out = sentinel;
  // Neither 0 nor 1, so a write of either truth value shows.
  PluginBool flag = 0xCC;
  const char id[] = "Scanner1";
  // Wraps entry points of different signatures as calls that return int. Those that return nothing
  // get a fixed 0 from their lambda, so for them the value proves nothing and only the log line
  // counts.
  struct Case {
    const char* name;
    std::function<int()> call;
    int failure;
  };
  const Case cases[] = {
      {"GetAPIVersion", [&] { return int(e.GetAPIVersion(&out)); }, 0},
      {"SetVarrowMethodFunctionPtr", [&] { e.SetVarrowMethodFunctionPtr("NewImage", &out); return 0; }, 0},
      {"GetPluginDescription", [&] { return int(e.GetPluginDescription(&out)); }, 0},
      {"InitializePlugin", [&] { return int(e.InitializePlugin("<InitializePlugin/>")); }, 0},
      {"ShutdownPlugin", [&] { return int(e.ShutdownPlugin()); }, 0},
      {"GetErrors", [&] { return int(e.GetErrors(&out)); }, 0},
      {"ReceivePassThroughMessage", [&] { e.ReceivePassThroughMessage(id, "<X></X>"); return 0; }, 0},
      {"AreDevicesAttached", [&] { return int(e.AreDevicesAttached()); }, -1},
      {"InitializeDevices", [&] { return int(e.InitializeDevices()); }, 0},
      {"ShutdownDevices", [&] { return int(e.ShutdownDevices()); }, 0},
      {"GetDeviceState", [&] { return int(e.GetDeviceState(id)); }, 0},
      {"GetDeviceConfiguration", [&] { return int(e.GetDeviceConfiguration(id, &out)); }, 0},
      {"GetUniqueOptionsSupported", [&] { return int(e.GetUniqueOptionsSupported(id, &out)); }, 0},
      {"PrepareToChangeOptions", [&] { return int(e.PrepareToChangeOptions(id)); }, 0},
      {"EnableOptions", [&] { return int(e.EnableOptions(id, "<G></G>", "<U></U>")); }, 0},
      {"StartFeeding", [&] { return int(e.StartFeeding(id, 0, 1)); }, 0},
      {"StopFeeding", [&] { return int(e.StopFeeding(id)); }, 0},
      {"ProcessItem", [&] { return int(e.ProcessItem(id, "<Item></Item>")); }, 0},
      {"SuspendItem", [&] { return int(e.SuspendItem(id, 1)); }, 0},
      {"SetEndorseText", [&] { return int(e.SetEndorseText(id, 1, "PAID")); }, 0},
      {"EjectItems", [&] { return int(e.EjectItems(id)); }, 0},
      {"ExceptionProcessed", [&] { return int(e.ExceptionProcessed(id)); }, 0},
      {"ExceptionProcessing", [&] { return int(e.ExceptionProcessing(id, &flag, &out)); }, 0},
      {"ItemCreated", [&] { return int(e.ItemCreated(id, 1)); }, 0},
      {"ItemCompleted", [&] { return int(e.ItemCompleted(id, 1)); }, 0},
      {"PluginHandlesImageFileSets", [&] { return int(e.PluginHandlesImageFileSets()); }, 0},
      {"SetImageFileSetDirectory", [&] { return int(e.SetImageFileSetDirectory("C:\\sets")); }, 0},
      {"SetImageFileSetHeaderText", [&] { return int(e.SetImageFileSetHeaderText("head")); }, 0},
      {"SetImageFileSetName", [&] { return int(e.SetImageFileSetName("set")); }, 0},
      {"SetImageFileSetItemText", [&] { return int(e.SetImageFileSetItemText("item")); }, 0},
      {"ClearTrack", [&] { return int(e.ClearTrack(id)); }, 0},
      {"StartOEMCleaningMode", [&] { return int(e.StartOEMCleaningMode(id)); }, 0},
      {"CancelOEMCleaningMode", [&] { return int(e.CancelOEMCleaningMode(id)); }, 0},
      {"ValidateCleaningMode", [&] { return int(e.ValidateCleaningMode()); }, 0},
  };
  // Must exist before the calls, as their error lines are counted from it afterwards.
  LogWindow log;
  for (const Case& c : cases) EXPECT_EQ(c.failure, c.call()) << c.name;
  // All the cases share out and flag, so one look after the loop covers every call that was given
  // them.
  EXPECT_EQ(sentinel, out);
  EXPECT_EQ(0xCC, flag);
  // The count is compared with the size of the table, so a case that logs nothing or twice breaks
  // the total. The table has 34 rows; InitializeDll, DeInitializeDll and ReleaseMemory, which work
  // without a wrapper, make up the 37 names.
  EXPECT_EQ(sizeof cases / sizeof cases[0], log.Count("ERROR: CinterfaceWrapper is nullptr"));
  // After DeInitializeDll the same.
  ASSERT_EQ(1, e.InitializeDll());
  ASSERT_EQ(1, e.DeInitializeDll());
  EXPECT_EQ(0, e.GetAPIVersion(&out));
  EXPECT_EQ(-1, e.AreDevicesAttached());
  EXPECT_EQ(sentinel, out);
}

TEST_F(Plugin, InitializeDllTwiceKeepsTheFirstWrapper) {
  const kt_host::PluginEntries& e = host.Entries();
  EXPECT_EQ(1, e.DeInitializeDll());  // without a wrapper
  ASSERT_EQ(1, e.InitializeDll());
  EXPECT_EQ(1, e.GetDeviceState("Scanner1"));  // DeviceState_Disconnected
  // Moves the device out of its starting state, 1, so that the later reads can tell a kept object
  // from a new one.
  ASSERT_EQ(1, e.PrepareToChangeOptions("Scanner1"));
  EXPECT_EQ(4, e.GetDeviceState("Scanner1"));  // DeviceState_ReadyToChangeOptions
  // A second InitializeDll is refused with 0 and must leave the existing wrapper alone: the state
  // read next is still 4, where a replaced object would show 1.
  EXPECT_EQ(0, e.InitializeDll());
  EXPECT_EQ(4, e.GetDeviceState("Scanner1"));  // the same plug-in object
  EXPECT_EQ(1, e.DeInitializeDll());
  ASSERT_EQ(1, e.InitializeDll());
  EXPECT_EQ(1, e.GetDeviceState("Scanner1"));  // a new one
}

TEST_F(Plugin, BuffersHandedOutHoldTheTextAndComeBackAfterDeInitializeDll) {
  const kt_host::PluginEntries& e = host.Entries();
  ASSERT_EQ(1, e.InitializeDll());
  char* version = nullptr;
  char* errors = nullptr;
  ASSERT_EQ(1, e.GetAPIVersion(&version));
  ASSERT_NE(nullptr, version);
  EXPECT_STREQ("4.1.0 - 4.1.0", version);
  ASSERT_EQ(1, e.GetErrors(&errors));  // true although the plug-in reports none
  ASSERT_NE(nullptr, errors);
  // No errors means an empty text in a real buffer, not a null pointer, so the host has to release
  // this one as well.
  EXPECT_EQ('\0', errors[0]);
  PluginBool flag = 0xCC;
  char* xml = nullptr;
  EXPECT_EQ(1, e.ExceptionProcessing("Scanner1", &flag, &xml));
  EXPECT_EQ(1, flag);  // the interface's default
  ASSERT_NE(nullptr, xml);
  // The wrapper goes before the buffers do. The host may hold a text longer than the plug-in
  // object lives, so ReleaseMemory must work without a wrapper and the buffers must not belong to
  // it.
  ASSERT_EQ(1, e.DeInitializeDll());
  EXPECT_EQ(1, e.ReleaseMemory(version));
  EXPECT_EQ(1, e.ReleaseMemory(errors));
  EXPECT_EQ(1, e.ReleaseMemory(xml));
  // Null is accepted and answered with 1, so the host may release without checking first.
  EXPECT_EQ(1, e.ReleaseMemory(nullptr));
}

// The pointers each entry point checks, in order: its failure value and its line.
TEST_F(Plugin, NullPointersAreAnsweredWithTheirLine) {
  const kt_host::PluginEntries& e = host.Entries();
  ASSERT_EQ(1, e.InitializeDll());
  char* out = nullptr;
  PluginBool flag = 0;
  // Here line is the exact log line expected, and it also labels a failure. Where several pointers
  // are null, it names the one checked first: EnableOptions with both texts null reports
  // GenericOptionsXML only.
  struct Case {
    const char* line;
    std::function<int()> call;
    int failure;
  };
  const Case cases[] = {
      {"ERROR: DeviceId is nullptr", [&] { return int(e.GetDeviceState(nullptr)); }, 0},
      {"ERROR: DeviceId is nullptr", [&] { return int(e.StopFeeding(nullptr)); }, 0},
      {"ERROR: DeviceId is nullptr", [&] { return int(e.GetDeviceConfiguration(nullptr, &out)); }, 0},
      {"ERROR: DeviceId is nullptr", [&] { e.ReceivePassThroughMessage(nullptr, "<X></X>"); return 0; }, 0},
      {"ERROR: XML is nullptr", [&] { e.ReceivePassThroughMessage("Scanner1", nullptr); return 0; }, 0},
      {"ERROR: XML is nullptr", [&] { return int(e.ProcessItem("Scanner1", nullptr)); }, 0},
      {"ERROR: GenericOptionsXML is nullptr", [&] { return int(e.EnableOptions("Scanner1", nullptr, nullptr)); }, 0},
      {"ERROR: UniqueOptionsXML is nullptr", [&] { return int(e.EnableOptions("Scanner1", "<G></G>", nullptr)); }, 0},
      {"ERROR: pDirectory is nullptr", [&] { return int(e.SetImageFileSetDirectory(nullptr)); }, 0},
      {"ERROR: pText is nullptr", [&] { return int(e.SetImageFileSetHeaderText(nullptr)); }, 0},
      {"ERROR: pName is nullptr", [&] { return int(e.SetImageFileSetName(nullptr)); }, 0},
      {"ERROR: pText is nullptr", [&] { return int(e.SetImageFileSetItemText(nullptr)); }, 0},
      // Pointers whose answer the interface leaves open.
      {"ERROR: Version is nullptr", [&] { return int(e.GetAPIVersion(nullptr)); }, 0},
      {"ERROR: XML is nullptr", [&] { return int(e.GetPluginDescription(nullptr)); }, 0},
      {"ERROR: XML is nullptr", [&] { return int(e.InitializePlugin(nullptr)); }, 0},
      {"ERROR: XML is nullptr", [&] { return int(e.GetErrors(nullptr)); }, 0},
      {"ERROR: XML is nullptr", [&] { return int(e.GetUniqueOptionsSupported("Scanner1", nullptr)); }, 0},
      {"ERROR: Text is nullptr", [&] { return int(e.SetEndorseText("Scanner1", 0, nullptr)); }, 0},
      {"ERROR: Flag is nullptr", [&] { return int(e.ExceptionProcessing("Scanner1", nullptr, &out)); }, 0},
      {"ERROR: XML is nullptr", [&] { return int(e.ExceptionProcessing("Scanner1", &flag, nullptr)); }, 0},
      {"ERROR: Name is nullptr", [&] { e.SetVarrowMethodFunctionPtr(nullptr, &out); return 0; }, 0},
  };
  LogWindow log;
  // Filled in call order, so the comparison below checks the sequence of lines and not just their
  // number. A new row needs nothing more than its place in the table.
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    EXPECT_EQ(c.failure, c.call()) << c.line;
    expected.push_back(c.line);
  }
  std::vector<std::string> errors;
  // Keeps only the lines that begin with the six characters of ERROR:, so other log output during
  // the calls does not matter.
  for (const std::string& t : log.Texts())
    if (t.compare(0, 6, "ERROR:") == 0) errors.push_back(t);
  EXPECT_EQ(expected, errors);  // one line a call, only the first null pointer's
  // Some cases pass a valid &out beside a null pointer, such as ExceptionProcessing without a
  // flag. The refusal has to come before any buffer is handed out, or nobody would release it.
  EXPECT_EQ(nullptr, out);
}

// A plug-in the host unloads without shutting it down stays loaded (no thread of it is ended
// under the loader's lock, none runs on in code that is gone), and loaded again it still holds its
// wrapper. Shut down, it goes with the host's FreeLibrary, and the next load starts afresh.
TEST_F(Plugin, TheModuleGoesWithFreeLibraryOnceShutDown) {
  // Invoke gives the result back as text, hence "1" and not 1.
  ASSERT_EQ("1", host.Invoke({"InitializeDll"}));
  host.Unload();
  // GetModuleHandleW takes no reference of its own, so asking does not keep the module loaded and
  // the later checks for null stay meaningful.
  ASSERT_NE(nullptr, GetModuleHandleW(kPlugin));
  std::string error;
  ASSERT_TRUE(host.Load(plugin_test::PluginPath(), &error)) << error;
  // 0 is the answer for a wrapper that already exists, which shows that this is the same module
  // instance and not a fresh load.
  EXPECT_EQ("0", host.Invoke({"InitializeDll"}));
  // ShutdownPlugin is enough to let the module go, even though InitializePlugin was never called
  // and DeInitializeDll is not called either.
  EXPECT_EQ("1", host.Invoke({"ShutdownPlugin"}));
  host.Unload();
  EXPECT_EQ(nullptr, GetModuleHandleW(kPlugin));
  ASSERT_TRUE(host.Load(plugin_test::PluginPath(), &error)) << error;
  // 1 this time: the module was really gone, so the new load starts without a wrapper.
  EXPECT_EQ("1", host.Invoke({"InitializeDll"}));
  // DeInitializeDll lets it go as well.
  EXPECT_EQ("1", host.Invoke({"DeInitializeDll"}));
  host.Unload();
  EXPECT_EQ(nullptr, GetModuleHandleW(kPlugin));
}

// The program plays a script against the plug-in and writes a readable record.
TEST(HostStandInProgram, RunsAScriptAndWritesTheRecord) {
  const std::string folder = plugin_test::TempFolder(L"hostscript");
  const std::string script = folder + "\\script.txt";
  // Binary mode keeps the \r\n line ends exactly as written.
  FILE* f = fopen(script.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  // One call a line, with arguments split at spaces. The # line leaves nothing in the record,
  // callbacks produces the SetVarrowMethodFunctionPtr calls, and @init.xml stands for the content
  // of that file, which is written next to the script below.
  fputs("# a short session\r\nInitializeDll\r\ncallbacks\r\nGetAPIVersion\r\nInitializePlugin @init.xml\r\n"
        "StartFeeding Scanner1 2 5\r\nGetDeviceState Scanner1\r\nDeInitializeDll\r\n", f);
  fclose(f);
  f = fopen((folder + "\\init.xml").c_str(), "wb");
  fputs("<InitializePlugin></InitializePlugin>", f);
  fclose(f);
  std::string record;
  const std::wstring plugin = plugin_test::PluginPath();
  const std::string command = "KtHostStandIn.exe \"" + kt_test::Narrow(plugin) + "\" " + script;
  // The exit code is 0 although InitializePlugin and StartFeeding answer 0 in this session: a
  // refused call is part of the record, not a failure of the program.
  ASSERT_EQ(0, kt_test::RunProgram(command, &record)) << record;
  std::vector<std::string> calls;
  size_t start = 0;
  // Splits the record into lines. A last line without a line feed is still taken, and a final line
  // feed adds no empty entry, because start then equals the size and the loop ends.
  while (start < record.size()) {
    size_t end = record.find('\n', start);
    if (end == std::string::npos) end = record.size();
    std::string line = record.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Drops the first eleven characters, which differ from run to run, so that the rest can be
    // compared as fixed text.
    if (line.size() > 13 && line.compare(0, 2, "0x") == 0) line = line.substr(11);  // the thread
    // Leaves out the lines that hand over callbacks, since they carry addresses that change with
    // each run; one of them is looked for separately at the end.
    if (line.compare(0, 28, "> SetVarrowMethodFunctionPtr") != 0) calls.push_back(line);
  }
  // A call's line is written once it has returned, with its result. That is why the callback made
  // during InitializePlugin, marked <, stands before the line of InitializePlugin itself.
  const std::vector<std::string> expected = {
      "> InitializeDll() = 1", "> GetAPIVersion() = 1 \"4.1.0 - 4.1.0\"",
      // No program folder: the driver library loads from neither path, and nothing can feed.
      "< PluginInitializationComplete(1)", "> InitializePlugin(\"<InitializePlugin></InitializePlugin>\") = 0",
      "> StartFeeding(\"Scanner1\", \"2\", \"5\") = 0", "> GetDeviceState(\"Scanner1\") = 1", "> DeInitializeDll() = 1"};
  EXPECT_EQ(expected, calls) << record;
  // Searches only as far as 0x, because the address after it is not predictable.
  EXPECT_NE(std::string::npos, record.find("> SetVarrowMethodFunctionPtr(\"ReleaseMemory\", 0x"));
}

// The stand-in's policies, played as if the plug-in called the host: ItemCreated from inside
// NewItemEx or later from a host thread, and an exception answered from a host thread.
TEST_F(Plugin, TheHostConfirmsItemsAndExceptionsByPolicy) {
  ASSERT_EQ(1, host.Entries().InitializeDll());
  using TextCallback = void (*)(const char*, const char*);
  // CallbackAddress gives an untyped address, so the cast must match the callback's real
  // signature: two texts and no result.
  auto newItemEx = reinterpret_cast<TextCallback>(HostStandIn::CallbackAddress("NewItemEx"));
  auto startedException = reinterpret_cast<TextCallback>(HostStandIn::CallbackAddress("StartedExceptionHandling"));
  // The test's own thread plays the plug-in's part; comparing with it later tells a call made
  // inside the callback from one made on a host thread.
  const DWORD self = GetCurrentThreadId();
  // No policy is set yet, so this shows the default: ItemCreated for item 7 is called on this
  // thread before newItemEx returns.
  newItemEx("Scanner1", "<NewItemData><ItemNumber>7</ItemNumber><MICR1>123</MICR1></NewItemData>");
  host.SetItemCreatedPolicy(HostStandIn::ItemCreatedPolicy::Later);
  newItemEx("Scanner1", "<NewItemData><ItemNumber>8</ItemNumber></NewItemData>");
  // Item 9 must leave no ItemCreated call at all, which the total of four calls below confirms.
  host.SetItemCreatedPolicy(HostStandIn::ItemCreatedPolicy::Never);
  newItemEx("Scanner1", "<NewItemData><ItemNumber>9</ItemNumber></NewItemData>");
  host.SetExceptionPolicy(HostStandIn::ExceptionPolicy::HostThread);
  startedException("Scanner1", "<Exception></Exception>");
  // Has to come before the records are read, or the calls of item 8 and of the exception might
  // still be missing.
  host.JoinHostThreads();
  std::vector<std::string> calls;
  bool ownThreads = true;
  for (const kt_host::CallRecord& r : host.Records()) {
    // Only the host's calls into the plug-in are of interest; the callbacks played above are
    // recorded with fromPlugin set.
    if (r.fromPlugin) continue;
    calls.push_back(r.line.substr(11));
    if (r.name == "ItemCreated" && r.line.find("\"7\"") != std::string::npos) {
      EXPECT_EQ(self, r.thread);
    }
    // Every call but the one for item 7 must come from another thread. The flag gathers the result
    // over all of them, so a single call on this thread turns it false for good.
    if (r.name != "ItemCreated" || r.line.find("\"8\"") != std::string::npos) ownThreads &= r.thread != self;
  }
  EXPECT_TRUE(ownThreads);
  // One call for item 7, one for item 8, none for item 9 and two for the exception. The
  // InitializeDll above went straight through Entries and is not among them.
  ASSERT_EQ(4u, calls.size());
  EXPECT_EQ("> ItemCreated(\"Scanner1\", \"7\") = 1", calls[0]);
  // The later confirmation and the exception's calls run on host threads of their own, in any order.
  std::sort(calls.begin() + 1, calls.end());
  EXPECT_EQ("> ExceptionProcessed(\"Scanner1\") = 1", calls[1]);
  // The result, then the flag and the text handed out: 1, the interface's default flag of 1, and
  // an empty text.
  EXPECT_EQ("> ExceptionProcessing(\"Scanner1\") = 1 1 \"\"", calls[2]);
  EXPECT_EQ("> ItemCreated(\"Scanner1\", \"8\") = 1", calls[3]);
}
