/*
 * Builds the interface's version text and keeps unsupported commands as an XML tree with a cursor
 * for walking it. GetFirstUnsupportedCommand puts the cursor on 1 and hands over to
 * GetNextUnsupportedCommand, which moves it on only after a command was found.
 */
#include "plugin_interface.h"

#include "plugin_enums.h"

APIVersion::APIVersion(const std::string& version) : m_Version(version + " - 4.1.0") {}

APIVersion::~APIVersion() = default;

void APIVersion::AddUnsupportedCommand(const std::string& name, const std::string& reason) {
  std::string path;
  // The root is made once; later commands are added beneath it.
  if (!m_Unsupported.Exists("/Unsupported")) m_Unsupported.AddElement("/Unsupported", path);
  m_Unsupported.AddElement("/Unsupported/Command", path);
  m_Unsupported.AddChildElement(path, "Name", name, true);
  m_Unsupported.AddChildElement(path, "Reason", reason, true);
}

bool APIVersion::GetFirstUnsupportedCommand(std::string& name, std::string& reason) {
  m_Cursor = 1;
  return GetNextUnsupportedCommand(name, reason);
}

bool APIVersion::GetNextUnsupportedCommand(std::string& name, std::string& reason) {
  // Element positions in the path count from 1.
  if (m_Cursor < 1) return false;
  const std::string path = "/Unsupported[1]/Command[" + std::to_string(m_Cursor) + "]/";
  if (!m_Unsupported.Exists(path + "Name")) return false;
  name = m_Unsupported.GetValue(path + "Name", true);
  reason = m_Unsupported.GetValue(path + "Reason", true);
  ++m_Cursor;
  return true;
}
