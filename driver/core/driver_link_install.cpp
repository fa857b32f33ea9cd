// The driver's side of the parameters that switch or show driver state: the trace settings in the
// per-user key "General", the INI files of LoadConfig and SaveConfig, the inquiry text.
#include <windows.h>

#include <vector>

#include "driver_link_install.h"
#include "driver_module.h"
#include "driver_process.h"
#include "registry_key.h"
#include "vdx_driver.h"
#include "vdx_log.h"
#include "driver_link.h"
#include "ini_file.h"

namespace {

class DriverLink : public VdxDriverLink {
 public:
  bool GetTraceLog() override {
    CRegistryKey key;
    if (key.CreateCurrentUser(GetDriverGeneralKey().c_str()) != ERROR_SUCCESS) return false;
    return key.GetDwordValue("Trace Log", 0) != 0;
  }

  // The tracer is released, the switch written, and a tracer bound again when tracing is on.
  void SetTraceLog(bool on) override {
    VdxOsprin* driver = GetDriver();
    if (driver) driver->GetTraceLib().Unbind();
    CRegistryKey key;
    if (key.CreateCurrentUser(GetDriverGeneralKey().c_str()) == ERROR_SUCCESS) key.SetDwordValue(on ? 1 : 0, "Trace Log");
    if (driver) driver->RebindTracer();
  }

  CStr GetTraceLogFile() override {
    // At most 260 bytes of the path are kept (with the terminator).
    CRegistryKey key;
    std::vector<char> text(4096, '\0');
    if (key.CreateCurrentUser(GetDriverGeneralKey().c_str()) != ERROR_SUCCESS) return CStr();
    if (!key.GetStringValue("Trace Log File", text.data(), DWORD(text.size()))) return CStr();
    text[MAX_PATH - 1] = '\0';
    return CStr(text.data());
  }

  void SetTraceLogFile(const char* path) override {
    VdxOsprin* driver = GetDriver();
    if (driver) driver->GetTraceLib().Unbind();
    CRegistryKey key;
    if (key.CreateCurrentUser(GetDriverGeneralKey().c_str()) == ERROR_SUCCESS)
      key.SetStringValue(path ? path : "", "Trace Log File");
    if (driver) driver->RebindTracer();
  }

  bool RestoreConfig(CVdxSetting& setting, const char* path) override {
    CStr section;
    if (!GetIniSectionName(&section)) return false;
    if (!VdxIsIniPath(path)) return false;
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    setting.LoadAllFromIni(section, path);
    if (VdxDriver* driver = dynamic_cast<VdxDriver*>(&setting)) {
      driver->LoadSdkApiSection(section + VDX_INI_SDKAPI_SUFFIX, path);
    }
    return true;
  }

  bool SaveConfig(CVdxSetting& setting, const char* path) override {
    CStr section;
    return GetIniSectionName(&section) && setting.SaveAllToIni(section, path);
  }

  bool GetInquiry(CVdxSetting& setting, CStr* text) override {
    VdxDriver* driver = dynamic_cast<VdxDriver*>(&setting);
    if (!driver || driver->GetDeviceNameText().empty()) return false;
    *text = CStr(driver->GetDeviceNameText().c_str());
    return true;
  }

  // The values of the page the application read last, while the scan pipeline holds them.
  bool GetFinalPageLong(CVdxSetting& setting, int32_t id, VdxLongC* value) override {
    VdxDriver* driver = dynamic_cast<VdxDriver*>(&setting);
    int32_t number = 0;
    if (!driver || !driver->GetFinalPageValue(id, &number, nullptr)) return false;
    if (value) *value = number;
    return true;
  }
  bool GetFinalPageText(CVdxSetting& setting, int32_t id, CStr* text) override {
    VdxDriver* driver = dynamic_cast<VdxDriver*>(&setting);
    std::string value;
    if (!driver || !driver->GetFinalPageValue(id, nullptr, &value)) return false;
    if (text) *text = CStr(value.c_str());
    return true;
  }
};

}  // namespace

void InstallDriverLink() {
  static DriverLink* link = new DriverLink;  // lives until the process ends
  VdxSetDriverLink(link);
}
