// The module's one export, GetPluginFunction, and the 37 entry points the host asks it for by name.
// The entry points check and convert their arguments and forward to the host-interface wrapper;
// nothing but their result values reaches the host.
#include <windows.h>

#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "log_setup.h"
#include "varrow_c_interface_wrapper.h"

namespace {

LogContext g_Log(LogSetupKind::Plain);
Logger& L() { return g_Log.GetLogger(); }

// The wrapper holder, a plain pointer.
VarrowCInterfaceWrapper* g_Wrapper = nullptr;

// A reference of the module to itself while the plug-in may have threads running (from
// InitializeDll or InitializePlugin to ShutdownPlugin or DeInitializeDll): a host that unloads the
// plug-in without shutting it down leaves it loaded, so its threads never run in code that is
// gone and no thread is ever joined under the loader's lock. Once the plug-in is shut down the
// host's FreeLibrary unloads the module, and the unload deletes the wrapper that has no thread
// left; a later LoadLibrary starts afresh.
HMODULE g_KeepLoaded = nullptr;

void KeepLoaded() {
  // Both InitializeDll and InitializePlugin come here, and LetUnload gives back one reference. A
  // second one taken here would never be released and the module could not unload.
  if (g_KeepLoaded) return;
  // The flag makes the second argument an address inside the module, not a name, despite its type.
  // The call also raises the module's reference count. If it fails the handle stays null and
  // LetUnload has nothing to release.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&g_Wrapper), &g_KeepLoaded);
}

// Called only from an entry point the host calls, so the host's own reference keeps the module.
void LetUnload() {
  // The global is cleared before the release, so a second call does nothing: ShutdownPlugin
  // followed by DeInitializeDll gives the reference back once.
  HMODULE self = g_KeepLoaded;
  g_KeepLoaded = nullptr;
  if (self) FreeLibrary(self);
}

const char kNoWrapper[] = "ERROR: CinterfaceWrapper is nullptr";

// Logs the reason and passes the failure value through the trace, so a refused call shows its
// result in the log like a completed one.
template <class T>
T Refuse(FunctionTrace& trace, const char* message, T failure) {
  L().Log(message);
  return trace.SetReturn(failure);
}

// A new buffer of length+1 bytes, zero-filled, holding the text; the host gives it back through
// ReleaseMemory.
void HandOut(const std::string& text, char** out) {
  // The parentheses zero the buffer, and the extra byte is the terminator: "abc" takes 4 bytes, of
  // which memcpy fills 3. The caller's pointer is written last, so it is untouched if the
  // allocation throws.
  char* buffer = new char[text.size() + 1]();
  memcpy(buffer, text.data(), text.size());
  *out = buffer;
}

// Runs inside a catch block, where the entry point's trace is already gone because it lived in the
// try block; the failure value is therefore returned directly.
template <class T>
T Failed(T failure, const char* what) {
  L().Log("ERROR: Exception caught: ", what);
  return failure;
}

// Opens a try block that one of the two end macros below must close. The pair keeps C++ exceptions
// from crossing into the host, which calls these functions through plain pointers. The argument is
// not used here; it repeats the failure value for the reader.
#define KT_GUARD(failure) \
  try {
#define KT_END_GUARD(failure)                            \
  }                                                      \
  catch (const std::exception& e) {                      \
    return Failed(failure, e.what());                    \
  }                                                      \
  catch (...) {                                          \
    return Failed(failure, "unknown");                   \
  }
// For entry points without a result: Failed is called for its log line and the 0 it returns is
// dropped.
#define KT_END_GUARD_VOID                                \
  }                                                      \
  catch (const std::exception& e) {                      \
    Failed(0, e.what());                                 \
  }                                                      \
  catch (...) {                                          \
    Failed(0, "unknown");                                \
  }

