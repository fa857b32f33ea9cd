// Named shared-memory mappings of the logging library, backed by the paging file. Each starts
// with a 12-byte mapping header (format 1, data size, data offset 12) written by its creator.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

class SharedMemory {
 public:
  // Creates or opens the mapping `name` (taken as given: callers add the object prefix) with
  // dataSize + 12 bytes. On any failure, or when an existing mapping's header does not fit its
  // view, nothing is mapped.
  SharedMemory(const std::string& name, uint32_t dataSize);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  std::string m_Name;
  HANDLE m_Mapping = nullptr;
  uint8_t* m_View = nullptr;
  bool m_Created = false;
  size_t m_ViewSize = 0;
  uint32_t m_DataSize = 0;  // from the header, checked against the view when the mapping was made
};

class SharedMemoryHandle {
 public:
  SharedMemoryHandle() = default;
  explicit SharedMemoryHandle(const std::string& name) { Create(name, 0); }
  SharedMemoryHandle(const std::string& name, uint32_t dataSize) { Create(name, dataSize); }

  void Create(const std::string& name, uint32_t dataSize) { m_Memory.reset(new SharedMemory(name, dataSize)); }
  void* GetData() const;
  uint32_t GetDataSize() const;
  bool WasCreated() const { return m_Memory && m_Memory->m_Created; }
  std::string GetName() const { return m_Memory ? m_Memory->m_Name : std::string(); }
  uint32_t GetFormat() const;

 private:
  std::unique_ptr<SharedMemory> m_Memory;
};

// The security attributes of every named object of the logging library: every local account may
// open it for reading and writing; changing its access list or owner stays with administrators and
// the system. Null when they cannot be built.
SECURITY_ATTRIBUTES* LogObjectSecurity();
