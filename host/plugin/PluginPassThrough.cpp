// The host's endorsement text and the pass-through requests of its clients: driver queries and
// settings, what start-up read, and the records the item flow keeps with the host.
#include <windows.h>

#include <cstring>

#include "LogSetup.h"
#include "PluginMain.h"
#include "TextOps.h"

namespace {

LogContext g_Log(LogSetupKind::Plain);
Logger& L() { return g_Log.GetLogger(); }

std::string Dec(long long v) { return std::to_string(v); }

// The driver's firmware upload record: six fields, each as wide as a pointer's field in its build.
struct UploadRecord {
  // Padding counts in this size: the record takes 24 bytes in a 32-bit build and 48 in a 64-bit
  // one, where each DWORD is followed by four unused bytes.
  DWORD cbSize;
  const char* lpszFileName;
  DWORD dwFlags;
  HWND hwndOwner;
  void* pfnCallback;
  LPARAM lUserData;
};

bool IsNumberText(const std::string& text) {
  // Skips spaces, one sign, digits and spaces again, then asks whether the whole text was used up.
  // " -12 " passes; "12a" stops at index 2 of 3 and fails, as does a file name.
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i;
  while (i < text.size() && text[i] == ' ') ++i;
  return i == text.size();  // an empty text counts as the number 0
}

}  // namespace

// Endorsement.

bool PluginMain::SetEndorseText(std::string deviceId, TransportSide side, std::string text) {
  auto trace = L().TraceReturning("PluginMain::SetEndorseText", deviceId, side, text);
  // Endorsing is offered on the rear side only, and everything below needs the driver.
  if (side != TransportRear || !m_Driver) return trace.SetReturn(false);
  XmlFileInfo document;
  // A text that does not parse is handled as an empty document, so it can't select the batch mode.
  if (!document.Parse(text)) document.Clear();
  std::string endorse;
  const bool batch = Zor::Util::EqualsIgnoreCase(document.GetValue("/EndorseText/Mode", true), "OEM_Batch");
  if (batch) {
    const std::string detail = "/OEM_Batch_Detail/Detail1/";
    const std::string pre = document.GetValue(detail + "PreString", true);
    const std::string post = document.GetValue(detail + "PostString", true);
    const std::string current = document.GetValue(detail + "CurrentNumber", true);
    const std::string increment = document.GetValue(detail + "Increment", true);
    // The driver takes texts as an address inside an integer argument. With repeat set, status 2
    // earns exactly one more try, and the second status is the one that counts.
    auto setText = [&](int id, const std::string& value, bool repeat) {
      int status = m_Driver->VdxParSet(id, reinterpret_cast<intptr_t>(value.c_str()));
      if (repeat && status == 2) status = m_Driver->VdxParSet(id, reinterpret_cast<intptr_t>(value.c_str()));
      return status;
    };
    auto setZero = [&](int id) {
      if (m_Driver->VdxParSet(id, 0) == 2) m_Driver->VdxParSet(id, 0);
    };
    // The start value goes in before the counter reset, the same order that SetPageCount and
    // vSetPageCount keep.
    setText(284, current, true);  // VDXP_IMPCRVS1
    setZero(262);                 // VDXP_IMPRESETCOUNTER
    setText(283, increment, false);  // VDXP_IMPCUPAS1
    const int32_t padding = LeadingNumber(document.GetValue(detail + "Padding", true));
    // The counter's place is marked inside the text: "A", padding 5 and "B" give "A<C5>B", while
    // padding 0 gives "A<C>B".
    endorse = pre + (padding != 0 ? "<C" + Dec(padding) + ">" : std::string("<C>")) + post;
    L().Log("EndorseText: [", endorse, "]");
    // The virtual endorsement has its own set of counter parameters, so the three settings are
    // made again under other ids.
    if (UseVirtualEndorsement) {
      setText(344, current, true);     // VDXP_ADDONCRVS1
      setZero(347);                    // VDXP_ADDONRESETCOUNTER
      setText(346, increment, false);  // VDXP_ADDONCUPAS1
    }
  } else {
    endorse = document.GetValue("/EndorseText/Line1", true);
    L().Log("EndorseText: [", endorse, "]");
  }
  // strncpy writes no terminator when it fills its limit. The 49th byte stays zero from the
  // initializer and ends the text; an endorsement of 60 characters loses its last 12.
  char buffer[49] = {};
  strncpy(buffer, endorse.c_str(), 48);
  if (endorse.size() > 48) L().Log("Warning: Endorse string was truncated to ", 48, " characters.");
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
    // The driver is handed an address, so the text is kept in a member that outlives this call
    // instead of in the local buffer. A failure here is only logged, and the physical endorser
    // below still gets its turn.
    m_VirtualEndorseBuffer = buffer;
    const int status = m_Driver->VdxParSet(349, reinterpret_cast<intptr_t>(m_VirtualEndorseBuffer.c_str()));
    if (status != 0) L().Log("ERROR: Setting Virtual Endorsement through ADDONSTRING failed: ", status);
  }
  if (!UsePhysicalEndorser) return trace.SetReturn(true);
  // On this model a configured bitmap takes the place of the text, and leaving the text out counts
  // as success. The overlay setting "true", in any letter case, lets the text through as well.
  if (m_TransportModel == "KT-S1" && !m_EndorserBitmapFile.empty() &&
      !Zor::Util::EqualsIgnoreCase(m_EndorserOverlayText, "true")) {
    L().Log("ERROR: ", "VDXP_IMPBMP_FILE specified; skipping endorse text.");
    return trace.SetReturn(true);
  }
  // The position is sent before the text and only when the request names one. A value out of range
  // is logged and leaves the former position, but the text is still set.
  if (document.Exists("/EndorseText/Position"))
    SetEndorsementPosition(1, LeadingNumber(document.GetValue("/EndorseText/Position", true)));
  m_PhysicalEndorseBuffer = buffer;
  return trace.SetReturn(m_Driver->VdxParSet(62, reinterpret_cast<intptr_t>(m_PhysicalEndorseBuffer.c_str())) == 0);
}

