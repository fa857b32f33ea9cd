// The driver's error, no-paper and ink reports of the older plug-in turned into the host's
// exception protocol: the exception table, the exception document with its texts from the message
// file, the host's processing calls, the end of an exception, and the check for a lost scanner.
#include <atomic>
#include <cstring>

#include "plugin_main.h"
#include "VdxParamIds.h"
#include "vdx_status_codes.h"

namespace {

void DefaultSleep(DWORD ms) { Sleep(ms); }
// Held as an atomic pointer because a test can replace it while another thread is about to sleep;
// NoDeviceCheck loads it anew before each pause.
std::atomic<void (*)(DWORD)> g_Sleep{&DefaultSleep};

// One line of the exception table: whether the status is reported at all, and the severity, type,
// device and OEM number that go into the document.
struct ExceptionRow {
  bool report;
  int32_t severity;
  TransportException type;
  TransportExceptionDevice device;
  OlderOemError oem;
};

// Maps a driver status to what the host is told. VDX_JAM, for instance, gives severity 1, type
// TransportExceptionJam on the transport. A status that is not listed becomes
// TransportExceptionUnknown with severity 9, which OnCallbackException uses as its sign to ask
// whether the scanner is still there.
ExceptionRow RowOf(int32_t status) {
  const TransportExceptionDevice transport = TransportExceptionDeviceTransport;
  switch (status) {
    case VDX_POWERON: case VDX_ABORTED: case VDX_NOTREADY:
      return {true, 4, TransportExceptionDeviceError, transport, OemErrorDisconnected};
    case VDX_DOUBLEFEED:
      return {true, 1, TransportExceptionDoubleFeed, TransportExceptionDeviceMainHopper, OemErrorDoubleFeed};
    case VDX_SKEWFEED: return {true, 1, TransportExceptionMisfeed, transport, OemErrorJam};
    case VDX_BADPARMNO: case VDX_BADPARM: case VDX_NOTSELECTED: case VDX_DRIVERBUSY:
      return {true, 6, TransportExceptionInternalSoftwareError, transport, OemErrorDisconnected};
    case VDX_NODEVICE: return {true, 7, TransportExceptionTransportOffLine, transport, OemErrorDisconnected};
    case VDX_BADFILE: return {true, 7, TransportExceptionInternalSoftwareError, transport, OemErrorBadFile};
    case VDX_NOCARTRIDGE:
      return {true, 1, TransportExceptionEndorserInkCartridgeMissing, TransportExceptionDeviceRearEndorser,
              OemErrorCartridgeMissing};
    case VDX_COVEROPEN: return {true, 1, TransportExceptionCoverOpen, transport, OemErrorCoverOpen};
    case VDX_JAM: return {true, 1, TransportExceptionJam, transport, OemErrorJam};
    // These statuses are ordinary outcomes of a scan, so ReportException returns for them without
    // calling the host.
    case VDX_OK: case VDX_NOPAPER: case VDX_CANCEL: case VDX_DELIVERYFULL:
      return {false, 0, TransportExceptionNone, TransportExceptionDeviceNone, OemErrorNone};
    default: return {true, 9, TransportExceptionUnknown, transport, OemErrorUnknown};
  }
}

}  // namespace

// Passing null puts the real Sleep back.
void PluginMain::SetSleepForTests(void (*sleep)(DWORD)) { g_Sleep.store(sleep ? sleep : &DefaultSleep); }

// The array index is the type number: 0 gives "ExceptionNone", 1 gives "ExceptionJam". A name
// inserted in the middle would shift all the later ones, so the order must stay in step with the
// numbering. Numbers outside the table, negative ones included, give "ExceptionUnknown".
const char* GetExceptionTypeName(int32_t type) {
  static const char* const kNames[] = {
      "ExceptionNone", "ExceptionJam", "ExceptionLatePocket", "ExceptionInternalSoftwareError",
      "ExceptionPocketFull", "ExceptionTransportOffLine", "ExceptionImageSubsystemDead",
      "ExceptionInitializationError", "ExceptionItemsInTrack", "ExceptionDeviceError", "ExceptionFeedError",
      "ExceptionPrinterError", "ExceptionFeedButtonPressed", "ExceptionWaitingForFeedButton",
      "ExceptionEndOfMicrofilm", "ExceptionMisfeed", "ExceptionDogEar", "ExceptionMediaEmpty",
      "ExceptionPrinterInkCartridgeMissing", "ExceptionPrinterInkOut", "ExceptionPrinterInkLow",
      "ExceptionEndorserInkCartridgeMissing", "ExceptionEndorserInkOut", "ExceptionEndorserInkLow",
      "ExceptionCoverOpen", "ExceptionEndorserError", "ExceptionDoubleFeed", "ExceptionEndorsementTooLong"};
  if (type >= 0 && type < int32_t(sizeof kNames / sizeof kNames[0])) return kNames[type];
  return "ExceptionUnknown";
}

