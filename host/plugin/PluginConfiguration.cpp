// What the plug-in tells the host the transport can do: the device configuration and the
// catalogue of the options only this plug-in understands.
#include <windows.h>

#include "LogSetup.h"
#include "PluginMain.h"
#include "TextOps.h"

namespace {

// Shared by the methods in this file, which reach its logger through L().
LogContext g_Log(LogSetupKind::Plain);
Logger& L() { return g_Log.GetLogger(); }

using Pair = const char* const[2];

// Adds one child element per table row, name first and value second, in table order.
void AddChildren(XmlFileInfo& document, const std::string& path, const Pair* children, size_t count) {
  for (size_t i = 0; i < count; ++i) document.AddChildElement(path, children[i][0], children[i][1], true);
}

// Returns the path that AddElement reports for the new group, which AddChildren then takes as the
// parent of its rows.
std::string AddGroup(XmlFileInfo& document, const char* name) {
  std::string path;
  document.AddElement(std::string("/DeviceConfiguration/") + name, path);
  return path;
}

// GetDeviceConfiguration takes its resolutions from these three lists. GetUniqueOptionsSupported
// spells out the same lists itself, so a change here has to be made there too, or the two answers
// disagree.
const char kResolutions[] = "100, 120, 200, 300";
const char kColourResolutionsKtS1[] = "100, 120, 200, 300";
const char kColourResolutions[] = "100, 120, 200";

}  // namespace

// Builds the document group by group from fixed tables and from what the object knows about the
// transport: model, serial number, versions and whether ultraviolet images are available. The
// device id is used only for the trace.
bool PluginMain::GetDeviceConfiguration(std::string deviceId, std::string& xml) {
  auto trace = L().TraceReturning("PluginMain::GetDeviceConfiguration", deviceId, "...");
  XmlFileInfo document;
  std::string root;
  // Created before the groups, which name it again in their own paths.
  document.AddElement("/DeviceConfiguration", root);

  // Whether the code line keeps its spaces: the plug-in's own INI file says.
  char removeSpaces[256] = {};
  // A missing file, section or key gives "false", so spaces are kept unless the INI file says
  // otherwise.
  GetPrivateProfileStringA("MICR", "RemoveSpaces", "false", removeSpaces, sizeof removeSpaces, m_OptionIniPath.c_str());
  // The setting says remove and the host is told keep, so the answer is reversed: "false" in any
  // letter case becomes "true", and every other value, even a misspelt one, becomes "false". It
  // goes into both the leading and the middle spaces entry.
  const char* keeps = Zor::Util::EqualsIgnoreCase(removeSpaces, "false") ? "true" : "false";
  const bool uv = m_UVImagesAvailable;
  // The rows hold bare pointers into the member strings and the INI result, so the table is good
  // only while those stay unchanged. It is used up right below.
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
  // The group is created while the arguments are evaluated, so it exists before its first child is
  // added. The row count comes from the table's size, and a new row needs no other change.
  AddChildren(document, AddGroup(document, "General"), general, sizeof general / sizeof *general);
  const Pair hopper[] = {{"HopperType", "MultipleItems"}};
  // The short tables pass their row count as a number, which has to be changed together with the
  // rows; a count that is too high would read past the table.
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
  // One model also offers 300 in colour, all others stop at 200. The comparison is exact,
  // including letter case.
  const Pair colour[] = {{"Locations", "Upstream"},
                         {"Resolutions", m_TransportModel == "KT-S1" ? kColourResolutionsKtS1 : kColourResolutions},
                         {"Formats", "TIFF-JPEG, JPEG, BMP"}};
  AddChildren(document, AddGroup(document, "ColorImages"), colour, 3);
  // These two groups, one bitonal and one grayscale, match the count above: 3 front images plus 2
  // make the 5 reported when ultraviolet is available.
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
  // Emptied first, so nothing the caller had in the string is left beside the new document.
  xml.clear();
  return trace.SetReturn(document.ToString(xml));
}

// One option: name, display name, value type, values, default value.
using Option = const char* const[5];

// Adds one group with its display name and then one element per option. The first column becomes
// the element's name, the other four its children, so the MICR font ends up under
// "/UniqueOptions/MICR/Font". The count must match the rows of the table.
void PluginMain::AddCatalogueGroup(XmlFileInfo& document, const char* group, const char* displayName,
                                   const char* const (*options)[5], size_t count) {
  std::string groupPath;
  document.AddElement(std::string("/UniqueOptions/") + group, groupPath);
  document.AddChildElement(groupPath, "DisplayName", displayName, true);
  for (size_t i = 0; i < count; ++i) {
    std::string optionPath;
    // Spells the path out from the group name instead of using groupPath, which relies on each
    // group being added once per document.
    document.AddElement(std::string("/UniqueOptions/") + group + "/" + options[i][0], optionPath);
    document.AddChildElement(optionPath, "DisplayName", options[i][1], true);
    document.AddChildElement(optionPath, "ValueType", options[i][2], true);
    document.AddChildElement(optionPath, "Values", options[i][3], true);
    document.AddChildElement(optionPath, "DefaultValue", options[i][4], true);
  }
}

