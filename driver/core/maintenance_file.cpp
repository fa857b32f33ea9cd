/*
 * Keeps an INI file for each scanner with its versions and usage counts, and copies it to the
 * all-users folder. Init reads the service block from the device and builds the path, recording
 * each success in a flag of its own. Check then writes the versions, writes the counts and copies
 * the file, stopping at the first step that returns 0. The base class's two write steps return 0,
 * so nothing is copied unless a derived class supplies them.
 */
#include "maintenance_file.h"

#include <cstring>

#include "command_blocks.h"
#include "device_commands.h"
#include "driver_module.h"
#include "vdx_driver.h"
#include "vdx_error.h"
#include "vdx_log.h"

using namespace devcmd;

namespace {
const char kMakerFolder[] = "\\Brenvik Electronics";
}

// Uses shell32 only if the process has it loaded already. An empty result makes Init leave the
// path unset.
std::string UserApplicationDataFolder() {
  HMODULE shell = GetModuleHandleA("shell32.dll");
  if (!shell) return std::string();
  typedef BOOL(WINAPI * GetFolderFn)(HWND, LPSTR, int, BOOL);
  auto get = reinterpret_cast<GetFolderFn>(GetProcAddress(shell, "SHGetSpecialFolderPathA"));
  char folder[MAX_PATH] = {};
  if (!get || !get(nullptr, folder, 0x1A /* CSIDL_APPDATA */, FALSE)) return std::string();
  return folder;
}

// Replaces whatever is not an ASCII letter, digit, '-' or '_', so a name reported by the device
// stays a single path component: "QX 10/2" becomes "QX_10_2".
std::string SafeNamePart(const std::string& text) {
  std::string safe = text;
  for (char& c : safe) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) c = '_';
  }
  return safe;
}

CMaintenanceFileBase::CMaintenanceFileBase(VdxDriver* driver) : m_driver(driver) {}

CMaintenanceFileBase::~CMaintenanceFileBase() = default;

void CMaintenanceFileBase::ReadServiceBlock() {
  try {
    m_driver->CmdReadCdb(ReadServiceCDB(kServicePage), m_service.GetData(), m_service.GetSize());
    // Reached only when the read did not throw. Device errors are swallowed here, so Init still
    // builds a path and the driver version can be written.
    m_serviceRead = true;
    if (VdxWriteLogEnabled() && VdxLogEnabled()) m_service.Dump();
  } catch (CVdxError* error) {
    delete error;
  } catch (int) {
  }
}

void CMaintenanceFileBase::Init() {
  // Has to come before BuildPath, which takes the serial number for the file name from this block.
  ReadServiceBlock();
  std::string folder = UserApplicationDataFolder();
  if (folder.empty() || !BuildPath(folder)) return;
  m_path = folder;
  m_pathValid = true;
}

// Extends the given base in place to maker folder, model folder and file name. A scanner without a
// short name fails before the base is changed.
bool CMaintenanceFileBase::BuildPath(std::string& folder) {
  char model[17] = {};
  if (!m_driver->GetShortScannerName(model, sizeof model) || !model[0]) return false;
  folder += kMakerFolder;
  // Creates one level per call, hence the two calls. The result is not checked because an existing
  // folder also reports failure; a folder that is really missing shows up when the file is
  // written.
  CreateDirectoryA(folder.c_str(), nullptr);
  folder += "\\" + SafeNamePart(model);
  CreateDirectoryA(folder.c_str(), nullptr);
  char serial[17] = {};
  folder += GetSerial(serial, sizeof serial) ? "\\" + SafeNamePart(serial) + ".ini" : std::string("\\noserial.ini");
  return true;
}

// Copies at most size - 1 bytes and ends the text itself. A first byte of 0 or from 0x80 up means
// no usable serial, and BuildPath then falls back to noserial.ini.
int CMaintenanceFileBase::GetSerial(char* buffer, unsigned size) {
  if (!m_serviceRead || !buffer || size == 0) return 0;
  unsigned n = size - 1 < ReadServiceData::kSerialLength ? size - 1 : unsigned(ReadServiceData::kSerialLength);
  std::memcpy(buffer, m_service.GetData() + ReadServiceData::kSerial, n);
  buffer[n] = '\0';
  uint8_t first = uint8_t(buffer[0]);
  return first != 0 && first < 0x80 ? 1 : 0;
}

