// What the plug-in tells the host the transport can do: the device configuration and the
// catalogue of the options only this plug-in understands.
#include <windows.h>

#include <vector>

#include "log_setup.h"
#include "option_catalogue.h"
#include "plugin_main.h"
#include "text_ops.h"

namespace {

LogContext g_Log(LogSetupKind::Plain);
Logger& L() { return g_Log.GetLogger(); }

using Pair = const char* const[2];

// Writes the pairs in table order. The array arrives as a bare pointer, so count must match the
// table; a larger one would read past its end.
void AddChildren(XmlFileInfo& document, const std::string& path, const Pair* children, size_t count) {
  for (size_t i = 0; i < count; ++i) document.AddChildElement(path, children[i][0], children[i][1], true);
}

// Returns the path AddElement reports for the new group, which the caller uses as the parent of
// the group's children.
std::string AddGroup(XmlFileInfo& document, const char* name) {
  std::string path;
  document.AddElement(std::string("/DeviceConfiguration/") + name, path);
  return path;
}

// Shared by the bitonal, grayscale and both UV groups, so a change here alters all four.
const char kResolutions[] = "100, 120, 200, 300";
const char kColourResolutionsKtS1[] = "100, 120, 200, 300";
const char kColourResolutions[] = "100, 120, 200";

}  // namespace

// The answer is built from members such as the model, serial number and UV flag, so it reflects
// what they hold at the moment of the call; deviceId is used for the trace alone.
bool PluginMain::GetDeviceConfiguration(std::string deviceId, std::string& xml) {
  auto trace = L().TraceReturning("PluginMain::GetDeviceConfiguration", deviceId, "...");
  XmlFileInfo document;
  std::string root;
  document.AddElement("/DeviceConfiguration", root);

  // Whether the code line keeps its spaces: the plug-in's own INI file says.
  char removeSpaces[256] = {};
  // The default "false" stands in when the file or the key is missing, so spaces are then reported
  // as kept. The size counts the terminating null; a longer value is cut to 255 characters.
  GetPrivateProfileStringA("MICR", "RemoveSpaces", "false", removeSpaces, sizeof removeSpaces, m_OptionIniPath.c_str());
  // The sense is turned round: RemoveSpaces=false gives "true" for leading and middle spaces, and
  // any other text, an empty value included, gives "false".
  const char* keeps = Zor::Util::EqualsIgnoreCase(removeSpaces, "false") ? "true" : "false";
  const bool uv = m_UVImagesAvailable;
  // The rows hold pointers into the member strings, not copies, so those members must not change
  // until AddChildren has run. FrontImageCount is 5 with UV, the three ordinary front images plus
  // the two UV images described further down; FrontImagesPerDoc stays 3.
  const Pair general[] = {
      {"Make", "Brenvik"},
      {"Model", m_TransportModel.c_str()},
      {"SerialNumber", m_SerialNumber.c_str()},
      {"FirmwareVersion", m_FirmwareVersion.c_str()},
      {"NativeAPI", "VeskOsprin"},
      {"NativeAPIVersion", m_DriverApiVersion.c_str()},
      {"MainHopperPresent", "true"},
      {"DropStationPresent", "true"},
      {"DoubleDocDetectionPresent", "true"},
      {"RearEndorserPresent", "true"},
      {"UsesFixedEndorsement", "true"},
      {"RearStampPresent", "false"},
      {"MicrReaderCount", "1"},
      {"LeadingMICRSpaces", keeps},
      {"TrailingMICRSpaces", "false"},
      {"MidMICRSpaces", keeps},
      {"OcrReaderCount", "1"},
      {"FrontImageCount", uv ? "5" : "3"},
      {"RearImageCount", "3"},
      {"FrontImagesPerDoc", "3"},
      {"RearImagesPerDoc", "3"},
      {"ImagesAvailableDuringPocketEvent", "true"},
      {"ImagesAvailableDuringOutputEvent", "true"},
      {"PocketCount", "1"},
  };
  // The row count is computed here, so a row can be added to the table freely. The calls that pass
  // a literal 1, 2, 3 or 4 need that number changed along with their table.
  AddChildren(document, AddGroup(document, "General"), general, sizeof general / sizeof *general);
  const Pair hopper[] = {{"HopperType", "MultipleItems"}};
  AddChildren(document, AddGroup(document, "MainHopper"), hopper, 1);
  const Pair endorser[] = {
      {"MaxLines", "1"},
      {"ElectronicPrinterPresent", "true"},
      {"MaxLineLength", "48"},
      {"BatchModeCapable", "true"},
      {"BatchModeIncrement", "UserDefined"},
      {"CurrentItemModeCapable", "false"},
      {"NextItemModeCapable", "false"},
      {"CsnNotationSupported", "true"},
      {"InkCartridgeSensorPresent", "true"},
      {"SensorIndicatesInkLow", "true"},
      {"SensorIndicatesInkEmpty", "true"},
      {"SensorIndicatesInkPercentRemaining", "true"},
  };
  AddChildren(document, AddGroup(document, "RearEndorser"), endorser, sizeof endorser / sizeof *endorser);
  const Pair micr[] = {{"Fonts", "E13B, CMC7"}};
  AddChildren(document, AddGroup(document, "MicrReader1"), micr, 1);
  const Pair ocr[] = {{"Fonts", "CheckWriter,MicrAutoDetect,E13B,OCRB,OCRA"}};
  AddChildren(document, AddGroup(document, "OcrReader1"), ocr, 1);
  const Pair doubleDoc[] = {{"InfraredDoubleDocDetectionPresent", "true"},
                            {"MechanicalDoubleDocDetectionPresent", "true"}};
  AddChildren(document, AddGroup(document, "DoubleDocDetection"), doubleDoc, 2);
  const Pair bitonal[] = {{"Locations", "Upstream"}, {"Resolutions", kResolutions}, {"Formats", "TIFF-G4, BMP"}};
  AddChildren(document, AddGroup(document, "BitonalImages"), bitonal, 3);
  const Pair gray[] = {{"Locations", "Upstream"}, {"Resolutions", kResolutions}, {"Formats", "TIFF-JPEG, JPEG, BMP"}};
  AddChildren(document, AddGroup(document, "GrayscaleImages"), gray, 3);
  // The model decides the list: KT-S1 is given 300 as well, other models stop at 200. The
  // comparison is exact, so the model text must match in case and length.
  const Pair colour[] = {{"Locations", "Upstream"},
                         {"Resolutions", m_TransportModel == "KT-S1" ? kColourResolutionsKtS1 : kColourResolutions},
                         {"Formats", "TIFF-JPEG, JPEG, BMP"}};
  AddChildren(document, AddGroup(document, "ColorImages"), colour, 3);
  // Tests the same flag as FrontImageCount above, which keeps the count and the described groups
  // in step.
  if (uv) {
    const Pair uv1[] = {{"FrontLocations", "Upstream"}, {"Type", "Bitonal"}, {"Resolutions", kResolutions},
                        {"Formats", "TIFF-G4, BMP"}};
    AddChildren(document, AddGroup(document, "UltravioletImage1"), uv1, 4);
    const Pair uv2[] = {{"FrontLocations", "Upstream"}, {"Type", "Grayscale"}, {"Resolutions", kResolutions},
                        {"Formats", "TIFF-JPEG, JPEG, BMP"}};
    AddChildren(document, AddGroup(document, "UltravioletImage2"), uv2, 4);
  }
  const Pair logging[] = {{"OEMLoggingCallbackSupported", "true"}};
  AddChildren(document, AddGroup(document, "Logging"), logging, 1);
  // Emptied first, so text the caller left in the string cannot end up in the answer.
  xml.clear();
  return trace.SetReturn(document.ToString(xml));
}

