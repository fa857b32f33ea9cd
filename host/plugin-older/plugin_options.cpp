// Option enabling of the older plug-in: the host's option documents turned into driver settings
// (trace and logging, MICR, image windows and gamma curves, the ink endorser, the endorsement the
// driver adds to the image, double-feed detection and document length, OCR, image quality), and
// the catalogue of the plug-in's own options.
#include <cstring>
#include <string>

#include "gamma_curve_file.h"
#include "image_window.h"
#include "ocr_font.h"
#include "option_catalogue.h"
#include "plugin_main.h"
#include "VdxParamIds.h"

namespace {

// Option words match in any letter case, so "true", "TRUE" and "True" count alike. Any other text,
// an empty one included, is simply no match, which is why the callers can treat a missing option
// as the default.
bool Equals(const AString& value, const char* text) { return value.CompareNoCase(text) == 0; }

// The number at the start of a text; 0 when it does not start with one.
int32_t LeadingNumber(const AString& text) { return int32_t(strtol(text.c_str(), nullptr, 10)); }

// These two words build the names of the option groups, such as FrontGrayscaleImage, so they have
// to stay as the option document spells them.
const char* SideWord(int32_t side) { return side == 0 ? "Front" : "Rear"; }
// Any kind other than 0 and 1 is named Color.
const char* KindWord(int32_t kind) { return kind == 0 ? "Bitonal" : kind == 1 ? "Grayscale" : "Color"; }

}  // namespace

// The base class has the first say: when it refuses, neither the device state nor the host is
// touched. The state is set before the host is told, so a host that reacts at once finds the
// device ready to change.
bool PluginMain::PrepareToChangeOptions(AString device) {
  KT_MODULE_SWITCH();
  PluginCallLogger scope("PluginMain::PrepareToChangeOptions(\"%s\")", device.c_str());
  if (!PluginBase::PrepareToChangeOptions(device)) return false;
  m_rearEndorserNeeded = false;
  SetDeviceState(device, DeviceState_ReadyToChangeOptions);
  if (m_host) m_host->ReadyToChangeOptions(device);
  return true;
}

// Both documents are stored before anything else, because every setup step reads its options from
// them through Value or GetInt. The trace step goes first since it may restart the driver, and the
// settings after it then reach the restarted one. A false return means that the host has not been
// told the options are enabled, though the new documents are already in place.
bool PluginMain::EnableOptions(AString device, AString generic, AString unique) {
  KT_MODULE_SWITCH();
  PluginCallLogger scope("PluginMain::EnableOptions(\"%s\", ...)", device.c_str());
  m_genericOptions.SetXml(generic, "GenericOptions");
  m_uniqueOptions.SetXml(unique, "UniqueOptions");
  if (!PluginBase::EnableOptions(device, generic, unique)) return false;
  if (m_wrapper) {
    // The no-device check reads the scanner status, which draws the next document into the feed
    // path, and the re-probe unloads the path: a document drawn in before it would leave the
    // scanner unread. The probe answers the same question, so the check runs only without it;
    // while an earlier status read has left a document there, the driver is not probed again.
    vfnSetupBrenvikTraceLogging();
    if (m_reprobe == Reprobe::Failed) {
      // The scanner did not answer the probe: every setting would be refused, and the host must
      // not hear that the options are in force.
      MessageLog("Scanner not found");
      // Leaving here keeps the setup steps from running and skips both host reports at the end.
      TransportDead();
      return false;
    }
    // Skipped covers two cases: the driver could not be restarted because of a document in the
    // feed path, or its termination failed. In both there was no probe to show whether the scanner
    // is present.
    if (m_reprobe == Reprobe::Skipped) NoDeviceCheck();
    SetupMicrDriverOptions();
    {
      PluginCallLogger images("PluginMain::EnableImageOptions(...)");
      SetupImageDriverOptions();
    }
    SetupInkjetDriverOptions();
    SetupVirtualEndorsementDriverOptions();
    EnableOtherDeviceOptions();
    SetupOcrDriverOptions();
    SetupQelIqaDriverOptions();
  }
  // An exception on record at this point ends the call with false, even though the driver settings
  // have been sent. The transport state and the device state stay as they were.
  if (m_exceptionReported) return false;
  // The host hears of the enabled options before the transport state becomes ready to feed and the
  // device is reported idle; the idle report comes last, when both states are already set.
  if (m_host) m_host->OptionsEnabled(device);
  m_transportState = TransportReadyToFeed;
  SetDeviceState(device, DeviceState_Idle);
  if (m_host) m_host->DeviceIsIdle(device);
  return true;
}

