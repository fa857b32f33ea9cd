// The still-image apartment thread: every call into the still-image service of the process runs
// on this one thread, in the order it was posted. A call whose thread does not answer in time
// returns a failure; what it would have written lives in the call's own frame, never in the
// caller's memory.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sti_interfaces.h"

enum : HRESULT {
  STI_E_NOT_LOADED = HRESULT(0x80029C4A),
  STI_E_NO_ENTRY = HRESULT(0x8002802F),
  STI_E_NO_OUT = HRESULT(0x80010010),
  STI_E_TIMEOUT = HRESULT(0x800705B4),  // the thread did not answer in time
};

// Opcodes of the apartment thread.
enum StiOpcode : uint32_t {
  STI_OP_CREATE_INSTANCE = 0,
  STI_OP_RELEASE_INSTANCE = 1,
  STI_OP_GET_DEVICE_LIST = 2,
  STI_OP_GET_DEVICE_INFO = 3,
  STI_OP_CREATE_DEVICE = 4,
  STI_OP_RELEASE_DEVICE = 11,
  STI_OP_LOCK_DEVICE = 12,
  STI_OP_UNLOCK_DEVICE = 13,
  STI_OP_ESCAPE = 14,
};

class CStiProxy {
 public:
  CStiProxy() = default;
  ~CStiProxy();
  CStiProxy(const CStiProxy&) = delete;
  CStiProxy& operator=(const CStiProxy&) = delete;

  // Loads sti.dll and starts the thread; false when either fails.
  bool Start();
  // Ends the thread and frees sti.dll. While the library is being unloaded the thread cannot end
  // by itself (that needs the loader lock): it signals and parks outside this module's code, and
  // is then ended here.
  void Stop(bool underLoaderLock);
  bool IsRunning() const { return m_thread != nullptr; }

  HRESULT CreateInstance(HINSTANCE module);
  HRESULT ReleaseInstance();
  bool HasInstance() const { return m_stillImage != nullptr; }
  // The device list (freed by the caller with LocalFree).
  HRESULT GetDeviceList(DWORD* count, void** list);
  HRESULT CreateDevice(const wchar_t* internalName, IStiDeviceW** device);
  HRESULT ReleaseDevice(IStiDeviceW* device);
  HRESULT LockDevice(IStiDeviceW* device, DWORD timeoutMs);
  HRESULT UnlockDevice(IStiDeviceW* device);
  // Escape with the input passed by value in the input argument (size 0), or as a pointer to a
  // copy of `in` with the size 0 (`inByPointer`), or as `in` with its size; the output, when
  // `outSize` is nonzero, comes back in `out`.
  enum class InForm { Value, PointerSizeZero, Buffer };
  HRESULT Escape(IStiDeviceW* device, DWORD code, InForm form, uintptr_t value, std::vector<uint8_t>& in,
                 DWORD outSize, std::vector<uint8_t>& out);
  // Escape 1 in the native form: the 32-byte block points at the frame's copy of the data and at
  // its status area; the read data and the status area are copied back.
  HRESULT EscapeNativeCdb(IStiDeviceW* device, uint32_t direction, const uint8_t* cdb, unsigned cdbLength, void* data,
                          unsigned length, uint8_t* statusArea);

  struct Frame;

 private:
  HRESULT Post(Frame* frame);
  // Posts the call and, once the thread has run it, lets `take` read the frame's results; the
  // call's result, or the failure to make it.
  template <typename Take>
  HRESULT Call(Frame* frame, Take take);
  HRESULT Call(Frame* frame);
  static unsigned __stdcall ThreadProc(void* proxy);
  // The message loop; true when the thread was told to end under the loader lock.
  bool Run(HANDLE startEvent);
  void Execute(Frame& frame);

  HMODULE m_sti = nullptr;
  HANDLE m_thread = nullptr;
  DWORD m_threadId = 0;
  HANDLE m_exitEvent = nullptr;  // set by the thread as its last act
  HANDLE m_parkEvent = nullptr;  // never set: what a thread ended under the loader lock waits on
  IStillImageW* m_stillImage = nullptr;
  // The data copy of the last native command, kept for the next one: images are read a megabyte
  // at a time, and memory touched for the first time costs far more than the copy.
  std::mutex m_spareLock;
  std::vector<uint8_t> m_spare;
};

// The process's one proxy, shared by every still-image transport.
class CStiInstance {
 public:
  // The shared instance with one more reference, created on first use; null with `hr` on failure.
  static CStiInstance* Get(HINSTANCE module, HRESULT* hr);
  // Drops a reference; the last one ends the proxy. Failure keeps everything.
  HRESULT Release();
  CStiProxy& Proxy() { return m_proxy; }
  // Ends the shared instance whatever its references (library unload).
  static void Shutdown(bool underLoaderLock);
  static bool Exists();

 private:
  std::atomic<long> m_refs{0};
  CStiProxy m_proxy;
};

// An opened device.
class CStiDeviceRef {
 public:
  CStiDeviceRef(IStiDeviceW* device, CStiProxy* proxy) : m_device(device), m_proxy(proxy) {}
  // The last release releases the device on the thread; a failed release keeps the reference.
  HRESULT Release();
  IStiDeviceW* Device() const { return m_device; }
  CStiProxy* Proxy() const { return m_proxy; }

 private:
  ~CStiDeviceRef() = default;
  std::atomic<long> m_refs{1};
  IStiDeviceW* m_device;
  CStiProxy* m_proxy;
  uint8_t m_sense[64] = {};
};
