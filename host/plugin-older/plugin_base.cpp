/*
 * Keeps the host pointer, creates the window on which posted messages run, turns the host's option
 * documents into flags and tracks the state of a feed. UseVarrowInterface has to come before
 * InitializePlugin, which fails without a host, and EnableOptions fills the image flags that the
 * upstream step consults later. A stop is reported in two steps: FeedingStopped tells the host at
 * once and posts UM_DeviceIsIdle, then OnDeviceIsIdle sets the idle state and tells the host
 * again. The DataTransfer bodies do nothing or return empty values, so a derived object overrides
 * just the driver reports it needs.
 */
#include "plugin_base.h"

using plugin_xml::XmlElementInfo;
using plugin_xml::XmlFileInfo;

AString FormatText(const char* format, ...) {
  AString text;
  va_list args;
  va_start(args, format);
  text.FormatV(format, args);
  va_end(args);
  return text;
}

// DataTransfer defaults.
void DataTransfer::VdxNoPaperCallBack(uint32_t, int32_t, int32_t, int32_t) {}
void DataTransfer::CbrDocRead() {}
void DataTransfer::VdxExceptionCallBack(uint32_t, int32_t, int32_t, int32_t) {}
void DataTransfer::CbrMicr() {}
void DataTransfer::CbrImpWarning(uint32_t, int32_t, int32_t) {}
void DataTransfer::ReadStartFailed(int32_t, int32_t) {}
void DataTransfer::Unused6(int32_t, int32_t, int32_t, int32_t) {}
void DataTransfer::LoadProgress(int32_t, int32_t) {}
int32_t DataTransfer::GetJpegQuality() { return 0; }
void DataTransfer::SetImageMapInUse(int32_t) {}
AString DataTransfer::GetImpWarningName(int32_t) { return AString(); }
void DataTransfer::SendOEMLogLine(const char*, int32_t, const char*) {}

KT_BEGIN_MESSAGES(PluginBase, CWnd)
  KT_ON_MESSAGE(UM_DeviceIsIdle, OnDeviceIsIdle)
KT_END_MESSAGES()

PluginBase::PluginBase(const char* version) : VarrowToPluginScannerInterface(version) {}

PluginBase::~PluginBase() = default;

// The call logger gets the same pointer as the object, so both must change together when the host
// does.
void PluginBase::UseVarrowInterface(VarrowHostInterface* host) {
  KT_MODULE_SWITCH();
  m_host = host;
  PluginCallLogger::SetTarget(host);
}

// Succeeds only with a host and a window: either the one that already exists or a new child of the
// host's main window. The data folder is read last, so a failed call leaves m_localDataFolder
// unchanged.
bool PluginBase::InitializePlugin(AString xml) {
  PluginCallLogger scope("PluginBase::InitializePlugin()");
  if (!VarrowToPluginScannerInterface::InitializePlugin(xml) || !m_host) return false;
  KT_MODULE_SWITCH();
  CWnd* parent = m_host->GetMainWindow();
  const RECT rect = {0, 0, 0, 0};
  bool created = false;
  if (m_hWnd) {
    created = true;  // a second initialisation keeps the window it has
  } else if (parent) {
    // The style has WS_CHILD without WS_VISIBLE and the rectangle is empty: the window exists to
    // receive messages, not to be seen.
    created = Create("VarrowPluginWindow", WS_CHILD, rect, parent, 1);
  }
  if (!created) return false;
  XmlFileInfo document;
  document.ParseString(xml);
  m_localDataFolder = document.GetValue("/InitializePlugin/LocalDataDirectory", true);
  return true;
}

// Only the generic document is read here; the device and unique options go no further than the
// interface's own method. Both readers are virtual, so a derived class can extend either one.
bool PluginBase::EnableOptions(AString device, AString generic, AString unique) {
  PluginCallLogger scope("PluginBase::EnableOptions()");
  if (!VarrowToPluginScannerInterface::EnableOptions(device, generic, unique)) return false;
  XmlFileInfo document;
  document.ParseString(generic);
  NeedRearEndorser(document);
  ReadImagingOptions(document);
  return true;
}

// "TRUE" and "true" count as set; any other text, such as "1" or "yes", counts as not set.
bool PluginBase::ReadBoolOption(const XmlElementInfo& document, const char* path) {
  return document.GetValue(path, true).CompareNoCase("True") == 0;
}

bool PluginBase::NeedRearEndorser(XmlElementInfo& document) {
  m_rearEndorserNeeded = ReadBoolOption(document, "/GenericOptions/OptionalDevices/NeedRearEndorser");
  return m_rearEndorserNeeded;
}

