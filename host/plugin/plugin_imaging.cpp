// The imaging step of option enabling: the general imaging settings, the gamma curves, the image
// map of the windows every document delivers, and each window's own format, resolution and mode.
#include <cstdio>
#include <cstring>
#include <string>

#include "log_setup.h"
#include "plugin_main.h"

#include "gamma_curve_file.h"
#include "image_window.h"
#include "text_ops.h"
#include "VdxParamIds.h"

namespace {

LogContext g_Log(LogSetupKind::Plain);
Logger& L() { return g_Log.GetLogger(); }

using Zor::Util::EqualsIgnoreCase;

// The word becomes part of the option section name in EnableWindowSpecificOptions, so changing one
// here changes which settings are read. A kind without a case, such as 3, gives "Unknown".
const char* KindWord(int32_t kind) {
  switch (kind) {
    case 0: return "Bitonal";
    case 1: return "Grayscale";
    case 2: return "Color";
    case 4: return "UVBitonal";
    case 5: return "UVGrayscale";
    default: return "Unknown";
  }
}

bool IsStandardResolution(int32_t res) { return res == 100 || res == 120 || res == 200 || res == 300; }

}  // namespace

// Works in a fixed order: values for all windows first, then the image map, front before rear, and
// last each mapped window's own settings, which EnableWindowSpecificOptions finds by reading the
// map back from the driver.
void PluginMain::SetupImageDriverOptions() {
  auto trace = L().Trace("PluginMain::SetupImageDriverOptions");
  BrenvikApiWrapper& driver = *m_Driver;
  driver.ClearImageMap();
  m_JpegQuality = m_UniqueOptions.GetInt("Imaging", "JpegQuality", 75);
  driver.VdxParSet(VDXP_JPEGQUALITY, m_JpegQuality);
  driver.VdxParSet(VDXP_WINDOW, 0);  // all windows
  LoadGammaCurves();
  driver.VdxParSet(VDXP_EDGEEMPHASIS, m_UniqueOptions.GetInt("Imaging", "EdgeEmphasis", 3));
  driver.VdxParSet(VDXP_BACK_BRIGHTNESS, m_UniqueOptions.GetInt("Imaging", "BackBrightness", 128));
  driver.VdxParSet(VDXP_FRONT_BRIGHTNESS, m_UniqueOptions.GetInt("Imaging", "FrontBrightness", 128));
  // Unset, the images are as scanned: not inverted, not deskewed, background kept (the defaults
  // the driver and the host's imaging settings have too).
  driver.VdxParSet(VDXP_AUTOSIZE, m_UniqueOptions.GetBool("Imaging", "Autosize", true) ? 1 : 0);
  driver.VdxParSet(VDXP_NEGATIVE, m_UniqueOptions.GetBool("Imaging", "Negative", false) ? 1 : 0);
  // On is sent as 2 here, while the switches around it use 1.
  driver.VdxParSet(VDXP_DESKEW, m_UniqueOptions.GetBool("Imaging", "Deskew", false) ? 2 : 0);
  driver.VdxParSet(VDXP_BACKGROUNDERASE, m_UniqueOptions.GetBool("Imaging", "BackgroundErase", false) ? 1 : 0);

  // Front windows: at most three, the bitonal one unless only other front images are needed.
  int index = 0;
  // Counts the front windows mapped so far, while index counts map entries and runs on into the
  // rear windows.
  int n = 0;
  // Front windows are numbered upwards from 1. With images 1 and 2 needed, entries 0 and 1 get
  // windows 1 and 2, and the first rear image then takes entry 2.
  auto addFront = [&](int32_t kind) {
    driver.EnableImageMap(index++, n + 1, 0, kind);
    ++n;
  };
  if (!m_FrontImagesNeeded || m_NeedFrontImage1) addFront(0);
  if (m_NeedFrontImage2) addFront(1);
  // The first two calls can map at most two windows, so the limit of three is tested from here on.
  // Order is priority: with images 1, 2 and 3 needed, both UV kinds are dropped.
  if (m_NeedFrontImage3 && n < 3) addFront(2);
  if (m_NeedFrontUVBitonalImage && n < 3) addFront(4);
  if (m_NeedFrontUVGrayscaleImage && n < 3) addFront(5);
  driver.SetFrontWindowCount(n);
  driver.VdxParSet(VDXP_WINDOWCOUNT_FRONT, n);
  driver.VdxParSet(VDXP_FEEDER, 1);
  // Rear windows.
  int r = 0;
  // Rear windows count downwards from -1, so the sign of the window number tells the sides apart.
  // The counter is raised before the call here, so the first window is -1 and not 0.
  auto addRear = [&](int32_t kind) {
    ++r;
    driver.EnableImageMap(index++, -r, 1, kind);
  };
  if (m_NeedRearImage1) addRear(0);
  if (m_NeedRearImage2) addRear(1);
  if (m_NeedRearImage3 && r < 3) addRear(2);
  driver.SetRearWindowCount(r);
  // Takes back the 1 written after the front windows, so the parameter ends at 1 only when at
  // least one rear image is mapped.
  if (r == 0) driver.VdxParSet(VDXP_FEEDER, 0);
  driver.VdxParSet(VDXP_WINDOWCOUNT_BACK, r);

  if (m_UVNeeded) {
    const int32_t percent = m_UniqueOptions.GetInt("Imaging", "FrontUVLightPowerPercentage", 0);
    // The percentage becomes a fraction of 65536: 50 gives 32768, and 33 gives 21626.88, which the
    // cast cuts to 21626.
    double power = double(percent) * 65536.0 / 100.0;
    // Converting a negative double to an unsigned integer is undefined, so the value is raised to
    // 0 before the cast.
    if (power < 0) power = 0;
    driver.VdxParSet(VDXP_LIGHTADJUST_UV_FRONT, intptr_t(uint32_t(power)));
  }
  // Must follow the mapping above, since only entries already enabled in the driver's map receive
  // settings.
  EnableWindowSpecificOptions();
  driver.VdxParSet(VDXP_BACK_CONTRAST, m_UniqueOptions.GetInt("Imaging", "BackContrast", 4));
  driver.VdxParSet(VDXP_FRONT_CONTRAST, m_UniqueOptions.GetInt("Imaging", "FrontContrast", 4));
  driver.ResetImageMapData();
}