bool PluginMain::SetEndorsementPosition(int endorser, int position) {
  auto trace = L().TraceReturning("PluginMain::SetEndorsementPosition", endorser, position);
  // Both ends are allowed: -80 and 280 pass, -81 and 281 are refused before any driver setting
  // changes.
  if (position < -80 || position > 280) {
    L().Log("ERROR: SetEndorsementPosition() Invalid position specified: ", position,
            ". Valid range is -80 to 280 (mm).");
    return trace.SetReturn(false);
  }
  CalculateEndorsementOffset(position);
  return trace.SetReturn(true);
}

void PluginMain::CalculateEndorsementOffset(int position) {
  auto trace = L().Trace("PluginMain::CalculateEndorsementOffset", position);
  if (!m_Driver) return;
  // The driver takes the direction and the distance apart: -30 is sent as 1 and 30, while 30 is
  // sent as 0 and 30. Zero goes with the positive side.
  m_Driver->VdxParSet(222, position < 0 ? 1 : 0);             // VDXP_IMPYPOSFROM
  m_Driver->VdxParSet(65, position < 0 ? -position : position);  // VDXP_IMPYPOS
}

// Pass-through requests.

void PluginMain::ReceivePassThroughMessage(std::string deviceId, std::string xml) {
  auto trace = L().Trace("PluginMain::ReceivePassThroughMessage", deviceId, xml);
  XmlFileInfo request;
  if (!request.Parse(xml)) request.Clear();
  const std::string method = request.GetValue("/PassThroughCall/Method", true);
  const int32_t argCount = LeadingNumber(request.GetValue("/PassThroughCall/NumberOfArgs", true));
  // The text is kept beside the number because the number alone can't show that the item was left
  // out; GetMICRCharInfo tests for that.
  const std::string itemText = request.GetValue("/PassThroughCall/ItemNumber", true);
  const int32_t item = LeadingNumber(itemText);
  // The declared count decides, not the element: with a count of 0 an Arg1 in the request is
  // ignored and the commands see an empty argument.
  const bool hasArg = argCount >= 1;
  const std::string arg = hasArg ? request.GetValue("/PassThroughCall/Arg1", true) : std::string();
  std::string reply = RunPassThroughCommand(deviceId, method, hasArg, arg, itemText, item);
  XmlFileInfo document;
  std::string path, out;
  document.AddElement("/PassThroughReturn", path);
  document.AddChildElement(path, "Return", reply, true);
  document.ToString(out);
  // The answer travels in a separate call to the host. Without a host it is dropped, although the
  // command has already run.
  if (VarrowInterface* host = GetVarrowInterface()) host->SendPassThroughMessage(deviceId, out);
}

