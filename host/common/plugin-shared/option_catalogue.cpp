/*
 * Builds the list of option groups that WriteOptionCatalogue later writes out: four groups with
 * fixed options, then six image groups whose options the caller supplies. Nothing is copied but
 * pointers, so the option arrays must outlive the returned vector.
 */
#include "option_catalogue.h"

namespace kt_catalogue {

std::vector<CatalogueGroup> ScannerOptionGroups(const CatalogueOption* bitonal, const CatalogueOption* gray,
                                                const CatalogueOption* colour) {
  // These tables are static because the returned groups keep pointers to them after the call ends.
  static const CatalogueOption general[] = {
      {"DFDThicknessReferenceMin", "Double Feed Thickness Minimum", "Text", "5,0123456789", "0"},
      {"MaximumDocumentLength", "Maximum Document Length", "Text", "4,0123456789", "230"}};
  static const CatalogueOption micr[] = {
      {"Font", "Font", "List", "E13B, CMC7", "E13B"},
      {"RemoveSpaces", "Remove Spaces from MICR", "List", "true, false", "false"}};
  static const CatalogueOption ocr[] = {
      {"RemoveSpaces", "Remove Spaces from OCR", "List", "true, false", "false"}};
  static const CatalogueOption endorser[] = {
      {"PrintSide", "Edge to endorse on", "List", "LeadEdge, TrailEdge", "LeadEdge"},
      {"YPosition", "Y Position", "Text", "40,0123456789", "40"},
      {"Font", "Font", "List", "Normal, Small", "Small"}};
  // Each count is written by hand and must equal the length of its array, since
  // WriteOptionCatalogue reads that many entries. Front and rear share one caller array of two
  // options.
  return {{"General", "General Options", general, 2},
          {"MICR", "MICR Options", micr, 2},
          {"OCR", "OCR Options", ocr, 1},
          {"Endorser", "Endorsing Options", endorser, 3},
          {"FrontBitonalImage", "Front Bitonal Image Options", bitonal, 2},
          {"RearBitonalImage", "Rear Bitonal Image Options", bitonal, 2},
          {"FrontGrayscaleImage", "Front Grayscale Image Options", gray, 2},
          {"RearGrayscaleImage", "Rear Grayscale Image Options", gray, 2},
          {"FrontColorImage", "Front Color Image Options", colour, 2},
          {"RearColorImage", "Rear Color Image Options", colour, 2}};
}

}  // namespace kt_catalogue
