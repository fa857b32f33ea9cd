// The Windows still-image service as the driver calls it: IStillImageW and IStiDevice in their
// slot order, the Unicode device information record and the creation entry of sti.dll. One
// declaration for the driver and the emulator's still-image service.
#pragma once
#include <windows.h>
#include <unknwn.h>

// The create modes are bits: 3 is 1 | 2, status and data access together. STI_MAX_INTERNAL_NAME
// counts characters, so the name field takes 256 bytes.
enum : DWORD {
  STI_VERSION_2 = 2,             // version passed to StiCreateInstanceW
  STI_DEVICE_CREATE_STATUS = 1,
  STI_DEVICE_CREATE_DATA = 2,
  STI_DEVICE_CREATE_BOTH = 3,
  STI_MAX_INTERNAL_NAME = 128,
};

// The internal name is stored inside the record, but the five strings at the end are pointers.
// Copying a record therefore copies no text, and both copies share it.
struct STI_DEVICE_INFORMATION_W {
  DWORD dwSize;
  DWORD DeviceType;
  WCHAR szDeviceInternalName[STI_MAX_INTERNAL_NAME];
  DWORD dwGenericCaps;
  DWORD dwHardwareConfiguration;
  LPWSTR pszVendorDescription;
  LPWSTR pszDeviceDescription;
  LPWSTR pszPortName;
  LPWSTR pszPropProvider;
  LPWSTR pszLocalName;  // the friendly name
};

// Calls go by slot number, not by name: IUnknown takes slots 0 to 2, Initialize is slot 3 and
// Escape slot 8. Adding, removing or reordering a method shifts those after it, and calls then
// reach the wrong function without a compile error. Parameters typed void* keep a method's slot
// without its structure being declared.
struct IStiDeviceW : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE instance, LPCWSTR deviceName, DWORD version, DWORD mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCapabilities(void* caps) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStatus(void* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeviceReset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Diagnostic(void* diag) = 0;
  // The device must be locked with LockDevice before this call. Input and output are separate
  // buffers with sizes in bytes, so one call can carry a command in and its status and read data
  // out.
  virtual HRESULT STDMETHODCALLTYPE Escape(DWORD code, LPVOID inData, DWORD inSize, LPVOID outData, DWORD outSize,
                                           LPDWORD actualSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLastError(LPDWORD error) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockDevice(DWORD timeoutMs) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnLockDevice() = 0;
  virtual HRESULT STDMETHODCALLTYPE RawReadData(LPVOID buffer, LPDWORD size, LPOVERLAPPED overlapped) = 0;
  virtual HRESULT STDMETHODCALLTYPE RawWriteData(LPVOID buffer, DWORD size, LPOVERLAPPED overlapped) = 0;
  virtual HRESULT STDMETHODCALLTYPE RawReadCommand(LPVOID buffer, LPDWORD size, LPOVERLAPPED overlapped) = 0;
  virtual HRESULT STDMETHODCALLTYPE RawWriteCommand(LPVOID buffer, DWORD size, LPOVERLAPPED overlapped) = 0;
  virtual HRESULT STDMETHODCALLTYPE Subscribe(void* subscribe) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLastNotificationData(void* notify) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnSubscribe() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLastErrorInfo(void* info) = 0;
};

struct IStillImageW : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE instance, DWORD version) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceList(DWORD type, DWORD flags, DWORD* count, LPVOID* buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceInfo(LPWSTR deviceName, LPVOID* buffer) = 0;
  // On success the caller holds a reference to the device and must give it back with Release.
  virtual HRESULT STDMETHODCALLTYPE CreateDevice(LPWSTR deviceName, DWORD mode, IStiDeviceW** device,
                                                 IUnknown* outer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceValue(LPWSTR deviceName, LPWSTR valueName, LPDWORD type, LPBYTE data,
                                                   LPDWORD size) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDeviceValue(LPWSTR deviceName, LPWSTR valueName, DWORD type, LPBYTE data,
                                                   DWORD size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSTILaunchInformation(LPWSTR deviceName, DWORD* eventCode, LPWSTR eventName) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterLaunchApplication(LPWSTR appName, LPWSTR commandLine) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterLaunchApplication(LPWSTR appName) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableHwNotifications(LPCWSTR deviceName, BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHwNotificationState(LPCWSTR deviceName, BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE RefreshDeviceBus(LPCWSTR deviceName) = 0;
  virtual HRESULT STDMETHODCALLTYPE LaunchApplicationForDevice(LPWSTR deviceName, LPWSTR appName, void* notify) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetupDeviceParameters(STI_DEVICE_INFORMATION_W* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE WriteToErrorLog(DWORD messageType, LPCWSTR message) = 0;
};

// With 4-byte pointers: 4 + 4 + 2 x 128 + 4 + 4 + 5 x 4 = 292. A device list is an array of these
// records, so a wrong size would misread everything from the second one on.
static_assert(sizeof(void*) != 4 || sizeof(STI_DEVICE_INFORMATION_W) == 292, "a device record is 292 bytes");

// WINAPI matters in a 32-bit process: the callee removes the arguments, so another convention
// would unbalance the stack.
typedef HRESULT(WINAPI* PFN_StiCreateInstanceW)(HINSTANCE instance, DWORD version, IStillImageW** stillImage,
                                                IUnknown* outer);