// Picks the command by name and returns its answer as text, errors included; the first match wins.
// Names tested through anyCase ignore letter case, the others must match exactly: "getinklevel"
// works, but "flushtrack" falls through to the empty reply.
std::string PluginMain::RunPassThroughCommand(const std::string& deviceId, const std::string& method, bool hasArg,
                                              const std::string& arg, const std::string& itemText, int32_t item) {
  using Zor::Util::EqualsIgnoreCase;
  VarrowInterface* host = GetVarrowInterface();
  BrenvikApiWrapper* d = m_Driver.get();
  auto anyCase = [&](const char* name) { return EqualsIgnoreCase(method, name); };
  auto status = [&](int s) { return ErrorCodeToString(s); };
  // Gives the parameter's value in decimal when the driver returns 0, and otherwise the text of
  // its error code.
  auto getNumber = [&](int id) {
    int32_t value = 0;
    const int s = d ? d->VdxParGet(id, &value) : -1;
    return s == 0 ? Dec(value) : status(s);
  };
  // The item's record as the host holds it: false when the host does not answer.
  auto fetch = [&](ExtraItemInfo*& info) {
    // Starts as null so that info is defined even without a host. A host may also answer and still
    // give null, so callers must test info before using it.
    void* reference = nullptr;
    const bool answered = host && host->GetItemReference(deviceId, reference, item);
    info = static_cast<ExtraItemInfo*>(reference);
    return answered;
  };
  auto notAvailable = [&]() {
    L().Log("ERROR: Current item not available.");
    if (host) host->SetItemReference(deviceId, nullptr, item);
    return std::string("ERROR: Item not available");
  };
  // The member pointer selects the field, which lets three commands share one lookup. Only the
  // pointer decides here, not whether the host answered.
  auto thickness = [&](int32_t ExtraItemInfo::*field) {
    ExtraItemInfo* info = nullptr;
    fetch(info);
    if (!info) return notAvailable();
    L().Log("Received ExtraItemInfo for the current item");
    return Dec(info->*field);
  };
  // No answer from the host, an answer without a record, and a negative field all reply "-1"; only
  // the log tells them apart. A field of 0 is a real value and replies "0".
  auto iqa = [&](int32_t ExtraItemInfo::*field) {
    ExtraItemInfo* info = nullptr;
    if (!fetch(info)) {
      L().Log("ERROR: Current item not available. The return value of ", method, " is -1");
      return std::string("-1");
    }
    if (!info) {
      L().Log("ERROR: Current item not available. Ensure NeedIQA is enabled. The return value of ", method, " is -1");
      return std::string("-1");
    }
    if (info->*field < 0) {
      L().Log("ERROR: NeedIQA is not enabled. The return value of ", method, " is -1");
      return std::string("-1");
    }
    const std::string r = Dec(info->*field);
    L().Log(method, method == "GetQelIQAFileSizeValue" ? "==" : "=", r);
    return r;
  };
  // From here on d is never null. The check also covers commands that read only stored members, so
  // GetSerialNumber replies with an empty text when there is no driver.
  if (!d) return std::string();

  if (anyCase("DumpLogToFile")) return std::string();
  if (anyCase("IsHopperEmpty")) {
    // Copied once, so that the test and the log lines below speak of the same state.
    const TransportState state = m_TransportState;
    if (state != TransportReadyToFeed) {
      L().Log("ERROR: State (", TransportStateName(state),
              ").  This method is only supported in the (TransportReadyToFeed) state.");
      return "unknown";
    }
    // The answer is the returned status itself, hence the null output pointer: 0 means not empty,
    // 6 means empty, and anything else is reported as unknown.
    const int s = d->VdxParGet(179, nullptr);  // VDXP_SCANNER_STATUS
    if (s == 0) return "false";
    if (s == 6) return "true";
    L().Log("WARNING: State (", TransportStateName(state), "): The hopper status could not have been determined.");
    return "unknown";
  }
  if (anyCase("GetFirmwareVersion")) return m_FirmwareVersion;
  if (anyCase("GetSerialNumber")) return m_SerialNumber;
  if (method == "SetPageCount") {
    if (arg.empty()) return "Error";
    // The driver gets the address of this text, so it is held in a member and not in the request's
    // own string. The reset below is tried only if the driver accepted the start value.
    m_PageCountText = arg;
    int s = d->VdxParSet(284, reinterpret_cast<intptr_t>(m_PageCountText.c_str()));  // VDXP_IMPCRVS1
    if (s != 0) return status(s);
    s = d->VdxParSet(262, 0);  // VDXP_IMPRESETCOUNTER
    L().Log("VdxParSet(VDXP_IMPRESETCOUNTER, NULL) = ", status(s));
    return status(s);
  }
  if (method == "IsPCSortingAvailable") return getNumber(275);
  if (method == "IsPocketFullDetectionAvailable") return getNumber(277);
  if (method == "IsPocketEmptyDetectionAvailable") return getNumber(276);
  if (method == "IsMICRSensitivityAvailable") return getNumber(279);
  if (method == "SetMICRSensitivityLevel") {
    if (arg.empty()) return "Error";
    return status(d->VdxParSet(280, LeadingNumber(arg)));
  }
  if (anyCase("GetAPIVersion")) return m_DriverApiVersion;
  if (method == "SetMICRPluralityLevel") {
    if (arg.empty()) return "Error";
    return status(d->VdxParSet(281, LeadingNumber(arg)));
  }
  if (method == "UploadFirmware") {
    // A client names the firmware file; the plug-in builds the driver's record itself. A number
    // (the record's address in the older form of the request) is refused.
    if (IsNumberText(arg)) return "Invalid Parameter";
    // Zeroing the record leaves the flags, owner window, callback and user data at zero; only the
    // size and the name are filled in. The name points into arg, which lives through the call.
    UploadRecord record = {};
    record.cbSize = sizeof record;
    record.lpszFileName = arg.c_str();
    return status(d->VdxUploadFirmware(&record));
  }
  if (method == "FlushTrack") {
    if (m_TransportState == TransportFeeding) {
      const std::string refusal = "ERROR: This transport cannot flush the track while feeding.";
      L().Log("ERROR: ", refusal);
      return refusal;
    }
    // Another pocket only brings a warning and the track is flushed all the same. The comparison
    // is by text, so "01" warns too.
    if (hasArg && arg != "1")
      L().Log("ERROR: WARNING: Pocket \"", arg, "\" is out of range; Pocket \"1\" is the only available pocket on this scanner.");
    return status(d->VdxParSet(176, 1));  // VDXP_CONVEY_DOCUMENT
  }
  if (method == "GetMICRCharInfo") {
    const std::string invalid = "ERROR: Invalid MICR character position";
    if (itemText.empty()) {
      L().Log("ERROR: Current item not available.");
      return "ERROR: Item not available";
    }
    // A missing argument becomes -1, which no valid zero-based position can be.
    const int32_t position = hasArg ? LeadingNumber(arg) : -1;
    if (!hasArg || position < 0) {
      L().Log("ERROR: Position of Micr character is not valid.");
      return invalid;
    }
    ExtraItemInfo* info = nullptr;
    fetch(info);
    if (!info) return notAvailable();
    L().Log("Received ExtraItemInfo for the current item");
    // Positions count from 0: with 5 characters, 0 to 4 are valid. The array is checked apart from
    // the count, since the record may carry none.
    if (position >= info->MicrCharCount || !info->MicrCharInfo) {
      L().Log("ERROR: Position of Micr character is not valid.");
      return invalid;
    }
    const MicrCharRecord& r = info->MicrCharInfo[position];
    std::string out;
    // The record has room for two candidates, so its count is held between 0 and 2: a count of 5
    // reads two, and a negative one gives an empty text.
    const int candidates = r.candidates < 0 ? 0 : (r.candidates > 2 ? 2 : r.candidates);
    for (int i = 0; i < candidates; ++i) {
      if (!out.empty()) out += ",";
      // Each candidate adds a character and its number, or a placeholder pair when the character
      // code is 0. Codes 53 with 90, then 0, give "5,90,NA,NA".
      if (r.candidate[i][0])
        out += std::string(1, char(r.candidate[i][0])) + "," + Dec(r.candidate[i][1]);
      else
        out += "NA,NA";
    }
    return out;
  }
  if (method == "GetOCRCharPosition") {
    const int32_t position = hasArg ? LeadingNumber(arg) : -1;
    ExtraItemInfo* info = nullptr;
    fetch(info);
    // A missing record and a record without positions get the same reply, and both set the host's
    // reference for the item to null. A position out of range, tested below, leaves the reference
    // alone.
    if (!info || !info->OcrCharPositions) {
      if (host) host->SetItemReference(deviceId, nullptr, item);
      return "ERROR: OCR Position information not availabe";
    }
    L().Log("Received ExtraItemInfo for the current item");
    if (position < 0 || position >= info->OcrCharCount) return "ERROR";
    const OcrCharRecord& r = info->OcrCharPositions[position];
    return Dec(r.left) + "," + Dec(r.top) + "," + Dec(r.right) + "," + Dec(r.bottom);
  }
  if (method == "GetLastDocumentThickness") return thickness(&ExtraItemInfo::Thickness);
  if (method == "GetLastDocumentThicknessMax") return thickness(&ExtraItemInfo::ThicknessMax);
  if (method == "GetLastDocumentThicknessMin") return thickness(&ExtraItemInfo::ThicknessMin);
  if (method == "GetLastEndorseText") {
    if (!m_NeedRearEndorser) {
      L().Log("NeedRearEndorser() == FALSE");
      return "ERROR";
    }
    char buffer[256] = {};
    const int s = d->VdxParGet(256, buffer);  // VDXP_IMPRINTED_STRING
    // Guarantees an end to the text even if the driver filled the whole buffer, so at most 255
    // characters are read.
    buffer[sizeof buffer - 1] = 0;
    const std::string r = s == 0 ? std::string(buffer) : status(s);
    L().Log("VdxParGet(VDXP_IMPRINTED_STRING, ", buffer, ") = ", r);
    return r;
  }
  if (method == "GetImprinterCounter") {
    char buffer[64] = {};
    int s = d->VdxParGet(322, buffer);  // VDXP_CURRENT_IMPCOUNTERS1
    buffer[sizeof buffer - 1] = 0;
    L().Log("VdxParGet(VDXP_CURRENT_IMPCOUNTERS1, ", buffer, ") = ", status(s));
    // The text form of the counter is preferred; the numeric parameter is asked only when this one
    // fails. The return copies the buffer into a string before the array goes out of scope.
    if (s == 0) return buffer;
    int32_t number = 0;
    s = d->VdxParGet(320, &number);  // VDXP_CURRENT_IMPCOUNTER1
    L().Log("VdxParGet(VDXP_CURRENT_IMPCOUNTER1, ", number, ") = ", status(s));
    return s == 0 ? Dec(number) : std::string("ERROR");
  }
  if (method == "GetLastImprintedCounter") {
    if (!m_NeedRearEndorser) {
      L().Log("NeedRearEndorser() == FALSE");
      return "ERROR";
    }
    char buffer[64] = {};
    int s = d->VdxParGet(421, buffer);  // VDXP_IMPRINTED_COUNTERS1
    buffer[sizeof buffer - 1] = 0;
    L().Log("VdxParGet(VDXP_IMPRINTED_COUNTERS1, ", buffer, ") == ", status(s));
    if (s == 0) return buffer;
    int32_t number = 0;
    s = d->VdxParGet(420, &number);  // VDXP_IMPRINTED_COUNTER1
    // Unlike GetImprinterCounter, which answers a plain "ERROR" when both forms fail, this returns
    // the driver's error text.
    const std::string r = s == 0 ? Dec(number) : status(s);
    L().Log("VdxParGet(VDXP_IMPRINTED_COUNTER1, ", number, ") = ", r);
    return r;
  }
  if (method == "GetQelIQABrightnessResult") return iqa(&ExtraItemInfo::IqaBrightnessResult);
  if (method == "GetQelIQABrightnessValue") return iqa(&ExtraItemInfo::IqaBrightnessValue);
  if (method == "GetQelIQAFileSizeResult") return iqa(&ExtraItemInfo::IqaFileSizeResult);
  if (method == "GetQelIQAFileSizeValue") return iqa(&ExtraItemInfo::IqaFileSizeValue);
  if (method == "vSetPageCount") {
    if (arg.empty()) return "Error";
    int s;
    // Up to nine digits fit a 32-bit number, the largest being 999999999. Ten digits may not, as
    // with 9999999999, so longer counters go as text. Length decides, not value: "0000000001" is
    // sent as text.
    if (arg.size() < 10) {
      s = d->VdxParSet(343, LeadingNumber(arg));  // VDXP_ADDONCRV1
    } else {
      m_AddOnCounterText = arg;
      s = d->VdxParSet(344, reinterpret_cast<intptr_t>(m_AddOnCounterText.c_str()));  // VDXP_ADDONCRVS1
    }
    if (s != 0) return status(s);
    return status(d->VdxParSet(347, 0));  // VDXP_ADDONRESETCOUNTER
  }
  if (anyCase("SetVirtualEndorse")) {
    // An empty argument is not refused here, unlike in the page count commands; it is passed on as
    // an empty text.
    m_VirtualEndorseText = arg;
    return status(d->VdxParSet(349, reinterpret_cast<intptr_t>(m_VirtualEndorseText.c_str())));  // VDXP_ADDONSTRING
  }
  if (anyCase("GetInkLevel")) {
    L().Log("GetInkLevel()");
    // The status is not looked at, so the reply is "0" when the driver leaves the level untouched.
    int32_t level = 0;
    d->VdxParGet(392, &level);  // VDXP_IMPINKREMAIN
    return Dec(level);
  }
  // An unknown method gets the same empty reply as DumpLogToFile.
  return std::string();
}
