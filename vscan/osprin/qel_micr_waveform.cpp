/*
 * Routes the driver's MICR read to the driver process by the qualifier in its command block, as
 * code line or waveform, and writes waveform dumps to the temporary folder, where a failure is
 * dropped without a report.
 */
#include "qel_micr_waveform.h"
#include "qel_results.h"
#include "device_commands.h"

#include <windows.h>

#include <string>

namespace vsl {
namespace osp {

void WriteMicrLogFile(const char* name, const uint8_t* data, size_t size) {
  char folder[MAX_PATH + 1] = {};
  DWORD n = GetTempPathA(MAX_PATH, folder);
  if (n == 0 || n >= MAX_PATH) return;
  const std::string path = std::string(folder) + name;
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  if (size) WriteFile(f, data, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(f);
}

int ReadMicrForDriver(CQelOsprinDriverProcess& process, const uint8_t* cdb, void* data, uint32_t length) {
  if (!cdb) return QEL_INVALID;
  // The qualifier is big-endian: bytes 0x00 and 0x82 give 0x0082, a waveform read. The block must
  // hold at least six bytes.
  const uint16_t qualifier = static_cast<uint16_t>(cdb[4] << 8 | cdb[5]);
  if (qualifier <= 3) return process.ReadMicrData(data, length);
  if (qualifier >= devcmd::kMicrWaveform && qualifier <= devcmd::kMicrPlaneLast)
    return process.ReadMicrWaveform(qualifier, data, length);
  return 0;
}

}  // namespace osp
}  // namespace vsl