AString PluginMain::Value(const char* path) const {
  // The 16 characters compared include both slashes, so only a path below the GenericOptions root
  // goes to the generic document. Every other path is looked up in the unique options.
  const bool generic = strncmp(path, "/GenericOptions/", 16) == 0;
  return (generic ? m_genericOptions : m_uniqueOptions).GetXmlValue(path);
}

// Settings are sent between the driver's termination and its probe, so that the start takes them
// up. The outcome is left in m_reprobe, from which EnableOptions decides whether to go on, to run
// the no-device check or to give up.
void PluginMain::vfnSetupBrenvikTraceLogging() {
  PluginCallLogger scope("PluginMain::vfnSetupBrenvikTraceLogging()");
  BrenvikApiWrapper& w = *m_wrapper;
  m_reprobe = Reprobe::Skipped;
  // The answer is asked for once and kept, so that the termination here and the probe at the end
  // go together. Asking again could give another answer, since the call may change the record of
  // the drawn-in document.
  const bool restart = MayRestartDriver();
  // A failed termination leaves m_reprobe at Skipped and sends none of the logging settings;
  // EnableOptions then falls back on the no-device check.
  if (restart && w.VdxTerminate() != 0) return;
  const AString mode = Value("/UniqueOptions/General/EnableBrenvikTrace");
  const AString oem = Value("/GenericOptions/Logging/IncludeOEMLogging");
  if (Equals(mode, "OutputDebugString")) {
    w.VdxParSet(VDXP_DEBUG_LOGGING, 1);
  } else if (Equals(mode, "Directory")) {
    w.VdxParSet(VDXP_DEBUG_LOGGING, 2);
    // The driver is given the address of this text, so it is held in a member that outlives the
    // call. The address is taken after the assignment, because assigning may move the text's
    // buffer.
    m_traceDirectory = Value("/UniqueOptions/General/BrenvikTraceDir");
    w.VdxParSet(VDXP_DEBUG_LOGGING_DIRECTORYA, reinterpret_cast<intptr_t>(m_traceDirectory.c_str()));
  } else {
    w.VdxParSet(VDXP_DEBUG_LOGGING, 0);
  }
  if (Equals(oem, "true")) {
    w.VdxParSet(VDXP_LOGGING_CALLBACK, 1);
    w.VdxParSet(VDXP_LOGGING_CALLBACK_FUNC, reinterpret_cast<intptr_t>(&ScannerLoggingCallback));
  }
  w.VdxParSet(VDXP_LOGGING_SILENT_ON_IDLE, Equals(Value("/UniqueOptions/General/SilentLoggingOnIdle"), "true") ? 1 : 0);
  w.VdxParSet(VDXP_PREVENT_FIRMUPDATE, 0);
  if (Equals(Value("/UniqueOptions/General/HideUpgradingView"), "true")) {
    w.VdxParSet(VDXP_HIDE_LOADING, 1);
    w.VdxParSet(VDXP_LOADCALLBACK_FUNC, reinterpret_cast<intptr_t>(&ScannerLoadCallback));
  } else {
    w.VdxParSet(VDXP_HIDE_LOADING, 0);
  }
  if (!restart) return;  // the driver takes these settings at its next start
  // A status of 0 counts as an answer. Any other value makes EnableOptions stop before the first
  // MICR setting.
  m_reprobe = w.VdxProbe() == 0 ? Reprobe::Answered : Reprobe::Failed;
}

void PluginMain::SetupMicrDriverOptions() {
  PluginCallLogger scope("PluginMain::SetupMicrDriverOptions()");
  BrenvikApiWrapper& w = *m_wrapper;
  w.VdxParSet(VDXP_MICR, 1);
  w.VdxParSet(VDXP_MICR_REMOVE_SPACE, Equals(Value("/UniqueOptions/MICR/RemoveSpaces"), "true") ? 1 : 0);
  // Only CMC7 selects 7; an empty or unknown font text gives 13 without a log line.
  w.VdxParSet(VDXP_MICR_FONT, Equals(Value("/UniqueOptions/MICR/Font"), "CMC7") ? 7 : 13);
  // Starting from 0 means that a query which leaves the variable unwritten counts as no tuning
  // available, and the two level settings are then not sent.
  int32_t available = 0;
  w.VdxParGet(VDXP_MICR_SENSITIVITY_AVAILABLE, &available);
  if (available == 0) {
    MessageLog("Unable to tune MICR Sensitivity.");
  } else {
    w.VdxParSet(VDXP_MICR_SENSITIVITY_LEVEL, m_uniqueOptions.GetInt("MICR", "Sensitivity", 0));
    w.VdxParSet(VDXP_MICR_PLURALITY_LEVEL, m_uniqueOptions.GetInt("MICR", "Plurality", 0));
  }
}

