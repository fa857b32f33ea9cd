/*
 * Holds what one scanner device needs between the host and a derived plug-in: the switches read
 * from the generic options XML, the last feed request, and a dispatcher that carries messages to
 * registered handlers. EnableOptions parses the XML and lets two virtual readers turn it into
 * flags. StartFeeding then stores the source, which FeedingStopped later hands back to the host.
 * PostMessage and SendMessage both look at the closed flag first, so CloseMessages cuts off new
 * work, while StopMessages leaves that flag alone.
 */
#include "plugin_base.h"

#include "log_setup.h"
#include "text_ops.h"

namespace {

LogContext g_Log(LogSetupKind::Plain);
Logger& L() { return g_Log.GetLogger(); }

// LogEnumName gives null for a value it has no name for; the number is then written out, so an
// unnamed state 99 logs as "Device state Unknown(99)".
std::string StateName(DeviceState state) {
  if (const char* name = LogEnumName(LogEnum::DeviceState, state)) return name;
  return "Device state Unknown(" + std::to_string(int(state)) + ")";
}

// Ends in a slash because the option names are appended to it directly.
const char kOptionalDevices[] = "/GenericOptions/OptionalDevices/";

}  // namespace

PluginBase::PluginBase(const std::string& version) : PluginInterface(version) {}

PluginBase::~PluginBase() = default;

void PluginBase::UseVarrowInterface(VarrowInterface* host) { PluginInterface::UseVarrowInterface(host); }

void PluginBase::StopMessages() { m_Dispatcher.StopNow(); }

void PluginBase::CloseMessages() {
  // Set before the stop, so a message posted while the worker is ending is refused and not queued
  // behind it.
  m_MessagesClosed = true;
  m_Dispatcher.StopNow();
}

bool PluginBase::ShutdownPlugin() {
  auto trace = L().TraceReturning("PluginBase::ShutdownPlugin");
  m_Dispatcher.Stop();
  return trace.SetReturn(true);
}

void PluginBase::ChangeDeviceState(std::string deviceId, DeviceState state) {
  const std::string to = StateName(state);
  auto trace = L().Trace("PluginBase::ChangeDeviceState", deviceId, to);
  // Has to run before m_CurrentState is overwritten below, or the line would show the new state on
  // both sides.
  L().Log("Changing device(", deviceId, ") state from ", StateName(m_CurrentState), " to ", to);
  SetDeviceState(deviceId, state);
  m_CurrentState = state;
}

bool PluginBase::IsOptionTrue(XmlFileInfo& document, const std::string& path) {
  // Case does not matter, so "true" and "TRUE" count. Other texts, such as "1" or "Yes", read as
  // false.
  return Zor::Util::EqualsIgnoreCase(document.GetValue(path, true), "True");
}

bool PluginBase::NeedRearEndorser(XmlFileInfo& genericOptions) {
  m_NeedRearEndorser = IsOptionTrue(genericOptions, std::string(kOptionalDevices) + "NeedRearEndorser");
  return m_NeedRearEndorser;
}

void PluginBase::ReadImagingOptions(XmlFileInfo& options) {
  auto trace = L().Trace("PluginBase::ReadImagingOptions");
  // The flags are cleared before anything is read, because the early return below leaves them
  // untouched; without this, needs from an earlier EnableOptions would live on after imaging is
  // switched off.
  m_FrontImagesNeeded = m_RearImagesNeeded = false;
  m_Window1Needed = m_Window2Needed = m_Window3Needed = false;
  m_UVNeeded = false;
  m_NeedFrontUVBitonalImage = m_NeedFrontUVGrayscaleImage = false;
  const std::string base = kOptionalDevices;
  m_NeedImaging = IsOptionTrue(options, base + "NeedImaging");
  if (!m_NeedImaging) {
    m_NeedFrontImage1 = m_NeedFrontImage2 = m_NeedFrontImage3 = false;
    m_NeedRearImage1 = m_NeedRearImage2 = m_NeedRearImage3 = false;
    return;
  }
  m_NeedFrontImage1 = IsOptionTrue(options, base + "NeedFrontImage1");
  m_NeedFrontImage2 = IsOptionTrue(options, base + "NeedFrontImage2");
  m_NeedFrontImage3 = IsOptionTrue(options, base + "NeedFrontImage3");
  m_NeedRearImage1 = IsOptionTrue(options, base + "NeedRearImage1");
  m_NeedRearImage2 = IsOptionTrue(options, base + "NeedRearImage2");
  m_NeedRearImage3 = IsOptionTrue(options, base + "NeedRearImage3");
  m_NeedFrontUVBitonalImage = IsOptionTrue(options, base + "NeedFrontUVBitonalImage");
  m_NeedFrontUVGrayscaleImage = IsOptionTrue(options, base + "NeedFrontUVGrayscaleImage");
  // A window is needed when an image that shares it is wanted: UV bitonal goes with window 1 and
  // UV grayscale with window 2. With NeedFrontUVGrayscaleImage alone set, window 2, the front
  // images and UV become needed, while windows 1 and 3 and the rear stay off.
  m_Window1Needed = m_NeedFrontImage1 || m_NeedRearImage1 || m_NeedFrontUVBitonalImage;
  m_Window2Needed = m_NeedFrontImage2 || m_NeedRearImage2 || m_NeedFrontUVGrayscaleImage;
  m_Window3Needed = m_NeedFrontImage3 || m_NeedRearImage3;
  m_FrontImagesNeeded = m_NeedFrontImage1 || m_NeedFrontImage2 || m_NeedFrontImage3 || m_NeedFrontUVBitonalImage ||
                        m_NeedFrontUVGrayscaleImage;
  m_RearImagesNeeded = m_NeedRearImage1 || m_NeedRearImage2 || m_NeedRearImage3;
  m_UVNeeded = m_NeedFrontUVBitonalImage || m_NeedFrontUVGrayscaleImage;
  // Imaging asked for without a single image is treated as no imaging, so m_NeedImaging being true
  // after this call implies at least one front or rear image.
  if (!m_FrontImagesNeeded && !m_RearImagesNeeded) m_NeedImaging = false;
}

