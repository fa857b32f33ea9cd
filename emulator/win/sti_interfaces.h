// The still-image service's interfaces and records, as the driver's still-image transport
// uses them: our own declarations, in the slot order of the platform's interfaces.
#pragma once
#include <windows.h>
#include <unknwn.h>

namespace kt_sti {

constexpr DWORD kStiVersion = 2;
constexpr int kInternalNameLength = 128;

struct DeviceCaps {
  DWORD generic;
};

// One record of the device list (Unicode form).
struct DeviceInformationW {
  DWORD size;
  DWORD deviceType;  // 1: scanner
  WCHAR internalName[kInternalNameLength];
  DeviceCaps caps;
  DWORD hardwareConfiguration;
  LPWSTR vendorDescription;
  LPWSTR deviceDescription;
  LPWSTR portName;
  LPWSTR propProvider;
  LPWSTR localName;  // the friendly name the driver matches
};

struct IStiDevice : public IUnknown {
  virtual HRESULT __stdcall Initialize(HINSTANCE instance, LPCWSTR deviceName, DWORD version, DWORD mode) = 0;
  virtual HRESULT __stdcall GetCapabilities(DeviceCaps* caps) = 0;
  virtual HRESULT __stdcall GetStatus(void* status) = 0;
  virtual HRESULT __stdcall DeviceReset() = 0;
  virtual HRESULT __stdcall Diagnostic(void* diag) = 0;
  virtual HRESULT __stdcall Escape(DWORD code, LPVOID inData, DWORD inSize, LPVOID outData, DWORD outSize,
                                   LPDWORD actual) = 0;
  virtual HRESULT __stdcall GetLastError(LPDWORD error) = 0;
  virtual HRESULT __stdcall LockDevice(DWORD timeoutMs) = 0;
  virtual HRESULT __stdcall UnLockDevice() = 0;
  virtual HRESULT __stdcall RawReadData(LPVOID buffer, LPDWORD size, LPOVERLAPPED overlapped) = 0;
  virtual HRESULT __stdcall RawWriteData(LPVOID buffer, DWORD size, LPOVERLAPPED overlapped) = 0;
  virtual HRESULT __stdcall RawReadCommand(LPVOID buffer, LPDWORD size, LPOVERLAPPED overlapped) = 0;
  virtual HRESULT __stdcall RawWriteCommand(LPVOID buffer, DWORD size, LPOVERLAPPED overlapped) = 0;
  virtual HRESULT __stdcall Subscribe(void* subscribe) = 0;
  virtual HRESULT __stdcall GetLastNotificationData(void* notify) = 0;
  virtual HRESULT __stdcall UnSubscribe() = 0;
  virtual HRESULT __stdcall GetLastErrorInfo(void* info) = 0;
};

struct IStillImageW : public IUnknown {
  virtual HRESULT __stdcall Initialize(HINSTANCE instance, DWORD version) = 0;
  virtual HRESULT __stdcall GetDeviceList(DWORD type, DWORD flags, DWORD* count, LPVOID* list) = 0;
  virtual HRESULT __stdcall GetDeviceInfo(LPWSTR name, LPVOID* info) = 0;
  virtual HRESULT __stdcall CreateDevice(LPWSTR name, DWORD mode, IStiDevice** device, LPUNKNOWN outer) = 0;
  virtual HRESULT __stdcall GetDeviceValue(LPWSTR name, LPWSTR valueName, LPDWORD type, LPBYTE data,
                                           LPDWORD size) = 0;
  virtual HRESULT __stdcall SetDeviceValue(LPWSTR name, LPWSTR valueName, DWORD type, LPBYTE data, DWORD size) = 0;
  virtual HRESULT __stdcall GetSTILaunchInformation(LPWSTR name, DWORD* eventCode, LPWSTR eventName) = 0;
  virtual HRESULT __stdcall RegisterLaunchApplication(LPWSTR appName, LPWSTR commandLine) = 0;
  virtual HRESULT __stdcall UnregisterLaunchApplication(LPWSTR appName) = 0;
  virtual HRESULT __stdcall EnableHwNotifications(LPCWSTR name, BOOL enable) = 0;
  virtual HRESULT __stdcall GetHwNotificationState(LPCWSTR name, BOOL* enabled) = 0;
  virtual HRESULT __stdcall RefreshDeviceBus(LPCWSTR name) = 0;
  virtual HRESULT __stdcall LaunchApplicationForDevice(LPWSTR name, LPWSTR appName, void* notify) = 0;
  virtual HRESULT __stdcall SetupDeviceParameters(DeviceInformationW* info) = 0;
  virtual HRESULT __stdcall WriteToErrorLog(DWORD type, LPCWSTR message) = 0;
};

static_assert(sizeof(void*) != 4 || sizeof(DeviceInformationW) == 292, "a device record is 292 bytes");

// Escape codes of the scanner's still-image driver.
enum EscapeCode : DWORD {
  kEscapeCommand = 1,
  kEscapeInterfaceType = 2,
  kEscapeSetValue = 3,
  kEscapeSetValue2 = 0x8000,
  kEscapeQuery = 0x8001,
  kEscapeInterruptIn = 0x8002,
  kEscapeDeviceInformation = 0x8003,
};

// The command block of escape 1 in its native form: the host's pointers inline. 32 bytes in a
// 32-bit process; a 64-bit process has the same fields with 8-byte pointers.
struct NativeCommandBlock {
  DWORD direction;  // 0 none, 1 read, 2 write
  BYTE cdb[10];
  WORD cdbLength;
  DWORD dataLength;
  void* data;
  DWORD* status;    // the 68-byte status area; its first u32 is 1 when the command completed
  DWORD reserved;
};
static_assert(sizeof(void*) != 4 || sizeof(NativeCommandBlock) == 32, "native block is 32 bytes");
static_assert(offsetof(NativeCommandBlock, cdbLength) == 14 && offsetof(NativeCommandBlock, dataLength) == 16,
              "native block layout");
static_assert(sizeof(void*) != 4 || (offsetof(NativeCommandBlock, data) == 20 && offsetof(NativeCommandBlock, status) == 24),
              "native block pointers");

// The packed form (a 32-bit process under 64-bit Windows): the input block carries the command
// and the data of a write; the output holds the 68-byte status area and then the read data.
constexpr size_t kPackedHeader = 24;
constexpr size_t kStatusArea = 68;
enum PackedOffset { kPackedType = 0, kPackedCdb = 4, kPackedCdbLength = 14, kPackedLength = 20 };

constexpr DWORD kStatusCompleted = 1;
constexpr DWORD kStatusCheckCondition = 2;

}  // namespace kt_sti
