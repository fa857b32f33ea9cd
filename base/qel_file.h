// CQelFile: a Win32 file whose open parameters live in the object, so that a file can be
// described first and opened later. The parameters return to their defaults on every close.
#pragma once
#include <windows.h>

class CQelFile {
 public:
  explicit CQelFile(const char* path = nullptr);
  virtual ~CQelFile();

  CQelFile(const CQelFile&) = delete;
  CQelFile& operator=(const CQelFile&) = delete;

  virtual BOOL Flush();
  // Bytes read, 0 on failure. A closed file with a path reads from the start of the file.
  virtual DWORD Read(void* buffer, DWORD n);
  virtual DWORD Write(const void* buffer, DWORD n);
  virtual DWORD GetPosition();
  // The distance is an unsigned 32-bit offset (high part 0); origin 0 begin, 1 current, 2 end.
  virtual DWORD Seek(LONG distance, DWORD origin);
  virtual BOOL SetEndOfFile();
  // Removes count bytes at position (from the origin); the new end position, -1 without memory.
  virtual DWORD DeleteRange(DWORD position, DWORD count, DWORD origin);
  virtual const char* GetFilePath() const;
  // The size; 0 when it needs more than 32 bits or the file cannot be opened.
  virtual DWORD GetLength();
  // The last-write time, or null.
  virtual SYSTEMTIME* GetFileTime();
  virtual BOOL Lock(DWORD offset, DWORD length);
  virtual BOOL Unlock(DWORD offset, DWORD length);
  // Stores a copy of a non-null path; returns the stored path.
  virtual const char* SetFilePath(const char* path);
  virtual HANDLE Open(const char* path);
  // Opens with the stored parameters; the handle, or null.
  virtual HANDLE Create();
  virtual void Close();
  // The path's folder (without the last backslash) into buffer, which holds the path's length
  // + 1 bytes; "" when there is none.
  virtual char* GetFolder(char* buffer);

  void SetAccessRead() { m_dwAccess = GENERIC_READ; }
  void SetAccessWrite() { m_dwAccess = GENERIC_WRITE; }
  void SetModeCreateNew() { m_dwDisposition = CREATE_NEW; }
  void SetModeCreateAlways() { m_dwDisposition = CREATE_ALWAYS; }
  void SetModeOpenExisting() { m_dwDisposition = OPEN_EXISTING; }
  // Every member but the path (and the handle) back to its default; the second form also
  // drops the path.
  void ResetParameters();
  void ResetParameters(bool alsoPath);

 protected:
  bool IsOpen() const { return m_hFile != nullptr; }
  // Opens the stored path once for reading (closed files answer through it).
  bool OpenForQuery(CQelFile& file) const;

  HANDLE m_hFile = nullptr;
  char* m_pszPath = nullptr;
  DWORD m_dwAccess;
  DWORD m_dwShareMode;
  SECURITY_ATTRIBUTES* m_pSecurity;
  DWORD m_dwDisposition;
  DWORD m_dwFlags;
  HANDLE m_hTemplate;
  SYSTEMTIME m_fileTime;
};
