// Access to one INI file through the system's private-profile calls, and the driver module's
// file names.
#pragma once

#include <cstdint>
#include <vector>

#include "str.h"

// Sections of the driver INI file: the defaults that the scanner initialisation restores, and the
// suffix that turns the model section's name into that of its lines of parameter settings by
// id-name.
#define VDX_INI_DEFAULT_SECTION "Default"
#define VDX_INI_SDKAPI_SUFFIX ".SDKAPI"

class CVdxIniFile {
 public:
  explicit CVdxIniFile(const char* file) : m_file(file ? file : "") {}

  // False when the system refuses the write.
  bool WriteString(const char* section, const char* key, const char* value) const;
  // The value of a key, of any length; false (and `value` untouched) when the file, section or
  // key is missing.
  bool Read(const char* section, const char* key, CStr* value) const;
  // The lines of a section ("key=value" each), in file order; none for a missing file or section.
  std::vector<CStr> ReadSection(const char* section) const;

 private:
  CStr m_file;
};

// The module whose folder and name give the driver INI file (the driver library sets its own
// handle when it is loaded); the program's module until then.
void VdxSetDriverModule(void* module);
CStr VdxGetDriverModulePath();

bool VdxFileExists(const char* path);
// A name the private-profile calls can take: not empty and shorter than the system's path limit.
// Longer names are refused before they reach the system, which does not always refuse them itself.
bool VdxIsIniPath(const char* path);

// The scanner name that the model section is named after. The driver core installs the source (its
// started model's name); until then, and whenever the source gives nothing, it is the driver
// module's string 1000.
typedef CStr (*VdxScannerNameSource)();
void VdxSetScannerNameSource(VdxScannerNameSource source);

// The driver module's file name without folder and extension ("VeskOsprin").
CStr GetDriverModuleName();
// The model section of the driver INI file: the driver module's name, "-" and the scanner name
// ("VeskOsprin-Brenvik KT-70"). False, and `name` left, when the module has no name or the section
// name would not fit in 259 characters.
bool GetIniSectionName(CStr* name);