// The order matters: the image map is cleared, filled for the front and then the rear, and only
// then walked by EnableWindowSpecificOptions, which skips entries that are not enabled. Window
// counts are sent for each side before its maps are enabled.
void PluginMain::SetupImageDriverOptions() {
  PluginCallLogger scope("PluginMain::SetupImageDriverOptions()");
  BrenvikApiWrapper& w = *m_wrapper;
  w.ClearImageMap();
  m_defaultImageFormat = Value("/UniqueOptions/Imaging/ImageFormat");
  // An option not given is the default, TIFF, without an error line; only a value given and
  // unknown is one.
  if (m_defaultImageFormat.IsEmpty()) {
    m_defaultImageFormat = "TIFF";
  } else if (!Equals(m_defaultImageFormat, "TIFF") && !Equals(m_defaultImageFormat, "JPEG") &&
             !Equals(m_defaultImageFormat, "JPG") && !Equals(m_defaultImageFormat, "BMP")) {
    ErrorLog(FormatText("Default image format selected (%s) is unknown.  Must be JPEG, TIFF, or BMP.",
                        m_defaultImageFormat.c_str()));
    m_defaultImageFormat = "TIFF";
  }
  // The count is of the requests, whichever of the three they are: with NeedFrontImage1 and
  // NeedFrontImage3 true it is 2. Without a request it is raised to 1, as a front image has to be
  // captured.
  int front = 0;
  for (int i = 1; i <= 3; ++i) {
    if (Equals(Value(FormatText("/GenericOptions/OptionalDevices/NeedFrontImage%d", i).c_str()), "true")) ++front;
  }
  if (front == 0) {
    MessageLog("Front image not requested, but KT60 requires that it be captured.");
    front = 1;
  }
  w.SetFrontWindowCount(front);
  w.VdxParSet(VDXP_WINDOWCOUNT_FRONT, front);
  // This is the value for scans with a rear image; it is taken back to 0 further down when no rear
  // image is requested.
  w.VdxParSet(VDXP_FEEDER, 1);
  m_jpegQuality = m_uniqueOptions.GetInt("Imaging", "JpegQuality", 75);
  w.VdxParSet(VDXP_JPEGQUALITY, m_jpegQuality);
  w.VdxParSet(VDXP_WINDOW, 0);
  LoadGammaCurves();
  w.VdxParSet(VDXP_EDGEEMPHASIS, m_uniqueOptions.GetInt("Imaging", "EdgeEmphasis", 3));
  w.VdxParSet(VDXP_BACK_BRIGHTNESS, m_uniqueOptions.GetInt("Imaging", "BackBrightness", 128));
  w.VdxParSet(VDXP_FRONT_BRIGHTNESS, m_uniqueOptions.GetInt("Imaging", "FrontBrightness", 128));
  // Autosize is on unless the option says "false", so a missing option leaves it on. The three
  // settings after it work the other way round and need an explicit "true". Deskew sends 2, not 1,
  // when it is on.
  w.VdxParSet(VDXP_AUTOSIZE, Equals(Value("/UniqueOptions/Imaging/Autosize"), "false") ? 0 : 1);
  w.VdxParSet(VDXP_NEGATIVE, Equals(Value("/UniqueOptions/Imaging/Negative"), "true") ? 1 : 0);
  w.VdxParSet(VDXP_DESKEW, Equals(Value("/UniqueOptions/Imaging/Deskew"), "true") ? 2 : 0);
  w.VdxParSet(VDXP_BACKGROUNDERASE, Equals(Value("/UniqueOptions/Imaging/BackgroundErase"), "true") ? 1 : 0);

  // k is the map index and runs on through both sides, while count numbers the windows of one
  // side. With front bitonal and grayscale and rear bitonal, maps 0, 1 and 2 get the windows 1, 2
  // and -1.
  int k = 0, count = 0;
  // The bitonal front image is also mapped when m_anyFront is false, which matches the front
  // window count of at least 1 sent above.
  if (!m_anyFront || m_frontImage[0]) w.EnableImageMap(k++, ++count, 0, 0, -1);
  if (m_frontImage[1]) w.EnableImageMap(k++, ++count, 0, 1, -1);
  if (m_frontImage[2]) w.EnableImageMap(k++, ++count, 0, 2, -1);

  int rear = 0;
  for (int i = 1; i <= 3; ++i) {
    if (Equals(Value(FormatText("/GenericOptions/OptionalDevices/NeedRearImage%d", i).c_str()), "true")) ++rear;
  }
  w.SetRearWindowCount(rear);
  if (rear == 0) w.VdxParSet(VDXP_FEEDER, 0);
  w.VdxParSet(VDXP_WINDOWCOUNT_BACK, rear);
  // Numbering starts again for the rear, whose windows carry negative numbers: the first is -1,
  // the second -2. The map index k is not reset, or the rear would overwrite the front entries.
  count = 0;
  for (int kind = 0; kind < 3; ++kind) {
    if (m_rearImage[kind]) w.EnableImageMap(k++, -(++count), 1, kind, -1);
  }
  EnableWindowSpecificOptions();
  w.VdxParSet(VDXP_BACK_CONTRAST, m_uniqueOptions.GetInt("Imaging", "BackContrast", 0));
  w.VdxParSet(VDXP_FRONT_CONTRAST, m_uniqueOptions.GetInt("Imaging", "FrontContrast", 0));
  w.ResetImageMapData();
}

