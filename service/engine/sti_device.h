// The still-image transport: the device is found by its local name in the still-image service's
// device list and reached through the driver's still-image thread.
#pragma once
#include <windows.h>

#include <string>

#include "library.h"
#include "scsi_device.h"

class CStiInstance;
class CStiDeviceRef;

class CStiDevice : public virtual CScsiDevice, public CLibrary {
 public:
  CStiDevice() = default;
  ~CStiDevice() override;

  int Open() override;
  int Close() override;
  int Read(const CCdb& cdb, void* data, size_t length) override;
  int Write(const CCdb& cdb, const void* data, size_t length) override;
  int ExecNone(const CCdb& cdb) override;
  int Reset() override;
  int FindDevice() override;
  virtual int Connect();
  virtual int Load();
  virtual void Unload();

  const std::string& GetOpenDeviceName() const { return m_name; }
  bool IsLocked() const { return m_locked; }
  bool UsesUsbCommandSequence() const { return m_usbSequence; }
  static const DWORD kLockTimeoutMs = 5000;

 protected:
  CStiInstance* m_pSti = nullptr;
  CStiDeviceRef* m_pDevice = nullptr;

 private:
  int Exec(uint32_t direction, const CCdb& cdb, void* data, size_t length, bool senseRequest);
  // Walks the device list; with `create` opens the first device matching a wanted name.
  enum class Walk { Found, NotFound, Failed };
  Walk WalkDevices(bool create);
  HRESULT EscapeValue(DWORD code, uint32_t* value, bool set);
  int FailOpen(const char* text);

  std::string m_name;
  bool m_locked = false;
  bool m_usbSequence = false;
};
