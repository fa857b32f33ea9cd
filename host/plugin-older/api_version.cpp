// The interface classes' defaults: the device-state checks every scanner plug-in of this host
// inherits, and the call logger.
#include <atomic>
#include <cstdarg>

#include "varrow_scanner_plugin.h"

namespace {

// Shared by all call loggers of the module. Being atomic protects the pointer, not the host behind
// it: the host must stay alive while it is the target. Null means that call lines are dropped.
std::atomic<VarrowHostInterface*> g_LogTarget{nullptr};

const char* const kVersionSuffix = " - 2.2.0";

// The module switch of every default: resources and window classes of the plug-in.
#define PLUGIN_MODULE_SWITCH() KT_MODULE_SWITCH()

// Each list names the states in which an operation is accepted. CheckState reads up to the -1, so
// every list must end with it and no device state may have that value.
const int32_t kConnectedIdle[] = {DeviceState_Connected, DeviceState_Idle, -1};
const int32_t kReady[] = {DeviceState_ReadyToChangeOptions, -1};
const int32_t kIdle[] = {DeviceState_Idle, -1};
const int32_t kFeeding[] = {DeviceState_Feeding, -1};
const int32_t kEject[] = {DeviceState_Connected, DeviceState_Idle, DeviceState_Feeding, DeviceState_HandlingException,
                          -1};
const int32_t kException[] = {DeviceState_HandlingException, -1};
const int32_t kItem[] = {DeviceState_Feeding, DeviceState_HandlingException, -1};

}  // namespace

// The call logger.

CallLogger::~CallLogger() = default;

// Formats the arguments once and keeps the text, so the exit line matches the entry line even if
// the arguments have changed by then.
void CallLogger::Start(const char* format, va_list args) {
  m_text.FormatV(format, args);
  // Doubles each percent sign, turning "50%" into "50%%", so that a log which treats the line as a
  // format string prints it as it was.
  m_text.Replace("%", "%%");
  Enter(m_text);
  m_entered = true;
}

void CallLogger::Enter(const AString& text) { Write("-> " + text); }
void CallLogger::Exit(const AString& text) { Write("<- " + text); }

PluginCallLogger::PluginCallLogger(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Start ends in the virtual Write, which works here because the constructor's body already runs
  // as a PluginCallLogger. Called from the base's constructor it could not reach this class's
  // Write.
  Start(format, args);
  va_end(args);
}

PluginCallLogger::~PluginCallLogger() {
  // The exit line is written here: the base's destructor can no longer reach Write.
  if (m_entered) Exit(m_text);
  m_entered = false;
}

void PluginCallLogger::Write(const AString& text) {
  // The target is loaded once, so the null test and the call use the same pointer even if another
  // thread calls SetTarget in between.
  if (VarrowHostInterface* host = g_LogTarget.load()) host->CallLog(text);
}

void PluginCallLogger::SetTarget(VarrowHostInterface* host) { g_LogTarget.store(host); }
VarrowHostInterface* PluginCallLogger::Target() { return g_LogTarget.load(); }

// APIVersion.

APIVersion::APIVersion(const char* version) : m_version(AString(version) + kVersionSuffix) {}

void APIVersion::Destroy() {}

// Stores one Command element with Name and Reason children, the layout GetNextUnsupportedCommand
// reads back. If the element cannot be created, the entry is dropped silently.
void APIVersion::AddUnsupportedCommand(const char* name, const char* reason) {
  AString path;
  if (!m_unsupported.CreateElementPath("/Unsupported/Command", path)) return;
  // The name goes in as an argument to "%s", so a percent sign in it is not taken for a format.
  m_unsupported.AddElement(path, "Name", "%s", name);
  m_unsupported.AddElement(path, "Reason", "%s", reason);
}

bool APIVersion::GetFirstUnsupportedCommand(AString& name, AString& reason) {
  m_iteration = 1;
  return GetNextUnsupportedCommand(name, reason);
}

