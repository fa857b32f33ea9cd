// The still-image device of a property page: the still-image interface and the device, opened by
// the device's internal name, the device lock, and one command block run through the escape call,
// with the sense data fetched after a failure.
#pragma once
#include <windows.h>

#include <cstdint>

#include "device_commands.h"
#include "escape_block.h"
#include "sti_interfaces.h"

namespace stipage {

enum : DWORD {
  kStiInterfaceVersion = 0x01000002,
  kLockTimeoutMs = 60000,
  kEscapeRunCommand = 1,
  kEscapeGetSequence = 2,
  kEscapeSetSequence = 3,
  kSenseLength = devcmd::kSenseSize,
};

class CPageDevice {
 public:
  CPageDevice() = default;
  ~CPageDevice() { Close(); }
  CPageDevice(const CPageDevice&) = delete;
  CPageDevice& operator=(const CPageDevice&) = delete;

  // StiCreateInstanceW of the still-image service with the process's module handle.
  HRESULT CreateInstance();
  // CreateDevice with the internal name, status and data access.
  HRESULT CreateDevice(const wchar_t* internalName);
  // Unlocks and releases the device, releases the still-image interface; touches only what exists.
  void Close();

  // Takes over a device opened elsewhere (its reference passes to this object).
  void AttachDevice(IStiDeviceW* device) { m_device = device; }

  IStillImageW* StillImage() const { return m_still; }
  IStiDeviceW* Device() const { return m_device; }

  HRESULT Lock(DWORD timeoutMs = kLockTimeoutMs);
  HRESULT Unlock();

  // One command block (CDB length 6 or 10; direction kNoData, kDataIn or kDataOut). On failure,
  // unless a sense request is already running, REQUEST SENSE is sent and its 14 bytes are kept
  // (cleared first). A block that cannot be allocated counts as a failed command.
  bool Run(const uint8_t* cdb, uint16_t cdbLength, void* data, uint32_t dataLength, uint32_t direction);
  const uint8_t* Sense() const { return m_sense; }

  // The escape call alone: true when the device reports the command done.
  static bool Escape(IStiDeviceW* device, const uint8_t* cdb, uint16_t cdbLength, void* data, uint32_t dataLength,
                     uint32_t direction);

 private:
  HMODULE m_sti = nullptr;
  IStillImageW* m_still = nullptr;
  IStiDeviceW* m_device = nullptr;
  bool m_sensing = false;
  uint8_t m_sense[kSenseLength] = {};
};

// Command blocks of the pages (the codes and data types of device_commands.h).
void ReadCdb(uint8_t cdb[10], uint8_t dataType, uint16_t qualifier, uint32_t length);
void SendCdb(uint8_t cdb[10], uint8_t dataType, uint16_t qualifier, uint32_t length);
extern const uint8_t kTestUnitReady[6];
extern const uint8_t kRequestSense[6];

// Big-endian fields of the device's pages.
using devcmd::GetBE32;
using devcmd::PutBE32;

}  // namespace stipage
