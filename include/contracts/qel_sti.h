// IQelSti: the device object a caller of VdxProbeEx hands to the driver in place of letting the
// driver open the scanner. A table of operations in the COM form (interface pointer first,
// standard calling convention, 32-bit results). The driver calls Lock, Unlock, ExecWrite,
// ExecRead, ExecNone and GetSense; the other three slots are the caller's. One declaration for
// the driver and every implementation (the emulator's included).
#pragma once
#include <cstdint>

struct IQelSti {
  virtual unsigned long __stdcall AddRef() = 0;
  virtual unsigned long __stdcall Release() = 0;
  virtual long __stdcall Lock(unsigned long timeoutMs) = 0;
  virtual long __stdcall Unlock() = 0;
  virtual long __stdcall Reset() = 0;
  // The command block's length follows from its operation code.
  virtual long __stdcall ExecWrite(const uint8_t* cdb, const uint8_t* data, unsigned long length) = 0;
  virtual long __stdcall ExecRead(const uint8_t* cdb, uint8_t* buffer, unsigned long length) = 0;
  virtual long __stdcall ExecNone(const uint8_t* cdb, unsigned long cdbLength) = 0;
  // The fixed-format sense data of the last failure.
  virtual long __stdcall GetSense(uint8_t* buffer, unsigned long size) = 0;
};

// The caller's record of VdxProbeEx: the interface is its third 32-bit field (the third
// pointer-sized field in a 64-bit build); the other fields are not read.
struct VDXPROBEINFO {
  uintptr_t field0;
  uintptr_t field1;
  IQelSti* pQelSti;
};
