// Our still-image service: a device list with the emulated scanner, device creation, the device
// lock and the escape calls of the scanner's still-image driver, all on the emulator core.
// Placed beside a program and chosen over the system's with WINEDLLOVERRIDES="sti=n".
#include <windows.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

#include "device_line.h"
#include "emulator_host.h"
#include "named_lock.h"
#include "sti_command_block.h"
#include "sti_interfaces.h"

namespace {

const wchar_t kInternalName[] = L"KtEmulator\\0000";
const char kDevicePath[] = "\\\\.\\KtEmulator\\0000";
const HRESULT kNotConnected = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
const HRESULT kBadName = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
const HRESULT kLocked = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);

// Lock requests that fail at once, as a lock held elsewhere does when its wait runs out.
std::atomic<LONG> g_failingLocks{0};

// Processes contend for one lock when state folder and product agree. The product comes from the
// device, not from the settings, since ProcessDevice can fall back to another model than the
// environment names.
std::wstring DeviceLockName(const kt_emu::ScannerDevice& d) {
  return kt_emu::MutexNameFor(L"Device", kt_emu::SettingsFromEnvironment().stateFolder + L"|" +
                                             kt_emu::Widen(d.Profile().product));
}

// QueryInterface of our objects: they answer IUnknown only.
HRESULT QueryUnknown(IUnknown* self, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (riid == IID_IUnknown) {
    *out = self;
    self->AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// One opened device as a caller holds it. The emulated scanner behind it is shared by the whole
// process, while the lock count belongs to this object: the named mutex is taken with the first
// lock and given back with the last. Win32 ties a mutex to the thread that took it, so the last
// UnLockDevice must run on the thread of the first LockDevice.
class StiDevice final : public IStiDeviceW {
 public:
  // Members are initialised in the order of their declaration, so device_ must stay declared
  // before lock_, whose name is read from *device_.
  explicit StiDevice(std::shared_ptr<kt_emu::ScannerDevice> d) : device_(std::move(d)), lock_(DeviceLockName(*device_)) {
    kt_emu::DeviceLine::ForProcess().Use();
  }
  ~StiDevice() { kt_emu::DeviceLine::ForProcess().EndUse(); }

  HRESULT __stdcall QueryInterface(REFIID riid, void** out) override { return QueryUnknown(this, riid, out); }
  ULONG __stdcall AddRef() override { return ++refs_; }
  ULONG __stdcall Release() override {
    ULONG n = --refs_;
    // Closing the handle does not release a mutex its thread still owns, so locks the caller left
    // are undone before the object goes.
    if (n == 0) {
      while (locks_ > 0) UnLockDevice();
      delete this;
    }
    return n;
  }
  HRESULT __stdcall Initialize(HINSTANCE, LPCWSTR, DWORD, DWORD) override { return S_OK; }
  HRESULT __stdcall GetCapabilities(void* caps) override {
    if (!caps) return E_POINTER;
    *static_cast<DWORD*>(caps) = 0;  // the generic capabilities
    return S_OK;
  }
  HRESULT __stdcall GetStatus(void*) override { return E_NOTIMPL; }
  HRESULT __stdcall DeviceReset() override { return S_OK; }
  HRESULT __stdcall Diagnostic(void*) override { return E_NOTIMPL; }
  HRESULT __stdcall GetLastError(LPDWORD e) override {
    if (e) *e = 0;
    return S_OK;
  }
  HRESULT __stdcall LockDevice(DWORD timeoutMs) override {
    if (device_->Gone()) return kNotConnected;
    // KtEmulatorFailLocks(2) makes two calls fail here (2 to 1, 1 to 0) and the third goes on to
    // the mutex. fetch_sub returns the earlier value, so of two threads racing for the last
    // failure just one gets it; the other sees 0 and goes on.
    if (g_failingLocks.load() > 0 && g_failingLocks.fetch_sub(1) > 0) return kLocked;
    // A nested lock only counts up; timeoutMs matters for the first one alone.
    if (locks_ == 0 && !lock_.Acquire(timeoutMs)) return kLocked;
    ++locks_;
    return S_OK;
  }
  HRESULT __stdcall UnLockDevice() override {
    // S_FALSE is a success code, so an unlock too many passes a SUCCEEDED test.
    if (locks_ == 0) return S_FALSE;
    if (--locks_ == 0) lock_.Release();
    return S_OK;
  }
  HRESULT __stdcall RawReadData(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  HRESULT __stdcall RawWriteData(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  HRESULT __stdcall RawReadCommand(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  HRESULT __stdcall RawWriteCommand(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  HRESULT __stdcall Subscribe(void*) override { return E_NOTIMPL; }
  HRESULT __stdcall GetLastNotificationData(void*) override { return E_NOTIMPL; }
  HRESULT __stdcall UnSubscribe() override { return E_NOTIMPL; }
  HRESULT __stdcall GetLastErrorInfo(void*) override { return E_NOTIMPL; }

  HRESULT __stdcall Escape(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD actual) override {
    if (actual) *actual = 0;
    if (device_->Gone()) return kNotConnected;
    switch (code) {
      case STI_ESC_EXEC_CDB:
        // An input size of 0 marks the form in which the input is a block holding its own data and
        // status pointers; with a size, header and data lie in one flat buffer.
        return inSize == 0 ? NativeCommand(static_cast<STI_CDB_BLOCK*>(in))
                           : PackedCommand(static_cast<const BYTE*>(in), inSize, static_cast<BYTE*>(out), outSize,
                                           actual);
      case STI_ESC_GET_INTERFACE_TYPE:
        return PutValue(1, in, out, outSize, actual);  // USB
      case STI_ESC_SET_VALUE:
      case STI_ESC_SET_VALUE_EX:
        return S_OK;
      case STI_ESC_QUERY_VALUE:
        return PutValue(0x400000, in, out, outSize, actual);
      case STI_ESC_GET_DEVICE_INFO: {
        BYTE* dest = out ? static_cast<BYTE*>(out) : static_cast<BYTE*>(in);
        // Without an output buffer the path goes back through the input pointer. inSize is not
        // consulted there, so the caller must provide 64 writable bytes.
        DWORD room = out ? outSize : 64;
        if (!dest || room < sizeof kDevicePath) return E_INVALIDARG;
        // The path takes 20 bytes with its terminator. A room of 32 is cleared whole, one of 256
        // only in its first 64 bytes.
        std::memset(dest, 0, room < 64 ? room : 64);
        std::memcpy(dest, kDevicePath, sizeof kDevicePath);
        if (actual) *actual = sizeof kDevicePath;
        return S_OK;
      }
      default:  // the interrupt-in pipe (0x8002) is not emulated
        return E_NOTIMPL;
    }
  }

 private:
  // Answers into the output buffer if it holds 4 bytes, otherwise over the input, which must then
  // have 4 writable bytes. In the second case the count keeps the 0 that Escape stored.
  static HRESULT PutValue(DWORD value, LPVOID in, LPVOID out, DWORD outSize, LPDWORD actual) {
    if (out && outSize >= 4) {
      std::memcpy(out, &value, 4);
      if (actual) *actual = 4;
      return S_OK;
    }
    if (!in) return E_INVALIDARG;
    std::memcpy(in, &value, 4);
    return S_OK;
  }

  // 1 reads from the device, 2 writes to it. Both callers refuse values above 2 beforehand, so
  // None stands for 0 here.
  static kt_emu::Direction DirectionOf(DWORD d) {
    return d == 1 ? kt_emu::Direction::In : d == 2 ? kt_emu::Direction::Out : kt_emu::Direction::None;
  }

  // Lays out the area as status in bytes 0 to 3, transferred count in 4 to 7 and sense in 8 to 21,
  // the rest zero. The area must have room for STI_STATUS_AREA_SIZE bytes.
  static void FillStatus(BYTE* area, const kt_emu::ExecResult& r) {
    DWORD status = r.Good() ? STI_STATUS_DONE : STI_STATUS_CHECK_CONDITION;
    std::memset(area, 0, STI_STATUS_AREA_SIZE);
    std::memcpy(area, &status, 4);
    std::memcpy(area + 4, &r.transferred, 4);
    std::memcpy(area + 8, r.sense.bytes.data(), 14);
  }

  // Runs a command described by pointers. A check condition still returns S_OK: the caller learns
  // of it from the status area, and gets no word of it when statusArea is null.
  HRESULT NativeCommand(STI_CDB_BLOCK* b) {
    if (!b || b->direction > 2 || (b->direction != 0 && b->dataLength && !b->data)) return E_INVALIDARG;
    kt_emu::DeviceLine& line = kt_emu::DeviceLine::ForProcess();
    line.BeforeCommand(b->cdb, b->cdbLength);
    kt_emu::ExecResult r = device_->Execute(b->cdb, b->cdbLength, DirectionOf(b->direction),
                                            static_cast<uint8_t*>(b->data), b->direction ? b->dataLength : 0);
    // Pairs with BeforeCommand and so comes before the return for a missing device.
    line.AfterCommand(b->cdb, b->cdbLength);
    if (r.status == kt_emu::ExecStatus::NoDevice) return kNotConnected;
    if (b->statusArea) FillStatus(static_cast<BYTE*>(b->statusArea), r);
    return S_OK;
  }

  HRESULT PackedCommand(const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, LPDWORD actual) {
    // These minimums also keep the two subtractions below from wrapping: the data at hand is at
    // least 4 bytes and the room for an answer at least 0.
    if (!in || inSize < STI_PACKED_HEADER + 4 || !out || outSize < STI_STATUS_AREA_SIZE) return E_INVALIDARG;
    DWORD type, length;
    WORD cdbLength;
    std::memcpy(&type, in + STI_PACKED_TYPE, 4);
    std::memcpy(&cdbLength, in + STI_PACKED_CDB_LENGTH, 2);
    std::memcpy(&length, in + STI_PACKED_LENGTH, 4);
    if (type > 2) return E_INVALIDARG;
    kt_emu::Direction dir = DirectionOf(type);
    BYTE cdb[10];
    std::memcpy(cdb, in + STI_PACKED_CDB, 10);
    kt_emu::ExecResult r;
    kt_emu::DeviceLine& line = kt_emu::DeviceLine::ForProcess();
    line.BeforeCommand(cdb, cdbLength);
    if (dir == kt_emu::Direction::Out) {
      // The data follows the header; a buffer holding less than the length is sent as it is.
      DWORD have = inSize - static_cast<DWORD>(STI_PACKED_HEADER);
      r = device_->Execute(cdb, cdbLength, dir, const_cast<BYTE*>(in + STI_PACKED_HEADER), length < have ? length : have);
    } else if (dir == kt_emu::Direction::In) {
      DWORD room = outSize - static_cast<DWORD>(STI_STATUS_AREA_SIZE);
      r = device_->Execute(cdb, cdbLength, dir, out + STI_STATUS_AREA_SIZE, length < room ? length : room);
    } else {
      r = device_->Execute(cdb, cdbLength, dir, nullptr, 0);
    }
    line.AfterCommand(cdb, cdbLength);
    if (r.status == kt_emu::ExecStatus::NoDevice) return kNotConnected;
    FillStatus(out, r);
    // The count includes the status area: a read that moved 36 bytes gives STI_STATUS_AREA_SIZE +
    // 36, a write the bare area size.
    if (actual) *actual = static_cast<DWORD>(STI_STATUS_AREA_SIZE) + (dir == kt_emu::Direction::In ? r.transferred : 0);
    return S_OK;
  }

  std::shared_ptr<kt_emu::ScannerDevice> device_;
  std::atomic<ULONG> refs_{1};
  kt_emu::NamedMutex lock_;
  DWORD locks_ = 0;
};

// Lists the device and opens it. It keeps no device itself but asks ProcessDevice in each of the
// two calls, so both see the same one.
class StillImage final : public IStillImageW {
 public:
  StillImage() { kt_emu::DeviceLine::ForProcess().Use(); }
  ~StillImage() { kt_emu::DeviceLine::ForProcess().EndUse(); }
  HRESULT __stdcall QueryInterface(REFIID riid, void** out) override { return QueryUnknown(this, riid, out); }
  ULONG __stdcall AddRef() override { return ++refs_; }
  ULONG __stdcall Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT __stdcall Initialize(HINSTANCE, DWORD) override { return S_OK; }

  // Returns one LocalAlloc block that the caller frees with a single LocalFree: the structure,
  // then the four strings its pointers refer to. With no device present the call still succeeds,
  // with a block to free and a count of 0.
  HRESULT __stdcall GetDeviceList(DWORD, DWORD, DWORD* count, LPVOID* list) override {
    if (!count || !list) return E_POINTER;
    auto device = kt_emu::ProcessDevice();
    bool present = device && !device->Gone();
    std::wstring local = present ? kt_emu::Widen(kt_emu::FriendlyName(device->Profile())) : std::wstring();
    const std::wstring vendor = L"Brenvik Electronics", description = local, port = kInternalName;
    // The 4 counts the terminators. For "BRENVIK KT-70 USB" it is 19 + 17 + 15 + 17 + 4 = 72
    // characters, 144 bytes; a further string below needs its size added here.
    size_t strings = (vendor.size() + description.size() + port.size() + local.size() + 4) * sizeof(WCHAR);
    size_t bytes = present ? sizeof(STI_DEVICE_INFORMATION_W) + strings : sizeof(STI_DEVICE_INFORMATION_W);
    BYTE* block = static_cast<BYTE*>(LocalAlloc(LPTR, bytes));
    if (!block) return E_OUTOFMEMORY;
    *list = block;
    *count = 0;
    if (!present) return S_OK;
    auto* info = reinterpret_cast<STI_DEVICE_INFORMATION_W*>(block);
    info->dwSize = sizeof(STI_DEVICE_INFORMATION_W);
    info->DeviceType = 1;
    // LPTR zeroed the block, so the last character, which is not copied, ends the name.
    wcsncpy(info->szDeviceInternalName, kInternalName, STI_MAX_INTERNAL_NAME - 1);
    WCHAR* p = reinterpret_cast<WCHAR*>(block + sizeof(STI_DEVICE_INFORMATION_W));
    auto put = [&p](const std::wstring& s) {
      WCHAR* at = p;
      std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
      p += s.size() + 1;
      return at;
    };
    info->pszVendorDescription = put(vendor);
    info->pszDeviceDescription = put(description);
    info->pszPortName = put(port);
    info->pszLocalName = put(local);
    *count = 1;
    return S_OK;
  }
  HRESULT __stdcall GetDeviceInfo(LPWSTR, LPVOID*) override { return E_NOTIMPL; }
  HRESULT __stdcall CreateDevice(LPWSTR name, DWORD, IStiDeviceW** out, LPUNKNOWN outer) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The name is checked before ProcessDevice, so a wrong one does not create the device.
    if (!name || _wcsicmp(name, kInternalName) != 0) return kBadName;
    auto device = kt_emu::ProcessDevice();
    if (!device || device->Gone()) return kNotConnected;
    *out = new (std::nothrow) StiDevice(device);
    // The new object starts with one reference, which belongs to the caller.
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT __stdcall GetDeviceValue(LPWSTR, LPWSTR, LPDWORD, LPBYTE, LPDWORD) override { return E_NOTIMPL; }
  HRESULT __stdcall SetDeviceValue(LPWSTR, LPWSTR, DWORD, LPBYTE, DWORD) override { return E_NOTIMPL; }
  HRESULT __stdcall GetSTILaunchInformation(LPWSTR, DWORD*, LPWSTR) override { return E_NOTIMPL; }
  HRESULT __stdcall RegisterLaunchApplication(LPWSTR, LPWSTR) override { return S_OK; }
  HRESULT __stdcall UnregisterLaunchApplication(LPWSTR) override { return S_OK; }
  HRESULT __stdcall EnableHwNotifications(LPCWSTR, BOOL) override { return S_OK; }
  HRESULT __stdcall GetHwNotificationState(LPCWSTR, BOOL* enabled) override {
    if (enabled) *enabled = FALSE;
    return S_OK;
  }
  HRESULT __stdcall RefreshDeviceBus(LPCWSTR) override { return S_OK; }
  HRESULT __stdcall LaunchApplicationForDevice(LPWSTR, LPWSTR, void*) override { return E_NOTIMPL; }
  HRESULT __stdcall SetupDeviceParameters(STI_DEVICE_INFORMATION_W*) override { return E_NOTIMPL; }
  HRESULT __stdcall WriteToErrorLog(DWORD, LPCWSTR) override { return S_OK; }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace

extern "C" {

HRESULT __stdcall StiCreateInstanceW(HINSTANCE, DWORD version, IStillImageW** out, LPUNKNOWN outer) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // The version is taken plain or with 0x01000000 added; others are refused.
  if (version != STI_VERSION_2 && version != 0x01000000 + STI_VERSION_2) return E_INVALIDARG;
  *out = new (std::nothrow) StillImage();
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The emulated device behind this module, for tests that inject faults or read the recorder.
void* __stdcall KtEmulatorDevice() { return kt_emu::ProcessDevice().get(); }

// The next `count` lock requests of this process fail at once with the time-out's result.
void __stdcall KtEmulatorFailLocks(LONG count) { g_failingLocks = count; }

}