// Each enabled map entry has its own option group, named from its side and kind, for example
// /UniqueOptions/FrontGrayscaleImage. The format is settled first because the resolution rule for
// bitonal TIFF depends on it; the window's settings are then gathered and sent in one go.
void PluginMain::EnableWindowSpecificOptions() {
  PluginCallLogger scope("PluginMain::EnableWindowSpecificOptions()");
  BrenvikApiWrapper& w = *m_wrapper;
  for (int index = 0; index < BrenvikApiWrapper::kWindows; ++index) {
    if (!w.IsMappedImageEnabled(index)) continue;
    const int32_t kind = w.GetMappedImageKind(index);
    const int32_t window = w.GetMappedImageWindow(index);
    const AString group = AString(SideWord(w.GetMappedImageSide(index))) + KindWord(kind) + "Image";
    MessageLog(FormatText("Setting options for image map %d [window %d]: %s", index, int(window), group.c_str()));
    const AString base = "/UniqueOptions/" + group;

    const AString formatText = Value((base + "/ImageFormat").c_str());
    // TIFF, the value 1, stands for a missing format as well as for an unknown one; only the
    // unknown one gets an error line.
    int32_t format = 1;
    if (Equals(formatText, "TIFF")) {
      format = 1;
    } else if (Equals(formatText, "JPEG") || Equals(formatText, "JPG")) {
      format = 2;
    } else if (Equals(formatText, "BMP")) {
      format = 8;
    } else if (!formatText.IsEmpty()) {
      ErrorLog(FormatText("Image format selected (%s) for section(%s) is unknown.  Must be JPEG, TIFF, or BMP.",
                          formatText.c_str(), group.c_str()));
    }
    w.SetMappedImageMode(index, format);

    // A missing or non-numeric resolution becomes 0, which fails the checks below and is replaced
    // by the default. A text such as "200 dpi" is read as 200.
    int32_t res = LeadingNumber(Value((base + "/Resolution").c_str()));
    // Colour windows do not take 300: it is replaced by 100. The other kinds accept 300 and fall
    // back to 200.
    if (kind == 2) {
      if (res != 100 && res != 120 && res != 200) {
        MessageLog(FormatText("Invalid value set for Resolution: %d [expected 100, 120 or 200]", int(res)));
        res = 100;
      }
    } else {
      if (res != 100 && res != 120 && res != 200 && res != 300) {
        MessageLog(FormatText("Invalid value set for Resolution: %d [expected 100, 120, 200 or 300]", int(res)));
        res = 200;
      }
      // The compliance rule concerns bitonal TIFF alone, including a format that fell back to TIFF
      // above. A valid 300 is lowered to 200 here, while a bitonal JPEG window keeps its 300.
      if (kind == 0 && format == 1 &&
          Equals(Value("/GenericOptions/OptionalDevices/BWTiffCompliance"), "X9.100-181ToughTiff") && res != 200) {
        MessageLog(FormatText("Resolution set to %d, but X9.100-181 requires 200 (using default).", int(res)));
        res = 200;
      }
    }

    // The same mode and order of parameters as the current plug-in's, which has UV windows besides
    // and sends their UV image setting (kt_window).
    kt_window::ImageWindowSettings settings;
    settings.window = window;
    settings.mode = kt_window::ImageModeFor(kind == 0   ? kt_window::WindowDepth::BiLevel
                                            : kind == 1 ? kt_window::WindowDepth::Grey
                                                        : kt_window::WindowDepth::Colour,
                                            Value((base + "/ImageMode").c_str()).c_str());
    // Brightness is filled in only for the text-enhanced mode. An empty option takes the default,
    // but a given "0" is passed on as 0, so the test is for an empty text and not for a zero
    // number.
    if (settings.mode == kt_window::kTextEnhancedMode) {
      const AString given = Value((base + "/TextEnhancedBrightness").c_str());
      settings.brightness = given.IsEmpty() ? kt_window::kDefaultTextEnhancedBrightness : LeadingNumber(given);
    }
    settings.resolution = res;
    settings.negative = Equals(Value((base + "/Negative").c_str()), "true");
    kt_window::SendImageWindow(w, settings);
  }
}

