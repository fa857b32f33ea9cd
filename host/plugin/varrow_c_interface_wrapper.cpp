/*
 * Carries calls in both directions between a host made of plain C functions and the plug-in
 * object. Calls from the host are traced and forwarded to the object kept in g_PluginObject. Calls
 * from the plug-in fetch the address the host handed over by name, turn strings and enumerations
 * into C types and the answer byte into a bool. Constructing the wrapper gets or creates the
 * plug-in object and makes the wrapper its host; destroying the wrapper deletes the object.
 * Callbacks have to be set before the plug-in needs them, as an unset one is only logged and gives
 * a failure value.
 */
#include "varrow_c_interface_wrapper.h"

#include "log_setup.h"
#include "plugin_main.h"

namespace {

LogContext g_Log(LogSetupKind::Plain);
Logger& L() { return g_Log.GetLogger(); }

// Owned here: GetPluginObject creates the object and DeletePluginObject ends it. Copies such as a
// wrapper's m_Plugin own nothing and are valid only until then.
PluginInterface* g_PluginObject = nullptr;

// The host's functions, as the host declares them: plain functions, bool results one byte.
using VoidFn = void (*)();
using BoolArgFn = void (*)(int32_t);
using IdFn = void (*)(const char*);
using IdTextFn = void (*)(const char*, const char*);
using IdIntFn = void (*)(const char*, int32_t);
using IdIntIntFn = void (*)(const char*, int32_t, int32_t);
using IdStateFn = int32_t (*)(const char*);
using IdAnswerFn = uint8_t (*)(const char*);
using IdSideAnswerFn = uint8_t (*)(const char*, int32_t);
using IdSideBoolAnswerFn = uint8_t (*)(const char*, int32_t, bool);
using IdSideTextAnswerFn = uint8_t (*)(const char*, int32_t, const char*);
using NewImageFn = void (*)(const char*, const uint8_t*, int32_t, const char*);
using FileNameFn = uint8_t (*)(char**);
using SetReferenceFn = uint8_t (*)(const char*, void*, int32_t);
using GetReferenceFn = uint8_t (*)(const char*, void**, int32_t);
using AppIdFn = uint8_t (*)(const char*, int32_t, int32_t*);
using TextAnswerFn = uint8_t (*)(const char*);
using IdBoolAnswerFn = uint8_t (*)(const char*, bool);
using ReleaseFn = void (*)(void*);

}  // namespace

// The position of a name is its slot: SetVarrowFunction stores by this index, and the calls read
// by the Callback enumerators. Both orders must agree, or an address would be called through the
// wrong signature. The count must match too, since a short list would leave null entries that the
// name comparison cannot take. The spelling is what the host has to use, including case.
const char* const VarrowCInterfaceWrapper::kCallbackNames[kCallbackCount] = {
    "PluginInitializationComplete", "RequestPluginDisconnect", "SendPassThroughMessage", "GetVarrowDeviceState",
    "InitializingDevices", "DevicesInitialized", "DeviceConnected", "DeviceDisconnected", "ReadyToChangeOptions",
    "OptionsEnabled", "DeviceIsIdle", "ButtonPushed", "StartedExceptionHandling", "EndedExceptionHandling",
    "UseBatchEndorseMode", "UseCurrentItemEndorseMode", "UseNextItemEndorseMode", "FeedingStopped", "NewItem",
    "NewImage", "EndOfUpstreamData", "ItemSuspended", "ItemFinished", "GetDriverOptionsFileName",
    "GetGenericOptionsFileName", "GetTransportInfoFileName", "NewItemEx", "SetItemReference", "GetItemReference",
    "UsePluginDefinedEndorsementMode", "RequestItemEndorsement", "GetVarrowAppID", "SendOEMLoggingMessage",
    "OemCleaningModeFinished", "VarrowCleaningBeginning", "ReleaseMemory"};

// The object is made on the first request and the same one is returned until DeletePluginObject; a
// request after that makes a new one.
PluginInterface* GetPluginObject() {
  if (!g_PluginObject) g_PluginObject = new PluginMain("4.1.0");
  return g_PluginObject;
}

