// The host's endorsement text and the pass-through requests of its clients (the commands are
// those of pass_through_commands.h, shared with the older plug-in).
#include <windows.h>

#include <cstring>

#include "log_setup.h"
#include "plugin_main.h"
#include "text_ops.h"
#include "VdxParamIds.h"

namespace {

// This file's own context, apart from the one of the same name in the options file; the unnamed
// namespace keeps the two from clashing.
LogContext g_Log(LogSetupKind::Plain);
Logger& L() { return g_Log.GetLogger(); }

std::string Dec(long long v) { return std::to_string(v); }

}  // namespace

// Endorsement.

bool PluginMain::SetEndorseText(std::string deviceId, TransportSide side, std::string text) {
  auto trace = L().TraceReturning("PluginMain::SetEndorseText", deviceId, side, text);
  if (side != TransportRear || !m_Driver) return trace.SetReturn(false);
  XmlFileInfo document;
  // A failed parse can leave the part read before the fault. Clearing it makes every value below
  // empty, so the text counts as not batch and the endorsement becomes empty.
  if (!document.Parse(text)) document.Clear();
  std::string endorse;
  const bool batch = Zor::Util::EqualsIgnoreCase(document.GetValue("/EndorseText/Mode", true), "OEM_Batch");
  // In batch mode the printed text holds a counter that the driver advances itself. Start number
  // and step therefore go to the driver as settings, and only the counter's place goes into the
  // text.
  if (batch) {
    const std::string detail = "/OEM_Batch_Detail/Detail1/";
    const std::string pre = document.GetValue(detail + "PreString", true);
    const std::string post = document.GetValue(detail + "PostString", true);
    const std::string current = document.GetValue(detail + "CurrentNumber", true);
    const std::string increment = document.GetValue(detail + "Increment", true);
    // Passes the text by pointer. With repeat set, VDX_NODEVICE leads to one second try, and any
    // other status is returned at once.
    auto setText = [&](int id, const std::string& value, bool repeat) {
      int status = m_Driver->VdxParSet(id, reinterpret_cast<intptr_t>(value.c_str()));
      if (repeat && status == VDX_NODEVICE) status = m_Driver->VdxParSet(id, reinterpret_cast<intptr_t>(value.c_str()));
      return status;
    };
    auto setZero = [&](int id) {
      if (m_Driver->VdxParSet(id, 0) == VDX_NODEVICE) m_Driver->VdxParSet(id, 0);
    };
    setText(VDXP_IMPCRVS1, current, true);
    setZero(VDXP_IMPRESETCOUNTER);
    setText(VDXP_IMPCUPAS1, increment, false);
    const int32_t padding = LeadingNumber(document.GetValue(detail + "Padding", true));
    // Padding 5 with "A" and "B" around it gives "A<C5>B"; padding 0 gives "A<C>B".
    endorse = pre + (padding != 0 ? "<C" + Dec(padding) + ">" : std::string("<C>")) + post;
    L().Log("EndorseText: [", endorse, "]");
    // The virtual endorser has a counter of its own, so the same start and step are set a second
    // time.
    if (UseVirtualEndorsement) {
      setText(VDXP_ADDONCRVS1, current, true);
      setZero(VDXP_ADDONRESETCOUNTER);
      setText(VDXP_ADDONCUPAS1, increment, false);
    }
  } else {
    endorse = document.GetValue("/EndorseText/Line1", true);
    L().Log("EndorseText: [", endorse, "]");
  }
  // The array is one longer than the 48 characters copied and starts zeroed, so the text stays
  // terminated even when strncpy fills all 48. The counter mark counts too: 20 characters, "<C5>"
  // and 30 more make 54, and the last 6 are lost.
  char buffer[49] = {};
  strncpy(buffer, endorse.c_str(), 48);
  if (endorse.size() > 48) L().Log("Warning: Endorse string was truncated to ", 48, " characters.");
  // Both refusals stand before the text is handed to either endorser, so a refused call leaves the
  // earlier endorsement strings in the driver.
  if (m_TransportState == TransportFeeding) {
    L().Log("ERROR: ", "SetEndorseText", "SetEndorseText() is not supported while feeding on this transport");
    return trace.SetReturn(false);
  }
  // The ink check is for the physical endorser; the virtual endorsement needs no ink.
  if (m_NoInkCartridge && UsePhysicalEndorser) {
    L().Log("ERROR: ", "SetEndorseText", "No ink cartridge present.");
    return trace.SetReturn(false);
  }
  if (UseVirtualEndorsement) {
    // Kept in a member and not in the local array, so that the pointer given to the driver still
    // points to the text after this method returns.
    m_VirtualEndorseBuffer = buffer;
    const int status =
        m_Driver->VdxParSet(VDXP_ADDONSTRING, reinterpret_cast<intptr_t>(m_VirtualEndorseBuffer.c_str()));
    if (status != 0) L().Log("ERROR: Setting Virtual Endorsement through ADDONSTRING failed: ", status);
  }
  // With only the virtual endorser in use the work is done here. The rest concerns the physical
  // one.
  if (!UsePhysicalEndorser) return trace.SetReturn(true);
  // On this model a bitmap without overlay takes the place of the text. That is a valid setup, so
  // the call still reports success.
  if (m_TransportModel == "KT-S1" && !m_EndorserBitmapFile.empty() &&
      !Zor::Util::EqualsIgnoreCase(m_EndorserOverlayText, "true")) {
    L().Log("ERROR: ", "VDXP_IMPBMP_FILE specified; skipping endorse text.");
    return trace.SetReturn(true);
  }
  // A position in the document replaces the one from the options. It is set before the string, and
  // one out of range is logged and leaves the earlier offset in place.
  if (document.Exists("/EndorseText/Position"))
    SetEndorsementPosition(1, LeadingNumber(document.GetValue("/EndorseText/Position", true)));
  m_PhysicalEndorseBuffer = buffer;
  return trace.SetReturn(
      m_Driver->VdxParSet(VDXP_IMPSTRING, reinterpret_cast<intptr_t>(m_PhysicalEndorseBuffer.c_str())) == 0);
}

