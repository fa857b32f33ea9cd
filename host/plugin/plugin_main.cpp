/*
 * Starts the driver library and the scanner, answers the host about them, and takes them down
 * again. InitializePlugin opens the worker's messages and loads the library into a new wrapper;
 * InitializeDevices needs that wrapper to probe the scanner, read its identity and announce it to
 * the host. ShutdownPlugin goes the other way: it lets a running batch end, deletes the wrapper,
 * then settles what is left on the worker and closes its messages. The wrapper is shared with the
 * driver's threads, so it changes hands under m_DriverLock, and each change of transport state
 * wakes the wait for a batch's end.
 */
#include "plugin_main.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "log_setup.h"
#include "text_ops.h"
#include "VdxParamIds.h"

namespace {

LogContext g_Log(LogSetupKind::Plain);
Logger& L() { return g_Log.GetLogger(); }

// The maker's names in the description.
const char kMakerName[] = "Tessaly Imaging";
const char kSupportContact[] = "Tessaly Imaging, support@example.com, +1 555 0100";

}  // namespace

// The extern declarations in the header give these two arrays external linkage; without them a
// const at this scope would be private to this source file.
const char kPluginIniFileName[] = "Brenvik-KT40KT70KTS1.ini";
const char kExpectedDriverVersion[] = "2.0.2018.712";

PluginMain::PluginMain(const std::string& version) : PluginBase(version) {
  auto trace = L().Trace("PluginMain::PluginMain", version);
  // The identity curve: entry 200 holds 200, so a level looked up in it comes back unchanged.
  for (int i = 0; i < 256; ++i) m_LinearGamma[i] = i;
  memset(m_GammaTable, 0, sizeof m_GammaTable);
  using M = void (PluginMain::*)(uintptr_t, uintptr_t);
  const struct {
    uint32_t id;
    M handler;
  } handlers[] = {
      {UM_DoEndOfUpstreamData, &PluginMain::DoEndOfUpstreamData},
      {UM_DoItemFinished, &PluginMain::DoItemFinished},
      {UM_StartFeedingRequest, &PluginMain::OnStartFeedingRequest},
      {UM_SetItemOutputReady, &PluginMain::OnSetItemOutputReady},
      {UM_FeedingStopped, &PluginMain::OnFeedingStopped},
      {UM_CallbackExceptionDetected, &PluginMain::OnCallbackException},
      {UM_EndedExceptionHandling, &PluginMain::OnEndedExceptionHandling},
      {UM_DeviceIsIdle, &PluginMain::OnDeviceIsIdle},
      {UM_ItemInPocket, &PluginMain::OnItemInPocket},
      {UM_ScannerInkCallback, &PluginMain::OnScannerInkCallback},
      {UM_FinishForShutdown, &PluginMain::OnFinishForShutdown},
  };
  for (const auto& h : handlers) {
    // The lambda takes its own copy of the member pointer, since the table is gone when the
    // constructor returns. It also holds a bare this, so the worker must have stopped before the
    // object goes, which is why the destructor begins with StopMessages.
    const M handler = h.handler;
    RegisterHandler(h.id, [this, handler](uintptr_t w, uintptr_t l) { (this->*handler)(w, l); });
  }
}

PluginMain::~PluginMain() {
  auto trace = L().Trace("PluginMain::~PluginMain");
  StopMessages();
  // The wrapper terminates the driver, which ends its threads, before the events close. A driver
  // thread waiting in the document flow for the host or the worker, which has stopped, is let go
  // first, or the driver's end would wait for it.
  if (m_Driver) m_Driver->SetDataTransfer(nullptr);
  // The event is manual-reset, so it stays set and releases every thread waiting on it, including
  // one that starts its wait later.
  SetEvent(m_hStopping.Handle());
  TakeDriverWrapper().reset();
  // What the log holds since its last dump goes to disk with the plug-in.
  g_Log.GetContext().GetLogger().DumpHeldRecords();
}

// The lock covers only the move, so the caller deletes the wrapper after it is released. Deleted
// under the lock, the driver would wait for a thread that is itself waiting for the lock. Once the
// wrapper is taken m_Driver is null, and a second call returns null, which a caller can reset
// without effect.
std::unique_ptr<BrenvikApiWrapper> PluginMain::TakeDriverWrapper() {
  if (m_Driver) m_Driver->SetDataTransfer(nullptr);
  std::lock_guard<std::mutex> lock(m_DriverLock);
  return std::move(m_Driver);
}

