/*
 * Joins a scanner's driver library to the plugin host. InitializePlugin builds the wrapper and
 * loads the driver, InitializeDevices then probes the scanner and keeps its model, firmware,
 * serial number and pocket count, and GetDeviceConfiguration writes these into the XML the host
 * reads. Upload progress arrives on the driver's thread and is posted as a window message, so that
 * the host event is raised from the message handler. Orderly unloading goes through
 * ShutdownPlugin, which lets waiting threads go before it destroys the wrapper; the destructor
 * merely abandons a wrapper that is still there.
 */
#include "plugin_main.h"

#include <atomic>
#include <cstring>

#include "VdxParamIds.h"

namespace {

// The object Instance() hands out; null before the constructor has finished and after the
// registered object is destroyed.
std::atomic<PluginMain*> g_Plugin{nullptr};
// The last upload percentage reported, for the whole process (driver callback side).
std::atomic<int> g_LastPercent{-1};

// The folder followed by a file name with exactly one backslash between them.
AString JoinPath(const AString& folder, const char* name) {
  // Works on a copy and strips every trailing slash of either kind, so "C:\App\/" and "C:\App"
  // both give "C:\App\name". An empty folder would give "\name", which is why LoadDriver checks
  // for it first.
  AString path = folder;
  while (!path.IsEmpty() && (path[path.GetLength() - 1] == '\\' || path[path.GetLength() - 1] == '/')) {
    path = path.Left(path.GetLength() - 1);
  }
  return path + "\\" + name;
}

}  // namespace

const char* const PluginMain::kVersion = "1.2.0.0";
const char* const PluginMain::kReleaseDate = "2014.08.19";
const char* const PluginMain::kOptionFileName = "Brenvik-KT40KT70.ini";
const char* const PluginMain::kExpectedApiVersion = "1, 7, 2014, 811";

// Ties each posted message to its handler. A new UM_ message needs an entry here as well as a Post
// call, or it reaches none of these handlers.
KT_BEGIN_MESSAGES(PluginMain, PluginBase)
  KT_ON_MESSAGE(UM_LoadProgress, OnLoadProgress)
  KT_ON_MESSAGE(UM_DoEndOfUpstreamData, OnDoEndOfUpstreamData)
  KT_ON_MESSAGE(UM_DoItemFinished, OnDoItemFinished)
  KT_ON_MESSAGE(UM_StartFeedingRequest, OnStartFeedingRequest)
  KT_ON_MESSAGE(UM_SetItemOutputReady, OnSetItemOutputReady)
  KT_ON_MESSAGE(UM_FeedingStopped, OnFeedingStoppedMessage)
  KT_ON_MESSAGE(UM_CallbackExceptionDetected, OnCallbackException)
  KT_ON_MESSAGE(UM_EndedExceptionHandling, OnEndedExceptionHandling)
  KT_ON_MESSAGE(UM_ItemInPocket, OnItemInPocket)
  KT_ON_MESSAGE(UM_ScannerInkCallback, OnScannerInkCallback)
KT_END_MESSAGES()

PluginMain::PluginMain(const char* version) : PluginBase(version) {
  // Both events are manual-reset and start unset: once set they let every waiter through until
  // ResetEvent is called, as ShutdownPlugin does at its end.
  m_events[0] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_events[1] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // One item-finished semaphore for the object's life: a creation failing per document would
  // drop that document's finished report.
  m_itemFinishedSem = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  for (int i = 0; i < 256; ++i) m_linearGamma[i] = i;
  memset(m_gammaTable, 0, sizeof m_gammaTable);
  // Published last, when the handles and tables above are already filled in.
  g_Plugin.store(this);
}

PluginMain::~PluginMain() {
  // Unloading runs under the loader lock: no driver call and no library freed here (ShutdownPlugin
  // does both); a wrapper still alive forgets its library.
  if (m_wrapper) {
    // The wrapper loses its pointers to this object and to the host before it is abandoned and
    // destroyed, so it can't call back into an object that is going away.
    m_wrapper->SetDataTransfer(nullptr);
    m_wrapper->SetHost(nullptr);
    m_wrapper->Abandon();
    m_wrapper.reset();
  }
  for (HANDLE& e : m_events) {
    if (e) CloseHandle(e);
    e = nullptr;
  }
  if (m_itemFinishedSem) CloseHandle(m_itemFinishedSem);
  m_itemFinishedSem = nullptr;
  PluginMain* self = this;
  // Clears the registration only if it still names this object. If a second plugin was constructed
  // meanwhile, its pointer stays in place.
  g_Plugin.compare_exchange_strong(self, nullptr);
}