// A channel with a file gets the table read from it. A channel without one gets the linear table
// while correction is on, which replaces a curve left from an earlier call. The driver's
// correction switch follows m_gammaCorrectionOn, which outlives the call.
void PluginMain::LoadGammaCurves() {
  PluginCallLogger scope("PluginMain::LoadGammaCurves()");
  BrenvikApiWrapper& w = *m_wrapper;
  // The parameter numbers form two runs, the front from 238 and the rear from 242, so each rear
  // curve lies 4 above its front counterpart.
  static const struct {
    const char* name;
    int parameter;
  } kCurves[] = {{"FrontRed", 239},  {"RearRed", 243},  {"FrontGreen", 240}, {"RearGreen", 244},
                 {"FrontBlue", 241}, {"RearBlue", 245}, {"FrontGray", 238},  {"RearGray", 242}};
  int loaded = 0;
  for (const auto& curve : kCurves) {
    const AString value = Value((AString("/UniqueOptions/GammaCurves/") + curve.name).c_str());
    const int32_t* table = m_linearGamma;
    if (value.IsEmpty()) {
      if (!m_gammaCorrectionOn) continue;
    } else {
      int32_t size = 0;
      // One buffer serves all the files, so a table has to be handed to the driver before the next
      // read overwrites it. The size comes back separately, for the log line about a wrong one.
      const kt_gamma::GammaFileResult read =
          kt_gamma::ReadGammaCurveFile(GammaFolder().c_str(), value.c_str(), m_gammaTable, &size);
      switch (read) {
        case kt_gamma::GammaFileResult::Loaded:
          break;
        case kt_gamma::GammaFileResult::CannotOpen:
          MessageLog(FormatText("Unable to open gamma curve file for %s (%s)", curve.name, value.c_str()));
          break;
        case kt_gamma::GammaFileResult::NoFirstLine:
          MessageLog(FormatText("Unable to read first line of file (%s, %s)", curve.name, value.c_str()));
          break;
        case kt_gamma::GammaFileResult::NoSize:
          MessageLog(FormatText("Unable to read gamma array size (%s, %s)", curve.name, value.c_str()));
          break;
        case kt_gamma::GammaFileResult::BadSize:
          MessageLog(FormatText("Gamma array size (%d) is incorrect (%s, %s)", int(size), curve.name, value.c_str()));
          break;
        case kt_gamma::GammaFileResult::NotEnoughData:
          ErrorLog(FormatText("Not enough gamma array data (%s, %s)", curve.name, value.c_str()));
          break;
        case kt_gamma::GammaFileResult::ReadError:
          ErrorLog(FormatText("Error reading gamma array data (%s, %s)", curve.name, value.c_str()));
          break;
      }
      // A file that could not be used leaves its channel without a new table and does not count as
      // loaded; the other channels are still handled.
      if (read != kt_gamma::GammaFileResult::Loaded) continue;
      table = m_gammaTable;
    }
    // Correction is switched on just once, ahead of the first table sent.
    if (!m_gammaCorrectionOn) {
      w.VdxParSet(VDXP_GRC, 1);
      m_gammaCorrectionOn = true;
    }
    w.VdxParSet(curve.parameter, reinterpret_cast<intptr_t>(table));
    if (!value.IsEmpty()) ++loaded;
  }
  // This is reached when an earlier call had turned correction on and no file was loaded in this
  // one. If, say, FrontGray is removed from the options and no curve is left, all eight channels
  // get the linear table, loaded stays 0 and correction is switched off.
  if (m_gammaCorrectionOn && loaded == 0) {
    const int status = w.VdxParSet(VDXP_GRC, 0);
    MessageLog(FormatText("VdxParSet(VDXP_GRC, FALSE) = %s", GetStatusName(status).c_str()));
    m_gammaCorrectionOn = false;
  }
}

