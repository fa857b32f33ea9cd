// Option enabling: the host's option documents turned into driver settings, step by step in a
// fixed order, and the driver's loading progress handed to the host as pass-through events.
#include <atomic>
#include <string>

#include "log_setup.h"
#include "ocr_font.h"
#include "plugin_main.h"
#include "text_ops.h"
#include "VdxParamIds.h"

namespace {

// Plain is the kind that the test TheExecutorsContextComesFirst expects of each context after the
// first, so another kind here would break it.
LogContext g_Log(LogSetupKind::Plain);
Logger& L() { return g_Log.GetLogger(); }

using Zor::Util::EqualsIgnoreCase;

// The last loading progress any plug-in object saw; lives as long as the module.
std::atomic<int32_t> g_LastLoadingProgress{-1};

}  // namespace

int32_t PluginMain::LastLoadingProgress() { return g_LastLoadingProgress.load(); }

// The base class decides first, and a refusal leaves the endorser flag and the state as they were.
// The state changes before the host is told, so a host that asks from inside ReadyToChangeOptions
// already sees the new state.
bool PluginMain::PrepareToChangeOptions(std::string deviceId) {
  auto trace = L().TraceReturning("PluginMain::PrepareToChangeOptions", deviceId);
  if (!PluginBase::PrepareToChangeOptions(deviceId)) return trace.SetReturn(false);
  // Forgets the choice of the previous option set. EnableOptions of the base class reads the flag
  // anew from the generic options.
  m_NeedRearEndorser = false;
  ChangeDeviceState(GetDeviceId(), DeviceState_ReadyToChangeOptions);
  if (VarrowInterface* host = GetVarrowInterface()) host->ReadyToChangeOptions(deviceId);
  return trace.SetReturn(true);
}

// The order of the steps matters. The trace step may terminate and probe the driver again, so it
// comes before the other driver settings. ReadRearEndorserType sets the two flags that both
// endorse steps test, so it must run before them. A false return before the end means that the
// host hears neither OptionsEnabled nor DeviceIsIdle.
bool PluginMain::EnableOptions(std::string deviceId, std::string genericXml, std::string uniqueXml) {
  // The two documents appear in the trace as "..." and not with their contents.
  auto trace = L().TraceReturning("PluginMain::EnableOptions", deviceId, "...", "...");
  m_GenericOptions.LoadFromText(genericXml, "GenericOptions");
  m_UniqueOptions.LoadFromText(uniqueXml, "UniqueOptions");
  if (!PluginBase::EnableOptions(deviceId, genericXml, uniqueXml)) return trace.SetReturn(false);
  // The steps below use m_Driver without a test of their own, so this check must stay ahead of
  // them.
  if (!m_Driver) {
    L().Log("ERROR: BrenvikApiWrapper is nullptr");
    return trace.SetReturn(false);
  }
  if (!vfnSetupBrenvikTraceLogging()) return trace.SetReturn(false);
  SetupMicrDriverOptions();
  EnableImageOptions();
  ReadRearEndorserType();
  SetupPhysicalEndorseOptions();
  SetupVirtualEndorseOptions();
  EnableOtherDeviceOptions();
  SetupOcrDriverOptions();
  SetupQelIqaDriverOptions();
  // An exception raised by now keeps the transport from becoming ready to feed, although the
  // settings above have already gone to the driver.
  if (m_ExceptionInProgress) return trace.SetReturn(false);
  VarrowInterface* host = GetVarrowInterface();
  if (host) host->OptionsEnabled(deviceId);
  // Both states are set before DeviceIsIdle, so the host can act on that call at once. Without a
  // host the states change all the same.
  SetTransportState(TransportReadyToFeed);
  ChangeDeviceState(GetDeviceId(), DeviceState_Idle);
  if (host) host->DeviceIsIdle(deviceId);
  return trace.SetReturn(true);
}