// Accepts -80 to 280, both ends included. The sign chooses the edge, as CalculateEndorsementOffset
// shows.
bool PluginMain::SetEndorsementPosition(int endorser, int position) {
  auto trace = L().TraceReturning("PluginMain::SetEndorsementPosition", endorser, position);
  if (position < -80 || position > 280) {
    L().Log("ERROR: SetEndorsementPosition() Invalid position specified: ", position,
            ". Valid range is -80 to 280 (mm).");
    return trace.SetReturn(false);
  }
  CalculateEndorsementOffset(position);
  return trace.SetReturn(true);
}

// A negative position is measured from the trailing edge, the same 1 that the option TrailEdge
// sends. So -30 becomes edge 1 with offset 30, and 30 becomes edge 0 with offset 30.
void PluginMain::CalculateEndorsementOffset(int position) {
  auto trace = L().Trace("PluginMain::CalculateEndorsementOffset", position);
  if (!m_Driver) return;
  m_Driver->VdxParSet(VDXP_IMPYPOSFROM, position < 0 ? 1 : 0);
  m_Driver->VdxParSet(VDXP_IMPYPOS, position < 0 ? -position : position);
}

// Pass-through requests.

void PluginMain::ReceivePassThroughMessage(std::string deviceId, std::string xml) {
  auto trace = L().Trace("PluginMain::ReceivePassThroughMessage", deviceId, xml);
  XmlFileInfo request;
  if (!request.Parse(xml)) request.Clear();
  const std::string method = request.GetValue("/PassThroughCall/Method", true);
  const int32_t argCount = LeadingNumber(request.GetValue("/PassThroughCall/NumberOfArgs", true));
  const std::string itemText = request.GetValue("/PassThroughCall/ItemNumber", true);
  const int32_t item = LeadingNumber(itemText);
  // Kept apart from arg, so that a command can tell an empty first argument from none at all.
  const bool hasArg = argCount >= 1;
  const std::string arg = hasArg ? request.GetValue("/PassThroughCall/Arg1", true) : std::string();
  std::string reply = m_PassThrough.Run(deviceId, method, hasArg, arg, itemText, item);
  XmlFileInfo document;
  std::string path, out;
  document.AddElement("/PassThroughReturn", path);
  document.AddChildElement(path, "Return", reply, true);
  document.ToString(out);
  if (VarrowInterface* host = GetVarrowInterface()) host->SendPassThroughMessage(deviceId, out);
}