// Indexed by the device number in the same way, so order matters here too: 2 gives
// "ExceptionDeviceMainHopper".
const char* GetExceptionDeviceName(int32_t device) {
  static const char* const kNames[] = {
      "ExceptionDeviceNone", "ExceptionDeviceTransport", "ExceptionDeviceMainHopper", "ExceptionDeviceMergeHopper",
      "ExceptionDeviceManualDrop", "ExceptionDeviceMicrReader", "ExceptionDeviceOcrReader",
      "ExceptionDeviceIcrReader", "ExceptionDeviceViewWindow", "ExceptionDeviceMicrEncoder",
      "ExceptionDeviceMicrVerifier", "ExceptionDeviceFrontEndorser", "ExceptionDeviceRearEndorser",
      "ExceptionDeviceFrontStamp", "ExceptionDeviceRearStamp", "ExceptionDeviceMicrofilmer",
      "ExceptionDeviceFrontImageCamera", "ExceptionDeviceRearImageCamera", "ExceptionDeviceJournalPrinter",
      "ExceptionDevicePocketPrinter", "ExceptionDeviceImageFileSet", "ExceptionDeviceImageCameraController",
      "ExceptionDevicePocket"};
  if (device >= 0 && device < int32_t(sizeof kNames / sizeof kNames[0])) return kNames[device];
  return "ExceptionDeviceUnknown";
}

// The value is compared as a whole, not bit by bit: 3, with both the first and second bit set, is
// "Unrecognized".
const char* GetInkWarningName(int32_t bits) {
  switch (bits) {
    case 0: return "CBR_IMP_WARNING_NONE";
    case 1: return "CBR_IMP_WARNING_INKNEAREMPTY";
    case 2: return "CBR_IMP_WARNING_INKEMPTY";
    case 4: return "CBR_IMP_WARNING_INKLIMIT";
    default: return "Unrecognized";
  }
}

AString PluginMain::GetImpWarningName(int32_t bits) { return GetInkWarningName(bits); }

// Only records and posts; the exception itself is raised in OnCallbackException on the window's
// thread. The cartridge flag is set at once, ahead of the message, so SetEndorseText refuses even
// before the exception is handled.
void PluginMain::VdxExceptionCallBack(uint32_t reason, int32_t page, int32_t status, int32_t expected) {
  PluginCallLogger scope("PluginMain::VdxExceptionCallBack(%d, %d, %d, %d)", int(reason), int(page), int(status),
                         int(expected));
  if (status == 0) return;
  if (status == VDX_NOCARTRIDGE) m_missingInkCartridge = true;
  MessageLog("PostMessage(UM_CallbackExceptionDetected)");
  Post(UM_CallbackExceptionDetected, WPARAM(status), 0);
}

// Ends a feed that ran out of paper. Outside the feeding state the report is dropped, so an empty
// feeder during an open exception or after a stop does not produce a second stop message.
void PluginMain::VdxNoPaperCallBack(uint32_t reason, int32_t page, int32_t status, int32_t expected) {
  PluginCallLogger scope("PluginMain::VdxNoPaperCallBack(%d, %d, %d, %d)", int(reason), int(page), int(status),
                         int(expected));
  if (m_transportState != TransportFeeding) {
    MessageLog("NOPAPER ignored; Varrow is not in feeding state.");
    return;
  }
  MessageLog("PostMessage(UM_FeedingStopped,...)");
  // The exchange reads and clears the request in one step, so a stop counts for one report: reason
  // 4 after StopFeeding, reason 1 when the paper simply ran out.
  const bool stop = m_stopRequested.exchange(false);
  Post(UM_FeedingStopped, WPARAM(stop ? 4 : 1), 0);
}

// Receives the statuses posted by VdxExceptionCallBack and also the VDX_TIMEOUT that WaitForHost
// posts when the host does not answer.
LRESULT PluginMain::OnCallbackException(WPARAM wParam, LPARAM) {
  int32_t status = int32_t(wParam);
  PluginCallLogger scope("PluginMain::OnCallbackException(%s)", GetStatusName(status).c_str());
  // A status without a row of its own (a read that lost the scanner ends with VDX_UNKNOWN) is the
  // scanner's absence when the scanner no longer answers: reported as VDX_NODEVICE.
  if (RowOf(status).report && status != VDX_NODEVICE && RowOf(status).type == TransportExceptionUnknown && m_wrapper &&
      ReadScannerStatus() == VDX_NODEVICE) {
    MessageLog(FormatText("The scanner is gone: %s reported as VDX_NODEVICE.", GetStatusName(status).c_str()));
    status = VDX_NODEVICE;
  }
  if (status != 0) FireDeviceException(status);
  return 0;
}

