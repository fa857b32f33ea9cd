// The driver's side of the virtual scanner layer: a transport that hands every command to the
// layer, which reaches the device through three callbacks into the real transport.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "command_object.h"
#include "library.h"
#include "vs_layer.h"

// What the layer's callbacks need of the driver: the real transport (the one the layer's
// transport replaced), the transport installed now, and the largest data phase.
class CVSHost {
 public:
  virtual CCommandObject* GetRealTransport() = 0;
  virtual CCommandObject* GetInstalledTransport() = 0;
  virtual unsigned GetHostMaxTransferSize() = 0;

 protected:
  ~CVSHost() = default;
};

class CVSTarn : public CCommandObject {
 public:
  CVSTarn() = default;
  ~CVSTarn() override;

  int Open() override { return 1; }
  void Close() override {}
  void Reopen() override {}
  void ExecRead(const uint8_t* cdb, unsigned cdbLength, void* data, unsigned length) override;
  void ExecWrite(const uint8_t* cdb, unsigned cdbLength, const void* data, unsigned length) override;
  void ExecNone(const uint8_t* cdb, unsigned cdbLength) override;

  // Loads the layer of the device (the KT-S1's when the name contains "BRENVIK KT-S1") and hands
  // it the driver information. 0 when the layer or one of its entries is missing.
  int Bind(CVSHost* driver, const char* deviceName);
  // The layer's file name for a device name.
  static const char* LayerFileName(const char* deviceName);
  // Leaves the layer's instance alive when this binding is deleted: a nested probe's binding has
  // taken the layer over.
  void Abandon() { m_destroyVirtualScan = nullptr; }
  // Gives the layer the sense data of a failed device command.
  void SetSenseData(const uint8_t* sense, unsigned length);
  // For benchmarks: with a clock set (the calling thread's processor time, in seconds), the time
  // each thread spends inside the layer's command entries (the layer's work on the driver's
  // threads, with the device commands it sends on the way) is summed per thread; null stops it.
  static void SetLayerClock(double (*clock)());
  // The calling thread's sum so far, and the count of entries it timed (each reads the clock twice).
  static double ThreadLayerSeconds();
  static long ThreadLayerEntries();

 private:
  void Convert(int result);
  static int __stdcall WriteCallback(const uint8_t* cdb, const void* data, unsigned length, void* context);
  static int __stdcall ReadCallback(const uint8_t* cdb, void* buffer, unsigned length, void* context);
  static int __stdcall NoneCallback(const uint8_t* cdb, unsigned ignored, void* context);
  enum class Kind { Write, Read, None };
  static int Callback(Kind kind, const uint8_t* cdb, void* data, unsigned length, void* context);

  VSEXECWRITEFN m_execWrite = nullptr;
  VSEXECREADFN m_execRead = nullptr;
  VSEXECNONEFN m_execNone = nullptr;
  VSSENSEFN m_setSenseData = nullptr;
  VSSENSEFN m_getSenseData = nullptr;
  VSVOIDFN m_createVirtualScan = nullptr;
  VSVOIDFN m_destroyVirtualScan = nullptr;
  VSSETDRIVERINFOFN m_setDriverInformation = nullptr;
  FARPROC m_setNotifyErrorInfo = nullptr;
  FARPROC m_setSimulationMode = nullptr;
  FARPROC m_isSimulationMode = nullptr;
  CVSHost* m_driver = nullptr;
  CQelLibrary m_library;
  VSDRIVERINFO m_info{};
  // The sense last handed to the layer: an incorrect-length end of a read that the layer returns
  // as it is (-4700) reaches the driver as this sense.
  uint8_t m_deviceSense[14] = {};
};
