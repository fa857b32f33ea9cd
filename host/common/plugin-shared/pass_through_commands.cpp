/*
 * Answers a client's named command with one reply text. Run compares the method with the known
 * names in turn, some in any case and others only exactly, and the first match returns. Driver
 * commands read or set a value through Context and commonly reply with the value or the status
 * name, while commands about an item go on to ItemRecord or Quality. Where the driver is handed a
 * text to set, the text is first stored in a member. An unknown method gets an empty reply, just
 * as a missing driver does.
 */
#include "pass_through_commands.h"

#include <cctype>
#include <climits>

#include "text_ops.h"
#include "transport_state.h"
#include "VdxParamIds.h"
#include "vdx_status_codes.h"

namespace kt_passthrough {

namespace {

std::string Dec(long long v) { return std::to_string(v); }

// An argument that reads as a number (an empty one included): the address of an upload record in
// the older form of "UploadFirmware", refused.
bool IsNumberText(const std::string& text) {
  // Blanks, one sign, digits and blanks are passed over in that order, and the text counts as a
  // number if nothing is left. " +12 " does, "12.bin" stops at the dot and does not, and an empty
  // text passes at once with i at 0.
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i;
  while (i < text.size() && text[i] == ' ') ++i;
  return i == text.size();
}

// A name's index is the field handed to Quality, so the order must stay that of ItemView::quality
// and of the LastDocumentQuality values.
const char* const kQualityNames[4] = {"GetQelIQABrightnessResult", "GetQelIQABrightnessValue",
                                      "GetQelIQAFileSizeResult", "GetQelIQAFileSizeValue"};

}  // namespace

int32_t Number(const std::string& text) { return Zor::Util::LeadingNumber(text); }

std::string Commands::Run(const std::string& device, const std::string& method, bool hasArg, const std::string& arg,
                          const std::string& itemText, int32_t item) {
  using Zor::Util::EqualsIgnoreCase;
  Context& c = m_context;
  auto anyCase = [&](const char* name) { return EqualsIgnoreCase(method, name); };
  auto status = [&](int s) { return c.StatusName(s); };
  // Replies with the value in decimal on status 0 and with the status name otherwise, so both
  // kinds of text can reach the client.
  auto getNumber = [&](int id) {
    int32_t value = 0;
    const int s = c.ParGet(id, &value);
    return s == 0 ? Dec(value) : status(s);
  };
  if (!c.HasDriver()) return std::string();

  if (anyCase("DumpLogToFile")) return std::string();
  if (anyCase("IsHopperEmpty")) {
    // The hopper is queried in the ready state alone; in any other state the log names that state
    // and the driver is not asked.
    const int32_t state = c.CurrentTransportState();
    if (state != TransportReadyToFeed) {
      c.ErrorLog(std::string("State (") + TransportStateName(state) +
                 ").  This method is only supported in the (TransportReadyToFeed) state.");
      return "unknown";
    }
    // The returned status is itself the answer, so no buffer is passed. 0 means the hopper is not
    // empty, VDX_NOPAPER that it is, and any other status is reported as unknown.
    const int s = c.ParGet(VDXP_SCANNER_STATUS, nullptr);
    if (s == 0) return "false";
    if (s == VDX_NOPAPER) return "true";
    c.MessageLog(std::string("WARNING: State (") + TransportStateName(state) +
                 "): The hopper status could not have been determined.");
    return "unknown";
  }
  if (anyCase("GetFirmwareVersion")) return c.FirmwareVersion();
  if (anyCase("GetSerialNumber")) return c.SerialNumber();
  if (method == "SetPageCount") {
    if (arg.empty()) return "Error";
    // The driver gets the address of the member, not of arg, which belongs to the caller and may
    // be gone after the reply. The text is set before the counter is reset, and a failed set
    // returns without the reset.
    m_pageCountText = arg;
    int s = c.ParSet(VDXP_IMPCRVS1, reinterpret_cast<intptr_t>(m_pageCountText.c_str()));
    if (s != 0) return status(s);
    s = c.ParSet(VDXP_IMPRESETCOUNTER, 0);
    c.MessageLog("VdxParSet(VDXP_IMPRESETCOUNTER, NULL) = " + status(s));
    return status(s);
  }
  if (method == "IsPCSortingAvailable") return getNumber(VDXP_PC_SORT_AVAILABLE);
  if (method == "IsPocketFullDetectionAvailable") return getNumber(VDXP_CAN_DETECT_DELIVERY_FULL);
  if (method == "IsPocketEmptyDetectionAvailable") return getNumber(VDXP_CAN_DETECT_DELIVERY_EMPTY);
  if (method == "IsMICRSensitivityAvailable") return getNumber(VDXP_MICR_SENSITIVITY_AVAILABLE);
  if (method == "SetMICRSensitivityLevel") {
    if (arg.empty()) return "Error";
    // Number stops at the first character that is no digit, so "7x" sets level 7 and a text
    // without digits sets 0.
    return status(c.ParSet(VDXP_MICR_SENSITIVITY_LEVEL, Number(arg)));
  }
  if (anyCase("GetAPIVersion")) return c.DriverApiVersion();
  if (method == "SetMICRPluralityLevel") {
    if (arg.empty()) return "Error";
    return status(c.ParSet(VDXP_MICR_PLURALITY_LEVEL, Number(arg)));
  }
  if (method == "UploadFirmware") {
    // A client names the firmware file; the plug-in builds the driver's record itself.
    if (IsNumberText(arg)) return "Invalid Parameter";
    // Zeroing the record leaves the flags, window, callback and user data empty. The file name
    // points into arg, which stays alive until UploadFirmware returns.
    UploadRecord record = {};
    record.cbSize = sizeof record;
    record.lpszFileName = arg.c_str();
    return status(c.UploadFirmware(&record));
  }
  if (method == "FlushTrack") {
    // While feeding, the track is left alone, and the client gets the same text as the error log.
    if (c.CurrentTransportState() == TransportFeeding) {
      const std::string refusal = "ERROR: This transport cannot flush the track while feeding.";
      c.ErrorLog(refusal);
      return refusal;
    }
    // A wrong pocket is logged but does not stop the flush below. The comparison is on text, so
    // "01" is warned about too.
    if (hasArg && arg != "1")
      c.ErrorLog("WARNING: Pocket \"" + arg + "\" is out of range; Pocket \"1\" is the only available pocket on this scanner.");
    return status(c.ParSet(VDXP_CONVEY_DOCUMENT, 1));
  }
  if (method == "GetMICRCharInfo" || method == "GetOCRCharPosition" || method == "GetLastDocumentThickness" ||
      method == "GetLastDocumentThicknessMax" || method == "GetLastDocumentThicknessMin")
    return ItemRecord(device, method, arg, hasArg, itemText, item);
  if (method == "GetLastEndorseText") {
    // Here an unset option is refused along with NotWanted, whereas GetLastImprintedCounter
    // refuses NotWanted alone.
    if (c.RearEndorserOption() != RearEndorser::Wanted) {
      c.MessageLog("NeedRearEndorser() == FALSE");
      return "ERROR";
    }
    char buffer[256] = {};
    const int s = c.ParGet(VDXP_IMPRINTED_STRING, buffer);
    // Ends the text inside the buffer even if the driver filled all 256 bytes, because strings are
    // built from it next.
    buffer[sizeof buffer - 1] = 0;
    const std::string r = s == 0 ? std::string(buffer) : status(s);
    c.MessageLog("VdxParGet(VDXP_IMPRINTED_STRING, " + std::string(buffer) + ") = " + r);
    return r;
  }
  if (method == "GetImprinterCounter") {
    char buffer[64] = {};
    // The text form of the counter is asked for first. If that fails, the numeric form is tried,
    // and "ERROR" is the reply when both fail.
    int s = c.ParGet(VDXP_CURRENT_IMPCOUNTERS1, buffer);
    buffer[sizeof buffer - 1] = 0;
    c.MessageLog("VdxParGet(VDXP_CURRENT_IMPCOUNTERS1, " + std::string(buffer) + ") = " + status(s));
    if (s == 0) return buffer;
    int32_t number = 0;
    s = c.ParGet(VDXP_CURRENT_IMPCOUNTER1, &number);
    c.MessageLog("VdxParGet(VDXP_CURRENT_IMPCOUNTER1, " + Dec(number) + ") = " + status(s));
    return s == 0 ? Dec(number) : std::string("ERROR");
  }
  if (method == "GetLastImprintedCounter") {
    if (c.RearEndorserOption() == RearEndorser::NotWanted) {
      c.MessageLog("NeedRearEndorser() == FALSE");
      return "ERROR";
    }
    char buffer[64] = {};
    // Text first and then number, as in GetImprinterCounter, but when both fail the reply is the
    // name of the second status.
    int s = c.ParGet(VDXP_IMPRINTED_COUNTERS1, buffer);
    buffer[sizeof buffer - 1] = 0;
    c.MessageLog("VdxParGet(VDXP_IMPRINTED_COUNTERS1, " + std::string(buffer) + ") == " + status(s));
    if (s == 0) return buffer;
    int32_t number = 0;
    s = c.ParGet(VDXP_IMPRINTED_COUNTER1, &number);
    const std::string r = s == 0 ? Dec(number) : status(s);
    c.MessageLog("VdxParGet(VDXP_IMPRINTED_COUNTER1, " + Dec(number) + ") = " + r);
    return r;
  }
  for (int field = 0; field < 4; ++field) {
    if (method == kQualityNames[field]) return Quality(device, method, field, item);
  }
  if (method == "vSetPageCount") {
    if (arg.empty()) return "Error";
    int s;
    // Up to nine characters always fit an int32_t, as 999999999 is below 2147483647. Ten or more
    // might not, so "4000000000" is passed as text.
    if (arg.size() < 10) {
      s = c.ParSet(VDXP_ADDONCRV1, Number(arg));
    } else {
      m_addOnCounterText = arg;
      s = c.ParSet(VDXP_ADDONCRVS1, reinterpret_cast<intptr_t>(m_addOnCounterText.c_str()));
    }
    if (s != 0) return status(s);
    return status(c.ParSet(VDXP_ADDONRESETCOUNTER, 0));
  }
  if (anyCase("SetVirtualEndorse")) {
    // An empty argument is accepted and sets an empty text. The member is assigned before its
    // address is taken, since assigning can move the characters.
    m_virtualEndorseText = arg;
    return status(c.ParSet(VDXP_ADDONSTRING, reinterpret_cast<intptr_t>(m_virtualEndorseText.c_str())));
  }
  if (anyCase("GetInkLevel")) {
    if (!m_variant.inkLevel) return std::string();
    c.MessageLog("GetInkLevel()");
    int32_t level = 0;
    c.ParGet(VDXP_IMPINKREMAIN, &level);
    return Dec(level);
  }
  return std::string();
}

// The commands about one item's record: MICR candidates, OCR positions and thickness.
std::string Commands::ItemRecord(const std::string& device, const std::string& method, const std::string& arg,
                                 bool hasArg, const std::string& itemText, int32_t item) {
  Context& c = m_context;
  ItemView view;
  bool found = false;
  auto fetch = [&]() {
    c.FetchItem(device, item, found, view);
    return found;
  };
  // Clears the item as well as replying, unlike invalidPosition, which leaves it in place so that
  // another position can still be asked for.
  auto notAvailable = [&]() {
    c.ErrorLog("Current item not available.");
    c.ClearItem(device, item);
    return std::string("ERROR: Item not available");
  };
  auto invalidPosition = [&]() {
    if (m_variant.quietMicrPosition) return std::string("ERROR");
    c.ErrorLog("Position of Micr character is not valid.");
    return std::string("ERROR: Invalid MICR character position");
  };
  if (method == "GetMICRCharInfo") {
    // A blank item number is refused without ClearItem, because the request names no item to
    // clear.
    if (itemText.empty()) {
      c.ErrorLog("Current item not available.");
      return "ERROR: Item not available";
    }
    // A missing or negative position is refused before the host is asked; the upper bound must
    // wait until the record gives micrCount.
    const int32_t position = hasArg ? Number(arg) : -1;
    if (!hasArg || position < 0) return invalidPosition();
    if (!fetch()) return notAvailable();
    c.MessageLog("Received ExtraItemInfo for the current item");
    if (position >= view.micrCount || !view.micr) return invalidPosition();
    const MicrCharRecord& r = view.micr[position];
    std::string out;
    // The driver's count may exceed the two pairs a record holds, so it is limited to 0 to 2: a
    // count of 5 gives two pairs, and a count of 0 an empty reply.
    const int candidates = r.candidates < 0 ? 0 : (r.candidates > 2 ? 2 : r.candidates);
    for (int i = 0; i < candidates; ++i) {
      if (!out.empty()) out += ",";
      // A pair is the character and its confidence: code 65 with confidence 90 becomes "A,90". A
      // code of 0 gives "NA,NA", so the second pair keeps its place.
      if (r.candidate[i][0])
        out += std::string(1, char(r.candidate[i][0])) + "," + Dec(r.candidate[i][1]);
      else
        out += "NA,NA";
    }
    return out;
  }
  if (method == "GetOCRCharPosition") {
    const int32_t position = hasArg ? Number(arg) : -1;
    // An item without OCR positions keeps its reference: its other records still answer, and
    // completing it frees them.
    if (!fetch() || !view.ocr) {
      if (!found) c.ClearItem(device, item);
      return "ERROR: OCR Position information not availabe";
    }
    c.MessageLog("Received ExtraItemInfo for the current item");
    // The bounds are checked after the fetch, so a bad position on a valid item replies "ERROR"
    // and does not clear it. A missing argument arrives here as -1.
    if (position < 0 || position >= view.ocrCount) return "ERROR";
    const OcrCharRecord& r = view.ocr[position];
    return Dec(r.left) + "," + Dec(r.top) + "," + Dec(r.right) + "," + Dec(r.bottom);
  }
  // The thickness commands.
  if (!fetch()) return notAvailable();
  c.MessageLog("Received ExtraItemInfo for the current item");
  if (method == "GetLastDocumentThicknessMax") return Dec(view.thicknessMax);
  if (method == "GetLastDocumentThicknessMin") return Dec(view.thicknessMin);
  return Dec(view.thickness);
}

// Two sources are possible: the last document's values, where 0 stands for not enabled, or the
// item's record, where a negative value does. The first replies "0" in that case and the second
// "-1".
std::string Commands::Quality(const std::string& device, const std::string& method, int field, int32_t item) {
  Context& c = m_context;
  if (m_variant.lastDocumentQuality) {
    // The last document's values, whatever item the request names; 0 means not enabled.
    int32_t values[4] = {0, 0, 0, 0};
    const int32_t value = c.LastDocumentQuality(values) ? values[field] : 0;
    if (value == 0) {
      c.MessageLog("NeedIQAUpstream not enabled.  The return value of " + method + " is 0");
      return "0";
    }
    const std::string r = Dec(value);
    c.MessageLog(method + "==" + r);
    return r;
  }
  ItemView view;
  bool found = false;
  // A host that does not answer and a host without the item both reply "-1"; they are kept apart
  // so that the log can tell them from each other.
  if (!c.FetchItem(device, item, found, view)) {
    c.ErrorLog("Current item not available. The return value of " + method + " is -1");
    return "-1";
  }
  if (!found) {
    c.ErrorLog("Current item not available. Ensure NeedIQA is enabled. The return value of " + method + " is -1");
    return "-1";
  }
  if (view.quality[field] < 0) {
    c.ErrorLog("NeedIQA is not enabled. The return value of " + method + " is -1");
    return "-1";
  }
  const std::string r = Dec(view.quality[field]);
  c.MessageLog(method + (method == "GetQelIQAFileSizeValue" ? "==" : "=") + r);
  return r;
}

}  // namespace kt_passthrough
