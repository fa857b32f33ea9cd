/*
 * Connects the plug-in object to its worker thread's messages, to the driver wrapper and to the
 * host. The constructor turns a table of message ids into registered handlers that call back into
 * the object. SetDriverWrapper takes ownership of the driver and makes this object its data
 * transfer; each place here that drops the driver clears that link first. The probe needs a driver
 * to have been set, and a failed probe asks the host to disconnect and moves the transport state
 * to TransportShuttingDown.
 */
#include "PluginMain.h"

#include "LogSetup.h"

namespace {

LogContext g_Log(LogSetupKind::Plain);
Logger& L() { return g_Log.GetLogger(); }

// The maker's names in the description.
const char kMakerName[] = "Tessaly Imaging";
const char kSupportContact[] = "Tessaly Imaging, support@example.com, +1 555 0100";

}  // namespace

PluginMain::PluginMain(const std::string& version) : PluginBase(version) {
  auto trace = L().Trace("PluginMain::PluginMain", version);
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
  };
  for (const auto& h : handlers) {
    // The lambda outlives both the loop and the local table, so it captures its own copy of the
    // member pointer rather than a reference to the row.
    const M handler = h.handler;
    RegisterHandler(h.id, [this, handler](uintptr_t w, uintptr_t l) { (this->*handler)(w, l); });
  }
}

PluginMain::~PluginMain() {
  auto trace = L().Trace("PluginMain::~PluginMain");
  // The handlers reach this object through a captured pointer, so messages are stopped while its
  // members still exist; the base destructor runs only after they are gone.
  StopMessages();
  if (m_Driver) m_Driver->SetDataTransfer(nullptr);
  m_Driver.reset();
}

void PluginMain::SetDriverWrapper(std::unique_ptr<BrenvikApiWrapper> wrapper) {
  // The old driver must let go of this object before the move destroys it. Passing null is a plain
  // release: m_Driver stays empty, which the other methods test for.
  if (m_Driver) m_Driver->SetDataTransfer(nullptr);
  m_Driver = std::move(wrapper);
  if (m_Driver) m_Driver->SetDataTransfer(this);
}

std::string PluginMain::GetImpWarningName(uint32_t value) {
  // Values are matched whole, not bit by bit: 2 gives the INKEMPTY name, but 3, which is 1 and 2
  // together, gives "Unrecognized".
  switch (value) {
    case 0: return "CBR_IMP_WARNING_NONE";
    case 1: return "CBR_IMP_WARNING_INKNEAREMPTY";
    case 2: return "CBR_IMP_WARNING_INKEMPTY";
    case 4: return "CBR_IMP_WARNING_INKLIMIT";
    default: return "Unrecognized";
  }
}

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
  for (const auto& e : elements) document.AddChildElement(path, e[0], e[1], true);
  // Drops whatever the base call put into xml, so that the caller receives this document alone.
  xml.clear();
  return trace.SetReturn(document.ToString(xml));
}

DeviceStatus PluginMain::AreDevicesAttached() {
  auto trace = L().TraceReturning("PluginMain::AreDevicesAttached");
  PluginInterface::AreDevicesAttached();
  if (!m_Driver) {
    // The driver library is loaded with the plug-in's start; without it nothing can be probed.
    L().Log("ERROR: BrenvikApiWrapper is nullptr");
    return trace.SetReturn(DeviceStatusUnknown);
  }
  m_Driver->VdxParSet(427, 1);  // VDXP_PREVENT_FIRMUPDATE
  // Any non-zero result counts as detached, so a driver error and an absent scanner take the same
  // path, including the disconnect request.
  if (m_Driver->VdxProbe() != 0) {
    OnTransportDead();
    L().Log("Scanner not found");
    return trace.SetReturn(DeviceStatusDetached);
  }
  return trace.SetReturn(DeviceStatusAttached);
}

bool PluginMain::ShutdownPlugin() {
  auto trace = L().TraceReturning("PluginMain::ShutdownPlugin");
  // A second call finds no driver, sets the same state again and still returns true.
  if (m_Driver) {
    m_Driver->SetDataTransfer(nullptr);
    m_Driver.reset();
  }
  SetTransportState(TransportShuttingDown);
  return trace.SetReturn(true);
}

bool PluginMain::FeedingStopped(FeedingStoppedReason reason) { return PluginBase::FeedingStopped(reason); }

void PluginMain::SetTransportState(TransportState state) {
  // Logged before the assignment, because the old state is read from the member.
  L().Log("Transport state from ", TransportStateName(m_TransportState), " to ", TransportStateName(state));
  m_TransportState = state;
}

void PluginMain::OnTransportDead() {
  auto trace = L().Trace("PluginMain::OnTransportDead");
  if (VarrowInterface* host = GetVarrowInterface()) host->RequestPluginDisconnect();
  SetTransportState(TransportShuttingDown);
}

void PluginMain::DoEndOfUpstreamData(uintptr_t, uintptr_t) { auto trace = L().Trace("PluginMain::DoEndOfUpstreamData"); }
void PluginMain::DoItemFinished(uintptr_t, uintptr_t) { auto trace = L().Trace("PluginMain::DoItemFinished"); }
void PluginMain::OnStartFeedingRequest(uintptr_t, uintptr_t) {
  auto trace = L().Trace("PluginMain::OnStartFeedingRequest");
}
void PluginMain::OnSetItemOutputReady(uintptr_t, uintptr_t) { auto trace = L().Trace("PluginMain::OnSetItemOutputReady"); }
void PluginMain::OnFeedingStopped(uintptr_t wparam, uintptr_t) {
  // The cast keeps the low 32 bits as a signed number, so a reason of -1 posted as 0xFFFFFFFF is
  // read as -1 in a 64-bit build too.
  auto trace = L().Trace("PluginMain::OnFeedingStopped", FeedingStoppedReason(int32_t(wparam)));
}
void PluginMain::OnCallbackException(uintptr_t, uintptr_t) { auto trace = L().Trace("PluginMain::OnCallbackException"); }
void PluginMain::OnEndedExceptionHandling(uintptr_t, uintptr_t) {
  auto trace = L().Trace("PluginMain::OnEndedExceptionHandling");
}
void PluginMain::OnDeviceIsIdle(uintptr_t, uintptr_t) { auto trace = L().Trace("PluginMain::OnDeviceIsIdle"); }
void PluginMain::OnItemInPocket(uintptr_t, uintptr_t) { auto trace = L().Trace("PluginMain::OnItemInPocket"); }
void PluginMain::OnScannerInkCallback(uintptr_t, uintptr_t) { auto trace = L().Trace("PluginMain::OnScannerInkCallback"); }
