// The emulated device's connection and switches as another process sets them: the state folder's
// "line.txt" (written by ktemu, read by the still-image front-end), and what the front-end of a
// process does with it.
//   sensor HEX      bits of the sensor word besides the paper: 26 door open, 8 loop, 2 sensor cover open
//   no16v 0|1       the imprinter's 16 V supply is missing
//   unplugged 0|1   the device is pulled out
//   absence MS      after a restart (FF 00 C7) or the loader's start (FF 00 65) the device is gone
//                   this long, then comes back (0: it stays)
//   vid HEX, pid HEX  the ids in the interface name of its arrival (pid 0: the model's)
//   blinking 0|1    the power LED blinks (written by the front-end)
// Environment of a front-end's process:
//   KT_EMULATOR_FAULTS  "OP[.SUB]@N=KEY/ASC/ASCQ" entries (hex, N decimal), separated by ';':
//                       the N-th command of operation code OP (whose byte 2 is SUB) ends with
//                       that sense
//   KT_EMULATOR_RECORD  a file each command is appended to as one recorder line
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "device.h"

namespace kt_emu {

struct LineState {
  uint32_t sensorBits = 0;
  bool no16V = false;
  bool unplugged = false;
  uint32_t absenceMs = 0;
  unsigned vendorId = 0x1A7C;
  unsigned productId = 0;
  bool blinking = false;

  std::string ToText() const;
  void FromText(const std::string& text);  // unknown lines are ignored, missing ones keep defaults
  bool operator==(const LineState& o) const { return ToText() == o.ToText(); }
};

std::wstring LineFile(const std::wstring& stateFolder);
LineState ReadLineState(const std::wstring& stateFolder);  // defaults when there is no file
bool WriteLineState(const std::wstring& stateFolder, const LineState& line);
// The model's product id in an arrival's interface name (KT-70 0x0070, KT-40 0x0040, KT-S1 0x0051).
unsigned ModelProductId(const ModelProfile& profile);
// "\\?\USB#Vid_1a7c&Pid_0070#KT0000001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"
std::string InterfaceName(unsigned vendorId, unsigned productId);

// The front-end's side: the process device follows the line file (the folder is watched by a
// thread of its own), comes back after its absence, and the process's top-level windows are told
// of its arrival (WM_DEVICECHANGE 0x8000 with the interface, sent, then 7, posted). Faults and the recorder file
// come from the environment. The thread watches while objects of the front-end live; with
// KT_EMULATOR_ANNOUNCE=1 in the environment of the process, from the first one's creation to the
// process's end (the module stays loaded), so that a program that has let go of the device, like
// one that waits for the next unit, hears of its arrival.
class DeviceLine {
 public:
  // The process's one line. Each object of the front-end uses it while it lives: the watching
  // thread runs from the first use to the last one's end (so the module can be unloaded then).
  static DeviceLine& ForProcess();
  void Use();
  void EndUse();
  // Around each command of the front-end.
  void BeforeCommand(const uint8_t* cdb, size_t length);
  void AfterCommand(const uint8_t* cdb, size_t length);

  struct Impl;

 private:
  DeviceLine();
  std::unique_ptr<Impl> impl_;
};

}  // namespace kt_emu
