/*
 * Creates or opens a named mapping and hands out the bytes behind its 12-byte header. The
 * constructor does the whole job: the creator fills in the header, while an opener waits for it
 * and checks it against the view. The format word is the signal between the two, so it is written
 * last and read first. The handle's getters only report what the constructor left, giving null or
 * 0 when nothing is mapped.
 */
#include "shared_memory.h"

#include <sddl.h>

#include "log_seams.h"

namespace {

// Fields of the mapping header.
const uint32_t kFormat = 1, kDataOffset = 12;

}  // namespace

SECURITY_ATTRIBUTES* LogObjectSecurity() {
  // Built once, on the first call; a null result is kept as well, so a failure is not retried.
  static SECURITY_ATTRIBUTES* const attributes = [] () -> SECURITY_ATTRIBUTES* {
    static SECURITY_ATTRIBUTES sa;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // System and administrators: all rights; everyone else: read, write and wait.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGWGX;;;WD)",
                                                              SDDL_REVISION_1, &sd, nullptr))
      return nullptr;
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = sd;  // kept for the life of the process
    sa.bInheritHandle = FALSE;
    return &sa;
  }();
  return attributes;
}

SharedMemory::SharedMemory(const std::string& name, uint32_t dataSize) : m_Name(name) {
  SECURITY_ATTRIBUTES* sa = LogObjectSecurity();
  if (!sa) return;
  if (name.compare(0, 7, "Global\\") == 0 && Zor::Logging::GetLogSeams().globalFails) return;
  const uint64_t total = uint64_t(dataSize) + kDataOffset;
  m_Mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, sa, PAGE_READWRITE, DWORD(total >> 32), DWORD(total),
                                 name.c_str());
  if (!m_Mapping) return;
  // Must directly follow the creation: a later API call could overwrite the last error, the only
  // sign that the mapping already existed.
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  m_View = static_cast<uint8_t*>(MapViewOfFile(m_Mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  MEMORY_BASIC_INFORMATION info;
  // The region is counted in whole pages: 4 data bytes ask for 16 but give a view of 4096.
  if (m_View && VirtualQuery(m_View, &info, sizeof info) == sizeof info) m_ViewSize = info.RegionSize;
  if (!m_View || m_ViewSize < kDataOffset) {
    if (m_View) UnmapViewOfFile(m_View);
    CloseHandle(m_Mapping);
    m_View = nullptr;
    m_Mapping = nullptr;
    return;
  }
  volatile uint32_t* header = reinterpret_cast<volatile uint32_t*>(m_View);
  if (!existed) {
    m_Created = true;
    header[1] = dataSize;
    header[2] = kDataOffset;
    MemoryBarrier();
    header[0] = kFormat;  // last: an opener waits for it
    m_DataSize = dataSize;
    return;
  }
  // Another process's mapping: wait (bounded) for its header, then check it against the view.
  const ULONGLONG start = GetTickCount64(), bound = Zor::Logging::GetLogSeams().lockWaitMs;
  while (header[0] != kFormat && GetTickCount64() - start < bound) SwitchToThread();
  MemoryBarrier();
  // Widened to 64 bits so that the sum below cannot wrap: a size of 0xFFFFFFFF plus 12 would be 11
  // in 32 bits and pass the check.
  const uint64_t offset = header[2], size = header[1];
  if (header[0] != kFormat || offset != kDataOffset || offset + size > m_ViewSize) {
    UnmapViewOfFile(m_View);
    CloseHandle(m_Mapping);
    m_View = nullptr;
    m_Mapping = nullptr;
    return;
  }
  m_DataSize = uint32_t(size);
}

SharedMemory::~SharedMemory() {
  if (m_View) UnmapViewOfFile(m_View);
  if (m_Mapping) CloseHandle(m_Mapping);
}

void* SharedMemoryHandle::GetData() const {
  if (!m_Memory || !m_Memory->m_View) return nullptr;
  return m_Memory->m_View + kDataOffset;
}

uint32_t SharedMemoryHandle::GetDataSize() const {
  if (!m_Memory || !m_Memory->m_View) return 0;
  return m_Memory->m_DataSize;
}

uint32_t SharedMemoryHandle::GetFormat() const {
  if (!m_Memory || !m_Memory->m_View) return 0;
  return reinterpret_cast<const uint32_t*>(m_Memory->m_View)[0];
}