// Without a requested rear endorser the imprinter is switched off and the host is not told of an
// endorsement. Otherwise all values are limited first and sent together at the end.
void PluginMain::SetupInkjetDriverOptions() {
  PluginCallLogger scope("PluginMain::SetupInkjetDriverOptions()");
  BrenvikApiWrapper& w = *m_wrapper;
  if (!Equals(Value("/GenericOptions/OptionalDevices/NeedRearEndorser"), "true")) {
    w.VdxParSet(VDXP_IMPRINTER, 0);
    return;
  }
  if (m_host) m_host->EndorsementSetUp(m_deviceName, 1);
  int32_t y = m_uniqueOptions.GetInt("Endorser", "YPosition", 40);
  if (y < 0) y = 0;
  // The largest position depends on the edge it is measured from: 230 for the leading edge and 80
  // for the trailing one. A YPosition of 100 therefore stays 100 with LeadEdge and becomes 80 with
  // TrailEdge.
  const AString side = Value("/UniqueOptions/Endorser/PrintSide");
  int32_t printSide = 0;
  if (Equals(side, "LeadEdge")) {
    if (y > 230) y = 230;
  } else if (Equals(side, "TrailEdge")) {
    printSide = 1;
    if (y > 80) y = 80;
  } else {
    MessageLog(FormatText("Unknown PrintSide setting in [Endorser] section of %s: %s -- Expected LeadEdge or TrailEdge",
                          kOptionFileName, side.c_str()));
  }
  const AString fontText = Value("/UniqueOptions/Endorser/Font");
  // The small font is 1 and the normal one 0; a missing or unknown text is logged and prints
  // small.
  int32_t font = 1;
  if (Equals(fontText, "Small")) {
    font = 1;
  } else if (Equals(fontText, "Normal")) {
    font = 0;
  } else {
    MessageLog("Unknown Font setting in [Endorser] section of driver options.  Expected 'small' or 'normal'.");
  }
  w.VdxParSet(VDXP_IMPRINTER, 1);
  w.VdxParSet(VDXP_IMPYPOSFROM, printSide);
  w.VdxParSet(VDXP_IMPYPOS, y);
  w.VdxParSet(VDXP_IMPCHARROT, 0);
  w.VdxParSet(VDXP_IMPCHARFONT, font);
  int32_t increment = m_uniqueOptions.GetInt("Endorser", "PageCountIncrement", 1);
  if (increment < 1) increment = 1;
  // This parameter takes the increment as text by address, unlike the number sent for the virtual
  // endorsement, so the text is kept in a member after the method returns. An increment of 0 or
  // less has already become 1.
  m_endorserIncrement = FormatText("%d", int(increment));
  w.VdxParSet(VDXP_IMPCUPAS1, reinterpret_cast<intptr_t>(m_endorserIncrement.c_str()));
}

// Only the mode "On" enables the endorsement added to the image; with anything else the one
// setting sent is the switch-off. Negative positions become 0, and font and rotation fall back to
// their defaults with a log line.
void PluginMain::SetupVirtualEndorsementDriverOptions() {
  PluginCallLogger scope("PluginMain::SetupVirtualEndorsementDriverOptions()");
  BrenvikApiWrapper& w = *m_wrapper;
  if (!Equals(Value("/UniqueOptions/VirtualEndorsement/Mode"), "On")) {
    w.VdxParSet(VDXP_ADDON, 0);
    return;
  }
  int32_t y = m_uniqueOptions.GetInt("VirtualEndorsement", "YPosition", 0);
  int32_t x = m_uniqueOptions.GetInt("VirtualEndorsement", "XPosition", 0);
  if (y < 0) y = 0;
  if (x < 0) x = 0;
  const AString fontText = Value("/UniqueOptions/VirtualEndorsement/Font");
  int32_t font = 16;
  if (Equals(fontText, "LargeHighQuality")) {
    font = 16;
  } else if (Equals(fontText, "SmallHighQuality")) {
    font = 32;
  } else {
    MessageLog(
        FormatText("Unknown Font setting '%s' in [VirtualEndorsement] section of driver options. Defaulting to "
                   "'LargeHighQuality'.",
                   fontText.c_str()));
  }
  // The driver gets the number of quarter turns, so "270" is sent as 3. The text has to match
  // exactly: "90.0" is unknown and gives 0.
  const AString rotationText = Value("/UniqueOptions/VirtualEndorsement/Rotation");
  int32_t rotation = 0;
  if (rotationText == "0") {
    rotation = 0;
  } else if (rotationText == "90") {
    rotation = 1;
  } else if (rotationText == "180") {
    rotation = 2;
  } else if (rotationText == "270") {
    rotation = 3;
  } else {
    MessageLog(
        FormatText("Unknown Rotation setting '%s' in [VirtualEndorsement] section of driver options. Defaulting "
                   "to '0'.",
                   rotationText.c_str()));
  }
  int32_t increment = m_uniqueOptions.GetInt("VirtualEndorsement", "PageCountIncrement", 1);
  if (increment < 1) increment = 1;
  w.VdxParSet(VDXP_ADDON, 1);
  w.VdxParSet(VDXP_ADDONYPOS, y);
  w.VdxParSet(VDXP_ADDONXPOS, x);
  w.VdxParSet(VDXP_ADDONCHARROT, rotation);
  w.VdxParSet(VDXP_ADDONCHARFONT, font);
  w.VdxParSet(VDXP_ADDONCUPA1, increment);
}

