// CLargeBuffer: data kept in reserved memory up to a limit and moved to a "CA" temporary file
// (deleted on close) once it would pass that limit. Memory is committed as data arrives, so
// growing never copies. Failures throw a Win32 error code (an unsigned long).
#pragma once
#include <cstdint>

class CLargeBuffer {
 public:
  // Kinds of failure raised; each throws the code given beside it.
  enum ErrorKind {
    kSeekFailed = 0,        // 25 ERROR_SEEK
    kFileWriteFailed = 1,   // 1013 ERROR_CANTWRITE
    kNoTempFile = 2,        // 0xFFFFFFFF
    kNoMemory = 3,          // 8 ERROR_NOT_ENOUGH_MEMORY
    kReadPastSize = 4,      // 0xFFFFFFFF
    kFileReadFailed = 5,    // 1012 ERROR_CANTREAD
  };
  static constexpr uint32_t kDefaultMemoryLimit = 1048576;
  static constexpr uint32_t kFilePiece = 8388608;  // temporary-file writes go out in 8 MiB pieces

  CLargeBuffer();
  virtual ~CLargeBuffer();
  [[noreturn]] virtual void RaiseError(int kind);

  CLargeBuffer(const CLargeBuffer&) = delete;
  CLargeBuffer& operator=(const CLargeBuffer&) = delete;

  // Drops the current temporary file and makes a new one in the folder.
  void SetTempPath(const char* folder);
  void Write(const void* data, uint32_t n);
  // Exactly n bytes from the position; raises when they pass the size.
  void Read(void* buffer, uint32_t n);
  void MoveToFile();
  // Origin 0 sets the position, 1 adds to it, 2 adds to the size; returns the new position.
  uint32_t Seek(int32_t distance, int32_t* high, uint32_t origin);
  uint32_t GetPosition() const { return m_dwPosition; }
  uint32_t GetSize() const { return m_dwSize; }
  uint32_t GetMemoryLimit() const { return m_dwLimit; }
  void SetMemoryLimit(uint32_t bytes) { m_dwLimit = bytes; }
  // Position and size 0, the content back in memory.
  void Clear();
  // Drops the content (memory decommitted, file emptied) but keeps position and size.
  void Truncate();
  // Reads from the caller's memory (not owned, not written) of the given size.
  void AttachMemory(const void* data, uint32_t size);
  void Reinitialise();

 protected:
  uint8_t* m_pBase = nullptr;
  uint8_t m_bReserved = 0;
  uint32_t m_dwPosition = 0;
  uint32_t m_dwLimit = kDefaultMemoryLimit;
  uint32_t m_dwSize = 0;
  void* m_hTempFile;
  char m_szTempName[260];
  uint8_t m_bInFile = 0;
  uint32_t m_dwReservedSize = 0;  // bytes reserved at m_pBase
  uint32_t m_dwCommitted = 0;     // bytes committed from m_pBase on

 private:
  void CloseTempFile();
  void ReleaseMemory();
  void Commit(uint32_t end);
  bool WriteToFile(const void* data, uint32_t n);
  void MoveFilePointer(uint32_t offset);
};