// Goes through the driver's image map and, for each enabled entry, reads one option section,
// corrects format and resolution where a rule applies, and sends the result as one settings block.
// Rejected values are logged and replaced, so a bad option does not stop the remaining windows.
void PluginMain::EnableWindowSpecificOptions() {
  auto trace = L().Trace("PluginMain::EnableWindowSpecificOptions");
  BrenvikApiWrapper& driver = *m_Driver;
  for (int index = 0; index < BrenvikApiWrapper::kWindows; ++index) {
    if (!driver.IsMappedImageEnabled(index)) continue;
    const int32_t kind = driver.GetMappedImageKind(index);
    const int32_t window = driver.GetMappedImageWindow(index);
    const bool uv = kind == 4 || kind == 5;
    // Side and kind together name the section: side 0 with kind 1 reads from
    // /UniqueOptions/FrontGrayscaleImage.
    const std::string group =
        std::string(driver.GetMappedImageSide(index) == 0 ? "Front" : "Rear") + KindWord(kind) + "Image";
    L().Log("Setting options for image map ", index, " [window ", window, "]: ", group);
    const std::string base = "/UniqueOptions/" + group;

    const std::string formatText = m_UniqueOptions.GetValue(base + "/ImageFormat");
    // This value stands when the format text is empty or unknown, so such a window gets TIFF after
    // the error is logged.
    int32_t format = 1;
    if (EqualsIgnoreCase(formatText, "TIFF")) {
      format = 1;
    } else if (EqualsIgnoreCase(formatText, "JPEG") || EqualsIgnoreCase(formatText, "JPG")) {
      if (kind == 0) {
        L().Log("Invalid bitonal image format set: (", formatText, "). Must be TIFF or BMP. Setting to TIFF.");
        format = 1;
      } else {
        format = 2;
      }
    } else if (EqualsIgnoreCase(formatText, "BMP")) {
      format = 8;
    } else {
      L().Log("ERROR: Image format selected (", formatText, ") for section(", group,
              ") is unknown.  Must be JPEG, TIFF, or BMP.");
    }
    driver.SetMappedImageFormat(index, format);

    int32_t res = LeadingNumber(m_UniqueOptions.GetValue(base + "/Resolution"));
    if (kind == 0) {
      const std::string compliance =
          m_GenericOptions.GetString("OptionalDevices", "BWTiffCompliance", "X9.100-181ToughTiff");
      // The fixed 200 applies only to TIFF output under this compliance setting, which is also the
      // default. A bitonal TIFF set to 300 is therefore sent as 200, while a BMP set to 300 keeps
      // its value.
      const bool bound = EqualsIgnoreCase(compliance, "X9.100-181ToughTiff") && format == 1;
      if (bound) {
        if (res != 200) {
          L().Log("Resolution set to ", res, ", but X9.100-181 requires 200 (using default).");
          res = 200;
        }
      } else if (IsStandardResolution(res)) {
        L().Log("Not ToughTiff. Valid resolution set at: ", res);
      } else {
        L().Log("Invalid value set for Resolution: ", res, " [expected 100, 120, 200 or 300]");
        res = 200;
      }
    } else if (kind == 1) {
      if (!IsStandardResolution(res)) {
        L().Log("Invalid value set for Resolution: ", res, " [expected 100, 200 or 300]");
        res = 200;
      }
    } else if (m_TransportModel == "KT-S1" && (kind == 2 || kind == 4 || kind == 5)) {
      if (!IsStandardResolution(res)) {
        L().Log("Invalid value set for Resolution: ", res, " [expected 100, 120, 200 or 300]");
        res = 200;
      }
    } else if ((m_TransportModel == "KT-40" || m_TransportModel == "KT-70") && kind == 2) {
      // 300 is missing from this list, so IsStandardResolution cannot be used: a colour window set
      // to 300 falls back to 200.
      if (res != 100 && res != 120 && res != 200) {
        L().Log("Invalid value set for Resolution: ", res, " [expected 100, or 200]");
        res = 200;
      }
    }

    // The same mode and order of parameters as the older plug-in's, which has no UV windows and
    // sends no UV image setting (kt_window).
    kt_window::ImageWindowSettings settings;
    settings.window = window;
    // The UV kinds share the depth of their plain counterparts, 4 with 0 and 5 with 1, and any
    // other kind counts as colour. The depth and the ImageMode text together decide the mode.
    settings.mode = kt_window::ImageModeFor(kind == 0 || kind == 4   ? kt_window::WindowDepth::BiLevel
                                            : kind == 1 || kind == 5 ? kt_window::WindowDepth::Grey
                                                                     : kt_window::WindowDepth::Colour,
                                            m_UniqueOptions.GetValue(base + "/ImageMode"));
    // Brightness is read only for this mode; in the others the field keeps its initial value.
    if (settings.mode == kt_window::kTextEnhancedMode) {
      const std::string brightnessText = m_UniqueOptions.GetValue(base + "/TextEnhancedBrightness");
      settings.brightness =
          brightnessText.empty() ? kt_window::kDefaultTextEnhancedBrightness : LeadingNumber(brightnessText);
    }
    settings.resolution = res;
    settings.uvImage = uv ? 1 : 0;
    // A missing option compares unequal to "true" and so means not negative.
    settings.negative = EqualsIgnoreCase(m_UniqueOptions.GetValue(base + "/Negative"), "true");
    kt_window::SendImageWindow(driver, settings);
  }
}