// Opens an exception with the host, one at a time: while m_exceptionReported is set, a further
// status is only logged. The flag is cleared in OnEndedExceptionHandling.
void PluginMain::FireDeviceException(int32_t status) {
  PluginCallLogger scope("PluginMain::FireDeviceException(%d)", int(status));
  MessageLog(FormatText("Error string: %s.", GetStatusName(status).c_str()));
  m_transportState = TransportExceptionInProgress;
  if (m_exceptionReported) {
    MessageLog("Warning: Received WMPAR_SORTER_EXCEPTION while handling a previous exception.");
    return;
  }
  ReportException(status, m_deviceName, true);
}

// Reads the status up to five times, with pauses of 10, 20, 30 and 40 ms between the reads, so a
// scanner that is slow to answer costs at most 100 ms of sleep. The first 0 ends the loop. Only
// the last reading counts, and only VDX_NODEVICE raises an exception; a cover left open, for
// example, passes through here.
void PluginMain::NoDeviceCheck() {
  if (!m_wrapper) return;
  int status = 0;
  for (int i = 0; i < 5; ++i) {
    if (i > 0) g_Sleep.load()(DWORD(i * 10));
    status = ReadScannerStatus();
    if (status == 0) break;
  }
  if (status == VDX_NODEVICE) FireDeviceException(VDX_NODEVICE);
}

// More than a query: each read through the wrapper also renews m_documentDrawnIn. A missing
// wrapper counts as a missing device and leaves the flag alone.
int PluginMain::ReadScannerStatus() {
  if (!m_wrapper) return VDX_NODEVICE;
  const int status = m_wrapper->VdxParGet(VDXP_SCANNER_STATUS, nullptr);
  // Status 0: the driver drew a document in; in a batch the scan reads it.
  m_documentDrawnIn = status == 0 && m_transportState != TransportFeeding;
  return status;
}

// Answers false only when an earlier read drew a document in and a fresh read still gives 0. In
// any other case the flag is cleared and a restart is allowed.
bool PluginMain::MayRestartDriver() {
  if (m_documentDrawnIn && ReadScannerStatus() == 0) {
    // With the document in place the read fed nothing: the scanner answers, the driver runs.
    MessageLog("A document waits in the feed path: the driver is not started again.");
    return false;
  }
  m_documentDrawnIn = false;
  return true;
}

// Looks up the status, builds the document and marks the exception as open. With send false the
// state and the flag change but the host is not called, which is how ExceptionProcessing uses it
// from inside a host call.
void PluginMain::ReportException(int32_t status, const AString& device, bool send) {
  PluginCallLogger scope("PluginMain::ReportException(...)");
  const ExceptionRow row = RowOf(status);
  if (!row.report) return;
  m_transportState = TransportExceptionInProgress;
  SendExceptionXML(row.device, row.type, row.oem, row.severity, GetStatusName(status), device, send);
  m_exceptionReported = true;
}

// Takes the text for the status from exception.msg in the local data folder, splits it into
// description and instructions, and writes both into the document with the names and numbers of
// type and device.
void PluginMain::SendExceptionXML(int32_t device, int32_t type, int32_t oem, int32_t severity,
                                  const AString& statusName, const AString& deviceName, bool send) {
  PluginCallLogger scope("PluginMain::SendExceptionXML(...)");
  const AString file = FormatText("%s\\exception.msg", m_localDataFolder.c_str());
  char buffer[512] = {};
  // The status name serves as the key and as the default, so a missing file or entry yields the
  // name itself as the text. The buffer holds at most 511 characters and the terminator; longer
  // texts are cut.
  GetPrivateProfileStringA("MessagesText", statusName.c_str(), statusName.c_str(), buffer, sizeof buffer,
                           file.c_str());
  AString text = buffer;
  // The message file spells a line break as a backslash followed by n; it becomes a real one here.
  text.Replace("\\n", "\n");
  // The first full stop divides the text: "Paper jam. Open the cover." gives the description
  // "Paper jam." and the instructions " Open the cover.". Without a full stop the description is
  // empty and the whole text goes into the instructions.
  const int dot = text.Find('.');
  const AString description = dot >= 0 ? text.Left(dot + 1) : AString();
  const AString instructions = dot >= 0 ? text.Mid(dot + 1) : text;

  XmlFileInfo document;
  AString path;
  document.CreateElementPath("/Exception", path);
  document.AddElement(path, "Severity", "%d", int(severity));
  document.AddElement(path, "Type", "%s", GetExceptionTypeName(type));
  document.AddElement(path, "Type#", "%d", int(type));
  document.AddElement(path, "Device", "%s", GetExceptionDeviceName(device));
  document.AddElement(path, "Device#", "%d", int(device));
  document.AddElement(path, "Description", "%s", description.c_str());
  document.AddElement(path, "Instructions", "%s", instructions.c_str());
  AString oemPath;
  document.CreateElementPath("/Exception/OEM_Error", oemPath);
  document.AddElement(oemPath, "Name", "%s", statusName.c_str());
  document.AddElement(oemPath, "Number", "%d", int(oem));
  AString xml;
  document.GetXmlText(xml);
  m_transportState = TransportExceptionInProgress;
  if (send) {
    // The host may now process the exception (ExceptionProcessed is accepted in this state only).
    SetDeviceState(deviceName, DeviceState_HandlingException);
    if (m_host) m_host->StartedExceptionHandling(deviceName, xml);
  }
}

