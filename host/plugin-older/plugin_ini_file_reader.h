// One option text of the host (generic or unique options) with its tags lower-cased, answering
// look-ups by section and key or by full path without regard to the case of element names.
#pragma once
#include "appframe.h"

class PluginIniFileReader {
 public:
  virtual ~PluginIniFileReader() = default;

  void SetXml(const AString& text, const char* rootName);
  AString GetXmlValue(const char* path) const;
  AString GetString(const char* section, const char* key, const char* defaultValue) const;
  bool GetBool(const char* section, const char* key) const;
  int GetInt(const char* section, const char* key, int defaultValue) const;

  // The option text with the tags of its element lower-cased.
  static AString LowerCaseTags(const AString& text);

  AString m_rootName;
  AString m_text;
};