// Walks the commands by position, counting from 1. With two stored, GetFirstUnsupportedCommand
// reads Command[1] and leaves m_iteration at 2, the next call reads Command[2] and leaves 3, and
// the one after finds no Command[3], returns false and leaves name and reason untouched.
bool APIVersion::GetNextUnsupportedCommand(AString& name, AString& reason) {
  // Positions start at 1, so zero or less cannot name a command and ends the call before a path is
  // built.
  if (m_iteration <= 0) return false;
  AString path;
  path.Format("/Unsupported[1]/Command[%d]/", m_iteration);
  if (!m_unsupported.PathExists(path + "Name")) return false;
  name = m_unsupported.GetValue(path + "Name", true);
  reason = m_unsupported.GetValue(path + "Reason", true);
  ++m_iteration;
  return true;
}

// VarrowToPluginInterface.

void VarrowToPluginInterface::UseVarrowInterface(VarrowHostInterface* host) {
  PLUGIN_MODULE_SWITCH();
  // Only the pointer is kept. CheckState tests it before logging, so the state checks also work
  // before a host is set.
  m_host = host;
}
// Reports success but leaves the document as the caller passed it; filling it in is up to an
// override.
bool VarrowToPluginInterface::GetPluginDescription(AString&) {
  PLUGIN_MODULE_SWITCH();
  return true;
}
bool VarrowToPluginInterface::InitializePlugin(AString) {
  PLUGIN_MODULE_SWITCH();
  return true;
}
bool VarrowToPluginInterface::ShutdownPlugin() {
  PLUGIN_MODULE_SWITCH();
  return true;
}
bool VarrowToPluginInterface::GetErrors(AString&) {
  PLUGIN_MODULE_SWITCH();
  return false;
}
void VarrowToPluginInterface::ReceivePassThroughMessage(AString, AString) { PLUGIN_MODULE_SWITCH(); }

// VarrowToPluginDeviceInterface.

bool VarrowToPluginDeviceInterface::CheckState(const char* operation, AString& device, const int32_t* accepted) {
  const int32_t state = GetDeviceState(device);
  for (const int32_t* s = accepted; *s != -1; ++s) {
    if (*s == state) return true;
  }
  if (m_host) {
    AString line;
    line.Format("%s called while device(%s) is in wrong state(%d).", operation, device.c_str(), int(state));
    m_host->ErrorLog("%s", line.c_str());
  }
  return false;
}

int32_t VarrowToPluginDeviceInterface::AreDevicesAttached() {
  PLUGIN_MODULE_SWITCH();
  return -1;
}
bool VarrowToPluginDeviceInterface::InitializeDevices() {
  PLUGIN_MODULE_SWITCH();
  return true;
}
bool VarrowToPluginDeviceInterface::ShutdownDevices() {
  PLUGIN_MODULE_SWITCH();
  return true;
}
// Ignores the device name: in this default one state stands for every device.
int32_t VarrowToPluginDeviceInterface::GetDeviceState(AString) {
  PLUGIN_MODULE_SWITCH();
  return m_deviceState;
}
bool VarrowToPluginDeviceInterface::GetDeviceConfiguration(AString, AString&) {
  PLUGIN_MODULE_SWITCH();
  return true;
}
bool VarrowToPluginDeviceInterface::GetUniqueOptionsSupported(AString, AString&) {
  PLUGIN_MODULE_SWITCH();
  return true;
}
// First step of an option change, accepted from connected or idle. It leaves the device in
// DeviceState_PreparingToChangeOptions, which EnableOptions does not accept; the move to
// DeviceState_ReadyToChangeOptions is not made by these defaults and has to happen in between.
bool VarrowToPluginDeviceInterface::PrepareToChangeOptions(AString device) {
  PLUGIN_MODULE_SWITCH();
  if (!CheckState("PrepareToChangeOptions", device, kConnectedIdle)) return false;
  SetDeviceState(device, DeviceState_PreparingToChangeOptions);
  return true;
}
// Second step, accepted only when the device is ready. It ends in DeviceState_EnablingOptions, so
// the device must still become idle before StartFeeding is accepted.
bool VarrowToPluginDeviceInterface::EnableOptions(AString device, AString, AString) {
  PLUGIN_MODULE_SWITCH();
  if (!CheckState("EnableOptions", device, kReady)) return false;
  SetDeviceState(device, DeviceState_EnablingOptions);
  return true;
}

