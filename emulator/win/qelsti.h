// IQelSti: the device object a caller hands the driver's extended probe, and the emulator's
// implementation of it. Nine operations in the COM form (the object pointer first, a 32-bit
// result); the driver calls Lock, Unlock, ExecWrite, ExecRead, ExecNone and GetSense.
#pragma once
#include <windows.h>

#include <memory>

#include "device.h"

struct IQelSti {
  virtual ULONG __stdcall AddRef() = 0;
  virtual ULONG __stdcall Release() = 0;
  virtual LONG __stdcall Lock(DWORD timeoutMs) = 0;
  virtual LONG __stdcall Unlock() = 0;
  virtual LONG __stdcall Reset() = 0;
  // The command block's length follows from its operation code.
  virtual LONG __stdcall ExecWrite(const BYTE* cdb, const BYTE* data, DWORD length) = 0;
  virtual LONG __stdcall ExecRead(const BYTE* cdb, BYTE* buffer, DWORD length) = 0;
  virtual LONG __stdcall ExecNone(const BYTE* cdb, DWORD cdbLength) = 0;
  // The fixed-format sense data of the last failure.
  virtual LONG __stdcall GetSense(BYTE* buffer, DWORD size) = 0;
};

namespace kt_emu {

// Results of the emulator's IQelSti commands: 0 good status, else one of these.
enum QelStiResult : LONG { kQelStiCheckCondition = 1, kQelStiNoDevice = 2, kQelStiBadArgument = 3 };

// A new IQelSti on the device, with one reference. Reset clears the device's pending sense.
IQelSti* CreateEmulatedQelSti(std::shared_ptr<ScannerDevice> device);

}  // namespace kt_emu
