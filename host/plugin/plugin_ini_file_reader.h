// The host's option documents as the plug-in reads them: one document per reader, its tags
// lower-cased when it is taken, so that section, key and element names match in any case while
// values keep theirs. The document is parsed once when it is taken; the reads look up the parsed
// tree (the plug-in reads options for every document it scans). Standard C++ only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "text_ops.h"

class XmlFileInfo;

class PluginIniFileReader {
 public:
  PluginIniFileReader();
  ~PluginIniFileReader();
  PluginIniFileReader(const PluginIniFileReader&) = delete;
  PluginIniFileReader& operator=(const PluginIniFileReader&) = delete;

  // Replaces the document; `rootName` is the root element's name ("GenericOptions", "UniqueOptions").
  void LoadFromText(const std::string& text, const std::string& rootName);

  // The text of the element at a full path ("/UniqueOptions/General/LoadingInterval"), the path
  // matched in any case; "" when there is no such element.
  std::string GetValue(const std::string& path) const;
  // The element "/" + root + "/" + section + "/" + key. An absent or empty element answers the
  // default; GetBool is true exactly for "true" in any case; GetInt takes the decimal number at the
  // start of the text (0 when there is none); GetString answers "" without a section or a key.
  bool GetBool(const char* section, const char* key, bool defaultValue) const;
  int32_t GetInt(const char* section, const char* key, int32_t defaultValue) const;
  std::string GetString(const char* section, const char* key, const std::string& defaultValue) const;

  // Lower-cases every tag from the root element's start tag to the end of its first closing tag.
  // The root is the first tag (the text between "<" and the next ">") whose closing tag "</" + that
  // text + ">" the text holds; a "<" without a ">" after it ends the lower-casing; a text without
  // a root stays as it is. Linear in the text.
  static std::string LowerCaseTags(const std::string& text);

  const std::string& RootName() const { return m_RootName; }
  const std::string& Text() const { return m_Text; }

 private:
  std::string KeyPath(const char* section, const char* key) const;

  std::string m_RootName;
  std::string m_Text;
  // The stored text parsed; null while the reader is empty or when the text does not parse.
  std::unique_ptr<XmlFileInfo> m_Document;
};

// The option reads take numbers as the host side's text operations do.
using Zor::Util::LeadingNumber;