// VarrowToPluginScannerInterface.

bool VarrowToPluginScannerInterface::StartFeeding(AString device, int32_t, int32_t) {
  PLUGIN_MODULE_SWITCH();
  if (!CheckState("StartFeeding", device, kIdle)) return false;
  SetDeviceState(device, DeviceState_Feeding);
  return true;
}
// Only checks the state. The device still counts as feeding afterwards, until something else sets
// a new state.
bool VarrowToPluginScannerInterface::StopFeeding(AString device) {
  PLUGIN_MODULE_SWITCH();
  return CheckState("StopFeeding", device, kFeeding);
}
bool VarrowToPluginScannerInterface::ProcessItem(AString device, AString) {
  PLUGIN_MODULE_SWITCH();
  return CheckState("ProcessItem", device, kFeeding);
}
bool VarrowToPluginScannerInterface::SuspendItem(AString device, int32_t) {
  PLUGIN_MODULE_SWITCH();
  return CheckState("SuspendItem", device, kFeeding);
}
bool VarrowToPluginScannerInterface::SetEndorseText(AString device, int32_t, AString) {
  PLUGIN_MODULE_SWITCH();
  return CheckState("SetEndorseText", device, kFeeding);
}
// Accepted in more states than the other scanner calls, so items can be ejected when connected,
// idle, feeding or handling an exception.
bool VarrowToPluginScannerInterface::EjectItems(AString device) {
  PLUGIN_MODULE_SWITCH();
  return CheckState("EjectItems", device, kEject);
}
bool VarrowToPluginScannerInterface::ExceptionProcessed(AString device) {
  PLUGIN_MODULE_SWITCH();
  return CheckState("ExceptionProcessed", device, kException);
}
bool VarrowToPluginScannerInterface::ExceptionProcessing(AString device, bool& handled, AString&) {
  PLUGIN_MODULE_SWITCH();
  // Set before the check and whatever its outcome, so a caller sees the exception as handled even
  // when the call returns false for a wrong state.
  handled = true;
  return CheckState("ExceptionProcessing", device, kException);
}
bool VarrowToPluginScannerInterface::ItemCreated(AString device, int32_t) {
  PLUGIN_MODULE_SWITCH();
  // The result is dropped on purpose of the return value below: a wrong state is logged, but the
  // notification still succeeds. ItemCompleted works the same way.
  CheckState("ItemCreated", device, kItem);
  return true;
}
bool VarrowToPluginScannerInterface::ItemCompleted(AString device, int32_t) {
  PLUGIN_MODULE_SWITCH();
  CheckState("ItemCompleted", device, kItem);
  return true;
}
// Answers no, and the four setters below refuse as well, so a plug-in that handles image file sets
// has to override them together.
bool VarrowToPluginScannerInterface::PluginHandlesImageFileSets() {
  PLUGIN_MODULE_SWITCH();
  return false;
}
bool VarrowToPluginScannerInterface::SetImageFileSetDirectory(AString) {
  PLUGIN_MODULE_SWITCH();
  return false;
}
bool VarrowToPluginScannerInterface::SetImageFileSetHeaderText(AString) {
  PLUGIN_MODULE_SWITCH();
  return false;
}
bool VarrowToPluginScannerInterface::SetImageFileSetName(AString) {
  PLUGIN_MODULE_SWITCH();
  return false;
}
bool VarrowToPluginScannerInterface::SetImageFileSetItemText(AString) {
  PLUGIN_MODULE_SWITCH();
  return false;
}
// Refuses without looking at the device's state, so nothing is logged.
bool VarrowToPluginScannerInterface::ClearTrack(AString) {
  PLUGIN_MODULE_SWITCH();
  return false;
}