// Chooses where the driver writes its trace: 1 for the debugger, 2 for a directory, 0 for neither.
// Only the first two take the driver down and probe it again; any other text in
// EnableBrenvikTrace, and a missing entry, just switches the trace off. False means that the probe
// found no scanner, and EnableOptions then stops.
bool PluginMain::vfnSetupBrenvikTraceLogging() {
  auto trace = L().TraceReturning("PluginMain::vfnSetupBrenvikTraceLogging");
  const std::string mode = m_UniqueOptions.GetString("General", "EnableBrenvikTrace", "");
  const bool toDebugger = EqualsIgnoreCase(mode, "OutputDebugString");
  const bool toDirectory = EqualsIgnoreCase(mode, "Directory");
  if (toDebugger || toDirectory) {
    // The driver takes these settings only while it is not probed.
    if (m_Driver->VdxTerminate() == 0) {
      if (toDebugger) {
        m_Driver->VdxParSet(VDXP_DEBUG_LOGGING, 1);
      } else {
        m_Driver->VdxParSet(VDXP_DEBUG_LOGGING, 2);
        const std::string folder = m_UniqueOptions.GetValue("/UniqueOptions/General/BrenvikTraceDir");
        m_Driver->VdxParSet(VDXP_DEBUG_LOGGING_DIRECTORYA, reinterpret_cast<intptr_t>(folder.c_str()));
      }
    }
    // This probe may update the scanner's firmware; its progress reaches the host.
    m_Driver->VdxParSet(VDXP_PREVENT_FIRMUPDATE, 0);
    // Hiding the driver's own loading view goes together with the callback, so that progress is
    // still shown by way of the host. The callback must be in place before the probe, during which
    // the loading happens.
    if (m_UniqueOptions.GetBool("General", "HideUpgradingView", false)) {
      m_Driver->VdxParSet(VDXP_HIDE_LOADING, 1);
      m_Driver->VdxParSet(VDXP_LOADCALLBACK_FUNC, reinterpret_cast<intptr_t>(&LoadProgressCallback));
    } else {
      m_Driver->VdxParSet(VDXP_HIDE_LOADING, 0);
    }
    if (m_Driver->VdxProbe() != 0) {
      // Without a scanner every later setting would fail: the transport is gone.
      m_Driver->VdxTerminate();
      L().Log("Scanner not found");
      OnTransportDead();
      return trace.SetReturn(false);
    }
  } else {
    m_Driver->VdxParSet(VDXP_DEBUG_LOGGING, 0);
  }
  if (m_GenericOptions.GetBool("Logging", "OEMLoggingEnabled", false) && !m_OEMLoggingEnabled) {
    m_Driver->VdxParSet(VDXP_LOGGING_CALLBACK, 1);
    m_Driver->VdxParSet(VDXP_LOGGING_CALLBACK_FUNC, reinterpret_cast<intptr_t>(&DriverLoggingCallback));
  }
  m_Driver->VdxParSet(VDXP_LOGGING_SILENT_ON_IDLE,
                      m_UniqueOptions.GetBool("Logging", "SilentLoggingOnIdle", true) ? 1 : 0);
  return trace.SetReturn(true);
}

void PluginMain::SetupMicrDriverOptions() {
  auto trace = L().Trace("PluginMain::SetupMicrDriverOptions");
  m_Driver->VdxParSet(VDXP_MICR, 1);
  m_Driver->VdxParSet(VDXP_MICR_REMOVE_SPACE, m_UniqueOptions.GetBool("MICR", "RemoveSpaces", false) ? 1 : 0);
  // Only CMC7 selects 7. Every other text, a misspelt one included, selects 13 like the default
  // E13B.
  m_Driver->VdxParSet(VDXP_MICR_FONT,
                      EqualsIgnoreCase(m_UniqueOptions.GetString("MICR", "Font", "E13B"), "CMC7") ? 7 : 13);
}

void PluginMain::EnableImageOptions() {
  auto trace = L().Trace("PluginMain::EnableImageOptions");
  SetupImageDriverOptions();
}

