// IQelSti: the device object a caller hands the driver's extended probe, and the emulator's
// implementation of it. Nine operations in the COM form (the object pointer first, a 32-bit
// result); the driver calls Lock, Unlock, ExecWrite, ExecRead, ExecNone and GetSense.
#pragma once
#include <windows.h>

#include <memory>

#include "device.h"

// The interface is the driver's own declaration (include/contracts/qel_sti.h).
#include "qel_sti.h"

namespace kt_emu {

// Results of the emulator's IQelSti commands: 0 good status, else one of these.
enum QelStiResult : LONG { kQelStiCheckCondition = 1, kQelStiNoDevice = 2, kQelStiBadArgument = 3 };

// A new IQelSti on the device, with one reference. Reset clears the device's pending sense.
IQelSti* CreateEmulatedQelSti(std::shared_ptr<ScannerDevice> device);

}  // namespace kt_emu