// Declares the variable trace that the KT_NEED macros use by name, so it must come before them.
// The name has to be a string literal, since it is joined to the prefix at compile time; the ##
// drops the comma when there are no further arguments.
#define KT_TRACE(name, ...) auto trace = L().TraceReturning("Zor::PluginInterface::" name, ##__VA_ARGS__)
// Leaves the entry point at once, so the lines after it can use g_Wrapper without a test.
#define KT_NEED_WRAPPER(failure) \
  if (!g_Wrapper) return Refuse(trace, kNoWrapper, failure)
#define KT_NEED(pointer, message, failure) \
  if (!(pointer)) return Refuse(trace, message, failure)

bool InitializeDll() {
  KT_GUARD(false)
  KT_TRACE("InitializeDll");
  // A second call without DeInitializeDll in between answers false and keeps the existing wrapper.
  if (g_Wrapper) return trace.SetReturn(false);
  g_Wrapper = new VarrowCInterfaceWrapper();
  // Comes after the construction, so a constructor that throws leaves neither a wrapper nor a
  // reference behind.
  KeepLoaded();
  return trace.SetReturn(true);
  KT_END_GUARD(false)
}

bool DeInitializeDll() {
  // Reports true even after an exception, unlike most entry points, where the failure value is
  // false.
  KT_GUARD(true)
  KT_TRACE("DeInitializeDll");
  VarrowCInterfaceWrapper* wrapper = g_Wrapper;
  // Cleared before the delete, so an entry point called from here on finds no wrapper and refuses
  // instead of using one being destroyed. Without a wrapper the delete does nothing and the call
  // still answers true.
  g_Wrapper = nullptr;
  delete wrapper;
  // The reference is given back after the wrapper is gone, so the module is still held while the
  // destructor runs.
  LetUnload();
  return trace.SetReturn(true);
  KT_END_GUARD(true)
}

bool GetAPIVersion(char** version) {
  KT_GUARD(false)
  KT_TRACE("GetAPIVersion");
  KT_NEED_WRAPPER(false);
  KT_NEED(version, "ERROR: Version is nullptr", false);
  HandOut(g_Wrapper->GetAPIVersion(), version);
  return trace.SetReturn(true);
  KT_END_GUARD(false)
}

void SetVarrowMethodFunctionPtr(const char* name, void* address) {
  // The argument is empty because the function has no result. For the same reason the checks below
  // are written out: the KT_NEED macros return a value.
  KT_GUARD()
  auto trace = L().Trace("Zor::PluginInterface::SetVarrowMethodFunctionPtr", name, address);
  if (!g_Wrapper) {
    L().Log(kNoWrapper);
    return;
  }
  if (!name) {
    L().Log("ERROR: Name is nullptr");
    return;
  }
  // The address is passed on unchecked, so a null address reaches the wrapper as it is.
  g_Wrapper->SetVarrowFunction(name, address);
  KT_END_GUARD_VOID
}

bool GetPluginDescription(char** xml) {
  KT_GUARD(false)
  KT_TRACE("GetPluginDescription");
  KT_NEED_WRAPPER(false);
  KT_NEED(xml, "ERROR: XML is nullptr", false);
  std::string text;
  // The result does not depend on this call's outcome: whatever is in text is handed out, and an
  // empty text becomes a buffer holding just the terminator.
  g_Wrapper->GetPluginDescription(text);
  HandOut(text, xml);
  return trace.SetReturn(true);
  KT_END_GUARD(false)
}

bool InitializePlugin(const char* xml) {
  KT_GUARD(false)
  KT_TRACE("InitializePlugin");
  KT_NEED_WRAPPER(false);
  KT_NEED(xml, "ERROR: XML is nullptr", false);
  // Needed although InitializeDll took a reference, because ShutdownPlugin gives it back and the
  // host may initialize again with the same wrapper. It is taken before the plug-in starts, and an
  // InitializePlugin that answers false leaves it held until ShutdownPlugin or DeInitializeDll.
  KeepLoaded();
  return trace.SetReturn(g_Wrapper->InitializePlugin(xml));
  KT_END_GUARD(false)
}

