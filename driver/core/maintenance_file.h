// The maintenance counter file: at every scanner initialisation the device's service counters
// and the software versions go into "<serial>.ini" under the user's application data folder
// ("Brenvik Electronics\<model>"), copied to the same place under the all-users profile.
#pragma once
#include <windows.h>

#include <string>

#include "device_pages.h"

class VdxDriver;

class CMaintenanceFileBase {
 public:
  explicit CMaintenanceFileBase(VdxDriver* driver);
  virtual ~CMaintenanceFileBase();
  CMaintenanceFileBase(const CMaintenanceFileBase&) = delete;
  CMaintenanceFileBase& operator=(const CMaintenanceFileBase&) = delete;

  // Writes the versions, then the counts, then copies the file to the all-users profile.
  virtual int Check();
  // Appends the maker folder, the model folder and the file name to `folder`, creating the
  // folders; false when there is no model name.
  virtual bool BuildPath(std::string& folder);
  virtual int CopyToAllUsers();
  // Reads the service data and builds the path.
  virtual void Init();
  virtual void ReadServiceBlock();
  virtual bool WriteString(const char* section, const char* key, const char* value);
  virtual int WriteVersions();
  virtual int WriteCounts();
  // The serial number of the service data (at most size - 1 characters); 1 when it is usable.
  virtual int GetSerial(char* buffer, unsigned size);

  const std::string& GetPath() const { return m_path; }

 protected:
  bool WriteNumber(const char* section, const char* key, uint32_t value);

  VdxDriver* m_driver;
  bool m_serviceRead = false;
  bool m_pathValid = false;
  std::string m_path;
  ReadServiceData m_service;
};

class COsprinMaintenanceFile : public CMaintenanceFileBase {
 public:
  explicit COsprinMaintenanceFile(VdxDriver* driver) : CMaintenanceFileBase(driver) { Init(); }
  ~COsprinMaintenanceFile() override = default;
  int WriteVersions() override;
  int WriteCounts() override;
};

// The application data folder of the current user, from the shell library already loaded in the
// process (empty when it is not loaded or has no answer).
std::string UserApplicationDataFolder();
// A file or folder name made only of letters, digits, "-" and "_" (every other character
// becomes "_"), so that texts from the device never leave the maker's folder.
std::string SafeNamePart(const std::string& text);