bool PluginBase::EnableOptions(std::string deviceId, std::string genericXml, std::string uniqueXml) {
  auto trace = L().TraceReturning("PluginBase::EnableOptions", deviceId, "...", "...");
  // When the base refuses, the flags of the previous options stay as they were.
  if (!PluginInterface::EnableOptions(deviceId, genericXml, uniqueXml)) return trace.SetReturn(false);
  XmlFileInfo options;
  // A text that does not parse holds no options, not the part read before the fault.
  if (!options.Parse(genericXml)) options.Clear();
  NeedRearEndorser(options);
  ReadImagingOptions(options);
  return trace.SetReturn(true);
}

bool PluginBase::StartFeeding(std::string deviceId, FeedSource source, int count) {
  auto trace = L().TraceReturning("PluginBase::StartFeeding", deviceId, source, count);
  // The request is stored after the base accepts it, so a refused feed does not replace the source
  // FeedingStopped will report.
  if (!PluginInterface::StartFeeding(deviceId, source, count)) return trace.SetReturn(false);
  m_FeedSource = source;
  m_ItemCount = count;
  return trace.SetReturn(true);
}

bool PluginBase::FeedingStopped(FeedingStoppedReason reason) {
  auto trace = L().TraceReturning("PluginBase::FeedingStopped", reason);
  // The host may be absent; the state still goes to idle. With a host the order is fixed: feeding
  // stopped, state idle, then the idle notice, so the state is already set when that notice goes
  // out.
  VarrowInterface* host = GetVarrowInterface();
  if (host) host->FeedingStopped(m_DeviceId, m_FeedSource, reason);
  SetDeviceState(m_DeviceId, DeviceState_Idle);
  if (host) host->DeviceIsIdle(m_DeviceId);
  return trace.SetReturn(true);
}

std::string PluginBase::CreateNewImageXmlString(std::string itemNumber, TransportSide side, ImageColorType colorType) {
  auto trace = L().TraceReturning("PluginBase::CreateNewImageXmlString", itemNumber, side, colorType);
  const char* color;
  switch (colorType) {
    case ImageColorTypeBitonal: color = "Bitonal"; break;
    case ImageColorTypeGrayscale: color = "Grayscale"; break;
    case ImageColorTypeUltraviolet: color = "Ultraviolet"; break;
    case ImageColorTypeBitonalUV: color = "BitonalUV"; break;
    case ImageColorTypeGrayscaleUV: color = "GrayscaleUV"; break;
    // Takes every remaining value, so color is set on all paths; the number written as ColorType#
    // still shows which value came in.
    default: color = "Color"; break;
  }
  XmlFileInfo document;
  std::string path;
  document.AddElement("/NewImage", path);
  document.AddChildElement(path, "ItemNumber", itemNumber, false);
  // Anything but TransportFront is written as "Rear"; Side# carries the number itself.
  document.AddChildElement(path, "Side", side == TransportFront ? "Front" : "Rear", false);
  document.AddChildElement(path, "Side#", std::to_string(int(side)), false);
  document.AddChildElement(path, "ColorType", color, false);
  document.AddChildElement(path, "ColorType#", std::to_string(int(colorType)), false);
  std::string xml;
  document.ToString(xml);
  return trace.SetReturn(xml);
}

void PluginBase::RegisterHandler(uint32_t id, Handler handler) {
  // The dispatcher carries byte pointers, so the two numbers travel as pointers and are cast back
  // here, never dereferenced: a wparam of 5 arrives as 5. The lambda holds its own copy of the
  // handler.
  m_Dispatcher.RegisterHandler(id, [handler](uint8_t* w, uint8_t* l) {
    handler(reinterpret_cast<uintptr_t>(w), reinterpret_cast<uintptr_t>(l));
  });
}

void PluginBase::PostMessage(uint32_t id, uintptr_t wparam, uintptr_t lparam) {
  if (m_MessagesClosed) {
    L().Log("Message ", id, " dropped: the plug-in is shut down.");
    return;
  }
  m_Dispatcher.PostMessage(id, reinterpret_cast<uint8_t*>(wparam), reinterpret_cast<uint8_t*>(lparam));
}

void PluginBase::SendMessage(uint32_t id, uintptr_t wparam, uintptr_t lparam) {
  if (m_MessagesClosed) {
    L().Log("Message ", id, " dropped: the plug-in is shut down.");
    return;
  }
  m_Dispatcher.SendMessage(id, reinterpret_cast<uint8_t*>(wparam), reinterpret_cast<uint8_t*>(lparam));
}

void PluginBase::RegisterRepeatingHandler(uint32_t id) {
  // The lambda keeps this and calls a virtual method, so a derived class must stop the worker
  // before its own members are destroyed.
  m_Dispatcher.RegisterRepeatingHandler(id, [this](uint32_t message) { OnRepeatingMessage(message); });
}

void PluginBase::PostRepeatingMessage(uint32_t id, int64_t intervalMs) { m_Dispatcher.PostRepeatingMessage(id, intervalMs); }

void PluginBase::QuitRepeatingMessage(uint32_t id) { m_Dispatcher.QuitRepeatingMessage(id); }