void PluginMain::EnableOtherDeviceOptions() {
  PluginCallLogger scope("PluginMain::EnableOtherDeviceOptions()");
  BrenvikApiWrapper& w = *m_wrapper;
  w.RegisterDecisionCallback();
  if (Equals(Value("/GenericOptions/OptionalDevices/NeedDoubleDocDetection"), "true")) {
    w.VdxParSet(VDXP_DBLFEEDINFRAREDLED, 1);
    w.VdxParSet(VDXP_DFD_THICKNESS_REFERENCE, m_uniqueOptions.GetInt("General", "DFDThicknessReference", 0));
    w.VdxParSet(VDXP_DFD_THICKNESS_REFERENCE_MIN, m_uniqueOptions.GetInt("General", "DFDThicknessReferenceMin", 0));
  } else {
    w.VdxParSet(VDXP_DBLFEEDINFRAREDLED, 0);
  }
  // As with the MICR sensitivity, a value left unwritten by the query counts as not available.
  int32_t available = 0;
  w.VdxParGet(VDXP_MAXDOCUMENT_AVAILABLE, &available);
  if (available != 0) {
    int32_t current = 0;
    w.VdxParGet(VDXP_MAXDOCUMENT_LENGTH, &current);
    const int32_t length = Value("/UniqueOptions/General/MaximumDocumentLength").IsEmpty()
                               ? 230
                               : m_uniqueOptions.GetInt("General", "MaximumDocumentLength", 230);
    // The length is sent only when it differs from the one the driver reports. With no option
    // given and 230 already in force, no setting is sent and no line is logged.
    if (length != current) {
      const int status = w.VdxParSet(VDXP_MAXDOCUMENT_LENGTH, length);
      MessageLog(FormatText("VdxParGet(VDXP_MAXDOCUMENT_LENGTH, %i) = %s", int(length), GetStatusName(status).c_str()));
    }
  } else {
    MessageLog("\"Long Document Mode\" is not available on this particular scanner.");
  }
}

// The reading area comes from the generic options and the character treatment from the unique
// ones. The filter is sent last, and only when the option holds something besides spaces.
void PluginMain::SetupOcrDriverOptions() {
  PluginCallLogger scope("PluginMain::SetupOcrDriverOptions()");
  BrenvikApiWrapper& w = *m_wrapper;
  w.VdxParSet(VDXP_WINDOW, 0);
  w.VdxParSet(VDXP_OCR, 1);
  w.VdxParSet(VDXP_OCR_POS_ORIGIN, 513);
  const int32_t right = m_genericOptions.GetInt("OcrReader1", "Right", 0);
  const int32_t width = m_genericOptions.GetInt("OcrReader1", "Width", 0);
  int32_t height = m_genericOptions.GetInt("OcrReader1", "Height", 0);
  const int32_t centre = m_genericOptions.GetInt("OcrReader1", "VerticalCenter", 0);
  const AString font = Value("/GenericOptions/OcrReader1/Font");
  w.VdxParSet(VDXP_OCR_XPOS, right);
  w.VdxParSet(VDXP_OCR_WIDTH, width);
  if (height == 0) height = 6;
  w.VdxParSet(VDXP_OCR_LENGTH, height);
  // The option gives the vertical centre, the driver wants an edge, so half the height is taken
  // off in whole numbers. Centre 10 with the default height 6 gives 7; centre 2 would give -1 and
  // is sent as 0. The default height must be in place before this.
  const int32_t top = centre - height / 2;
  w.VdxParSet(VDXP_OCR_YPOS, top < 1 ? 0 : top);
  const kt_ocr::OcrFont ocrFont = kt_ocr::OcrFontFor(font.c_str());
  // The setting is made inside the log line's arguments, here and in both space-removal branches
  // below. Dropping one of these log lines would drop the setting with it.
  MessageLog(FormatText("VdxParSet(VDXP_OCR_FONT, %s) = %s", ocrFont.name,
                        GetStatusName(w.VdxParSet(VDXP_OCR_FONT, ocrFont.value)).c_str()));
  if (Equals(Value("/UniqueOptions/OCR/RemoveSpaces"), "true")) {
    MessageLog(FormatText("VdxParSet(VDXP_OCR_REMOVE_SPACE, TRUE) = %s",
                          GetStatusName(w.VdxParSet(VDXP_OCR_REMOVE_SPACE, 1)).c_str()));
  } else {
    MessageLog(FormatText("VdxParSet(VDXP_OCR_REMOVE_SPACE, FALSE) = %s",
                          GetStatusName(w.VdxParSet(VDXP_OCR_REMOVE_SPACE, 0)).c_str()));
  }
  AString filterText;
  // Spaces are removed throughout, not just at the ends, so "upper | numeric" is split into the
  // same parts as "upper|numeric".
  for (char c : std::string(Value("/UniqueOptions/OCR/Filter").c_str())) {
    if (c != ' ') filterText += c;
  }
  if (filterText.IsEmpty()) return;
  int32_t filter = 0;
  int start = 0;
  // Each round takes the part up to the next bar, or up to the end of the text when there is none;
  // start then lies past the length and the loop ends. Parts left empty by doubled or trailing
  // bars are skipped. The bits add up: "upper|numeric" gives 2 and 4, so 6.
  while (start <= filterText.GetLength()) {
    int end = filterText.Find('|', start);
    if (end < 0) end = filterText.GetLength();
    const AString part = filterText.Mid(start, end - start);
    start = end + 1;
    if (part.IsEmpty()) continue;
    MessageLog(FormatText("Find filter value %s", part.c_str()));
    if (Equals(part, "upper")) {
      filter |= 2;
    } else if (Equals(part, "lower")) {
      filter |= 1;
    } else if (Equals(part, "numeric")) {
      filter |= 4;
    } else if (Equals(part, "symbol")) {
      filter |= 8;
    } else if (!Equals(part, "None")) {
      ErrorLog(FormatText("Unknown value for ocr filter : %s. This value will be ignored", part.c_str()));
    }
  }
  const int status = w.VdxParSet(VDXP_OCR_CHARFILTER, filter);
  MessageLog(FormatText("VdxParSet(VDXP_OCR_CHARFILTER, %d) = %s", int(filter), GetStatusName(status).c_str()));
}