// The global is emptied before the delete, so code reached from the plug-in's destructor cannot
// get the dying object through it. With no object the delete of a null pointer does nothing, so a
// second call has no effect.
void DeletePluginObject() {
  PluginInterface* plugin = g_PluginObject;
  g_PluginObject = nullptr;
  delete plugin;
}

VarrowCInterfaceWrapper::VarrowCInterfaceWrapper() {
  auto trace = L().Trace("VarrowCInterfaceWrapper::VarrowCInterfaceWrapper");
  // Null marks a callback as unset, so each slot has to be null before the plug-in learns of this
  // wrapper.
  for (auto& c : m_Callbacks) c.store(nullptr);
  m_Plugin = GetPluginObject();
  // Comes last because it needs m_Plugin. From here on the plug-in can call back, and until the
  // host has set its functions such calls just log that they are missing.
  UseVarrowInterface(this);
}

// m_Plugin is cleared first, so a host call arriving during the delete ends at the null check. The
// callback slots are members and live until this body is done, so the plug-in's destructor can
// still reach the host through them.
VarrowCInterfaceWrapper::~VarrowCInterfaceWrapper() {
  auto trace = L().Trace("VarrowCInterfaceWrapper::~VarrowCInterfaceWrapper");
  m_Plugin = nullptr;
  DeletePluginObject();
}

// With no plug-in object the answer is an empty string, otherwise the object's own text unchanged.
std::string VarrowCInterfaceWrapper::GetAPIVersion() {
  auto trace = L().TraceReturning("VarrowCInterfaceWrapper::GetAPIVersion");
  if (!m_Plugin) {
    L().Log("Plugin is null.");
    return trace.SetReturn(std::string());
  }
  return trace.SetReturn(m_Plugin->GetAPIVersion());
}

// Looks the name up by exact comparison and replaces whatever the slot held; a null address unsets
// it. An unknown name changes nothing but leaves a line in the log, the only sign of it, as there
// is no return value. The address is untyped, so the host's function must have the signature of
// the alias used for that slot.
void VarrowCInterfaceWrapper::SetVarrowFunction(std::string name, void* address) {
  auto trace = L().Trace("VarrowCInterfaceWrapper::SetVarrowFunction", name, address);
  for (int i = 0; i < kCallbackCount; ++i) {
    if (name == kCallbackNames[i]) {
      m_Callbacks[i].store(address);
      return;
    }
  }
  L().Log("ERROR: Function not found.");
}

// Hands on the pointer and not a copy, so the host object has to live as long as the plug-in may
// call it.
void VarrowCInterfaceWrapper::UseVarrowInterface(VarrowInterface* host) {
  auto trace = L().Trace("VarrowCInterfaceWrapper::UseVarrowInterface");
  if (!m_Plugin) {
    L().Log("Plugin is null.");
    return;
  }
  m_Plugin->UseVarrowInterface(host);
}