// Each call rewrites all the image flags, so nothing survives from an earlier options document.
// With NeedImaging off, the six image options are not read and their flags are cleared.
void PluginBase::ReadImagingOptions(XmlElementInfo& document) {
  PluginCallLogger scope("PluginBase::ReadImagingOptions()");
  m_imagingNeeded = ReadBoolOption(document, "/GenericOptions/OptionalDevices/NeedImaging");
  m_anyFront = false;
  m_anyRear = false;
  if (!m_imagingNeeded) {
    for (int i = 0; i < 3; ++i) m_frontImage[i] = m_rearImage[i] = false;
    return;
  }
  static const char* const kFront[] = {"/GenericOptions/OptionalDevices/NeedFrontImage1",
                                       "/GenericOptions/OptionalDevices/NeedFrontImage2",
                                       "/GenericOptions/OptionalDevices/NeedFrontImage3"};
  static const char* const kRear[] = {"/GenericOptions/OptionalDevices/NeedRearImage1",
                                      "/GenericOptions/OptionalDevices/NeedRearImage2",
                                      "/GenericOptions/OptionalDevices/NeedRearImage3"};
  for (int i = 0; i < 3; ++i) m_frontImage[i] = ReadBoolOption(document, kFront[i]);
  for (int i = 0; i < 3; ++i) m_rearImage[i] = ReadBoolOption(document, kRear[i]);
  m_anyFront = m_frontImage[0] || m_frontImage[1] || m_frontImage[2];
  m_anyRear = m_rearImage[0] || m_rearImage[1] || m_rearImage[2];
  // Imaging switched on with no image selected counts as off: NeedImaging "True" with all six
  // image options "False" ends with m_imagingNeeded false.
  if (!m_anyFront && !m_anyRear) m_imagingNeeded = false;
}

// The feed's fields are touched only after the interface accepts the request, so a refused start
// keeps the values of the previous feed. A stop reason of -1 means that this feed has not stopped
// yet.
bool PluginBase::StartFeeding(AString device, int32_t source, int32_t count) {
  PluginCallLogger scope("PluginBase::StartFeeding()");
  if (!VarrowToPluginScannerInterface::StartFeeding(device, source, count)) return false;
  m_feedSource = source;
  m_itemCount = count;
  m_itemCounters[0] = m_itemCounters[1] = 0;
  m_stopReason = -1;
  return true;
}

bool PluginBase::FeedingStopped(int32_t reason) {
  PluginCallLogger scope("PluginBase::FeedingStopped()");
  m_stopReason = reason;
  if (m_host) m_host->FeedingStopped(m_deviceName, m_feedSource, reason);
  // The message carries the address of a member, not of a local, because it is handled after this
  // method has returned.
  Post(UM_DeviceIsIdle, 0, reinterpret_cast<LPARAM>(&m_deviceName));
  return true;
}

// The name is copied before the state changes and the host is called; a zero lParam falls back to
// the object's own device name.
LRESULT PluginBase::OnDeviceIsIdle(WPARAM, LPARAM lParam) {
  PluginCallLogger scope("PluginBase::OnDeviceIsIdle()");
  const AString* name = reinterpret_cast<const AString*>(lParam);
  const AString device = name ? *name : m_deviceName;
  SetDeviceState(device, DeviceState_Idle);
  if (m_host) m_host->DeviceIsIdle(device);
  return 0;
}

AString PluginBase::CreateNewImageXmlString(const AString& itemNumber, int32_t side, int32_t colorType) {
  PluginCallLogger scope("PluginBase::CreateNewImageXmlString(...)");
  XmlFileInfo document;
  AString path;
  document.CreateElementPath("/NewImage", path);
  document.AddElement(path, "ItemNumber", "%s", itemNumber.c_str());
  document.AddElement(path, "Side", "%s", side == 0 ? "Front" : "Rear");
  document.AddElement(path, "Side#", "%d", int(side));
  // The values 0, 1 and 3 have names of their own and any other value becomes "Color", so 2 gives
  // "Color" with ColorType# 2.
  const char* color = colorType == 0 ? "Bitonal" : colorType == 1 ? "Grayscale" : colorType == 3 ? "Ultraviolet" : "Color";
  document.AddElement(path, "ColorType", "%s", color);
  document.AddElement(path, "ColorType#", "%d", int(colorType));
  AString text;
  document.GetXmlText(text);
  return text;
}
