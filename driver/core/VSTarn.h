// The driver's side of the virtual scanner layer: a transport that hands every command to the
// layer, which reaches the device through three callbacks into the real transport.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "CommandObject.h"
#include "Library.h"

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

// The record given to the layer's SetDriverInformation: five 32-bit fields in a 32-bit process.
typedef int(__stdcall* VSWRITECALLBACK)(const uint8_t* cdb, const void* data, unsigned length, void* context);
typedef int(__stdcall* VSREADCALLBACK)(const uint8_t* cdb, void* buffer, unsigned length, void* context);
typedef int(__stdcall* VSNONECALLBACK)(const uint8_t* cdb, unsigned ignored, void* context);

struct VSDRIVERINFO {
  VSWRITECALLBACK write;
  VSREADCALLBACK read;
  VSNONECALLBACK none;
  void* context;
  uint32_t maxTransferSize;
};
static_assert(sizeof(void*) != 4 || sizeof(VSDRIVERINFO) == 20, "driver information record is 20 bytes");

// Results of the layer's command entries.
enum : int { VS_SENSE_PENDING = -4999, VS_BAD_ARGUMENT = -4998, VS_INCORRECT_LENGTH = -4700 };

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
  // Gives the layer the sense data of a failed device command.
  void SetSenseData(const uint8_t* sense, unsigned length);

 private:
  typedef int(__stdcall* ExecWriteFn)(const uint8_t* cdb, const void* data, unsigned length);
  typedef int(__stdcall* ExecReadFn)(const uint8_t* cdb, void* buffer, unsigned length);
  typedef int(__stdcall* ExecNoneFn)(const uint8_t* cdb, unsigned cdbLength);
  typedef int(__stdcall* SenseFn)(uint8_t* sense, unsigned length);
  typedef int(__stdcall* VoidFn)();
  typedef int(__stdcall* SetDriverInformationFn)(VSDRIVERINFO* info);

  void Convert(int result);
  static int __stdcall WriteCallback(const uint8_t* cdb, const void* data, unsigned length, void* context);
  static int __stdcall ReadCallback(const uint8_t* cdb, void* buffer, unsigned length, void* context);
  static int __stdcall NoneCallback(const uint8_t* cdb, unsigned ignored, void* context);
  enum class Kind { Write, Read, None };
  static int Callback(Kind kind, const uint8_t* cdb, void* data, unsigned length, void* context);

  ExecWriteFn m_execWrite = nullptr;
  ExecReadFn m_execRead = nullptr;
  ExecNoneFn m_execNone = nullptr;
  SenseFn m_setSenseData = nullptr;
  SenseFn m_getSenseData = nullptr;
  VoidFn m_createVirtualScan = nullptr;
  VoidFn m_destroyVirtualScan = nullptr;
  SetDriverInformationFn m_setDriverInformation = nullptr;
  FARPROC m_setNotifyErrorInfo = nullptr;
  FARPROC m_setSimulationMode = nullptr;
  FARPROC m_isSimulationMode = nullptr;
  CVSHost* m_driver = nullptr;
  CQelLibrary m_library;
  VSDRIVERINFO m_info{};
};
