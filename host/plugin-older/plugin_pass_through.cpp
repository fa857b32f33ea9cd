// The pass-through requests of the host's clients (the commands are those of
// pass_through_commands.h, shared with the current plug-in): no ink level here, the log lines go to
// the host, the image quality values are those of the last document read, and the rear endorser
// is looked up in the generic options at each request.
#include "plugin_main.h"
#include "VdxParamIds.h"

namespace {

kt_passthrough::Variant OlderVariant() {
  // Fields not set here keep the defaults of kt_passthrough::Variant, so a field added there
  // reaches this plug-in with its default.
  kt_passthrough::Variant v;
  v.inkLevel = false;
  v.quietMicrPosition = true;
  v.lastDocumentQuality = true;
  return v;
}

}  // namespace

kt_passthrough::Variant PluginMain::PassThroughVariant() { return OlderVariant(); }

void PluginMain::ReceivePassThroughMessage(AString device, AString xml) {
  KT_MODULE_SWITCH();
  PluginCallLogger scope("PluginMain::ReceivePassThroughMessage()");
  XmlFileInfo request;
  // A request that does not parse is still run, from an emptied document, so the host gets a reply
  // to it as well.
  if (!request.ParseString(xml)) request.Clear();
  const std::string method = request.GetValue("/PassThroughCall/Method", true).c_str();
  const int32_t argCount = kt_passthrough::Number(request.GetValue("/PassThroughCall/NumberOfArgs", true).c_str());
  const std::string itemText = request.GetValue("/PassThroughCall/ItemNumber", true).c_str();
  // The declared count decides, not the element: with NumberOfArgs 0 and an Arg1 of "40", hasArg
  // is false and arg stays empty.
  const bool hasArg = argCount >= 1;
  const std::string arg = hasArg ? std::string(request.GetValue("/PassThroughCall/Arg1", true).c_str()) : std::string();
  const std::string reply =
      m_passThrough.Run(device.c_str(), method, hasArg, arg, itemText, kt_passthrough::Number(itemText));
  XmlFileInfo document;
  AString path, text;
  document.CreateElementPath("/PassThroughReturn", path);
  // The reply goes in as an argument of "%s", so a percent sign in it is not read as a format.
  document.AddElement(path, "Return", "%s", reply.c_str());
  document.GetXmlText(text);
  // Without a host the command has still run; just its reply is dropped.
  if (m_host) m_host->SendPassThroughMessage(device, text);
}

// ParGet, ParSet and UploadFirmware use m_wrapper without a check of their own, so this must be
// true before they are called.
bool PluginMain::PassThroughContext::HasDriver() { return m_plugin.m_wrapper != nullptr; }
int PluginMain::PassThroughContext::ParGet(int id, void* buffer) {
  // Just the status question without a buffer takes the plug-in's own reader; with a buffer it
  // goes to the driver like other ids.
  if (id == VDXP_SCANNER_STATUS && !buffer) return m_plugin.ReadScannerStatus();
  return m_plugin.m_wrapper->VdxParGet(id, buffer);
}
int PluginMain::PassThroughContext::ParSet(int id, intptr_t value) { return m_plugin.m_wrapper->VdxParSet(id, value); }
int PluginMain::PassThroughContext::UploadFirmware(void* record) {
  // Cleared before the call, so the flag is down even when the upload fails.
  m_plugin.m_documentDrawnIn = false;  // the upload starts the scanner again
  return m_plugin.m_wrapper->VdxUploadFirmware(record);
}

// The result tells whether there is a host to ask, and found whether it holds a record for the
// item. True with found false means an unknown item; view is then left as it was.
bool PluginMain::PassThroughContext::FetchItem(const std::string& device, int32_t item, bool& found,
                                               kt_passthrough::ItemView& view) {
  void* reference = nullptr;
  if (m_plugin.m_host) m_plugin.m_host->GetItemReference(device.c_str(), &reference, item);
  // The cast holds only while the references kept at the host for items are ExtraItemInfo
  // pointers.
  const ExtraItemInfo* info = static_cast<const ExtraItemInfo*>(reference);
  found = info != nullptr;
  if (info) kt_passthrough::ViewItemRecord(*info, view);
  return m_plugin.m_host != nullptr;
}

// Sets the host's reference to null and frees nothing itself.
void PluginMain::PassThroughContext::ClearItem(const std::string& device, int32_t item) {
  if (m_plugin.m_host) m_plugin.m_host->SetItemReference(device.c_str(), nullptr, item);
}

bool PluginMain::PassThroughContext::LastDocumentQuality(int32_t (&values)[4]) {
  const ImageQualityRecord& q = m_plugin.m_imageQuality;
  // On false the caller's four values are left untouched.
  if (!q.valid) return false;
  values[0] = q.IqaBrightnessResult;
  values[1] = q.IqaBrightnessValue;
  values[2] = q.IqaFileSizeResult;
  values[3] = q.IqaFileSizeValue;
  return true;
}

void PluginMain::PassThroughContext::ErrorLog(const std::string& line) { m_plugin.ErrorLog(line.c_str()); }
void PluginMain::PassThroughContext::MessageLog(const std::string& line) { m_plugin.MessageLog(line.c_str()); }
std::string PluginMain::PassThroughContext::StatusName(int status) { return GetStatusName(status).c_str(); }
int32_t PluginMain::PassThroughContext::CurrentTransportState() { return m_plugin.m_transportState; }
std::string PluginMain::PassThroughContext::FirmwareVersion() { return m_plugin.m_firmware.c_str(); }
std::string PluginMain::PassThroughContext::SerialNumber() { return m_plugin.m_serial.c_str(); }
std::string PluginMain::PassThroughContext::DriverApiVersion() { return m_plugin.m_apiVersion.c_str(); }

// Case does not matter, but the whole text must match: "TRUE" gives Wanted, while "yes" or an
// empty value gives Unset.
kt_passthrough::RearEndorser PluginMain::PassThroughContext::RearEndorserOption() {
  const AString value = m_plugin.Value("/GenericOptions/OptionalDevices/NeedRearEndorser");
  if (value.CompareNoCase("true") == 0) return kt_passthrough::RearEndorser::Wanted;
  if (value.CompareNoCase("false") == 0) return kt_passthrough::RearEndorser::NotWanted;
  return kt_passthrough::RearEndorser::Unset;
}