PluginMain* PluginMain::Instance() { return g_Plugin.load(); }

// The object must have been created with new, and the caller may not touch it afterwards.
void PluginMain::Destroy() { delete this; }

// Asks the host to disconnect and marks the transport as shutting down, but leaves the wrapper and
// the driver loaded.
void PluginMain::TransportDead() {
  PluginCallLogger dead("PluginMain::OnTransportDead()");
  m_missingInkCartridge = false;
  if (m_host) m_host->RequestPluginDisconnect();
  m_transportState = TransportShuttingDown;
}

void PluginMain::MessageLog(const AString& line) {
  // The line is passed as an argument and not as the format, so a percent sign in a path or in
  // driver text is printed as it stands.
  if (m_host) m_host->MessageLog("%s", line.c_str());
}
void PluginMain::ErrorLog(const AString& line) {
  if (m_host) m_host->ErrorLog("%s", line.c_str());
}

bool PluginMain::GetPluginDescription(AString& xml) {
  KT_MODULE_SWITCH();
  PluginCallLogger scope("PluginMain::GetPluginDescription()");
  if (!PluginBase::GetPluginDescription(xml)) return false;
  XmlFileInfo document;
  AString path;
  document.CreateElementPath("/VarrowScannerPlugin/Description", path);
  document.AddElement(path, "OEM", "%s", "Brenvik");
  document.AddElement(path, "OriginalAuthor", "%s", "Halvorn Systems");
  document.AddElement(path, "CurrentAuthor", "%s", "Halvorn Systems");
  document.AddElement(path, "SupportContact", "%s", "Halvorn Systems, support@halvorn.example, +1 555 0100");
  document.AddElement(path, "Version", "%s", kVersion);
  document.AddElement(path, "ReleaseDate", "%s", kReleaseDate);
  document.AddElement(path, "Comments", "%s", "");
  document.AddElement(path, "SupportedDevices", "%s", "KT_40, KT_70");
  document.AddElement(path, "MaxConcurrentDevices", "%s", "1");
  return document.GetXmlText(xml);
}

bool PluginMain::LoadDriver() {
  // The driver below the host's program folder, else beside it. An empty folder is refused: the
  // bare name would be looked for through the search order.
  if (m_programFolder.IsEmpty()) {
    MessageLog("LoadBrenvikDll failed");
    return false;
  }
  const AString path = JoinPath(m_programFolder, "API Files\\VeskOsprin.dll");
  MessageLog(FormatText("**%s**", path.c_str()));
  // The wrapper must exist by now; InitializePlugin creates it just before this call. The second
  // path is tried only when the first fails, and its result is the final one.
  if (m_wrapper->LoadBrenvikDll(path)) return true;
  return m_wrapper->LoadBrenvikDll(JoinPath(m_programFolder, "VeskOsprin.dll"));
}

bool PluginMain::InitializePlugin(AString xml) {
  KT_MODULE_SWITCH();
  PluginCallLogger scope("PluginMain::InitializePlugin(...)");
  if (!PluginBase::InitializePlugin(xml)) return false;
  m_optionFile = m_localDataFolder + "\\" + kOptionFileName;
  m_initDocument.ParseString(xml);
  // Has to be read before LoadDriver, which builds both candidate paths from it.
  m_programFolder = m_initDocument.GetValue("InitializePlugin/LocalProgramDirectory", true);
  // A repeated initialization replaces the earlier wrapper, which is detached from this object
  // before it is destroyed.
  if (m_wrapper) {
    m_wrapper->SetDataTransfer(nullptr);
    m_wrapper.reset();
  }
  m_wrapper.reset(new BrenvikApiWrapper);
  m_wrapper->SetDataTransfer(this);
  m_wrapper->SetHost(m_host);
  const bool loaded = LoadDriver();
  m_counters[0] = m_counters[1] = m_counters[2] = 0;
  // The host is told the outcome either way: 0 for a loaded driver, 1 for a failure.
  if (m_host) m_host->PluginInitializationComplete(loaded ? 0 : 1);
  return loaded;
}