// Turns the configured type into two independent flags: "Both" or "All" sets the two, "Physical"
// or "Electronic" one of them. SetEndorseText later reads the same flags to decide which endorser
// gets the text.
void PluginMain::ReadRearEndorserType() {
  UsePhysicalEndorser = false;
  UseVirtualEndorsement = false;
  if (m_NeedRearEndorser) {
    if (VarrowInterface* host = GetVarrowInterface()) host->UseBatchEndorseMode(GetDeviceId(), TransportRear);
    const std::string type = m_GenericOptions.GetValue("/GenericOptions/RearEndorser/Type");
    const bool all = EqualsIgnoreCase(type, "All") || EqualsIgnoreCase(type, "Both");
    UsePhysicalEndorser = all || EqualsIgnoreCase(type, "Physical");
    UseVirtualEndorsement = all || EqualsIgnoreCase(type, "Electronic");
  }
  // A type that matches nothing counts as no endorser at all. Clearing the flag keeps the answer
  // of RearEndorserOption in step with what was really set up.
  if (!UsePhysicalEndorser && !UseVirtualEndorsement) m_NeedRearEndorser = false;
}

// Reads and limits all values before the imprinter is switched on. Without a physical endorser the
// imprinter is switched off explicitly, so nothing stays on from an earlier option set.
void PluginMain::SetupPhysicalEndorseOptions() {
  auto trace = L().Trace("PluginMain::SetupPhysicalEndorseOptions");
  if (!UsePhysicalEndorser) {
    m_Driver->VdxParSet(VDXP_IMPRINTER, 0);
    return;
  }
  int32_t y = m_UniqueOptions.GetInt("Endorser", "YPosition", 40);
  // The limits depend on the edge that the position is measured from. A YPosition of 300 becomes
  // 230 from the leading edge but 80 from the trailing edge, and -5 becomes 0 from both.
  if (y < 0) y = 0;
  const std::string side = m_UniqueOptions.GetString("Endorser", "PrintSide", "LeadEdge");
  int32_t printSide = 0;
  if (EqualsIgnoreCase(side, "LeadEdge")) {
    if (y > 230) y = 230;
  } else if (EqualsIgnoreCase(side, "TrailEdge")) {
    printSide = 1;
    if (y > 80) y = 80;
  } else {
    L().Log("Unknown PrintSide setting in [Endorser] section of ", static_cast<const char*>(kPluginIniFileName), ": ", side,
            " -- Expected LeadEdge or TrailEdge");
  }
  const std::string fontText = m_UniqueOptions.GetString("Endorser", "Font", "Small");
  // Small is 1 and Normal is 0. An unknown text is logged and keeps 1.
  int32_t font = 1;
  if (EqualsIgnoreCase(fontText, "Normal")) {
    font = 0;
  } else if (!EqualsIgnoreCase(fontText, "Small")) {
    L().Log("Unknown Font setting in [Endorser] section of driver options.  Expected 'small' or 'normal'.");
  }
  m_Driver->VdxParSet(VDXP_IMPRINTER, 1);
  m_Driver->VdxParSet(VDXP_IMPYPOSFROM, printSide);
  m_Driver->VdxParSet(VDXP_IMPYPOS, y);
  m_Driver->VdxParSet(VDXP_IMPCHARROT, 0);
  m_Driver->VdxParSet(VDXP_IMPCHARFONT, font);
  int32_t increment = m_UniqueOptions.GetInt("Endorser", "PageCountIncrement", 1);
  if (increment < 1) increment = 1;
  // Only this model gets the bitmap settings. The file name and the overlay text are kept in
  // members because SetEndorseText needs them again: a bitmap without overlay means that no text
  // is printed.
  if (m_TransportModel == "KT-S1") {
    m_EndorserOverlayText = m_UniqueOptions.GetValue("/UniqueOptions/Endorser/OverLayTextAndBMP");
    m_Driver->VdxParSet(VDXP_IMPTEXTBMP_OVERLAY, EqualsIgnoreCase(m_EndorserOverlayText, "true") ? 258 : 256);
    m_EndorserBitmapFile = m_UniqueOptions.GetValue("/UniqueOptions/Endorser/BMPFilename");
    if (!m_EndorserBitmapFile.empty()) {
      m_Driver->VdxParSet(VDXP_IMPBMP, 1);
      // The driver gets a pointer into the member string, so the member must not be changed
      // without passing the setting again.
      m_Driver->VdxParSet(VDXP_IMPBMP_FILE, reinterpret_cast<intptr_t>(m_EndorserBitmapFile.c_str()));
    } else {
      m_Driver->VdxParSet(VDXP_IMPBMP, 0);
    }
  }
  // The physical counter takes its step as text, whereas the virtual one below takes a number.
  const std::string step = std::to_string(increment);
  m_Driver->VdxParSet(VDXP_IMPCUPAS1, reinterpret_cast<intptr_t>(step.c_str()));
}