bool ShutdownPlugin() {
  KT_GUARD(false)
  KT_TRACE("ShutdownPlugin");
  KT_NEED_WRAPPER(false);
  // The wrapper itself is kept, so the host can still call other entry points; DeInitializeDll or
  // the unload deletes it. If this call throws, LetUnload is skipped and the module stays loaded.
  const bool result = g_Wrapper->ShutdownPlugin();
  LetUnload();
  return trace.SetReturn(result);
  KT_END_GUARD(false)
}

bool GetErrors(char** xml) {
  KT_GUARD(false)
  KT_TRACE("GetErrors");
  KT_NEED_WRAPPER(false);
  KT_NEED(xml, "ERROR: XML is nullptr", false);
  std::string text;
  g_Wrapper->GetErrors(text);
  HandOut(text, xml);
  return trace.SetReturn(true);
  KT_END_GUARD(false)
}

void ReceivePassThroughMessage(const char* deviceId, const char* xml) {
  KT_GUARD()
  auto trace = L().Trace("Zor::PluginInterface::ReceivePassThroughMessage");
  // Picks the first missing item in the order wrapper, device id, XML, so one line is logged even
  // when several are missing.
  const char* refusal = !g_Wrapper ? kNoWrapper
                        : !deviceId ? "ERROR: DeviceId is nullptr"
                        : !xml      ? "ERROR: XML is nullptr"
                                    : nullptr;
  if (refusal) {
    L().Log(refusal);
    return;
  }
  g_Wrapper->ReceivePassThroughMessage(deviceId, xml);
  KT_END_GUARD_VOID
}

int32_t AreDevicesAttached() {
  // The failure value is -1 here because the result is a number, not a bool; a missing wrapper and
  // an exception both give it.
  KT_GUARD(-1)
  KT_TRACE("AreDevicesAttached");
  KT_NEED_WRAPPER(int32_t(-1));
  return trace.SetReturn(int32_t(g_Wrapper->AreDevicesAttached()));
  KT_END_GUARD(-1)
}

bool InitializeDevices() {
  KT_GUARD(false)
  KT_TRACE("InitializeDevices");
  KT_NEED_WRAPPER(false);
  return trace.SetReturn(g_Wrapper->InitializeDevices());
  KT_END_GUARD(false)
}

bool ShutdownDevices() {
  KT_GUARD(false)
  KT_TRACE("ShutdownDevices");
  KT_NEED_WRAPPER(false);
  return trace.SetReturn(g_Wrapper->ShutdownDevices());
  KT_END_GUARD(false)
}

int32_t GetDeviceState(const char* deviceId) {
  // Refusals and exceptions answer 0, not -1 as in AreDevicesAttached.
  KT_GUARD(0)
  KT_TRACE("GetDeviceState", deviceId);
  KT_NEED_WRAPPER(int32_t(0));
  KT_NEED(deviceId, "ERROR: DeviceId is nullptr", int32_t(0));
  return trace.SetReturn(int32_t(g_Wrapper->GetDeviceState(deviceId)));
  KT_END_GUARD(0)
}

bool GetDeviceConfiguration(const char* deviceId, char** xml) {
  KT_GUARD(false)
  KT_TRACE("GetDeviceConfiguration", deviceId);
  KT_NEED_WRAPPER(false);
  KT_NEED(deviceId, "ERROR: DeviceId is nullptr", false);
  KT_NEED(xml, "ERROR: XML is nullptr", false);
  std::string text;
  // The host gets true and a buffer it must release even if the wrapper wrote nothing.
  g_Wrapper->GetDeviceConfiguration(deviceId, text);
  HandOut(text, xml);
  return trace.SetReturn(true);
  KT_END_GUARD(false)
}