bool PluginMain::ShutdownPlugin() {
  KT_MODULE_SWITCH();
  PluginCallLogger scope("PluginMain::ShutdownPlugin(...)");
  // A driver thread waiting for the host is let go, so the driver can end its reports.
  m_shuttingDown = true;
  // The flag is raised before anything is signalled, so a thread woken by the events or the
  // semaphore already finds it set.
  SetEvent(m_events[0]);
  SetEvent(m_events[1]);
  // The semaphore's maximum is 1. If a unit is already waiting, this release fails and the count
  // stays at 1, which still lets one waiter through.
  if (m_itemFinishedSem) ReleaseSemaphore(m_itemFinishedSem, 1, nullptr);
  if (m_wrapper) {
    m_wrapper->SetDataTransfer(nullptr);
    m_wrapper.reset();
  }
  m_documentDrawnIn = false;
  // Undoes the signals above, so that a later initialization starts with unset events.
  ResetEvent(m_events[0]);
  ResetEvent(m_events[1]);
  // With a timeout of zero this takes back the released unit if no thread used it, and doesn't
  // block if one did. A unit left over would pass for a finished item on the next wait.
  if (m_itemFinishedSem) WaitForSingleObject(m_itemFinishedSem, 0);
  m_shuttingDown = false;
  m_transportState = TransportShuttingDown;
  return true;
}

int32_t PluginMain::AreDevicesAttached() {
  KT_MODULE_SWITCH();
  PluginCallLogger scope("PluginMain::AreDevicesAttached()");
  PluginBase::AreDevicesAttached();
  if (m_wrapper) {
    m_wrapper->VdxParSet(VDXP_PREVENT_FIRMUPDATE, 1);
    // While the driver may not be restarted, the device is reported as attached without a probe.
    if (!MayRestartDriver()) return 1;
    if (m_wrapper->VdxProbe() == 0) return 1;
  }
  // Reached when there is no wrapper or the probe returned something other than 0.
  TransportDead();
  MessageLog("Scanner not found");
  return 0;
}

bool PluginMain::InitializeDevices() {
  KT_MODULE_SWITCH();
  PluginCallLogger scope("PluginMain::InitializeDevices()");
  if (!PluginBase::InitializeDevices()) return false;
  BrenvikApiWrapper* w = m_wrapper.get();
  if (!w) {
    MessageLog("Scanner not found");
    if (m_host) m_host->RequestPluginDisconnect();
    return false;
  }
  // When a restart isn't allowed, both the terminate and the probe are skipped, and the queries
  // below go to the driver as it is already running.
  const bool restart = MayRestartDriver();
  if (restart) w->VdxTerminate();
  // Set after the terminate and before the probe, so firmware updates are already disabled when
  // the driver looks for the device.
  w->VdxParSet(VDXP_PREVENT_FIRMUPDATE, 1);
  if (restart && w->VdxProbe() != 0) {
    w->VdxTerminate();
    MessageLog("Scanner not found");
    if (m_host) m_host->RequestPluginDisconnect();
    return false;
  }

  char inquiry[64 + 1] = {};
  w->VdxParGet(VDXP_GET_INQUIRY, inquiry);
  // Buffers here have one byte more than the reply length, and the last byte is forced to zero, so
  // a reply that fills all 64 characters still ends as a string.
  inquiry[64] = '\0';
  MessageLog(FormatText("VDXP_GET_INQUIRY returned \"%s\".", inquiry));
  AString words[3];
  {
    int n = 0;
    const char* p = inquiry;
    // Splits at runs of spaces and keeps the first three words: "AB  KT_40 2.10 X" gives "AB",
    // "KT_40" and "2.10". Trailing spaces leave p equal to start and add no word.
    while (*p && n < 3) {
      while (*p == ' ') ++p;
      const char* start = p;
      while (*p && *p != ' ') ++p;
      if (p > start) words[n++] = AString(start, int(p - start));
    }
  }
  // Words the reply lacks stay empty, so model and firmware may be empty strings.
  m_model = words[1];
  m_firmware = words[2];
  MessageLog(FormatText("VDXP_GET_INQUIRY returned Transport Model = \"%s\".", m_model.c_str()));
  MessageLog(FormatText("Transport Version = v%s", m_firmware.c_str()));

  char name[128 + 1] = {}, version[128 + 1] = {};
  w->VdxGetDriverName(name, version);
  name[128] = version[128] = '\0';
  MessageLog(FormatText("VdxGetDriverName() returned name=\"%s\" version=\"%s\"", name, version));
  m_apiVersion = version;
  MessageLog(FormatText("Transport API Version = \"v%s\".", version));
  // A different version is only logged; initialization goes on. The whole text is compared, so a
  // difference in spacing alone also brings the notice.
  if (m_apiVersion.CompareNoCase(kExpectedApiVersion) != 0) {
    MessageLog(FormatText("NOTICE: The Brenvik API version is \"%s\", but Varrow expects version \"%s\".", version,
                          kExpectedApiVersion));
  }

  char apiVersion[16 + 1] = {};
  const int status = w->VdxParGet(VDXP_APIVERSION, apiVersion);
  apiVersion[16] = '\0';
  MessageLog(FormatText("VdxParGet(VDXP_APIVERSION, ...) = %s", GetStatusName(status).c_str()));
  MessageLog(FormatText("VDXP_APIVERSION returned \"%s\".", apiVersion));

  m_serial.Empty();
  char serial[20 + 1] = {};
  if (w->VdxParGet(VDXP_SERIAL_NUMBER, serial) == 0) {
    serial[20] = '\0';
    m_serial = serial;
  }
  // Never left empty, because GetDeviceConfiguration uses the serial number as the device name
  // too.
  if (m_serial.IsEmpty()) m_serial = "Unavailable";
  MessageLog(FormatText("Serial Number: %s", m_serial.c_str()));

  int32_t pockets = 0;
  // A failed query counts as one pocket.
  m_pocketCount = w->VdxParGet(VDXP_POCKETNUM, &pockets) == 0 ? pockets : 1;

  // The state is set before the host hears of the connection, and the device is announced before
  // initialization is reported as complete.
  SetDeviceState(m_deviceName, DeviceState_Connected);
  if (m_host) {
    m_host->DeviceConnected(m_deviceName);
    m_host->DevicesInitialized();
  }
  return true;
}