bool CMaintenanceFileBase::WriteString(const char* section, const char* key, const char* value) {
  if (WritePrivateProfileStringA(section, key, value, m_path.c_str())) return true;
  if (VdxLogEnabled())
    VdxLogPrintf("Maintenance file: cannot write %s of [%s] to %s (error %u)\n", key, section, m_path.c_str(),
                 unsigned(GetLastError()));
  return false;
}

bool CMaintenanceFileBase::WriteNumber(const char* section, const char* key, uint32_t value) {
  // The longest text, "-2147483648", takes 12 bytes with its end. Values from 0x80000000 up are
  // written as negative numbers.
  char text[16];
  wsprintfA(text, "%d", int32_t(value));
  return WriteString(section, key, text);
}

int CMaintenanceFileBase::WriteVersions() { return 0; }

int CMaintenanceFileBase::WriteCounts() { return 0; }

int CMaintenanceFileBase::CopyToAllUsers() {
  // Without the variable there is no all-users folder to copy to; the copy is skipped rather
  // than built on an empty base folder.
  char base[MAX_PATH] = {};
  DWORD n = GetEnvironmentVariableA("ALLUSERSPROFILE", base, sizeof base);
  // A result as large as the buffer or larger is the size needed, not a length copied, so base
  // holds no usable path then.
  if (n == 0 || n >= sizeof base) return 0;
  std::string target = base;
  // Builds the same model and serial names under the other base and creates the folders the copy
  // needs.
  if (!BuildPath(target)) return 0;
  if (CopyFileA(m_path.c_str(), target.c_str(), FALSE)) return 1;
  if (VdxLogEnabled()) VdxLogPrintf("Maintenance file: cannot copy to %s (error %u)\n", target.c_str(), unsigned(GetLastError()));
  return 0;
}

int CMaintenanceFileBase::Check() {
  if (!WriteVersions() || !WriteCounts()) return 0;
  return CopyToAllUsers();
}

int VdxOsprin::CheckMaintenanceFile() {
  COsprinMaintenanceFile file(this);
  return file.Check();
}

int COsprinMaintenanceFile::WriteVersions() {
  if (!m_pathValid) return 0;
  std::string driverVersion = GetDriverVersionString("FileVersion");
  if (driverVersion.empty()) driverVersion = "-";
  // Written ahead of the service check, so the file gets the driver version even when the device
  // did not answer.
  WriteString("Version", "Driver", driverVersion.c_str());
  if (!m_serviceRead) return 0;
  std::string firm = m_driver->GetMemberText("strScannerRevision");
  char layer[260] = {};
  CCommandObject* transport = m_driver->GetTransport();
  bool hasLayer = transport && transport->GetLayerVersion(layer, sizeof layer) && layer[0];
  bool ok = WriteString("Version", "Firm", firm.c_str());
  ok = WriteString("Version", "Driver", driverVersion.c_str()) && ok;
  ok = WriteString("Version", "VS", hasLayer ? layer : "-") && ok;
  ok = WriteString("Version", "Firm", firm.c_str()) && ok;
  return ok ? 1 : 0;
}

int COsprinMaintenanceFile::WriteCounts() {
  if (!m_pathValid || !m_serviceRead) return 0;
  const ReadServiceData& s = m_service;
  uint32_t feed = s.Value(ReadServiceData::kFeedJams);
  // The two track counters are added up: with 3 feed jams and track counts of 2 and 1, TrackJam is
  // 3 and Jam is 6.
  uint32_t track = s.Value(ReadServiceData::kTrackJams1) + s.Value(ReadServiceData::kTrackJams2);
  const struct {
    const char* key;
    uint32_t value;
  } kCounts[] = {{"Total", s.Value(ReadServiceData::kTotalScanningCount)},
                 {"Jam", feed + track},
                 {"FeedJam", feed},
                 {"TrackJam", track},
                 {"DoubleFeed", s.Value(ReadServiceData::kDoubleFeeds)},
                 {"TotalPrinted", s.Value(ReadServiceData::kPrinted)},
                 {"LEDTime", s.Value(ReadServiceData::kFrontLedTimeSec)}};
  bool ok = true;
  // The write stands left of &&, so the remaining counts are still written after one fails, while
  // the result stays 0.
  for (const auto& c : kCounts) ok = WriteNumber("Count", c.key, c.value) && ok;
  return ok ? 1 : 0;
}