// The old wrapper is deleted, and its driver with it, before the new one is attached, so two are
// not in use together. The new one gets its report target before it becomes m_Driver. Null is
// accepted and leaves the plug-in without a driver.
void PluginMain::SetDriverWrapper(std::unique_ptr<BrenvikApiWrapper> wrapper) {
  std::unique_ptr<BrenvikApiWrapper> old = TakeDriverWrapper();
  old.reset();
  if (wrapper) wrapper->SetDataTransfer(this);
  std::lock_guard<std::mutex> lock(m_DriverLock);
  m_Driver = std::move(wrapper);
}

// Values are matched whole, not as bits: 1 and 2 have names, but 3 gives "Unrecognized".
std::string PluginMain::GetImpWarningName(uint32_t value) {
  switch (value) {
    case 0: return "CBR_IMP_WARNING_NONE";
    case 1: return "CBR_IMP_WARNING_INKNEAREMPTY";
    case 2: return "CBR_IMP_WARNING_INKEMPTY";
    case 4: return "CBR_IMP_WARNING_INKLIMIT";
    default: return "Unrecognized";
  }
}

// The level is not passed on: source "A" with text "b" reaches the host as "A : b" whatever the
// level. Without a host interface the line is dropped.
void PluginMain::SendOEMLogLine(std::string source, int level, std::string text) {
  if (VarrowInterface* host = GetVarrowInterface()) host->SendOEMLoggingMessage(source + " : " + text);
}

bool PluginMain::GetPluginDescription(std::string& xml) {
  auto trace = L().TraceReturning("PluginMain::GetPluginDescription", "...");
  PluginInterface::GetPluginDescription(xml);
  XmlFileInfo document;
  std::string path;
  document.AddElement("/VarrowScannerPlugin/Description", path);
  const char* const elements[][2] = {
      {"OEM", "Brenvik"},
      {"OriginalAuthor", kMakerName},
      {"CurrentAuthor", kMakerName},
      {"SupportContact", kSupportContact},
      {"Version", "2.1.0.7"},
      {"ReleaseDate", "2019.11.05"},
      {"Comments", ""},
      {"SupportedDevices", "KT_S1, KT_40, KT_70"},
      {"MaxConcurrentDevices", "1"},
  };
  // AddElement has set path to the Description element, so each pair becomes a child of it, in
  // table order.
  for (const auto& e : elements) document.AddChildElement(path, e[0], e[1], true);
  xml.clear();
  return trace.SetReturn(document.ToString(xml));
}

bool PluginMain::InitializePlugin(std::string xml) {
  auto trace = L().TraceReturning("PluginMain::InitializePlugin", xml);
  // A plug-in shut down before starts again.
  m_ShuttingDown = false;
  // ShutdownPlugin leaves this manual-reset event set. Still set in a new run, it would let driver
  // threads go on without waiting for the host's ItemCreated.
  ResetEvent(m_hShutdownStarted.Handle());
  OpenMessages();
  XmlFileInfo document;
  // A text that does not parse does not stop the start; it is treated as a document without
  // elements.
  if (!document.Parse(xml)) document.Clear();
  m_LocalDataDirectory = document.GetValue("/InitializePlugin/LocalDataDirectory", true);
  m_OptionIniPath = m_LocalDataDirectory + "\\" + kPluginIniFileName;
  const std::string programDirectory = document.GetValue("/InitializePlugin/LocalProgramDirectory", true);
  m_DriverPath = programDirectory + "\\API Files\\VeskOsprin.dll";
  L().Log("**", m_DriverPath, "**");
  // The wrapper is installed before the library is loaded into it. A failed load therefore still
  // leaves a wrapper in m_Driver, and a null test on it does not tell whether the library is
  // there.
  SetDriverWrapper(std::unique_ptr<BrenvikApiWrapper>(new BrenvikApiWrapper()));
  bool loaded = m_Driver->LoadBrenvikDll(m_DriverPath);
  const std::string secondPath = programDirectory + "\\VeskOsprin.dll";
  if (Zor::Util::EqualsIgnoreCase(document.GetValue("/InitializePlugin/OEMLoggingEnabled", true), "true"))
    m_OEMLoggingEnabled = true;
  // The second place is tried only when the first fails: with program directory "C:\P", first
  // "C:\P\API Files\VeskOsprin.dll", then "C:\P\VeskOsprin.dll". m_DriverPath keeps the first path
  // even when the second one loads.
  if (!loaded) loaded = m_Driver->LoadBrenvikDll(secondPath);
  m_NewItemCounter = m_UpstreamCounter = m_FinishedCounter = 0;
  // The host hears 1 when no driver library could be loaded.
  if (VarrowInterface* host = GetVarrowInterface()) host->PluginInitializationComplete(!loaded);
  return trace.SetReturn(loaded);
}