// Asks the scanner whether the cause is gone. A scanner that is ready or merely out of paper
// counts as handled, and so does one that is lost, because OnEndedExceptionHandling deals with
// that case as soon as the host closes the exception. A status such as VDX_COVEROPEN gives handled
// false.
bool PluginMain::ExceptionProcessing(AString device, bool& handled, AString& xml) {
  KT_MODULE_SWITCH();
  PluginCallLogger scope("PluginMain::ExceptionProcessing(...)");
  if (!PluginBase::ExceptionProcessing(device, handled, xml)) return false;
  const int status = ReadScannerStatus();
  if (status == VDX_OK || status == VDX_NOPAPER || status == VDX_UNKNOWN || status == VDX_HARDERROR ||
      status == VDX_NOTSELECTED || status == VDX_NODEVICE) {
    handled = true;
  } else {
    handled = false;
    ReportException(status, device, false);
  }
  return true;
}

// The end is posted rather than run here, so the host's call returns before it receives the
// deleted items and the stop.
bool PluginMain::ExceptionProcessed(AString device) {
  KT_MODULE_SWITCH();
  PluginCallLogger scope("PluginMain::ExceptionProcessed(...)");
  if (!PluginBase::ExceptionProcessed(device)) return false;
  MessageLog("PostMessage(UM_EndedExceptionHandling)");
  Post(UM_EndedExceptionHandling, 0, 0);
  return true;
}

// The order matters: unfinished items are closed first, then the host learns that the exception is
// over, and the flag is cleared before the scanner is read, so that whatever follows can open a
// new exception. A lost scanner goes to TransportDead; any other status ends the feed.
LRESULT PluginMain::OnEndedExceptionHandling(WPARAM, LPARAM) {
  PluginCallLogger scope("PluginMain::OnEndedExceptionHandling()");
  DeleteAllActiveItems();
  if (m_host) m_host->EndedExceptionHandling(m_deviceName);
  m_exceptionReported = false;
  const int status = ReadScannerStatus();
  if (status == VDX_UNKNOWN || status == VDX_HARDERROR || status == VDX_NOTSELECTED || status == VDX_NODEVICE) {
    TransportDead();
  } else {
    // Called directly, not posted, so the state is back to ready to feed before this handler
    // returns. Reason 8 marks a stop that follows an exception.
    OnFeedingStoppedMessage(WPARAM(8), 0);
  }
  return 0;
}

void PluginMain::CbrImpWarning(uint32_t, int32_t value, int32_t bits) {
  const char* name = GetInkWarningName(bits);
  MessageLog(FormatText("Callback reason: CBR_IMP_WARNING; nStatus == \"%s\"", name));
  // Only the three single warnings are passed on; 0 and combined values such as 3 end in the log.
  if (bits == 1 || bits == 2 || bits == 4) {
    MessageLog(FormatText("CBR_IMP_WARNING callback status: \"%s\"", name));
    MessageLog("PostMessage(UM_ScannerInkCallback)");
    Post(UM_ScannerInkCallback, WPARAM(bits & 0xFFFF), LPARAM(value));
  } else {
    ErrorLog(FormatText("CBR_IMP_WARNING nStatus == CBR_IMP_WARNING_NONE or unrecognized: %d", int(bits)));
  }
}

LRESULT PluginMain::OnScannerInkCallback(WPARAM wParam, LPARAM) {
  PluginCallLogger scope("OnScannerInkCallback()");
  // The item number is the counter at the time the message is handled, which may be later than the
  // document during which the driver reported the ink.
  FirePassthoughEvent(m_deviceName, "CBR_IMP_WARNING", GetInkWarningName(int32_t(wParam)), m_newItemCounter);
  return 0;
}