// The electronic counterpart of the physical setup, with its own section of the unique options.
// Negative positions become 0, and a page step below 1 becomes 1.
void PluginMain::SetupVirtualEndorseOptions() {
  auto trace = L().Trace("PluginMain::SetupVirtualEndorseOptions");
  if (!UseVirtualEndorsement) {
    m_Driver->VdxParSet(VDXP_ADDON, 0);
    return;
  }
  int32_t y = m_UniqueOptions.GetInt("VirtualEndorsement", "YPosition", 0);
  int32_t x = m_UniqueOptions.GetInt("VirtualEndorsement", "XPosition", 0);
  if (y < 0) y = 0;
  if (x < 0) x = 0;
  const std::string fontText = m_UniqueOptions.GetString("VirtualEndorsement", "Font", "LargeHighQuality");
  int32_t font = 16;
  if (EqualsIgnoreCase(fontText, "SmallHighQuality")) {
    font = 32;
  } else if (!EqualsIgnoreCase(fontText, "LargeHighQuality")) {
    L().Log("Unknown Font setting '", fontText,
            "' in [VirtualEndorsement] section of driver options. Defaulting to 'LargeHighQuality'.");
  }
  const int32_t degrees = m_UniqueOptions.GetInt("VirtualEndorsement", "Rotation", 0);
  int32_t rotation = 0;
  // The driver counts quarter turns: 270 degrees becomes 3. A value between the steps, such as 45,
  // is logged and treated as 0.
  switch (degrees) {
    case 0: rotation = 0; break;
    case 90: rotation = 1; break;
    case 180: rotation = 2; break;
    case 270: rotation = 3; break;
    default:
      L().Log("Unknown Rotation setting '", degrees,
              "' in [VirtualEndorsement] section of driver options. Defaulting to '0'.");
      break;
  }
  int32_t increment = m_UniqueOptions.GetInt("VirtualEndorsement", "PageCountIncrement", 1);
  if (increment < 1) increment = 1;
  m_Driver->VdxParSet(VDXP_ADDON, 1);
  m_Driver->VdxParSet(VDXP_ADDONYPOS, y);
  m_Driver->VdxParSet(VDXP_ADDONXPOS, x);
  m_Driver->VdxParSet(VDXP_ADDONCHARROT, rotation);
  m_Driver->VdxParSet(VDXP_ADDONCHARFONT, font);
  m_Driver->VdxParSet(VDXP_ADDONCUPA1, increment);
}

