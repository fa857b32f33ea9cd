// The emulated scanner of a process, set up from the environment:
//   KT_EMULATOR_MODEL  "KT-S1", "KT-70" (default) or "KT-40"
//   KT_EMULATOR_BATCH  a batch file for the hopper (default: three synthetic cheques)
//   KT_EMULATOR_STATE  the device state folder shared by processes (default: the temporary
//                      folder's "KtEmulatorState")
//   KT_EMULATOR_SENSOR a file of key-value lines describing the unit's sensors (ParseSensorUnit)
#pragma once
#include <memory>
#include <string>

#include "device.h"

namespace kt_emu {

struct HostSettings {
  std::string model;       // the profile's product name
  std::string batchFile;   // empty: default batch
  std::wstring stateFolder;
  // KT_EMULATOR_MUTATE: "SEED[,OPCODE[,DATATYPE[,KINDS[,EVERY]]]]" (numbers in C notation, -1 for
  // any) sets the answer mutator (ScannerDevice::SetAnswerMutation); empty: none.
  std::string mutation;
};

HostSettings SettingsFromEnvironment();

// A new device as the settings describe it, its state attached to the state folder. Null (and
// `error`) for an unknown model; a batch file that cannot be read gives the default batch and
// the reason in `error`.
std::shared_ptr<ScannerDevice> CreateDevice(const HostSettings& settings, std::string* error = nullptr);

// The process's one device, made on first use from the environment. Front-ends of the same
// module share it.
std::shared_ptr<ScannerDevice> ProcessDevice();

// The device's "friendly" name in the still-image device list, e.g. "BRENVIK KT-70 USB".
std::string FriendlyName(const ModelProfile& profile);

// Text between the ANSI code page and wide characters. The emulator's own, as it links nothing of
// the system it stands beside (base's Widen, text_util.h, is the system's).
std::string Narrow(const std::wstring& s);
std::wstring Widen(const std::string& s);

}  // namespace kt_emu