bool GetUniqueOptionsSupported(const char* deviceId, char** xml) {
  KT_GUARD(false)
  KT_TRACE("GetUniqueOptionsSupported", deviceId);
  KT_NEED_WRAPPER(false);
  KT_NEED(deviceId, "ERROR: DeviceId is nullptr", false);
  KT_NEED(xml, "ERROR: XML is nullptr", false);
  std::string text;
  // As with the device configuration, a catalogue the plug-in declined to build is not reported
  // through the result; the host sees the text alone.
  g_Wrapper->GetUniqueOptionsSupported(deviceId, text);
  HandOut(text, xml);
  return trace.SetReturn(true);
  KT_END_GUARD(false)
}

// The entry points of one device id and a result.
#define KT_DEVICE_ENTRY(Name)                                   \
  bool Name(const char* deviceId) {                             \
    KT_GUARD(false)                                             \
    KT_TRACE(#Name, deviceId);                                  \
    KT_NEED_WRAPPER(false);                                     \
    KT_NEED(deviceId, "ERROR: DeviceId is nullptr", false);     \
    return trace.SetReturn(g_Wrapper->Name(deviceId));          \
    KT_END_GUARD(false)                                         \
  }

// One name serves as the function, the trace text and the wrapper method, so the wrapper needs a
// method of exactly this name that takes the device id. A new entry also needs a row in
// kEntryPoints, or the host cannot find it.
KT_DEVICE_ENTRY(PrepareToChangeOptions)
KT_DEVICE_ENTRY(StopFeeding)
KT_DEVICE_ENTRY(EjectItems)
KT_DEVICE_ENTRY(ExceptionProcessed)
KT_DEVICE_ENTRY(ClearTrack)
KT_DEVICE_ENTRY(StartOEMCleaningMode)
KT_DEVICE_ENTRY(CancelOEMCleaningMode)

bool EnableOptions(const char* deviceId, const char* genericXml, const char* uniqueXml) {
  KT_GUARD(false)
  KT_TRACE("EnableOptions", deviceId);
  KT_NEED_WRAPPER(false);
  KT_NEED(deviceId, "ERROR: DeviceId is nullptr", false);
  KT_NEED(genericXml, "ERROR: GenericOptionsXML is nullptr", false);
  // Both texts are required, so a host without unique options has to pass an empty string and not
  // null.
  KT_NEED(uniqueXml, "ERROR: UniqueOptionsXML is nullptr", false);
  return trace.SetReturn(g_Wrapper->EnableOptions(deviceId, genericXml, uniqueXml));
  KT_END_GUARD(false)
}

bool StartFeeding(const char* deviceId, int32_t source, int32_t count) {
  KT_GUARD(false)
  KT_TRACE("StartFeeding", deviceId, FeedSource(source), count);
  KT_NEED_WRAPPER(false);
  KT_NEED(deviceId, "ERROR: DeviceId is nullptr", false);
  // The number is cast, not mapped, so FeedSource must keep the host's numbering. The count goes
  // through unchanged.
  return trace.SetReturn(g_Wrapper->StartFeeding(deviceId, FeedSource(source), count));
  KT_END_GUARD(false)
}

bool ProcessItem(const char* deviceId, const char* xml) {
  KT_GUARD(false)
  KT_TRACE("ProcessItem", deviceId);
  KT_NEED_WRAPPER(false);
  KT_NEED(deviceId, "ERROR: DeviceId is nullptr", false);
  KT_NEED(xml, "ERROR: XML is nullptr", false);
  return trace.SetReturn(g_Wrapper->ProcessItem(deviceId, xml));
  KT_END_GUARD(false)
}

// The same pattern with an item number added, which goes to the wrapper as given and does not
// appear in the trace.
#define KT_ITEM_ENTRY(Name)                                     \
  bool Name(const char* deviceId, int32_t item) {               \
    KT_GUARD(false)                                             \
    KT_TRACE(#Name, deviceId);                                  \
    KT_NEED_WRAPPER(false);                                     \
    KT_NEED(deviceId, "ERROR: DeviceId is nullptr", false);     \
    return trace.SetReturn(g_Wrapper->Name(deviceId, item));    \
    KT_END_GUARD(false)                                         \
  }

KT_ITEM_ENTRY(SuspendItem)
KT_ITEM_ENTRY(ItemCreated)
KT_ITEM_ENTRY(ItemCompleted)

bool SetEndorseText(const char* deviceId, int32_t side, const char* text) {
  KT_GUARD(false)
  KT_TRACE("SetEndorseText", deviceId);
  KT_NEED_WRAPPER(false);
  KT_NEED(deviceId, "ERROR: DeviceId is nullptr", false);
  // Null is refused, but an empty text is accepted and passed on.
  KT_NEED(text, "ERROR: Text is nullptr", false);
  return trace.SetReturn(g_Wrapper->SetEndorseText(deviceId, TransportSide(side), text));
  KT_END_GUARD(false)
}

bool ExceptionProcessing(const char* deviceId, bool* flag, char** xml) {
  KT_GUARD(false)
  KT_TRACE("ExceptionProcessing", deviceId);
  KT_NEED_WRAPPER(false);
  KT_NEED(deviceId, "ERROR: DeviceId is nullptr", false);
  KT_NEED(flag, "ERROR: Flag is nullptr", false);
  KT_NEED(xml, "ERROR: XML is nullptr", false);
  // The wrapper fills locals, not the host's variables, so an exception inside it leaves both of
  // the host's outputs as they were.
  bool value = false;
  std::string text;
  g_Wrapper->ExceptionProcessing(deviceId, value, text);
  // Done before the flag is written because it can throw: if the allocation fails, neither output
  // has changed.
  HandOut(text, xml);
  *flag = value;
  return trace.SetReturn(true);
  KT_END_GUARD(false)
}

bool PluginHandlesImageFileSets() {
  KT_GUARD(false)
  KT_TRACE("PluginHandlesImageFileSets");
  KT_NEED_WRAPPER(false);
  return trace.SetReturn(g_Wrapper->PluginHandlesImageFileSets());
  KT_END_GUARD(false)
}

// The message is a parameter because the refusal text differs between the entries; they take no
// device id.
#define KT_FILESET_ENTRY(Name, message)                         \
  bool Name(const char* text) {                                 \
    KT_GUARD(false)                                             \
    KT_TRACE(#Name, text);                                      \
    KT_NEED_WRAPPER(false);                                     \
    KT_NEED(text, message, false);                              \
    return trace.SetReturn(g_Wrapper->Name(text));              \
    KT_END_GUARD(false)                                         \
  }

KT_FILESET_ENTRY(SetImageFileSetDirectory, "ERROR: pDirectory is nullptr")
KT_FILESET_ENTRY(SetImageFileSetHeaderText, "ERROR: pText is nullptr")
KT_FILESET_ENTRY(SetImageFileSetName, "ERROR: pName is nullptr")
KT_FILESET_ENTRY(SetImageFileSetItemText, "ERROR: pText is nullptr")

bool ValidateCleaningMode() {
  KT_GUARD(false)
  KT_TRACE("ValidateCleaningMode");
  KT_NEED_WRAPPER(false);
  return trace.SetReturn(g_Wrapper->ValidateCleaningMode());
  KT_END_GUARD(false)
}

// Does not ask for the wrapper, so buffers can still be returned after DeInitializeDll while the
// module is loaded. The release must happen here, with the delete[] that matches the new[] in
// HandOut, because the host may use another heap. A null buffer is accepted and does nothing.
bool ReleaseMemory(void* buffer) {
  KT_GUARD(true)
  KT_TRACE("ReleaseMemory", buffer);
  delete[] static_cast<char*>(buffer);
  return trace.SetReturn(true);
  KT_END_GUARD(true)
}

// The address carries no type, so the host must cast it back to the exact signature; changing an
// entry point's parameters breaks the host without a compile error.
struct EntryPoint {
  const char* name;
  void* address;
};

// The text is made from the function's own name, so the two cannot drift apart, but renaming a
// function also changes the name the host has to ask for.
#define KT_ENTRY(Name) {#Name, reinterpret_cast<void*>(&Name)}

// Looked up by name, so the order of the rows has no effect.
const EntryPoint kEntryPoints[] = {
    KT_ENTRY(InitializeDll),           KT_ENTRY(DeInitializeDll),          KT_ENTRY(GetAPIVersion),
    KT_ENTRY(SetVarrowMethodFunctionPtr), KT_ENTRY(GetPluginDescription),  KT_ENTRY(InitializePlugin),
    KT_ENTRY(ShutdownPlugin),          KT_ENTRY(GetErrors),                KT_ENTRY(ReceivePassThroughMessage),
    KT_ENTRY(AreDevicesAttached),      KT_ENTRY(InitializeDevices),        KT_ENTRY(ShutdownDevices),
    KT_ENTRY(GetDeviceState),          KT_ENTRY(GetDeviceConfiguration),   KT_ENTRY(GetUniqueOptionsSupported),
    KT_ENTRY(PrepareToChangeOptions),  KT_ENTRY(EnableOptions),            KT_ENTRY(StartFeeding),
    KT_ENTRY(StopFeeding),             KT_ENTRY(ProcessItem),              KT_ENTRY(SuspendItem),
    KT_ENTRY(SetEndorseText),          KT_ENTRY(EjectItems),               KT_ENTRY(ExceptionProcessed),
    KT_ENTRY(ExceptionProcessing),     KT_ENTRY(ItemCreated),              KT_ENTRY(ItemCompleted),
    KT_ENTRY(PluginHandlesImageFileSets), KT_ENTRY(SetImageFileSetDirectory), KT_ENTRY(SetImageFileSetHeaderText),
    KT_ENTRY(SetImageFileSetName),     KT_ENTRY(SetImageFileSetItemText),  KT_ENTRY(ClearTrack),
    KT_ENTRY(StartOEMCleaningMode),    KT_ENTRY(CancelOEMCleaningMode),    KT_ENTRY(ValidateCleaningMode),
    KT_ENTRY(ReleaseMemory),
};
// Catches a row left out or added, but not one entered twice in place of another.
static_assert(sizeof kEntryPoints / sizeof kEntryPoints[0] == 37, "the host asks for 37 entry points");

}  // namespace

// Works before InitializeDll, since it needs just the table; this is how the host obtains
// InitializeDll in the first place.
extern "C" void* GetPluginFunction(const char* name) {
  try {
    auto trace = L().TraceReturning("GetPluginFunction", name);
    if (!name) return trace.SetReturn(static_cast<void*>(nullptr));
    // Copied into a string so that the comparison below is of text, not of pointers. It is exact:
    // "initializedll" finds nothing and gets null, as does any unknown name.
    const std::string wanted(name);
    for (const EntryPoint& e : kEntryPoints) {
      if (wanted == e.name) return trace.SetReturn(e.address);
    }
    return trace.SetReturn(static_cast<void*>(nullptr));
  } catch (...) {
    // Nothing is logged here, since the logger may be what threw; the host gets the same null as
    // for an unknown name.
    return nullptr;
  }
}

// The host's FreeLibrary of a plug-in it shut down (or never started): the wrapper still held
// goes with the module; it has no thread left to wait for. At the process's end nothing is torn
// down (the other threads are gone already).
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  // A null reserved on detach means the module is being unloaded by FreeLibrary; at process end it
  // is not null and the wrapper is left alone. After DeInitializeDll the pointer is already null,
  // so nothing is deleted twice.
  if (reason == DLL_PROCESS_DETACH && !reserved && g_Wrapper) {
    // An exception must not leave DllMain, so one thrown here is swallowed.
    try {
      VarrowCInterfaceWrapper* wrapper = g_Wrapper;
      g_Wrapper = nullptr;
      delete wrapper;
    } catch (...) {
    }
  }
  // Also the answer on process attach, where FALSE would make the load fail.
  return TRUE;
}
