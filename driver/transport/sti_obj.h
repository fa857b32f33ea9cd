// The still-image transport: finds the scanner among the still-image service's devices and
// carries every command through the device's escape 1.
#pragma once
#include <windows.h>

#include <mutex>
#include <string>

#include "command_object.h"
#include "library.h"

class CStiInstance;
class CStiDeviceRef;

class CStiObj : public CCommandObject {
 public:
  CStiObj();
  ~CStiObj() override;

  int Open() override;
  void Close() override;
  void Lock() override;
  void Unlock() override;
  void ExecRead(const uint8_t* cdb, unsigned cdbLength, void* data, unsigned length) override;
  void ExecWrite(const uint8_t* cdb, unsigned cdbLength, const void* data, unsigned length) override;
  void ExecNone(const uint8_t* cdb, unsigned cdbLength) override;
  void Reopen() override;
  unsigned GetMaxTransferSize() override;
  int OpenIntIn() override;
  void CloseIntIn() override;
  void ClearStall() override;
  void CancelIntIn() override;
  void CmdIntIn(const uint8_t* cdb, unsigned cdbLength, void* buffer, unsigned length, void* overlapped) override;
  unsigned GetMaxIntInSize() override { return m_maxIntInSize; }

  virtual int LoadSti();
  virtual void UnloadSti();
  // direction: 0 none, 1 read, 2 write.
  virtual void ExecSti(const uint8_t* cdb, unsigned cdbLength, void* data, unsigned length, uint32_t direction);

 protected:
  // The escapes of the open sequence and of the maximum transfer size.
  HRESULT EscapeGetInterfaceType(bool packed, uint32_t* type);
  HRESULT EscapeValue(DWORD code, uint32_t value);
  HRESULT EscapeQuery(bool packed, DWORD code, uint32_t* value);
  HRESULT EscapeIntIn(uint32_t controlType, void* buffer, uint32_t size, void* overlapped, uint32_t* answer);
  HRESULT EscapeDeviceInfo(std::string* path);
  bool IsOpen() const { return m_device != nullptr; }

  std::recursive_mutex m_lock;
  CLibrary m_stiLibrary;
  CStiInstance* m_instance = nullptr;
  CStiDeviceRef* m_device = nullptr;
  unsigned m_lockCount = 0;
  bool m_interfaceFlag = false;
  bool m_intInOpen = false;
  DWORD m_maxIntInSize = 0;

 private:
  // `isSenseRequest`: this is the REQUEST SENSE of a failed command of this transport; its own
  // failure ends in code 2, never in a further REQUEST SENSE.
  void ExecStiOnce(const uint8_t* cdb, unsigned cdbLength, void* data, unsigned length, uint32_t direction,
                   bool isSenseRequest);
};

// The still-image transport of a 32-bit process under 64-bit Windows: command and data travel by
// value in packed blocks; the interrupt pipe is read through the device's file.
class CStiObj64 : public CStiObj {
 public:
  CStiObj64() = default;
  ~CStiObj64() override;

  int Open() override;
  int OpenIntIn() override;
  void CloseIntIn() override;
  void ClearStall() override;
  void CancelIntIn() override;
  void CmdIntIn(const uint8_t* cdb, unsigned cdbLength, void* buffer, unsigned length, void* overlapped) override;

 private:
  std::string m_devicePath;
  HANDLE m_interruptHandle = INVALID_HANDLE_VALUE;
};
