// ASPI for Win32 request blocks, as the driver's ASPI transport fills them: our own
// declarations. The offsets are those of a 32-bit process; a 64-bit build has the same fields
// with 8-byte pointers.
#pragma once
#include <windows.h>

#include <cstddef>

namespace kt_aspi {

enum Command : BYTE { kHaInquiry = 0, kExecScsiCommand = 2, kRescanBus = 7 };
enum Status : BYTE { kPending = 0, kCompleted = 1, kError = 4, kInvalidCommand = 0x80, kInvalidAdapter = 0x81,
                     kNoDevice = 0x82 };
enum Flags : BYTE { kDirIn = 0x08, kDirOut = 0x10, kEventNotify = 0x40 };
constexpr BYTE kTargetCheckCondition = 0x02;

#pragma pack(push, 1)
struct Header {
  BYTE command;
  BYTE status;
  BYTE adapter;
  BYTE flags;
  DWORD reserved;
};

struct HaInquiry {
  Header h;
  BYTE count;
  BYTE scsiId;
  char managerId[16];
  char identifier[16];
  BYTE unique[16];  // bytes 4-7 the maximum transfer length, 8-11 the transfer unit count
  WORD reserved;
};
#pragma pack(pop)
static_assert(sizeof(HaInquiry) == 60 && offsetof(HaInquiry, unique) == 42, "host adapter inquiry is 60 bytes");

struct ExecScsiCommand {
  BYTE command;
  BYTE status;
  BYTE adapter;
  BYTE flags;
  DWORD reserved;
  BYTE target;
  BYTE lun;
  WORD reserved1;
  DWORD bufferLength;
  BYTE* buffer;
  BYTE senseLength;
  BYTE cdbLength;
  BYTE adapterStatus;
  BYTE targetStatus;
  void* postProc;  // the event to signal with kEventNotify
  void* reserved2;
  BYTE reserved3[16];
  BYTE cdb[16];
  BYTE sense[16];
};
static_assert(sizeof(void*) != 4 || sizeof(ExecScsiCommand) == 80, "execute request is 80 bytes");
static_assert(sizeof(void*) != 4 || (offsetof(ExecScsiCommand, senseLength) == 20 &&
                                     offsetof(ExecScsiCommand, adapterStatus) == 22 &&
                                     offsetof(ExecScsiCommand, postProc) == 24 && offsetof(ExecScsiCommand, cdb) == 48 &&
                                     offsetof(ExecScsiCommand, sense) == 64),
              "execute request layout");
static_assert(offsetof(ExecScsiCommand, bufferLength) == 12 && offsetof(ExecScsiCommand, buffer) == 16, "buffer");

}  // namespace kt_aspi