// The driver calls below use the pointer without a test, so HasDriver must have answered true
// before ParGet, ParSet or UploadFirmware is called.
bool PluginMain::PassThroughContext::HasDriver() { return m_Plugin.m_Driver != nullptr; }
int PluginMain::PassThroughContext::ParGet(int id, void* buffer) { return m_Plugin.m_Driver->VdxParGet(id, buffer); }
int PluginMain::PassThroughContext::ParSet(int id, intptr_t value) { return m_Plugin.m_Driver->VdxParSet(id, value); }
int PluginMain::PassThroughContext::UploadFirmware(void* record) { return m_Plugin.m_Driver->VdxUploadFirmware(record); }

// Gives two answers. The return value says whether the host handled the request, and found says
// whether it has a record for the item. A host can answer with a null reference, and view then
// stays as the caller passed it.
bool PluginMain::PassThroughContext::FetchItem(const std::string& device, int32_t item, bool& found,
                                               kt_passthrough::ItemView& view) {
  VarrowInterface* host = m_Plugin.GetVarrowInterface();
  void* reference = nullptr;
  const bool answered = host && host->GetItemReference(device, reference, item);
  // The reference is untyped, so this cast holds only as long as every item reference given to the
  // host points to an ExtraItemInfo.
  const ExtraItemInfo* info = static_cast<const ExtraItemInfo*>(reference);
  found = info != nullptr;
  if (info) {
    kt_passthrough::ViewItemRecord(*info, view);
    // The order is fixed: brightness result and value, then file size result and value.
    view.quality[0] = info->IqaBrightnessResult;
    view.quality[1] = info->IqaBrightnessValue;
    view.quality[2] = info->IqaFileSizeResult;
    view.quality[3] = info->IqaFileSizeValue;
  }
  return answered;
}

// Only replaces the host's reference by null; the record itself is not freed here.
void PluginMain::PassThroughContext::ClearItem(const std::string& device, int32_t item) {
  if (VarrowInterface* host = m_Plugin.GetVarrowInterface()) host->SetItemReference(device, nullptr, item);
}

// The image quality values travel with each item here.
bool PluginMain::PassThroughContext::LastDocumentQuality(int32_t (&)[4]) { return false; }
void PluginMain::PassThroughContext::ErrorLog(const std::string& line) { L().Log("ERROR: ", line); }
void PluginMain::PassThroughContext::MessageLog(const std::string& line) { L().Log(line); }
std::string PluginMain::PassThroughContext::StatusName(int status) { return m_Plugin.ErrorCodeToString(status); }
int32_t PluginMain::PassThroughContext::CurrentTransportState() { return m_Plugin.m_TransportState; }
std::string PluginMain::PassThroughContext::FirmwareVersion() { return m_Plugin.m_FirmwareVersion; }
std::string PluginMain::PassThroughContext::SerialNumber() { return m_Plugin.m_SerialNumber; }
std::string PluginMain::PassThroughContext::DriverApiVersion() { return m_Plugin.m_DriverApiVersion; }
// Reads the flag after ReadRearEndorserType has had its say, so a wish for an endorser with an
// unusable type reads as NotWanted.
kt_passthrough::RearEndorser PluginMain::PassThroughContext::RearEndorserOption() {
  return m_Plugin.m_NeedRearEndorser ? kt_passthrough::RearEndorser::Wanted : kt_passthrough::RearEndorser::NotWanted;
}
