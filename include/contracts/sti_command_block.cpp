/*
 * Tells whether the process runs under WOW64, and builds and reads the packed command blocks. The
 * size functions fix each block's length, the builders fill a zeroed block of that length, and
 * StiParsePackedInput turns an input block back into fields. The parsed write data is not copied:
 * its pointer stays good only while the caller's block does. The override is a plain global
 * without locking.
 */
#include "sti_command_block.h"

#include <windows.h>

#include <cstring>
#include <new>

namespace {
int g_wow64Override = -1;
}  // namespace

bool StiProcessIsWow64() {
  if (g_wow64Override >= 0) return g_wow64Override != 0;
  typedef BOOL(WINAPI * IsWow64ProcessFn)(HANDLE, PBOOL);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  // Looked up at run time, so a system without this export answers false instead of failing to
  // load the module.
  auto fn = kernel ? reinterpret_cast<IsWow64ProcessFn>(GetProcAddress(kernel, "IsWow64Process")) : nullptr;
  BOOL wow = FALSE;
  return fn && fn(GetCurrentProcess(), &wow) && wow;
}

void StiSetWow64Override(int answer) { g_wow64Override = answer; }

size_t StiPackedInputSize(bool write, uint32_t length) {
  // Up to 4 data bytes fit in the 28-byte minimum behind the 24-byte header; 5 bytes need 29.
  return write && length > 4 ? size_t(length) + STI_PACKED_HEADER : size_t(STI_PACKED_MIN_INPUT);
}

size_t StiPackedOutputSize(uint32_t readLength) {
  return readLength >= 4 ? size_t(readLength) + STI_STATUS_AREA_SIZE : size_t(STI_PACKED_MIN_OUTPUT);
}

namespace {
void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t GetLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
}  // namespace

bool StiBuildPackedInput(std::vector<uint8_t>& block, const uint8_t* cdb, size_t cdbLength, bool write,
                         const void* data, uint32_t length) {
  try {
    block.assign(StiPackedInputSize(write, length), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint8_t* p = block.data();
  uint32_t type = data == nullptr ? STI_DIR_NONE : (write ? STI_DIR_WRITE : STI_DIR_READ);
  PutLE32(p, type);
  // The field holds ten bytes; a 6-byte command leaves the last four zero.
  size_t n = cdbLength < 10 ? cdbLength : 10;
  if (cdb) std::memcpy(p + 4, cdb, n);
  p[14] = uint8_t(cdbLength);
  p[15] = uint8_t(cdbLength >> 8);
  PutLE32(p + 20, length);
  if (write && data && length) {
    size_t room = block.size() - STI_PACKED_HEADER;
    std::memcpy(p + STI_PACKED_HEADER, data, length < room ? length : room);
  }
  return true;
}

bool StiBuildPackedOutput(std::vector<uint8_t>& block, uint32_t readLength) {
  try {
    block.assign(StiPackedOutputSize(readLength), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (readLength >= 512) {
    uint8_t* area = block.data() + STI_STATUS_AREA_SIZE;
    area[0] = STI_PACKED_FILL;
    area[readLength - 1] = STI_PACKED_FILL;
    // Marks every 512 bytes from 256, stopping short of the tail: 512 bytes get only the two end
    // markers, 2048 also get 256, 768 and 1280.
    for (uint32_t offset = 256; offset + 256 < readLength; offset += 512) area[offset] = STI_PACKED_FILL;
  }
  return true;
}

bool StiParsePackedInput(const uint8_t* block, size_t size, StiPackedCommand* out) {
  if (!block || size < STI_PACKED_MIN_INPUT) return false;
  StiPackedCommand cmd;
  cmd.type = GetLE32(block);
  std::memcpy(cmd.cdb, block + 4, 10);
  cmd.cdbLength = uint16_t(block[14] | (block[15] << 8));
  cmd.dataLength = GetLE32(block + 20);
  if (cmd.type == STI_DIR_WRITE && cmd.dataLength > 0) {
    // The size check above keeps this subtraction from wrapping, and 1 to 4 bytes always fit in
    // the minimum block.
    if (cmd.dataLength > 4 && size - STI_PACKED_HEADER < cmd.dataLength) return false;
    cmd.data = block + STI_PACKED_HEADER;
  }
  *out = cmd;
  return true;
}
