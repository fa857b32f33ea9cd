// The driver's side of a virtual scanner layer, for testing layers without the driver: loads
// the layer, registers the three transport callbacks (which run the commands on an emulated
// device, with the driver's command-block lengths and sense rules), and sends commands through
// the layer the way the driver does.
#pragma once
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "device.h"
#include "vs_records.h"

namespace kt_emu {

// The driver's status code for fixed-format sense data (27 for a pair it does not know).
LONG StatusOfSense(const Sense& sense);
// The command-block length the driver's callbacks pass for an operation code.
DWORD DriverCdbLength(BYTE opcode);

class LayerHost {
 public:
  explicit LayerHost(std::shared_ptr<ScannerDevice> device);
  ~LayerHost();
  LayerHost(const LayerHost&) = delete;
  LayerHost& operator=(const LayerHost&) = delete;

  // Loads the layer and resolves the eleven entry points the driver requires; false with the
  // reason (the first missing entry point) otherwise.
  bool Load(const std::wstring& path, std::string* error = nullptr);
  // SetDriverInformation with this host's callbacks; the layer's result.
  LONG Register(DWORD maxTransfer = 0x400000);

  struct Outcome {
    LONG code = 0;          // the layer's result
    Sense sense;            // from GetSenseData after -4999
    LONG status = 0;        // what the driver would report: 0, the sense's code, or the code
    bool Ili() const { return code == kt_vs::kCheckCondition && sense.Ili(); }
  };
  Outcome Write(const BYTE* cdb, const BYTE* data, DWORD length);
  Outcome Read(const BYTE* cdb, BYTE* buffer, DWORD length);
  Outcome None(const BYTE* cdb, DWORD cdbLength);

  // The layer's own entry points, for tests of their argument checks.
  kt_vs::ExecWriteFn execWrite = nullptr;
  kt_vs::ExecReadFn execRead = nullptr;
  kt_vs::ExecNoneFn execNone = nullptr;
  kt_vs::SenseFn setSenseData = nullptr;
  kt_vs::SenseFn getSenseData = nullptr;
  kt_vs::VoidFn createVirtualScan = nullptr;
  kt_vs::VoidFn destroyVirtualScan = nullptr;
  kt_vs::SetInfoFn setDriverInformation = nullptr;
  kt_vs::SetNotifyFn setNotifyErrorInfo = nullptr;
  kt_vs::SetSimulationFn setSimulationMode = nullptr;
  kt_vs::VoidFn isSimulationMode = nullptr;

  int CallbackCalls() const { return callbacks_; }
  ScannerDevice& Device() { return *device_; }

 private:
  static LONG __stdcall OnWrite(const BYTE* cdb, const BYTE* data, DWORD length, void* context);
  static LONG __stdcall OnRead(const BYTE* cdb, BYTE* buffer, DWORD length, void* context);
  static LONG __stdcall OnNone(const BYTE* cdb, DWORD cdbLength, void* context);
  LONG Deliver(const ExecResult& r, bool read);
  Outcome Finish(LONG code);

  std::shared_ptr<ScannerDevice> device_;
  HMODULE module_ = nullptr;
  std::atomic<int> callbacks_{0};
};

}  // namespace kt_emu