bool PluginMain::GetDeviceConfiguration(AString device, AString& xml) {
  KT_MODULE_SWITCH();
  PluginCallLogger scope("PluginMain::GetDeviceConfiguration(\"%s\", ...)", device.c_str());
  if (!PluginBase::GetDeviceConfiguration(device, xml)) return false;
  XmlFileInfo document;
  AString root;
  document.CreateElementPath("/DeviceConfiguration", root);
  AString g;
  document.CreateElementPath(root + "/General", g);
  document.AddElement(g, "Make", "%s", "Brenvik");
  document.AddElement(g, "Model", "%s", m_model.c_str());
  document.AddElement(g, "SerialNumber", "%s", m_serial.c_str());
  // From here on the serial number names the device, and the progress events sent to the host
  // carry it.
  m_deviceName = m_serial;
  document.AddElement(g, "FirmwareVersion", "%s", m_firmware.c_str());
  document.AddElement(g, "NativeAPI", "%s", "VeskOsprin");
  document.AddElement(g, "NativeAPIVersion", "%s", m_apiVersion.c_str());
  document.AddElement(g, "MainHopperPresent", "%s", "true");
  document.AddElement(g, "DoubleDocDetectionPresent", "%s", "true");
  document.AddElement(g, "DropStationPresent", "%s", "true");
  int32_t imprinter = 0;
  const char* rear = "true";
  // Without a wrapper or an answer from the driver, the rear endorser is reported as present; only
  // a successful query returning 0 reports it as missing.
  if (!m_wrapper || m_wrapper->VdxParGet(VDXP_IMPRINTER_AVAILABLE, &imprinter) != 0) {
    MessageLog("VDXP_IMPRINTER_AVAILABLE failed: Default to single line endorser present.");
  } else {
    rear = imprinter != 0 ? "true" : "false";
  }
  document.AddElement(g, "RearEndorserPresent", "%s", rear);
  document.AddElement(g, "UsesFixedEndorsement", "%s", "true");
  document.AddElement(g, "RearStampPresent", "%s", "false");
  document.AddElement(g, "MicrReaderCount", "%s", "1");
  char removeSpaces[256] = {};
  // A missing file, section or key yields "false", so spaces are kept by default.
  GetPrivateProfileStringA("MICR", "RemoveSpaces", "false", removeSpaces, sizeof removeSpaces, m_optionFile.c_str());
  m_micrRemoveSpaces = removeSpaces;
  // Any text other than "false", in whatever case, counts as removing spaces: "no" would also
  // report leading and middle spaces as not kept.
  const bool keep = m_micrRemoveSpaces.CompareNoCase("false") == 0;
  document.AddElement(g, "LeadingMICRSpaces", "%s", keep ? "true" : "false");
  document.AddElement(g, "TrailingMICRSpaces", "%s", "false");
  document.AddElement(g, "MidMICRSpaces", "%s", keep ? "true" : "false");
  document.AddElement(g, "OcrReaderCount", "%s", "1");
  document.AddElement(g, "FrontImageCount", "%s", "3");
  document.AddElement(g, "RearImageCount", "%s", "3");
  document.AddElement(g, "FrontImagesPerDoc", "%s", "3");
  document.AddElement(g, "RearImagesPerDoc", "%s", "3");
  document.AddElement(g, "ImagesAvailableDuringPocketEvent", "%s", "true");
  document.AddElement(g, "ImagesAvailableDuringOutputEvent", "%s", "true");
  document.AddElement(g, "PocketCount", "%d", int(m_pocketCount));

  struct Child {
    const char* group;
    const char* name;
    const char* text;
  };
  // Rows of one group must stay next to each other, since the loop below creates a group's element
  // whenever the group name changes.
  static const Child kGroups[] = {
      {"MainHopper", "HopperType", "MultipleItems"},
      {"RearEndorser", "MaxLines", "1"},
      {"RearEndorser", "ElectronicPrinterPresent", "true"},
      {"RearEndorser", "MaxLineLength", "48"},
      {"RearEndorser", "BatchModeCapable", "true"},
      {"RearEndorser", "BatchModeIncrement", "UserDefined"},
      {"RearEndorser", "CurrentItemModeCapable", "false"},
      {"RearEndorser", "NextItemModeCapable", "false"},
      {"RearEndorser", "CsnNotationSupported", "true"},
      {"MicrReader1", "Fonts", "E13B,CMC7"},
      {"OcrReader1", "Fonts", "CheckWriter,MicrAutoDetect,E13B,OCRB,OCRA"},
      {"OcrReader1", "Position", "Fixed"},
      {"BitonalImages", "Locations", "Upstream"},
      {"BitonalImages", "Resolutions", "200"},
      {"BitonalImages", "Formats", "TIFF-G4"},
      {"GrayscaleImages", "Locations", "Upstream"},
      {"GrayscaleImages", "Resolutions", "200"},
      {"GrayscaleImages", "Formats", "TIFF-JPEG"},
      {"ColorImages", "Locations", "Upstream"},
      {"ColorImages", "Resolutions", "200"},
      {"ColorImages", "Formats", "TIFF-JPEG"},
      {"Logging", "OEMLoggingCallbackSupported", "true"},
  };
  AString groupPath;
  const char* current = nullptr;
  for (const Child& c : kGroups) {
    // Compares the text and not the pointers, because equal string literals need not share one
    // address.
    if (!current || strcmp(current, c.group) != 0) {
      document.CreateElementPath(root + "/" + c.group, groupPath);
      current = c.group;
    }
    document.AddElement(groupPath, c.name, "%s", c.text);
  }
  return document.GetXmlText(xml);
}