using kt_catalogue::CatalogueGroup;
using Option = kt_catalogue::CatalogueOption;

bool PluginMain::GetUniqueOptionsSupported(std::string deviceId, std::string& xml) {
  auto trace = L().TraceReturning("PluginMain::GetUniqueOptionsSupported", deviceId);
  // The base may refuse the request, and then no catalogue is built.
  if (!PluginBase::GetUniqueOptionsSupported(deviceId, xml)) return trace.SetReturn(false);
  XmlFileInfo document;
  document.Clear();
  std::string root;
  document.AddElement("/UniqueOptions", root);
  // In each row the last text is one of the choices in the list before it; keep that true when a
  // list changes. These tables are static because nothing in them depends on the device.
  static const Option bitonal[] = {{"Resolution", "Resolution", "List", "100, 120, 200, 300", "200"},
                                   {"ImageFormat", "Image Format", "List", "TIFF, BMP", "TIFF"}};
  static const Option gray[] = {{"Resolution", "Resolution", "List", "100, 120, 200, 300", "200"},
                                {"ImageFormat", "Image Format", "List", "TIFF, JPEG, BMP", "TIFF"}};
  // Must offer the same colour resolutions as GetDeviceConfiguration, which makes the same choice
  // by model from its own constants.
  const char* const colourResolutions = m_TransportModel == "KT-S1" ? "100, 120, 200, 300" : "100, 120, 200";
  // Built on every call, unlike the two static tables, because its list depends on the model. It
  // has to stay in scope until the catalogue is written.
  const Option colour[] = {{"Resolution", "Resolution", "List", colourResolutions, "200"},
                           {"ImageFormat", "Image Format", "List", "TIFF, JPEG, BMP", "TIFF"}};
  std::vector<CatalogueGroup> groups = kt_catalogue::ScannerOptionGroups(bitonal, gray, colour);
  if (m_UVImagesAvailable) {
    // The UV groups reuse the bitonal and grayscale tables, so an edit to those changes the UV
    // choices too. The 2 is the number of rows in the table.
    groups.push_back({"FrontUVBitonalImage", "Front UV Bitonal Image Options", bitonal, 2});
    groups.push_back({"FrontUVGrayscaleImage", "Front UV Grayscale Image Optionss", gray, 2});
  }
  // The writer is handed two functions in place of the document: one creates an element and
  // returns its path, the other adds a named value below a path. Both work on the local document
  // by reference, so they are valid for this call alone.
  kt_catalogue::WriteOptionCatalogue(
      groups.data(), groups.size(),
      [&](const std::string& path) {
        std::string out;
        document.AddElement(path, out);
        return out;
      },
      [&](const std::string& parent, const char* name, const char* value) {
        document.AddChildElement(parent, name, value, true);
      });
  // The base call above was given the same string, so whatever it wrote is dropped here and
  // replaced by the catalogue.
  xml.clear();
  document.ToString(xml);
  return trace.SetReturn(true);
}