void PluginMain::EnableOtherDeviceOptions() {
  auto trace = L().Trace("PluginMain::EnableOtherDeviceOptions");
  RegisterDecisionCallback();
  if (m_GenericOptions.GetBool("OptionalDevices", "NeedDoubleDocDetection", true)) {
    m_Driver->VdxParSet(VDXP_DBLFEEDINFRAREDLED, 1);
    m_Driver->VdxParSet(VDXP_DFD_THICKNESS_REFERENCE, m_UniqueOptions.GetInt("General", "DFDThicknessReference", 0));
    m_Driver->VdxParSet(VDXP_DFD_THICKNESS_REFERENCE_MIN,
                        m_UniqueOptions.GetInt("General", "DFDThicknessReferenceMin", 0));
  } else {
    m_Driver->VdxParSet(VDXP_DBLFEEDINFRAREDLED, 0);
  }
  // Starts at 0, so a query that writes nothing counts as "not available" and the document length
  // is left alone.
  int32_t available = 0;
  m_Driver->VdxParGet(VDXP_MAXDOCUMENT_AVAILABLE, &available);
  if (available != 1) {
    L().Log("\"Long Document Mode\" is not available on this particular scanner.");
    return;
  }
  int32_t current = 0;
  m_Driver->VdxParGet(VDXP_MAXDOCUMENT_LENGTH, &current);
  int32_t length = 230;
  // A missing entry means 230 without a message. With an entry, 0 also stands for 230, and only
  // 230 and 2000 pass as they are: 500 is logged and becomes 230.
  if (!m_UniqueOptions.GetValue("/UniqueOptions/General/MaximumDocumentLength").empty()) {
    length = m_UniqueOptions.GetInt("General", "MaximumDocumentLength", 230);
    if (length == 0) {
      length = 230;
    } else if (length != 230 && length != 2000) {
      L().Log("Invalid value set for MaximumDocumentLength: ", length, " [expected 0, 230 or 2000]");
      length = 230;
    }
  }
  // Sent only when it differs from what the driver reports, so a length that is already right
  // causes no call.
  if (length != current) m_Driver->VdxParSet(VDXP_MAXDOCUMENT_LENGTH, length);
}