// Ends the driver session but keeps the wrapper, so InitializeDevices can be called again without
// loading the library anew; ShutdownPlugin is the call that drops the wrapper.
void PluginMain::InternalShutDown() {
  KT_MODULE_SWITCH();
  PluginCallLogger scope("PluginMain::InternalShutDown()");
  if (m_wrapper) m_wrapper->VdxTerminate();
  m_documentDrawnIn = false;
  m_transportState = TransportShutDown;
}

void PluginMain::LoadProgress(int32_t percent, int32_t) {
  // On the driver's thread: the rule is applied here, the event raised on the host's thread.
  if (percent == -1 || percent == g_LastPercent.load()) return;
  // Remembered even when the value is not posted, so a repeated report is dropped before the
  // option is looked up.
  g_LastPercent.store(percent);
  AString interval = m_uniqueOptions.GetXmlValue("/UniqueOptions/General/LoadingInterval");
  if (interval.IsEmpty()) interval = "5";
  const int every = atoi(interval.c_str());
  // With an interval of 5, 5 and 10 are posted and 7 is not; with 30, the values 30, 60, 90 and
  // 100 pass. An interval of 0 or non-numeric text leaves only 100, and the test for at least 1
  // keeps the remainder from dividing by zero.
  if (percent == 100 || (every >= 1 && percent % every == 0)) {
    if (m_hWnd) Post(UM_LoadProgress, WPARAM(percent), 0);
  }
}

LRESULT PluginMain::OnLoadProgress(WPARAM wParam, LPARAM) {
  // The -1 stands for no item, so the event carries no ItemId element.
  FirePassthoughEvent(m_deviceName, "CBR_UPLOADPROGRESS", FormatText("%d", int(wParam)), -1);
  return 0;
}

void PluginMain::FirePassthoughEvent(AString device, AString eventName, AString arguments, int32_t itemId) {
  PluginCallLogger scope("PluginMain::FirePassthoughEvent(%s,%s)", eventName.c_str(), arguments.c_str());
  if (!m_host) return;
  XmlFileInfo document;
  AString path;
  document.CreateElementPath("/PassThroughEvent", path);
  document.AddElement(path, "EventName", "%s", eventName.c_str());
  document.AddElement(path, "Arguments", "%s", arguments.c_str());
  if (itemId != -1) document.AddElement(path, "ItemId", "%d", int(itemId));
  AString text;
  document.GetXmlText(text);
  m_host->SendPassThroughMessage(device, text);
}
