// The virtual scanner layer's calling interface as the driver binds it: the driver-information
// records, the transport callbacks, and the layer's result codes. Our own declarations.
#pragma once
#include <windows.h>

#include <cstddef>

namespace kt_vs {

// Commands pass through these types twice: the driver calls the layer through the Exec pointers,
// and the layer reaches the device through the callbacks registered in DriverInformation, handing
// back its context each time. Both sides must agree on __stdcall, because in a 32-bit process the
// callee pops the arguments.
typedef LONG(__stdcall* WriteCallback)(const BYTE* cdb, const BYTE* data, DWORD length, void* context);
typedef LONG(__stdcall* ReadCallback)(const BYTE* cdb, BYTE* buffer, DWORD length, void* context);
typedef LONG(__stdcall* NoDataCallback)(const BYTE* cdb, DWORD cdbLength, void* context);
typedef void(__stdcall* NotifyCallback)(LONG code, LONG_PTR user);

struct DriverInformation {
  WriteCallback write;
  ReadCallback read;
  NoDataCallback none;
  void* context;
  DWORD maxTransfer;
};
static_assert(sizeof(void*) != 4 || sizeof(DriverInformation) == 20, "driver information is 20 bytes");

// The numbered fields carry their 32-bit offsets: info fills 0 to 19, block 24 to 87, and
// simulation at 92 plus three padding bytes puts value96 at 96. Wider pointers shift all of these
// in a 64-bit process.
struct DriverInformationEx {
  DriverInformation info;
  DWORD value20;
  BYTE block[64];
  DWORD value88;
  BYTE simulation;
  BYTE padding[3];
  DWORD value96;
  DWORD value100;
};
static_assert(sizeof(void*) != 4 || (sizeof(DriverInformationEx) == 104 && offsetof(DriverInformationEx, simulation) == 92),
              "extended driver information is 104 bytes");

// Zero is success and every failure is negative.
enum Result : LONG {
  kOk = 0,
  kNoCallback = -1,
  kInvalid = -4996,
  kNoBuffer = -4997,
  kNullArgument = -4998,
  kCheckCondition = -4999,
};
// What the driver's read callback returns for an incorrect-length end.
constexpr LONG kIncorrectLength = -4700;

// No context parameter here: the layer adds the registered one when it calls back.
typedef LONG(__stdcall* ExecWriteFn)(const BYTE* cdb, const BYTE* data, DWORD length);
typedef LONG(__stdcall* ExecReadFn)(const BYTE* cdb, BYTE* buffer, DWORD length);
typedef LONG(__stdcall* ExecNoneFn)(const BYTE* cdb, DWORD cdbLength);
typedef LONG(__stdcall* SenseFn)(BYTE* buffer, DWORD length);
typedef LONG(__stdcall* VoidFn)();
typedef LONG(__stdcall* SetInfoFn)(const DriverInformation* info);
typedef LONG(__stdcall* SetInfoExFn)(const DriverInformationEx* info);
// The user value comes back as the callback's second argument.
typedef void(__stdcall* SetNotifyFn)(NotifyCallback fn, LONG_PTR user);
typedef void(__stdcall* SetSimulationFn)(LONG flag);

}  // namespace kt_vs
