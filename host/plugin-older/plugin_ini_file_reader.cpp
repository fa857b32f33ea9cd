/*
 * Looks up option values in an XML text by root, section and key. SetXml has to run first, because
 * it stores the root name and the text with lower-cased tags. Each typed getter joins a path and
 * goes through GetXmlValue, which lower-cases it too and parses the stored text anew.
 */
#include "plugin_ini_file_reader.h"

#include <cstdlib>

#include "xml_file_info.h"

AString PluginIniFileReader::LowerCaseTags(const AString& text) {
  // The document's element: the first tag whose end tag the text also holds.
  int start = -1, end = -1;
  for (int open = text.Find('<'); open >= 0; open = text.Find('<', open + 1)) {
    const int close = text.Find('>', open);
    if (close < 0) break;
    const AString tag = text.Mid(open + 1, close - open - 1);
    const int endTag = text.Find("</" + tag + ">", close);
    if (endTag >= 0) {
      start = open;
      // The 3 counts "</" and ">": in "<A>x</A>" the end tag starts at 4, so end is 4 + 1 + 3 = 8.
      end = endTag + tag.GetLength() + 3;
      break;
    }
  }
  if (start < 0) return text;
  AString out = text.Left(start);
  bool inTag = false;
  for (int i = start; i < end; ++i) {
    char c = text[i];
    if (c == '<') inTag = true;
    // Only letters between '<' and '>' change, so values keep their case: "<A>Xy</A>" becomes
    // "<a>Xy</a>".
    if (inTag && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c == '>') inTag = false;
    out += c;
  }
  out += text.Mid(end);
  return out;
}

void PluginIniFileReader::SetXml(const AString& text, const char* rootName) {
  m_rootName = rootName ? rootName : "";
  m_text = LowerCaseTags(text);
}

AString PluginIniFileReader::GetXmlValue(const char* path) const {
  AString lowered = path ? path : "";
  lowered.MakeLower();
  plugin_xml::XmlFileInfo document;
  if (!document.ParseString(m_text)) return AString();
  return document.GetValue(lowered, true);
}

AString PluginIniFileReader::GetString(const char* section, const char* key, const char* defaultValue) const {
  const AString value = GetXmlValue("/" + m_rootName + "/" + section + "/" + key);
  // An empty element counts as missing and gives the default.
  return value.IsEmpty() ? AString(defaultValue ? defaultValue : "") : value;
}

bool PluginIniFileReader::GetBool(const char* section, const char* key) const {
  return GetXmlValue("/" + m_rootName + "/" + section + "/" + key).CompareNoCase("true") == 0;
}

int PluginIniFileReader::GetInt(const char* section, const char* key, int defaultValue) const {
  const AString value = GetXmlValue("/" + m_rootName + "/" + section + "/" + key);
  if (value.IsEmpty()) return defaultValue;
  // Text without leading digits gives 0, not the default; "12ab" gives 12.
  return int(strtol(value.c_str(), nullptr, 10));
}