void PluginMain::SetupOcrDriverOptions() {
  auto trace = L().Trace("PluginMain::SetupOcrDriverOptions");
  // Selects the windows that the settings below apply to, so it must come first.
  m_Driver->VdxParSet(VDXP_WINDOW, 0);  // all windows
  m_Driver->VdxParSet(VDXP_OCR, 1);
  m_Driver->VdxParSet(VDXP_OCR_POS_ORIGIN, 513);
  const int32_t right = m_GenericOptions.GetInt("OcrReader1", "Right", 5);
  const int32_t width = m_GenericOptions.GetInt("OcrReader1", "Width", 140);
  const int32_t height = m_GenericOptions.GetInt("OcrReader1", "Height", 8);
  const int32_t centre = m_GenericOptions.GetInt("OcrReader1", "VerticalCenter", 8);
  const std::string fontText = m_GenericOptions.GetString("OcrReader1", "Font", "E13B");
  m_Driver->VdxParSet(VDXP_OCR_XPOS, right);
  m_Driver->VdxParSet(VDXP_OCR_WIDTH, width);
  m_Driver->VdxParSet(VDXP_OCR_LENGTH, height);
  // The options give the centre of the reading band, but the driver wants its edge. With the
  // defaults, centre 8 and height 8, this is 8 - 4 = 4. A band that would start below 0 is moved
  // to 0 and keeps its height.
  int32_t top = centre - height / 2;
  if (top < 0) top = 0;
  m_Driver->VdxParSet(VDXP_OCR_YPOS, top);
  const kt_ocr::OcrFont font = kt_ocr::OcrFontFor(fontText);
  const int fontStatus = m_Driver->VdxParSet(VDXP_OCR_FONT, font.value);
  L().Log("VdxParSet(VDXP_OCR_FONT, ", font.name, ") = ", ErrorCodeToString(fontStatus, VDXP_OCR_FONT));
  const bool removeSpaces = m_UniqueOptions.GetBool("OCR", "RemoveSpaces", false);
  const int spaceStatus = m_Driver->VdxParSet(VDXP_OCR_REMOVE_SPACE, removeSpaces ? 1 : 0);
  L().Log("VdxParSet(VDXP_OCR_REMOVE_SPACE, ", removeSpaces ? "TRUE" : "FALSE", ") = ",
          ErrorCodeToString(spaceStatus, VDXP_OCR_REMOVE_SPACE));
  std::string filterText = m_UniqueOptions.GetValue("/UniqueOptions/OCR/Filter");
  std::string compact;
  for (char c : filterText)
    if (c != ' ') compact += c;
  // With no filter entry the driver's filter is not touched. The entry "None" is different: it
  // goes through the loop and sends 0.
  if (compact.empty()) return;
  int32_t filter = 0;
  size_t start = 0;
  // Splits at '|' and joins the values as bits, so "Upper | Numeric" gives 2 + 4 = 6. Spaces are
  // already gone and case does not matter. An empty part, as after a trailing '|', is logged as
  // unknown and adds nothing.
  while (true) {
    const size_t bar = compact.find('|', start);
    const std::string part = compact.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    L().Log("Find filter value ", part);
    if (EqualsIgnoreCase(part, "upper")) {
      filter |= 2;
    } else if (EqualsIgnoreCase(part, "lower")) {
      filter |= 1;
    } else if (EqualsIgnoreCase(part, "numeric")) {
      filter |= 4;
    } else if (EqualsIgnoreCase(part, "symbol")) {
      filter |= 8;
    } else if (!EqualsIgnoreCase(part, "None")) {
      L().Log("ERROR: Unknown value for ocr filter : ", part, ". This value will be ignored");
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  const int filterStatus = m_Driver->VdxParSet(VDXP_OCR_CHARFILTER, filter);
  L().Log("VdxParSet(VDXP_OCR_CHARFILTER, ", filter, ") = ", ErrorCodeToString(filterStatus, VDXP_OCR_CHARFILTER));
}

bool PluginMain::SetupQelIqaDriverOptions() {
  auto trace = L().TraceReturning("PluginMain::SetupQelIqaDriverOptions");
  if (!m_GenericOptions.GetBool("OptionalDevices", "NeedIQA", false)) return trace.SetReturn(true);
  // The && chain stops at the first setting that fails, so the later ones are then not sent. The
  // window comes first because the two checks apply to the windows it selects.
  const bool ok = m_Driver->VdxParSet(VDXP_WINDOW, 0) == 0 &&
                  m_Driver->VdxParSet(VDXP_IQA_BRIGHTNESS, 1) == 0 &&
                  m_Driver->VdxParSet(VDXP_IQA_FILESIZE, 1) == 0;
  return trace.SetReturn(ok);
}

// Passes on progress at steps of LoadingInterval, 5 by default: 10 is sent, 12 is only remembered,
// and a second 10 in a row is dropped. 100 is sent whatever the interval, so the host learns of
// the end.
void PluginMain::LoadProgress(uint32_t value, uint32_t) {
  const int32_t progress = int32_t(value);
  if (progress == -1 || progress == g_LastLoadingProgress.load()) return;
  const std::string intervalText = m_UniqueOptions.GetValue("/UniqueOptions/General/LoadingInterval");
  const int32_t interval = LeadingNumber(intervalText.empty() ? std::string("5") : intervalText);
  // The test for at least 1 must stand before the remainder, since an interval of 0 would divide
  // by zero. With such an interval only 100 is reported.
  if (progress == 100 || (interval >= 1 && progress % interval == 0))
    FirePassthroughEvent(GetDeviceId(), "CBR_UPLOADPROGRESS", std::to_string(progress), -1);
  // Values that caused no event are stored too, so LastLoadingProgress follows the driver more
  // closely than the host's events do.
  g_LastLoadingProgress.store(progress);
}

// Builds a PassThroughEvent document and sends it to the host; without a host nothing is built. An
// itemId of -1 means that the event belongs to no item, and ItemId is then left out, as it is for
// loading progress.
void PluginMain::FirePassthroughEvent(std::string deviceId, std::string eventName, std::string arguments,
                                      int32_t itemId) {
  auto trace = L().Trace("PluginMain::FirePassthroughEvent", eventName, arguments);
  VarrowInterface* host = GetVarrowInterface();
  if (!host) return;
  XmlFileInfo document;
  std::string path;
  // Fills path, which the child elements below need as their parent.
  document.AddElement("/PassThroughEvent", path);
  document.AddChildElement(path, "EventName", eventName, true);
  document.AddChildElement(path, "Arguments", arguments, true);
  if (itemId != -1) document.AddChildElement(path, "ItemId", std::to_string(itemId), true);
  std::string xml;
  document.ToString(xml);
  host->SendPassThroughMessage(deviceId, xml);
}