// Cuts the text at runs of spaces, so repeated, leading and trailing spaces make no empty tokens.
// "MAKER  KT-40 1.5" gives model "KT-40" and firmware "1.5"; tokens after the third are ignored,
// and a missing one leaves its member empty.
void PluginMain::SplitInquiry(const std::string& inquiry) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < inquiry.size()) {
    while (i < inquiry.size() && inquiry[i] == ' ') ++i;
    const size_t start = i;
    while (i < inquiry.size() && inquiry[i] != ' ') ++i;
    if (i > start) tokens.push_back(inquiry.substr(start, i - start));
  }
  // The first token is the maker.
  m_TransportModel = tokens.size() > 1 ? tokens[1] : std::string();
  m_FirmwareVersion = tokens.size() > 2 ? tokens[2] : std::string();
}

bool PluginMain::InitializeDevices() {
  auto trace = L().TraceReturning("PluginMain::InitializeDevices");
  if (!m_Driver) {
    L().Log("ERROR: BrenvikApiWrapper is nullptr");
    return trace.SetReturn(false);
  }
  VarrowInterface* host = GetVarrowInterface();
  // Ends whatever session the driver still has, so that this method can be called again on the
  // same wrapper.
  m_Driver->VdxTerminate();
  // Set ahead of the probe, here and in AreDevicesAttached, so the driver already has the setting
  // when it looks for the scanner.
  m_Driver->VdxParSet(VDXP_PREVENT_FIRMUPDATE, 1);
  if (m_OEMLoggingEnabled) {
    m_Driver->VdxParSet(VDXP_LOGGING_CALLBACK, 1);
    // VdxParSet takes an intptr_t, so the callback's address travels as an integer.
    m_Driver->VdxParSet(VDXP_LOGGING_CALLBACK_FUNC, reinterpret_cast<intptr_t>(&DriverLoggingCallback));
  }
  if (m_Driver->VdxProbe() != 0) {
    m_Driver->VdxTerminate();
    L().Log("Scanner not found");
    if (host) host->RequestPluginDisconnect();
    return trace.SetReturn(false);
  }
  char inquiry[64] = {};
  m_Driver->VdxParGet(VDXP_GET_INQUIRY, inquiry);
  // strnlen stops at the buffer's size, so an answer that fills all 64 bytes without a terminator
  // is still read within bounds.
  const std::string text(inquiry, strnlen(inquiry, sizeof inquiry));
  L().Log("VDXP_GET_INQUIRY returned \"", text, "\".");
  if (text.empty()) {
    L().Log("ERROR: ", "VDXP_GET_INQUIRY returned an empty string!");
    return trace.SetReturn(false);
  }
  SplitInquiry(text);
  int32_t uv = 0;
  m_Driver->VdxParGet(VDXP_UVIMAGE_AVAILABLE, &uv);
  m_UVImagesAvailable = uv != 0;
  L().Log("VDXP_GET_INQUIRY returned Transport Model = \"", m_TransportModel, "\".");
  // Reached when the inquiry holds a maker and nothing after it; the firmware version is then
  // empty as well.
  if (m_TransportModel.empty()) {
    m_TransportModel = "KT-70";
    L().Log("Transport Model defaulted to KT-70");
  }
  L().Log("Transport Version = v", m_FirmwareVersion);
  char name[128] = {}, version[128] = {};
  m_Driver->VdxGetDriverName(name, version);
  // The call is given no buffer sizes, so the last byte of each is forced to zero before they are
  // used as C strings.
  name[sizeof name - 1] = version[sizeof version - 1] = 0;
  L().Log("VdxGetDriverName() returned name=\"", name, "\" version=\"", version, "\"");
  m_DriverApiVersion = version;
  L().Log("Transport API Version = \"v", m_DriverApiVersion, "\".");
  // A different version is only logged; the start-up goes on with it.
  if (!Zor::Util::EqualsIgnoreCase(m_DriverApiVersion, kExpectedDriverVersion)) {
    L().Log("NOTICE: The Brenvik API version is \"", m_DriverApiVersion, "\", but Varrow expects version \"",
            static_cast<const char*>(kExpectedDriverVersion), "\".");
  }
  char apiVersion[16] = {};
  const int apiStatus = m_Driver->VdxParGet(VDXP_APIVERSION, apiVersion);
  L().Log("VdxParGet(VDXP_APIVERSION, ...) = ", ErrorCodeToString(apiStatus, VDXP_APIVERSION, -1));
  L().Log("VDXP_APIVERSION returned \"", std::string(apiVersion, strnlen(apiVersion, sizeof apiVersion)), "\".");
  char serial[20] = {};
  const int serialStatus = m_Driver->VdxParGet(VDXP_SERIAL_NUMBER, serial);
  // A failed read and an empty answer both end as "Unavailable", so the device id set from this is
  // never empty.
  m_SerialNumber = serialStatus == 0 ? std::string(serial, strnlen(serial, sizeof serial)) : std::string();
  if (m_SerialNumber.empty()) m_SerialNumber = "Unavailable";
  L().Log("Serial Number: ", m_SerialNumber);
  // The id has to be in place first, because the state change and the host's DeviceConnected below
  // both read it back through GetDeviceId().
  SetDeviceId(m_SerialNumber);
  ChangeDeviceState(GetDeviceId(), DeviceState_Connected);
  if (host) {
    host->DeviceConnected(GetDeviceId());
    host->DevicesInitialized();
  }
  return trace.SetReturn(true);
}