// Describes each option with its values and default, group by group. The image groups depend on
// the model and on whether ultraviolet images are available, so the answer can differ between
// devices.
bool PluginMain::GetUniqueOptionsSupported(std::string deviceId, std::string& xml) {
  auto trace = L().TraceReturning("PluginMain::GetUniqueOptionsSupported", deviceId);
  // The base class only decides whether the call goes on. Whatever text it put into xml is cleared
  // further down and replaced by this catalogue.
  if (!PluginBase::GetUniqueOptionsSupported(deviceId, xml)) return trace.SetReturn(false);
  XmlFileInfo document;
  document.Clear();
  std::string root;
  document.AddElement("/UniqueOptions", root);
  // The tables with constant rows are static and are set up once.
  static Option general[] = {
      {"DFDThicknessReferenceMin", "Double Feed Thickness Minimum", "Text", "5,0123456789", "0"},
      {"MaximumDocumentLength", "Maximum Document Length", "Text", "4,0123456789", "230"}};
  static Option micr[] = {{"Font", "Font", "List", "E13B, CMC7", "E13B"},
                          {"RemoveSpaces", "Remove Spaces from MICR", "List", "true, false", "false"}};
  static Option ocr[] = {{"RemoveSpaces", "Remove Spaces from OCR", "List", "true, false", "false"}};
  static Option endorser[] = {{"PrintSide", "Edge to endorse on", "List", "LeadEdge, TrailEdge", "LeadEdge"},
                              {"YPosition", "Y Position", "Text", "40,0123456789", "40"},
                              {"Font", "Font", "List", "Normal, Small", "Small"}};
  static Option bitonal[] = {{"Resolution", "Resolution", "List", "100, 120, 200, 300", "200"},
                             {"ImageFormat", "Image Format", "List", "TIFF, BMP", "TIFF"}};
  static Option gray[] = {{"Resolution", "Resolution", "List", "100, 120, 200, 300", "200"},
                          {"ImageFormat", "Image Format", "List", "TIFF, JPEG, BMP", "TIFF"}};
  // The same choice by model as in GetDeviceConfiguration, so that the options offered match the
  // reported abilities. The default of 200 is in both lists and holds for each model.
  const char* const colourResolutions = m_TransportModel == "KT-S1" ? "100, 120, 200, 300" : "100, 120, 200";
  // Not static, unlike the other tables: it contains the list chosen for this object's model, and
  // a static table would keep the choice of the first call for good.
  Option colour[] = {{"Resolution", "Resolution", "List", colourResolutions, "200"},
                     {"ImageFormat", "Image Format", "List", "TIFF, JPEG, BMP", "TIFF"}};
  AddCatalogueGroup(document, "General", "General Options", general, 2);
  AddCatalogueGroup(document, "MICR", "MICR Options", micr, 2);
  AddCatalogueGroup(document, "OCR", "OCR Options", ocr, 1);
  AddCatalogueGroup(document, "Endorser", "Endorsing Options", endorser, 3);
  // Front and rear share one table per image type, so a changed row affects both sides.
  AddCatalogueGroup(document, "FrontBitonalImage", "Front Bitonal Image Options", bitonal, 2);
  AddCatalogueGroup(document, "RearBitonalImage", "Rear Bitonal Image Options", bitonal, 2);
  AddCatalogueGroup(document, "FrontGrayscaleImage", "Front Grayscale Image Options", gray, 2);
  AddCatalogueGroup(document, "RearGrayscaleImage", "Rear Grayscale Image Options", gray, 2);
  AddCatalogueGroup(document, "FrontColorImage", "Front Color Image Options", colour, 2);
  AddCatalogueGroup(document, "RearColorImage", "Rear Color Image Options", colour, 2);
  // Ultraviolet options exist for the front only, in line with the front-only locations in the
  // device configuration. They reuse the ordinary bitonal and grayscale tables.
  if (m_UVImagesAvailable) {
    AddCatalogueGroup(document, "FrontUVBitonalImage", "Front UV Bitonal Image Options", bitonal, 2);
    AddCatalogueGroup(document, "FrontUVGrayscaleImage", "Front UV Grayscale Image Optionss", gray, 2);
  }
  xml.clear();
  document.ToString(xml);
  return trace.SetReturn(true);
}