// Host to plug-in: the trace scope, the missing plug-in object, the forwarded call.
#define KT_FORWARD(Type, failure, call, ...)                                                \
  auto trace = L().TraceReturning((std::string("VarrowCInterfaceWrapper::") + __func__).c_str(), ##__VA_ARGS__); \
  if (!m_Plugin) {                                                                         \
    L().Log("Plugin is null.");                                                            \
    return trace.SetReturn(Type(failure));                                                 \
  }                                                                                        \
  return trace.SetReturn(Type(m_Plugin->call))

// KT_FORWARD makes up the whole body: it declares the trace and ends in a return. The arguments
// after the call go to the log only, so "..." stands there for a document while the real xml goes
// to the plug-in. The method name in the log comes from __func__, so the macro has to be used
// directly in the method; inside a lambda it would log another name.
bool VarrowCInterfaceWrapper::GetPluginDescription(std::string& xml) {
  KT_FORWARD(bool, false, GetPluginDescription(xml), "...");
}
bool VarrowCInterfaceWrapper::InitializePlugin(std::string xml) { KT_FORWARD(bool, false, InitializePlugin(xml), "..."); }
bool VarrowCInterfaceWrapper::ShutdownPlugin() { KT_FORWARD(bool, false, ShutdownPlugin()); }
bool VarrowCInterfaceWrapper::GetErrors(std::string& xml) { KT_FORWARD(bool, false, GetErrors(xml), "..."); }
// Written out because KT_FORWARD returns a value and this method has none. The device id is
// logged, the document is not.
void VarrowCInterfaceWrapper::ReceivePassThroughMessage(std::string deviceId, std::string xml) {
  auto trace = L().Trace("VarrowCInterfaceWrapper::ReceivePassThroughMessage", deviceId, "...");
  if (!m_Plugin) {
    L().Log("Plugin is null.");
    return;
  }
  m_Plugin->ReceivePassThroughMessage(deviceId, xml);
}
// Without a plug-in object the answer is the unknown status, so the caller can tell it from a real
// report.
DeviceStatus VarrowCInterfaceWrapper::AreDevicesAttached() {
  KT_FORWARD(DeviceStatus, DeviceStatusUnknown, AreDevicesAttached());
}
bool VarrowCInterfaceWrapper::InitializeDevices() { KT_FORWARD(bool, false, InitializeDevices()); }
bool VarrowCInterfaceWrapper::ShutdownDevices() { KT_FORWARD(bool, false, ShutdownDevices()); }
// A missing object gives DeviceState_Unknown, whereas a plug-in that has just been created reports
// DeviceState_Disconnected.
DeviceState VarrowCInterfaceWrapper::GetDeviceState(std::string deviceId) {
  KT_FORWARD(DeviceState, DeviceState_Unknown, GetDeviceState(deviceId), deviceId);
}
bool VarrowCInterfaceWrapper::GetDeviceConfiguration(std::string deviceId, std::string& xml) {
  KT_FORWARD(bool, false, GetDeviceConfiguration(deviceId, xml), deviceId, "...");
}
bool VarrowCInterfaceWrapper::GetUniqueOptionsSupported(std::string deviceId, std::string& xml) {
  KT_FORWARD(bool, false, GetUniqueOptionsSupported(deviceId, xml), deviceId, "...");
}
bool VarrowCInterfaceWrapper::PrepareToChangeOptions(std::string deviceId) {
  KT_FORWARD(bool, false, PrepareToChangeOptions(deviceId), deviceId);
}
// Both documents are masked in the log. A false result does not mean that the state stayed as it
// was: without a driver the plug-in is left in DeviceState_EnablingOptions.
bool VarrowCInterfaceWrapper::EnableOptions(std::string deviceId, std::string genericXml, std::string uniqueXml) {
  KT_FORWARD(bool, false, EnableOptions(deviceId, genericXml, uniqueXml), deviceId, "...", "...");
}
// The count is passed on unchecked; judging its range is left to the plug-in.
bool VarrowCInterfaceWrapper::StartFeeding(std::string deviceId, FeedSource source, int count) {
  KT_FORWARD(bool, false, StartFeeding(deviceId, source, count), deviceId, source, count);
}
bool VarrowCInterfaceWrapper::StopFeeding(std::string deviceId) { KT_FORWARD(bool, false, StopFeeding(deviceId), deviceId); }
bool VarrowCInterfaceWrapper::ProcessItem(std::string deviceId, std::string xml) {
  KT_FORWARD(bool, false, ProcessItem(deviceId, xml), deviceId, "...");
}
bool VarrowCInterfaceWrapper::SuspendItem(std::string deviceId, int item) {
  KT_FORWARD(bool, false, SuspendItem(deviceId, item), deviceId, item);
}
bool VarrowCInterfaceWrapper::SetEndorseText(std::string deviceId, TransportSide side, std::string text) {
  KT_FORWARD(bool, false, SetEndorseText(deviceId, side, text), deviceId, side, "...");
}
bool VarrowCInterfaceWrapper::EjectItems(std::string deviceId) { KT_FORWARD(bool, false, EjectItems(deviceId), deviceId); }
bool VarrowCInterfaceWrapper::ExceptionProcessed(std::string deviceId) {
  KT_FORWARD(bool, false, ExceptionProcessed(deviceId), deviceId);
}
// Both flag and xml are references, so the plug-in works on the caller's own variables. If there
// is no plug-in object they keep their old values, and only the false result shows it.
bool VarrowCInterfaceWrapper::ExceptionProcessing(std::string deviceId, bool& flag, std::string& xml) {
  KT_FORWARD(bool, false, ExceptionProcessing(deviceId, flag, xml), deviceId, "...", "...");
}
bool VarrowCInterfaceWrapper::ItemCreated(std::string deviceId, int item) {
  KT_FORWARD(bool, false, ItemCreated(deviceId, item), deviceId, item);
}
bool VarrowCInterfaceWrapper::ItemCompleted(std::string deviceId, int item) {
  KT_FORWARD(bool, false, ItemCompleted(deviceId, item), deviceId, item);
}
bool VarrowCInterfaceWrapper::PluginHandlesImageFileSets() { KT_FORWARD(bool, false, PluginHandlesImageFileSets()); }
// The image file set texts are C strings passed on as bare pointers, without a copy here, so they
// must stay valid during the call. Unlike the documents they are written to the log in full.
bool VarrowCInterfaceWrapper::SetImageFileSetDirectory(const char* directory) {
  KT_FORWARD(bool, false, SetImageFileSetDirectory(directory), directory);
}
bool VarrowCInterfaceWrapper::SetImageFileSetHeaderText(const char* text) {
  KT_FORWARD(bool, false, SetImageFileSetHeaderText(text), text);
}
bool VarrowCInterfaceWrapper::SetImageFileSetName(const char* name) {
  KT_FORWARD(bool, false, SetImageFileSetName(name), name);
}
bool VarrowCInterfaceWrapper::SetImageFileSetItemText(const char* text) {
  KT_FORWARD(bool, false, SetImageFileSetItemText(text), text);
}
bool VarrowCInterfaceWrapper::ClearTrack(std::string deviceId) { KT_FORWARD(bool, false, ClearTrack(deviceId), deviceId); }
bool VarrowCInterfaceWrapper::StartOEMCleaningMode(std::string deviceId) {
  KT_FORWARD(bool, false, StartOEMCleaningMode(deviceId), deviceId);
}
bool VarrowCInterfaceWrapper::CancelOEMCleaningMode(std::string deviceId) {
  KT_FORWARD(bool, false, CancelOEMCleaningMode(deviceId), deviceId);
}
bool VarrowCInterfaceWrapper::ValidateCleaningMode() { KT_FORWARD(bool, false, ValidateCleaningMode()); }

#undef KT_FORWARD

// Plug-in to host: the trace scope, the unset callback, the call.
#define KT_HOST_VOID(Fn, slot, call, ...)                                          \
  auto trace = L().Trace("VarrowCInterfaceWrapper::" #slot, ##__VA_ARGS__);        \
  auto f = Get<Fn>(k##slot);                                                       \
  if (!f) {                                                                        \
    L().Log(#slot " is nullptr");                                                  \
    return;                                                                        \
  }                                                                                \
  f call

// The slot name serves three times: in the trace, as the k... enumerator and in the line for an
// unset callback. The call is an argument list in parentheses placed after f, so
// (deviceId.c_str()) becomes f(deviceId.c_str()). The address is read once into f; a slot unset
// after the check therefore cannot turn the call into one through null. Only an answer of exactly
// 1 is true, so 255 gives false.
#define KT_HOST_BOOL(Fn, slot, call, ...)                                          \
  auto trace = L().TraceReturning("VarrowCInterfaceWrapper::" #slot, ##__VA_ARGS__); \
  auto f = Get<Fn>(k##slot);                                                       \
  if (!f) {                                                                        \
    L().Log(#slot " is nullptr");                                                  \
    return trace.SetReturn(false);                                                 \
  }                                                                                \
  return trace.SetReturn(f call == 1)

// The flag reports a missing driver, so 0 is the good news: the host gets 0 after a driver was
// loaded and 1 when no path worked. It is widened to 32 bits because the host's function takes a
// number here.
void VarrowCInterfaceWrapper::PluginInitializationComplete(bool noDriver) {
  KT_HOST_VOID(BoolArgFn, PluginInitializationComplete, (int32_t(noDriver ? 1 : 0)), noDriver);
}
void VarrowCInterfaceWrapper::RequestPluginDisconnect() { KT_HOST_VOID(VoidFn, RequestPluginDisconnect, ()); }
// The pointers lead into the by-value parameters and end with this call; a host that wants to keep
// the texts has to copy them before it returns. This holds for each callback that is given strings
// this way.
void VarrowCInterfaceWrapper::SendPassThroughMessage(std::string deviceId, std::string xml) {
  KT_HOST_VOID(IdTextFn, SendPassThroughMessage, (deviceId.c_str(), xml.c_str()), deviceId, "...");
}
// The host's number is returned as it is, without the comparison with 1. An unset callback gives
// 0, which a caller cannot tell from a host that answers 0 except by the log.
int VarrowCInterfaceWrapper::GetVarrowDeviceState(std::string deviceId) {
  auto trace = L().TraceReturning("VarrowCInterfaceWrapper::GetVarrowDeviceState", deviceId);
  auto f = Get<IdStateFn>(kGetVarrowDeviceState);
  if (!f) {
    L().Log("GetVarrowDeviceState is nullptr");
    return trace.SetReturn(0);
  }
  return trace.SetReturn(int(f(deviceId.c_str())));
}
void VarrowCInterfaceWrapper::InitializingDevices() { KT_HOST_VOID(VoidFn, InitializingDevices, ()); }
void VarrowCInterfaceWrapper::DevicesInitialized() { KT_HOST_VOID(VoidFn, DevicesInitialized, ()); }
void VarrowCInterfaceWrapper::DeviceConnected(std::string deviceId) {
  KT_HOST_VOID(IdFn, DeviceConnected, (deviceId.c_str()), deviceId);
}
void VarrowCInterfaceWrapper::DeviceDisconnected(std::string deviceId) {
  KT_HOST_VOID(IdFn, DeviceDisconnected, (deviceId.c_str()), deviceId);
}
bool VarrowCInterfaceWrapper::ReadyToChangeOptions(std::string deviceId) {
  KT_HOST_BOOL(IdAnswerFn, ReadyToChangeOptions, (deviceId.c_str()), deviceId);
}
bool VarrowCInterfaceWrapper::OptionsEnabled(std::string deviceId) {
  KT_HOST_BOOL(IdAnswerFn, OptionsEnabled, (deviceId.c_str()), deviceId);
}
void VarrowCInterfaceWrapper::DeviceIsIdle(std::string deviceId) {
  KT_HOST_VOID(IdFn, DeviceIsIdle, (deviceId.c_str()), deviceId);
}
// Enumerations cross the border as 32-bit numbers, so their values are part of the agreement with
// the host: ButtonType_Stop arrives as 2, and renumbering would change what the host sees.
void VarrowCInterfaceWrapper::ButtonPushed(std::string deviceId, ButtonType button) {
  KT_HOST_VOID(IdIntFn, ButtonPushed, (deviceId.c_str(), int32_t(button)), deviceId, button);
}
void VarrowCInterfaceWrapper::StartedExceptionHandling(std::string deviceId, std::string xml) {
  KT_HOST_VOID(IdTextFn, StartedExceptionHandling, (deviceId.c_str(), xml.c_str()), deviceId, "...");
}
void VarrowCInterfaceWrapper::EndedExceptionHandling(std::string deviceId) {
  KT_HOST_VOID(IdFn, EndedExceptionHandling, (deviceId.c_str()), deviceId);
}
// The side goes out as a number, 0 for TransportFront and 1 for TransportRear. False can mean a
// host that refused or a callback that was never set.
bool VarrowCInterfaceWrapper::UseBatchEndorseMode(std::string deviceId, TransportSide side) {
  KT_HOST_BOOL(IdSideAnswerFn, UseBatchEndorseMode, (deviceId.c_str(), int32_t(side)), deviceId, side);
}
bool VarrowCInterfaceWrapper::UseCurrentItemEndorseMode(std::string deviceId, TransportSide side) {
  KT_HOST_BOOL(IdSideAnswerFn, UseCurrentItemEndorseMode, (deviceId.c_str(), int32_t(side)), deviceId, side);
}
// The value is an argument for the host, and the result is the host's answer to it, not the value
// itself.
bool VarrowCInterfaceWrapper::UseNextItemEndorseMode(std::string deviceId, TransportSide side, bool value) {
  KT_HOST_BOOL(IdSideBoolAnswerFn, UseNextItemEndorseMode, (deviceId.c_str(), int32_t(side), value), deviceId, side,
               value);
}
// Source and reason are both plain numbers to the host, so swapping them would go unnoticed by the
// compiler. FeedSourceManualDrop with MainHopperEmpty arrives as 2, 1.
void VarrowCInterfaceWrapper::FeedingStopped(std::string deviceId, FeedSource source, FeedingStoppedReason reason) {
  KT_HOST_VOID(IdIntIntFn, FeedingStopped, (deviceId.c_str(), int32_t(source), int32_t(reason)), deviceId, source,
               reason);
}
void VarrowCInterfaceWrapper::NewItem(std::string deviceId, int item) {
  KT_HOST_VOID(IdIntFn, NewItem, (deviceId.c_str(), int32_t(item)), deviceId, item);
}
// The image is not copied here, so the buffer has to stay valid until the host returns, and size
// must be its length in bytes. The log gets the address and the size only; the cast to const void*
// keeps the bytes from being taken for text. A null pointer with size 0 is passed on like any
// other.
void VarrowCInterfaceWrapper::NewImage(std::string deviceId, const uint8_t* data, int size, std::string xml) {
  KT_HOST_VOID(NewImageFn, NewImage, (deviceId.c_str(), data, int32_t(size), xml.c_str()), deviceId,
               static_cast<const void*>(data), size, "...");
}
void VarrowCInterfaceWrapper::EndOfUpstreamData(std::string deviceId, std::string xml) {
  KT_HOST_VOID(IdTextFn, EndOfUpstreamData, (deviceId.c_str(), xml.c_str()), deviceId, "...");
}
void VarrowCInterfaceWrapper::ItemSuspended(std::string deviceId, int item) {
  KT_HOST_VOID(IdIntFn, ItemSuspended, (deviceId.c_str(), int32_t(item)), deviceId, item);
}
// The document goes out exactly as built, with its entities and line ends; no escaping is done
// here.
void VarrowCInterfaceWrapper::ItemFinished(std::string deviceId, std::string xml) {
  KT_HOST_VOID(IdTextFn, ItemFinished, (deviceId.c_str(), xml.c_str()), deviceId, "...");
}

// Shared by the three file-name callbacks, with the enumerator choosing both the slot and the name
// in the log. Any answer other than 0 counts as yes here, so 2 goes on to the text, unlike in
// KT_HOST_BOOL. If the callback is unset, name keeps its old text; once the host is asked it is
// emptied, so a failure cannot leave an older file name behind.
bool VarrowCInterfaceWrapper::GetFileName(Callback c, std::string& name) {
  auto trace = L().TraceReturning((std::string("VarrowCInterfaceWrapper::") + kCallbackNames[c]).c_str());
  auto f = Get<FileNameFn>(c);
  if (!f) {
    L().Log(kCallbackNames[c], " is nullptr");
    return trace.SetReturn(false);
  }
  name.clear();
  // Starting from null lets the check below notice a host that answers yes without giving a text.
  char* text = nullptr;
  // After a refusal the pointer is neither read nor released.
  if (f(&text) == 0) return trace.SetReturn(false);
  if (!text) {
    L().Log("GetString is nullptr");
    return trace.SetReturn(false);
  }
  // The copy has to come before the release, after which the host's buffer may no longer be read.
  name = text;
  // The host allocated the text, so only the host's own function may free it; delete or free here
  // could meet a different heap. If that function is unset, the name is still good and the result
  // stays true.
  if (auto release = Get<ReleaseFn>(kReleaseMemory))
    release(text);
  else
    L().Log("ReleaseMemory is nullptr");  // the host's text stays with the host
  return trace.SetReturn(true);
}

bool VarrowCInterfaceWrapper::GetDriverOptionsFileName(std::string& name) {
  return GetFileName(kGetDriverOptionsFileName, name);
}
bool VarrowCInterfaceWrapper::GetGenericOptionsFileName(std::string& name) {
  return GetFileName(kGetGenericOptionsFileName, name);
}
bool VarrowCInterfaceWrapper::GetTransportInfoFileName(std::string& name) {
  return GetFileName(kGetTransportInfoFileName, name);
}
void VarrowCInterfaceWrapper::NewItemEx(std::string deviceId, std::string xml) {
  KT_HOST_VOID(IdTextFn, NewItemEx, (deviceId.c_str(), xml.c_str()), deviceId, "...");
}
// The reference is only carried, never followed: the host keeps the address under the device and
// item number and returns it from GetItemReference. What it points to must therefore live until
// its last use there.
bool VarrowCInterfaceWrapper::SetItemReference(std::string deviceId, void* reference, int item) {
  KT_HOST_BOOL(SetReferenceFn, SetItemReference, (deviceId.c_str(), reference, int32_t(item)), deviceId, reference, item);
}
// Once the host has been asked, reference is overwritten whatever the answer, so a caller must not
// rely on its old value after a false. Only an unset callback leaves it alone.
bool VarrowCInterfaceWrapper::GetItemReference(std::string deviceId, void*& reference, int item) {
  auto trace = L().TraceReturning("VarrowCInterfaceWrapper::GetItemReference", deviceId, reference, item);
  auto f = Get<GetReferenceFn>(kGetItemReference);
  if (!f) {
    L().Log("GetItemReference is nullptr");
    return trace.SetReturn(false);
  }
  // A host that writes nothing leaves this null, so the caller gets null and not a stale address.
  // For an item without a stored reference the result can be true and the pointer null.
  void* received = nullptr;
  const bool ok = f(deviceId.c_str(), &received, int32_t(item)) == 1;
  reference = received;
  return trace.SetReturn(ok);
}
bool VarrowCInterfaceWrapper::UsePluginDefinedEndorsementMode(std::string deviceId, TransportSide side, std::string xml) {
  KT_HOST_BOOL(IdSideTextAnswerFn, UsePluginDefinedEndorsementMode, (deviceId.c_str(), int32_t(side), xml.c_str()),
               deviceId, side, "...");
}
// The result tells only how the host answered the request. The document is masked in the log,
// while the device and side are shown.
bool VarrowCInterfaceWrapper::RequestItemEndorsement(std::string deviceId, TransportSide side, std::string xml) {
  KT_HOST_BOOL(IdSideTextAnswerFn, RequestItemEndorsement, (deviceId.c_str(), int32_t(side), xml.c_str()), deviceId,
               side, "...");
}
// The number is passed back even when the answer is no: with an answer of 0 and a host that writes
// 4711, the result is false and id is 4711. The trace shows the value id had on entry.
bool VarrowCInterfaceWrapper::GetVarrowAppID(std::string text, int value, int& id) {
  auto trace = L().TraceReturning("VarrowCInterfaceWrapper::GetVarrowAppID", text, value, id);
  auto f = Get<AppIdFn>(kGetVarrowAppID);
  if (!f) {
    L().Log("GetVarrowAppID is nullptr");
    return trace.SetReturn(false);
  }
  // The host writes through a pointer to 32 bits, so it gets a local of that type, which starts at
  // 0 in case nothing is written.
  int32_t received = 0;
  const bool ok = f(text.c_str(), int32_t(value), &received) == 1;
  id = received;
  return trace.SetReturn(ok);
}
// Opens no trace scope, unlike the other callbacks, so passing on a driver's line adds no lines to
// the plug-in's own log. The line for an unset callback is still written, once for each message.
// Again only 1 counts as true.
bool VarrowCInterfaceWrapper::SendOEMLoggingMessage(std::string text) {
  auto f = Get<TextAnswerFn>(kSendOEMLoggingMessage);
  if (!f) {
    L().Log("SendOEMLoggingMessage is nullptr");
    return false;
  }
  return f(text.c_str()) == 1;
}
// Success is what the host is told, and the result is what the host replies, so a cleaning that
// failed can still return true.
bool VarrowCInterfaceWrapper::OemCleaningModeFinished(std::string deviceId, bool success) {
  KT_HOST_BOOL(IdBoolAnswerFn, OemCleaningModeFinished, (deviceId.c_str(), success), deviceId, success);
}
void VarrowCInterfaceWrapper::VarrowCleaningBeginning() { KT_HOST_VOID(VoidFn, VarrowCleaningBeginning, ()); }
