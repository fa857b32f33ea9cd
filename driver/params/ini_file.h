// Access to one INI file through the system's private-profile calls, and the driver module's
// file names.
#pragma once

#include <cstdint>

#include "Str.h"

class CVdxIniFile {
 public:
  explicit CVdxIniFile(const char* file) : m_file(file ? file : "") {}

  // False when the system refuses the write.
  bool WriteString(const char* section, const char* key, const char* value) const;
  // The value of a key, of any length; false (and `value` untouched) when the file, section or
  // key is missing.
  bool Read(const char* section, const char* key, CStr* value) const;

 private:
  CStr m_file;
};

// The module whose folder and name give the driver INI file (the driver library sets its own
// handle when it is loaded); the program's module until then.
void VdxSetDriverModule(void* module);
CStr VdxGetDriverModulePath();

bool VdxFileExists(const char* path);
