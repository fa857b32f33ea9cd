// The layer's own small file classes: a Win32 file handle wrapper (temporary raster files and
// debug dumps), a read cursor over a memory block, and a growable byte buffer. They are a
// different design from the foundation library's classes of the same names, hence the namespace.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace vsl {

class CSimpleBuf {
 public:
  CSimpleBuf() = default;
  virtual ~CSimpleBuf();
  CSimpleBuf(const CSimpleBuf&) = delete;
  CSimpleBuf& operator=(const CSimpleBuf&) = delete;

  // 0 frees the block; growing allocates n rounded up to 64 bytes, zero-filled, keeping the
  // content. False when the allocation fails (the old block stays).
  bool SetSize(size_t n);
  // Appends n bytes; the address where they were put, or null.
  uint8_t* Append(const void* bytes, size_t n);
  uint8_t* GetData() const { return m_data; }
  size_t GetSize() const { return m_size; }
  size_t GetCapacity() const { return m_capacity; }
  uint8_t* GetEnd() const { return m_data ? m_data + m_size : nullptr; }

 private:
  uint8_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;
};

class CQelFile {
 public:
  static const DWORD kFlushThreshold = 1024;

  CQelFile() = default;
  virtual ~CQelFile();
  CQelFile(const CQelFile&) = delete;
  CQelFile& operator=(const CQelFile&) = delete;

  bool Create(const char* path, DWORD access);
  bool Open(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD attributes);
  virtual bool IsClosed() const { return m_handle == INVALID_HANDLE_VALUE; }
  bool Close();
  virtual DWORD Read(void* buffer, DWORD n);
  DWORD WriteRaw(const void* buffer, DWORD n);
  virtual DWORD Write(const void* buffer, DWORD n) { return WriteRaw(buffer, n); }
  // The new position, or -1 for a closed file or an origin other than 0, 1, 2.
  virtual int64_t Seek(int64_t offset, int origin);
  int64_t GetLength() const;
  // Cuts or extends the file to n bytes (the position moves there); false for a closed file.
  bool SetLength(int64_t n);
  bool IsOpen() const { return !IsClosed(); }
  bool CreateReadWrite(const char* path) { return Create(path, GENERIC_READ | GENERIC_WRITE); }
  bool Release() { return Close(); }
  // Flushes the system's buffers once more than kFlushThreshold bytes were written since the
  // last flush; false for a closed file or a failed flush.
  bool Flush();
  DWORD Unflushed() const { return m_unflushed; }

 protected:
  HANDLE m_handle = INVALID_HANDLE_VALUE;
  DWORD m_unflushed = 0;
};

// A read cursor over a caller's block (never freed, never grown) or over its own buffer.
class CQelMemFile : public CQelFile {
 public:
  CQelMemFile() = default;
  CQelMemFile(const void* block, size_t size) { Attach(block, size); }
  bool IsClosed() const override { return !m_open; }
  DWORD Read(void* buffer, DWORD n) override;
  // 1 when the n bytes were put at the position in the own buffer (which grows); 0 while a
  // caller's block is attached (it is only read).
  DWORD Write(const void* buffer, DWORD n) override;
  // Moves the position (not limited to the block: a position outside it reads nothing); the
  // new position from the block start.
  int64_t Seek(int64_t offset, int origin) override;
  void Attach(const void* block, size_t size);
  int64_t GetPosition() const { return m_pos; }

 private:
  const uint8_t* Start() const { return m_external ? m_block : m_own.GetData(); }
  size_t Size() const { return m_external ? m_blockSize : m_own.GetSize(); }

  CSimpleBuf m_own;
  bool m_open = false;  // a block is attached or the own buffer is in use
  int64_t m_pos = 0;    // offset from the block start
  const uint8_t* m_block = nullptr;
  size_t m_blockSize = 0;
  bool m_external = false;
};

}  // namespace vsl
