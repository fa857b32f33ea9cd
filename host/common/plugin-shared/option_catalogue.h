// The catalogue of a plug-in's own options, as the host reads it: the root "UniqueOptions" holds
// one element per group; a group holds its "DisplayName" text and one element per option; an
// option holds "DisplayName", "ValueType", "Values" and "DefaultValue", in this order.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace kt_catalogue {

struct CatalogueOption {
  const char* name;
  const char* displayName;
  const char* valueType;
  const char* values;
  const char* defaultValue;
};

struct CatalogueGroup {
  const char* name;
  const char* displayName;
  const CatalogueOption* options;
  size_t count;
};

// The groups both scanner plug-ins list, in this order: the general, MICR, OCR and endorser
// options, then the front and rear image options of each kind. The image options (two each) are the
// plug-in's own: its transports differ in the formats and resolutions they offer.
std::vector<CatalogueGroup> ScannerOptionGroups(const CatalogueOption* bitonal, const CatalogueOption* gray,
                                                const CatalogueOption* colour);

// Writes the catalogue through the document's own operations: `create` (path) makes an element
// and answers its path; `text` (parent path, name, value) adds a text element, its value escaped.
template <class Create, class Text>
void WriteOptionCatalogue(const CatalogueGroup* groups, size_t count, Create create, Text text) {
  for (size_t g = 0; g < count; ++g) {
    const std::string groupPath = create(std::string("/UniqueOptions/") + groups[g].name);
    text(groupPath, "DisplayName", groups[g].displayName);
    for (size_t i = 0; i < groups[g].count; ++i) {
      const CatalogueOption& option = groups[g].options[i];
      const std::string optionPath = create(std::string("/UniqueOptions/") + groups[g].name + "/" + option.name);
      text(optionPath, "DisplayName", option.displayName);
      text(optionPath, "ValueType", option.valueType);
      text(optionPath, "Values", option.values);
      text(optionPath, "DefaultValue", option.defaultValue);
    }
  }
}

}  // namespace kt_catalogue