// Only the status decides the text; the parameter id and the size code go to the trace alone. A
// status not listed keeps its number, as in "UNKNOWN_ERROR_" followed by the decimal value.
std::string PluginMain::ErrorCodeToString(int status, int parameterId, int sizeCode) {
  auto trace = L().TraceReturning("PluginMain::ErrorCodeToString", status, parameterId, sizeCode);
  const char* name = nullptr;
  switch (status) {
    case VDX_OK: name = "VDX_OK"; break;
    case VDX_NODEVICE: name = "VDX_NODEVICE"; break;
    case VDX_BADPARMNO: name = "VDX_BADPARMNO"; break;
    case VDX_BADFILE: name = "VDX_BADFILE"; break;
    case VDX_BADPARM: name = "VDX_BADPARM"; break;
    case VDX_NOPAPER: name = "VDX_NOPAPER"; break;
    case VDX_JAM: name = "VDX_JAM"; break;
    case VDX_COVEROPEN: name = "VDX_COVEROPEN"; break;
    case VDX_POWERON: name = "VDX_POWERON"; break;
    case VDX_ABORTED: name = "VDX_ABORTED"; break;
    case VDX_RESFAIL: name = "VDX_RESFAIL"; break;
    case VDX_NOTREADY: name = "VDX_NOTREADY"; break;
    case VDX_HARDERROR: name = "VDX_HARDERROR"; break;
    case VDX_NOTSELECTED: name = "VDX_NOTSELECTED"; break;
    case VDX_DOUBLEFEED: name = "VDX_DOUBLEFEED"; break;
    case VDX_SKEWFEED: name = "VDX_SKEWFEED"; break;
    case VDX_NOCAMERA: name = "VDX_NOCAMERA"; break;
    case VDX_NOMEM: name = "VDX_NOMEM"; break;
    case VDX_UNKNOWN: name = "VDX_UNKNOWN"; break;
    case VDX_CANCEL: name = "VDX_CANCEL"; break;
    case VDX_NOCARTRIDGE: name = "VDX_NOCARTRIDGE"; break;
    case VDX_DELIVERYFULL: name = "VDX_DELIVERYFULL"; break;
    case VDX_SOFTWARE: name = "VDX_SOFTWARE"; break;
    case VDX_NOTFINDMODULE: name = "VDX_NOTFINDMODULE"; break;
    case VDX_DRIVERBUSY: name = "VDX_DRIVERBUSY"; break;
    default: break;
  }
  return trace.SetReturn(name ? std::string(name) : "UNKNOWN_ERROR_" + std::to_string(status));
}

DeviceStatus PluginMain::AreDevicesAttached() {
  auto trace = L().TraceReturning("PluginMain::AreDevicesAttached");
  PluginInterface::AreDevicesAttached();
  if (!m_Driver) {
    // The driver library is loaded with the plug-in's start; without it nothing can be probed.
    L().Log("ERROR: BrenvikApiWrapper is nullptr");
    return trace.SetReturn(DeviceStatusUnknown);
  }
  m_Driver->VdxParSet(VDXP_PREVENT_FIRMUPDATE, 1);
  if (m_Driver->VdxProbe() != 0) {
    // This query has effects: a failed probe asks the host to disconnect the plug-in and moves the
    // transport to TransportShuttingDown.
    OnTransportDead();
    L().Log("Scanner not found");
    return trace.SetReturn(DeviceStatusDetached);
  }
  return trace.SetReturn(DeviceStatusAttached);
}