// Sends one table per curve, read from the file the options name or the linear one when none is
// named. m_GammaCorrectionOn outlives the call, so the outcome also depends on what an earlier
// call left switched on.
void PluginMain::LoadGammaCurves() {
  auto trace = L().Trace("PluginMain::LoadGammaCurves");
  // Channel by channel, the front curve before the rear one; the driver has one UV curve.
  static const struct {
    const char* name;
    int parameter;
  } kCurves[] = {{"FrontRed", 239},  {"RearRed", 243},  {"FrontGreen", 240}, {"RearGreen", 244},
                 {"FrontBlue", 241}, {"RearBlue", 245}, {"FrontGray", 238},  {"RearGray", 242},
                 {"FrontUv", 448},   {"RearUv", 448}};
  int loaded = 0;
  for (const auto& curve : kCurves) {
    const std::string value = m_UniqueOptions.GetValue(std::string("/UniqueOptions/GammaCurves/") + curve.name);
    const int32_t* table = m_LinearGamma;
    if (value.empty()) {
      // With correction off, an unnamed curve needs no table. With it on, from an earlier call or
      // an earlier curve in this loop, the linear table is sent in its place.
      if (!m_GammaCorrectionOn) continue;
    } else {
      int32_t size = 0;
      const kt_gamma::GammaFileResult read = kt_gamma::ReadGammaCurveFile(m_LocalDataDirectory, value, m_GammaTable, &size);
      switch (read) {
        case kt_gamma::GammaFileResult::Loaded:
          break;
        case kt_gamma::GammaFileResult::CannotOpen:
          L().Log("Unable to open gamma curve file for ", curve.name, " (", value, ")");
          break;
        case kt_gamma::GammaFileResult::NoFirstLine:
          L().Log("Unable to read first line of file (", curve.name, ", ", value, ")");
          break;
        case kt_gamma::GammaFileResult::NoSize:
          L().Log("Unable to read gamma array size (", curve.name, ", ", value, ")");
          break;
        case kt_gamma::GammaFileResult::BadSize:
          L().Log("Gamma array size (", size, ") is incorrect (", curve.name, ", ", value, ")");
          break;
        case kt_gamma::GammaFileResult::NotEnoughData:
          L().Log("ERROR: Not enough gamma array data (", curve.name, ", ", value, ")");
          break;
        case kt_gamma::GammaFileResult::ReadError:
          L().Log("ERROR: Error reading gamma array data (", curve.name, ", ", value, ")");
          break;
      }
      // After a failed read the table is not sent, and the failure neither switches correction on
      // nor counts as loaded.
      if (read != kt_gamma::GammaFileResult::Loaded) continue;
      table = m_GammaTable;
    }
    // Correction is switched on once, just before the first table is sent.
    if (!m_GammaCorrectionOn) {
      m_Driver->VdxParSet(VDXP_GRC, 1);
      m_GammaCorrectionOn = true;
    }
    // The parameter carries the table's address rather than a number, hence the cast to intptr_t.
    m_Driver->VdxParSet(curve.parameter, reinterpret_cast<intptr_t>(table));
    if (!value.empty()) ++loaded;
  }
  // Linear tables are not counted, so correction left on by an earlier call is switched off again
  // when no curve file was loaded this time.
  if (m_GammaCorrectionOn && loaded == 0) {
    const int status = m_Driver->VdxParSet(VDXP_GRC, 0);
    L().Log("VdxParSet(VDXP_GRC, FALSE) = ", ErrorCodeToString(status, VDXP_GRC));
    m_GammaCorrectionOn = false;
  }
}