// The calls are chained, so the first one refused stops the rest and gives false. Not needing the
// image quality check counts as success, with nothing sent. EnableOptions does not use the result:
// a refusal here does not keep the options from being enabled.
bool PluginMain::SetupQelIqaDriverOptions() {
  PluginCallLogger scope("PluginMain::SetupQelIqaDriverOptions()");
  if (!m_genericOptions.GetBool("OptionalDevices", "NeedIQA")) return true;
  BrenvikApiWrapper& w = *m_wrapper;
  return w.VdxParSet(VDXP_WINDOW, 0) == 0 && w.VdxParSet(VDXP_IQA_BRIGHTNESS, 1) == 0 &&
         w.VdxParSet(VDXP_IQA_FILESIZE, 1) == 0;
}

bool PluginMain::GetUniqueOptionsSupported(AString device, AString& xml) {
  KT_MODULE_SWITCH();
  PluginCallLogger scope("PluginMain::GetUniqueOptionsSupported(\"%s\", ...)", device.c_str());
  if (!PluginBase::GetUniqueOptionsSupported(device, xml)) return false;
  using kt_catalogue::CatalogueGroup;
  using Option = kt_catalogue::CatalogueOption;
  // These lists are what the host can offer for each kind of image. They are separate from the
  // checks in EnableWindowSpecificOptions, which also accept 120 for grayscale and colour, so a
  // change to the choices has to be made in both places.
  static const Option bitonal[] = {{"Resolution", "Resolution", "List", "100, 120, 200, 300", "200"},
                                   {"ImageFormat", "Image Format", "List", "TIFF, JPEG, BMP", "TIFF"}};
  static const Option gray[] = {{"Resolution", "Resolution", "List", "100, 200, 300", "100"},
                                {"ImageFormat", "Image Format", "List", "TIFF, JPEG, BMP", "JPEG"}};
  static const Option colour[] = {{"Resolution", "Resolution", "List", "100, 200", "100"},
                                  {"ImageFormat", "Image Format", "List", "TIFF, JPEG, BMP", "JPEG"}};
  const std::vector<CatalogueGroup> groups = kt_catalogue::ScannerOptionGroups(bitonal, gray, colour);
  XmlFileInfo document;
  document.Clear();
  AString root;
  document.CreateElementPath("/UniqueOptions", root);
  // The catalogue writer works with standard strings and has no knowledge of the document class;
  // the two functions passed to it create an element path and add a named value, converting
  // between the string types.
  kt_catalogue::WriteOptionCatalogue(
      groups.data(), groups.size(),
      [&](const std::string& path) {
        AString out;
        document.CreateElementPath(path.c_str(), out);
        return std::string(out.c_str());
      },
      [&](const std::string& parent, const char* name, const char* value) {
        // The value goes in as an argument of "%s", so a percent sign in an option text is written
        // as it is and not taken for a format.
        document.AddElement(parent.c_str(), name, "%s", value);
      });
  document.GetXmlText(xml);
  return true;
}

// Gives the quality set by the last SetupImageDriverOptions, or 75 before the first one.
int32_t PluginMain::GetJpegQuality() { return m_jpegQuality; }