bool PluginMain::ShutdownPlugin() {
  auto trace = L().TraceReturning("PluginMain::ShutdownPlugin");
  // A batch that feeds is stopped as the host's StopFeeding stops it, and runs to its end: the
  // documents the scanner has taken in become items, finished as usual (an item announced now
  // goes on without the host's ItemCreated), the rest stay in the hopper, and the host hears
  // FeedingStopped and DeviceIsIdle.
  m_ShuttingDown = true;
  // m_ShuttingDown is already true when the event releases the waiting threads, so a thread it
  // wakes finds the flag set.
  SetEvent(m_hShutdownStarted.Handle());
  if (m_TransportState == TransportFeeding) {
    L().Log("The plug-in shuts down while feeding: the scan is stopped.");
    m_FeedingStopRequested = true;
    {
      // Held for the stop call alone. The wait below runs without it, because the driver's threads
      // need this lock to bring the batch to its end.
      std::lock_guard<std::mutex> lock(m_DriverLock);
      if (m_Driver) m_Driver->VdxStopScan();
    }
    if (!WaitForFeedingEnd()) L().Log("ERROR: The batch did not end within the bound; the driver is ended.");
  }
  // A driver thread inside the wrapper finishes its calls first; one that comes later finds no
  // wrapper. The deletion ends the driver, which waits for its threads.
  TakeDriverWrapper().reset();
  // Whatever the batch left (items announced and not finished, an exception not processed, a
  // batch whose end was never reported) is settled on the worker, behind every message queued,
  // and the worker is stopped for good: nothing of the plug-in runs once this returns.
  SendMessage(UM_FinishForShutdown, 0, 0);
  CloseMessages();
  SetTransportState(TransportShuttingDown);
  g_Log.GetContext().GetLogger().DumpHeldRecords();
  return trace.SetReturn(true);
}

void PluginMain::OnFinishForShutdown(uintptr_t, uintptr_t) {
  auto trace = L().Trace("PluginMain::OnFinishForShutdown");
  FinishForShutdown();
}

// The bound limits the quiet between two steps, not the whole wait. With 10000 ms, a batch that
// makes a step every 9 s is waited for as long as it runs; one that makes none for 10 s gives
// false.
bool PluginMain::WaitForFeedingEnd() {
  std::unique_lock<std::mutex> lock(m_StepMutex);
  uint64_t seen = m_Steps;
  for (;;) {
    if (m_TransportState != TransportFeeding) return true;
    // Comparing the counter rather than trusting the wake-up covers both spurious wake-ups and
    // steps made while this thread was not asleep. With seen at 7, a step makes m_Steps 8, the
    // wait ends, seen becomes 8 and a full bound starts again.
    const bool moved = m_Step.wait_for(lock, std::chrono::milliseconds(m_ShutdownQuietMs), [&] {
      return m_Steps != seen || m_TransportState != TransportFeeding;
    });
    if (!moved) return false;
    seen = m_Steps;
  }
}

void PluginMain::CountStep() {
  {
    // Counting under the mutex keeps a step from falling between the waiter's test and its sleep,
    // where the notification would be lost. The lock is released before notify_all, so a woken
    // thread need not wait for it.
    std::lock_guard<std::mutex> lock(m_StepMutex);
    ++m_Steps;
  }
  m_Step.notify_all();
}

bool PluginMain::FeedingStopped(FeedingStoppedReason reason) { return PluginBase::FeedingStopped(reason); }

// The state is stored before the step is counted, so a waiter woken by the count sees the new
// state. Do not call this with m_StepMutex held: CountStep locks it, and std::mutex is not
// recursive.
void PluginMain::SetTransportState(TransportState state) {
  L().Log("Transport state from ", TransportStateName(m_TransportState.load()), " to ", TransportStateName(state));
  m_TransportState = state;
  CountStep();
}

// Leaving TransportFeeding through this call also ends WaitForFeedingEnd with true, so a shutdown
// does not sit out the quiet bound for a scanner that is gone.
void PluginMain::OnTransportDead() {
  auto trace = L().Trace("PluginMain::OnTransportDead");
  m_NoInkCartridge = false;
  if (VarrowInterface* host = GetVarrowInterface()) host->RequestPluginDisconnect();
  SetTransportState(TransportShuttingDown);
}

