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
#include "vs_layer.h"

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
    bool Ili() const { return code == VS_SENSE_PENDING && sense.Ili(); }
  };
  Outcome Write(const BYTE* cdb, const BYTE* data, DWORD length);
  Outcome Read(const BYTE* cdb, BYTE* buffer, DWORD length);
  Outcome None(const BYTE* cdb, DWORD cdbLength);

  // The layer's own entry points, for tests of their argument checks.
  VSEXECWRITEFN execWrite = nullptr;
  VSEXECREADFN execRead = nullptr;
  VSEXECNONEFN execNone = nullptr;
  VSSENSEFN setSenseData = nullptr;
  VSSENSEFN getSenseData = nullptr;
  VSVOIDFN createVirtualScan = nullptr;
  VSVOIDFN destroyVirtualScan = nullptr;
  VSSETDRIVERINFOFN setDriverInformation = nullptr;
  VSSETNOTIFYFN setNotifyErrorInfo = nullptr;
  VSSETSIMULATIONFN setSimulationMode = nullptr;
  VSVOIDFN isSimulationMode = nullptr;

  int CallbackCalls() const { return callbacks_; }
  ScannerDevice& Device() { return *device_; }

 private:
  static int __stdcall OnWrite(const uint8_t* cdb, const void* data, unsigned length, void* context);
  static int __stdcall OnRead(const uint8_t* cdb, void* buffer, unsigned length, void* context);
  static int __stdcall OnNone(const uint8_t* cdb, unsigned cdbLength, void* context);
  LONG Deliver(const ExecResult& r, bool read);
  Outcome Finish(LONG code);

  std::shared_ptr<ScannerDevice> device_;
  HMODULE module_ = nullptr;
  std::atomic<int> callbacks_{0};
};

}  // namespace kt_emu
