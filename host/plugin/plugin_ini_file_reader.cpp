/*
 * Answers settings lookups by section and key from an XML text, without regard to the case of the
 * names. LoadFromText lower-cases the tags and parses the result, and the getters build a path
 * under the stored root name, which GetValue lower-cases to match. Until a text has been loaded
 * and parsed, lookups find nothing and fall back as for a missing key.
 */
#include "plugin_ini_file_reader.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <unordered_map>
#include <vector>

#include "text_ops.h"
#include "xml_element_info.h"

namespace {

// Changes ASCII letters only, so the bytes of multi-byte characters stay as they are.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace


// Lower-cases whatever stands between < and > inside the root element, attributes included, and
// leaves the text between tags alone: <Key>AbC</Key> becomes <key>AbC</key>.
std::string PluginIniFileReader::LowerCaseTags(const std::string& text) {
  // Every closing tag's name with the positions it starts at, in one pass.
  std::unordered_map<std::string, std::vector<size_t>> closings;
  for (size_t open = text.find("</"); open != std::string::npos; open = text.find("</", open + 2)) {
    const size_t close = text.find('>', open + 2);
    if (close == std::string::npos) break;
    // Positions are added in ascending order, which the binary search below relies on.
    closings[text.substr(open + 2, close - open - 2)].push_back(open);
  }
  // The root: the first tag whose closing tag the text holds.
  size_t rootStart = std::string::npos, rootEnd = 0;
  for (size_t open = text.find('<'); open != std::string::npos;) {
    const size_t close = text.find('>', open + 1);
    if (close == std::string::npos) break;
    // The whole tag content must equal a closing name, case included, so an XML declaration or a
    // start tag with attributes is passed over.
    auto it = closings.find(text.substr(open + 1, close - open - 1));
    if (it != closings.end()) {
      // The first closing tag after the start tag ends the root's part.
      auto at = std::upper_bound(it->second.begin(), it->second.end(), open);
      if (at != it->second.end()) {
        rootStart = open;
        rootEnd = text.find('>', *at) + 1;
        break;
      }
    }
    open = text.find('<', close + 1);
  }
  if (rootStart == std::string::npos) return text;
  std::string result = text;
  for (size_t open = text.find('<', rootStart); open != std::string::npos && open < rootEnd;) {
    const size_t close = text.find('>', open + 1);
    if (close == std::string::npos) break;
    // Lower-casing keeps the length, so positions found in text also hold in result.
    for (size_t i = open; i <= close; ++i) result[i] = Lower(text[i]);
    open = text.find('<', close + 1);
  }
  return result;
}

PluginIniFileReader::PluginIniFileReader() = default;
PluginIniFileReader::~PluginIniFileReader() = default;

void PluginIniFileReader::LoadFromText(const std::string& text, const std::string& rootName) {
  m_RootName = rootName;
  m_Text = LowerCaseTags(text);
  // A document that does not parse holds no elements: every read answers its default.
  std::unique_ptr<XmlFileInfo> document;
  if (!m_Text.empty()) {
    document.reset(new XmlFileInfo);
    if (!document->Parse(m_Text)) document.reset();
  }
  // Replaces the former document even when parsing failed, so old settings do not linger.
  m_Document = std::move(document);
}

std::string PluginIniFileReader::GetValue(const std::string& path) const {
  if (!m_Document) return std::string();
  std::string lower = path;
  Zor::Util::ToLower(lower);
  return m_Document->GetValue(lower, true);
}

std::string PluginIniFileReader::KeyPath(const char* section, const char* key) const {
  return "/" + m_RootName + "/" + section + "/" + key;
}

bool PluginIniFileReader::GetBool(const char* section, const char* key, bool defaultValue) const {
  if (!section || !key) return defaultValue;
  const std::string value = GetValue(KeyPath(section, key));
  if (value.empty()) return defaultValue;
  // Any text other than "true", such as "1" or "yes", reads as false even if the default is true.
  return Zor::Util::EqualsIgnoreCase(value, "true");
}

int32_t PluginIniFileReader::GetInt(const char* section, const char* key, int32_t defaultValue) const {
  if (!section || !key) return defaultValue;
  const std::string value = GetValue(KeyPath(section, key));
  if (value.empty()) return defaultValue;
  // The default covers only an empty or missing value; other text goes to LeadingNumber.
  return LeadingNumber(value);
}

std::string PluginIniFileReader::GetString(const char* section, const char* key, const std::string& defaultValue) const {
  // A null name gives an empty string here, not the default as in GetBool and GetInt.
  if (!section || !key) return std::string();
  const std::string value = GetValue(KeyPath(section, key));
  return value.empty() ? defaultValue : value;
}
