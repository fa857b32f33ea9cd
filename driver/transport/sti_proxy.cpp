/*
 * Calls on the still-image interfaces are packed into heap frames and posted as messages to one
 * COM apartment thread, while the calling thread waits on the frame's event. The public methods
 * fill a frame, Post sends it and waits, Run picks it up, Execute makes the interface call, and a
 * callback moves the results out on the caller's side. A proxy needs Start, then CreateInstance,
 * before device calls can succeed, and Stop comes last. A counted process-wide instance owns the
 * proxy, and device references borrow a pointer to it.
 */
#include "sti_proxy.h"

#include <objbase.h>
#include <process.h>

#include <cstring>
#include <new>

#include "driver_module.h"
#include "sti_command_block.h"

namespace {
const UINT WM_STI_QUIT = 0x8001;
const UINT WM_STI_CALL = 0x8002;
}  // namespace

// One call: what the thread needs and what it produces, owned jointly by the caller and the
// thread (the last one to let go frees it).
struct CStiProxy::Frame {
  // Starts at 2 because the poster and the thread each hold one reference, so each side calls
  // Unref exactly once after a successful post.
  std::atomic<long> refs{2};
  // Moves by compare-and-exchange only: 0, 1, 2 for a call that completes, 0 to 3 for one given up
  // before it started, 1 to 3 for one given up while it runs. Whichever side changes the state
  // first decides who owns the results.
  std::atomic<int> state{0};  // 0 posted, 1 running, 2 done, 3 abandoned by the caller
  HANDLE done = nullptr;
  uint32_t opcode = 0;
  IStiDeviceW* device = nullptr;
  HINSTANCE module = nullptr;
  std::wstring name;
  DWORD number = 0;
  DWORD code = 0;
  InForm form = InForm::Buffer;
  uintptr_t value = 0;
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  DWORD outSize = 0;
  // Native command block with the data and status area it points at.
  bool nativeCdb = false;
  STI_CDB_BLOCK block{};
  std::vector<uint8_t> data;
  uint8_t status[STI_STATUS_AREA_SIZE] = {};
  // Results.
  HRESULT hr = E_FAIL;
  DWORD count = 0;
  void* list = nullptr;
  IStiDeviceW* newDevice = nullptr;
  IStillImageW* newStillImage = nullptr;

  ~Frame() {
    if (done) CloseHandle(done);
  }
  void Unref() {
    if (--refs == 0) {
      // In the other states the caller's callback has already taken over the list or interface
      // pointer, so releasing it here would release it twice.
      if (state == 3) {  // the caller gave up: nothing may leak
        if (list) LocalFree(list);
        if (newDevice) newDevice->Release();
        if (newStillImage) newStillImage->Release();
      }
      delete this;
    }
  }
};

CStiProxy::~CStiProxy() { Stop(false); }

bool CStiProxy::Start() {
  if (m_thread) return true;
  if (!m_sti) m_sti = LoadLibraryA("sti.dll");
  if (!m_sti) return false;
  HANDLE startEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  m_exitEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  m_parkEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!startEvent || !m_exitEvent || !m_parkEvent) {
    if (startEvent) CloseHandle(startEvent);
    // With no thread running, Stop just closes the events that were created and frees the library,
    // which leaves the proxy ready for another Start.
    Stop(false);
    return false;
  }
  struct StartArgs {
    CStiProxy* proxy;
    HANDLE startEvent;
  };
  // Allocated on the heap because the new thread copies and deletes it. Only when no thread was
  // created does this function delete it. ThreadProc declares the same struct again, so the two
  // layouts must stay identical.
  StartArgs* args = new StartArgs{this, startEvent};
  unsigned id = 0;
  uintptr_t thread = _beginthreadex(nullptr, 0, &CStiProxy::ThreadProc, args, 0, &id);
  if (!thread) {
    delete args;
    CloseHandle(startEvent);
    Stop(false);
    return false;
  }
  m_thread = reinterpret_cast<HANDLE>(thread);
  m_threadId = id;
  // Until the thread has its queue and apartment, or has ended: a slow start (a loaded machine,
  // the first COM start of the process) is no failure.
  HANDLE waits[2] = {startEvent, m_thread};
  DWORD rc = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  CloseHandle(startEvent);  // the thread signalled it (or ended) before this
  // Index 0 is the start event. If the thread ended without signalling it, the wait returns
  // WAIT_OBJECT_0 + 1 and the start counts as failed.
  if (rc != WAIT_OBJECT_0) {
    Stop(false);
    return false;
  }
  return true;
}

unsigned __stdcall CStiProxy::ThreadProc(void* argument) {
  struct StartArgs {
    CStiProxy* proxy;
    HANDLE startEvent;
  };
  StartArgs args = *static_cast<StartArgs*>(argument);
  delete static_cast<StartArgs*>(argument);
  // Both handles are copied before the loop runs, so the code after Run has no need to read the
  // proxy.
  HANDLE exitEvent = args.proxy->m_exitEvent;
  HANDLE parkEvent = args.proxy->m_parkEvent;
  if (args.proxy->Run(args.startEvent)) {
    // Told to end while the library is being unloaded: the module is unmapped as soon as the
    // unloader sees the signal, and the thread's own end would need the loader lock the unloader
    // holds. The signal and an endless wait are one call, so no code of this module runs after
    // the signal; the unloader then ends the thread.
    SignalObjectAndWait(exitEvent, parkEvent, INFINITE, FALSE);
  }
  SetEvent(exitEvent);
  return 0;
}

bool CStiProxy::Run(HANDLE startEvent) {
  MSG msg;
  // Peeking makes the system create this thread's message queue. It has to happen before the start
  // event is set, because PostThreadMessage fails for a thread that has no queue yet.
  PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  CoInitialize(nullptr);
  SetEvent(startEvent);
  bool park = false;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == nullptr && msg.message == WM_STI_QUIT) {
      park = msg.wParam != 0;
      // The quit is delivered by GetMessage only once the posted messages are used up, so calls
      // already in the queue are still executed before the loop ends.
      PostQuitMessage(0);
      continue;
    }
    if (msg.hwnd == nullptr && msg.message == WM_STI_CALL) {
      Frame* frame = reinterpret_cast<Frame*>(msg.lParam);
      int expected = 0;
      // Fails when the caller gave up while the frame was still queued (state 3). The call is then
      // never made, and only the thread's reference is dropped.
      if (frame->state.compare_exchange_strong(expected, 1)) {
        Execute(*frame);
        expected = 1;
        // Leaves state 3 in place if the caller gave up during Execute, so that the last Unref
        // frees whatever the call produced.
        frame->state.compare_exchange_strong(expected, 2);
        SetEvent(frame->done);
      }
      frame->Unref();
      continue;
    }
    // Messages that are not the proxy's own must still be dispatched: a single-threaded COM
    // apartment receives its incoming calls through a hidden window on this thread.
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  CoUninitialize();
  return park;
}

void CStiProxy::Execute(Frame& f) {
  switch (f.opcode) {
    case STI_OP_CREATE_INSTANCE: {
      if (!m_sti) {
        f.hr = STI_E_NOT_LOADED;
        return;
      }
      auto create = reinterpret_cast<PFN_StiCreateInstanceW>(GetProcAddress(m_sti, "StiCreateInstanceW"));
      if (!create) {
        f.hr = STI_E_NO_ENTRY;
        return;
      }
      // The new interface goes into the frame, not into m_stillImage. A caller that timed out
      // therefore leaves the member unchanged, and the frame releases the late result.
      f.hr = create(f.module, STI_VERSION_2, &f.newStillImage, nullptr);
      return;
    }
    case STI_OP_RELEASE_INSTANCE:
      if (!m_stillImage) {
        f.hr = E_FAIL;
        return;
      }
      m_stillImage->Release();
      f.hr = S_OK;
      return;
    case STI_OP_GET_DEVICE_LIST:
      f.hr = m_stillImage ? m_stillImage->GetDeviceList(0, 0, &f.count, &f.list) : E_FAIL;
      return;
    case STI_OP_CREATE_DEVICE:
      // The name is the frame's own writable copy, so it stays valid even if the caller has
      // stopped waiting.
      f.hr = m_stillImage ? m_stillImage->CreateDevice(&f.name[0], STI_DEVICE_CREATE_BOTH, &f.newDevice, nullptr)
                          : E_FAIL;
      return;
    case STI_OP_RELEASE_DEVICE:
      if (!f.device) {
        f.hr = E_FAIL;
        return;
      }
      f.device->Release();
      f.hr = S_OK;
      return;
    case STI_OP_LOCK_DEVICE:
      f.hr = f.device ? f.device->LockDevice(f.number) : E_FAIL;
      return;
    case STI_OP_UNLOCK_DEVICE:
      f.hr = f.device ? f.device->UnLockDevice() : E_FAIL;
      return;
    case STI_OP_ESCAPE: {
      if (!f.device) {
        f.hr = E_FAIL;
        return;
      }
      DWORD actual = 0;
      void* outData = f.outSize ? f.out.data() : nullptr;
      if (f.nativeCdb) {
        // No output buffer is passed here, since the block itself carries the pointers to the data
        // and the status area.
        f.hr = f.device->Escape(STI_ESC_EXEC_CDB, &f.block, 0, nullptr, 0, &actual);
      } else if (f.form == InForm::Value) {
        // The number itself travels in the pointer argument; it is not an address.
        f.hr = f.device->Escape(f.code, reinterpret_cast<void*>(f.value), 0, outData, f.outSize, &actual);
      } else if (f.form == InForm::PointerSizeZero) {
        f.hr = f.device->Escape(f.code, f.in.data(), 0, outData, f.outSize, &actual);
      } else {
        f.hr = f.device->Escape(f.code, f.in.empty() ? nullptr : f.in.data(), DWORD(f.in.size()), outData,
                                f.outSize, &actual);
      }
      return;
    }
    default:
      f.hr = E_FAIL;
      return;
  }
}

HRESULT CStiProxy::Post(Frame* frame) {
  frame->done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // A thread id of 0 means the proxy is not running. In each of these failures the thread never
  // received the frame, so it is deleted outright instead of through Unref, which would drop only
  // one of the two references.
  if (!frame->done || !m_threadId || !PostThreadMessageA(m_threadId, WM_STI_CALL, 0, reinterpret_cast<LPARAM>(frame))) {
    delete frame;
    return E_FAIL;
  }
  // While the library is being unloaded the loader lock is held: the wait is short.
  DWORD timeout = IsLibraryUnloading() ? GetWaits().threadsTimeoutUnloadMs : GetWaits().stiCallTimeoutMs;
  DWORD rc = WaitForSingleObject(frame->done, timeout);
  if (rc != WAIT_OBJECT_0) {
    int expected = 0;
    // Succeeds if the call had not begun, and it will then never run. Otherwise the state is 1 or
    // 2, and the second exchange separates them: from 1 the results are abandoned, while at 2 they
    // are complete and the timeout is turned back into a success.
    if (!frame->state.compare_exchange_strong(expected, 3)) {
      // Running: the thread only touches the frame, which it frees if the caller is gone.
      expected = 1;
      if (!frame->state.compare_exchange_strong(expected, 3)) rc = WAIT_OBJECT_0;  // finished just now
    }
    if (rc != WAIT_OBJECT_0) {
      frame->Unref();
      return STI_E_TIMEOUT;
    }
  }
  return S_OK;
}

template <typename Take>
HRESULT CStiProxy::Call(Frame* f, Take take) {
  // After a failure the frame is deleted or no longer belongs to the caller, so it must not be
  // touched. After success `take` runs before this function returns, which lets it capture the
  // caller's locals by reference. It runs even when the call's own result is a failure.
  HRESULT rc = Post(f);
  if (rc != S_OK) return rc;
  HRESULT hr = f->hr;
  take(*f);
  f->Unref();
  return hr;
}

HRESULT CStiProxy::Call(Frame* f) {
  return Call(f, [](Frame&) {});
}

HRESULT CStiProxy::CreateInstance(HINSTANCE module) {
  Frame* f = new (std::nothrow) Frame;
  if (!f) return E_OUTOFMEMORY;
  f->opcode = STI_OP_CREATE_INSTANCE;
  f->module = module;
  return Call(f, [&](Frame& done) {
    if (SUCCEEDED(done.hr)) m_stillImage = done.newStillImage;
  });
}

HRESULT CStiProxy::ReleaseInstance() {
  Frame* f = new (std::nothrow) Frame;
  if (!f) return E_OUTOFMEMORY;
  f->opcode = STI_OP_RELEASE_INSTANCE;
  return Call(f, [&](Frame& done) {
    if (SUCCEEDED(done.hr)) m_stillImage = nullptr;
  });
}

HRESULT CStiProxy::GetDeviceList(DWORD* count, void** list) {
  *count = 0;
  *list = nullptr;
  Frame* f = new (std::nothrow) Frame;
  if (!f) return E_OUTOFMEMORY;
  f->opcode = STI_OP_GET_DEVICE_LIST;
  return Call(f, [&](Frame& done) {
    *count = done.count;
    *list = done.list;
  });
}

HRESULT CStiProxy::CreateDevice(const wchar_t* internalName, IStiDeviceW** device) {
  if (!device) return STI_E_NO_OUT;
  *device = nullptr;
  Frame* f = new (std::nothrow) Frame;
  if (!f) return E_OUTOFMEMORY;
  f->opcode = STI_OP_CREATE_DEVICE;
  f->name = internalName ? internalName : L"";
  return Call(f, [&](Frame& done) {
    *device = done.newDevice;
  });
}

HRESULT CStiProxy::ReleaseDevice(IStiDeviceW* device) {
  Frame* f = new (std::nothrow) Frame;
  if (!f) return E_OUTOFMEMORY;
  f->opcode = STI_OP_RELEASE_DEVICE;
  f->device = device;
  return Call(f);
}

HRESULT CStiProxy::LockDevice(IStiDeviceW* device, DWORD timeoutMs) {
  Frame* f = new (std::nothrow) Frame;
  if (!f) return E_OUTOFMEMORY;
  f->opcode = STI_OP_LOCK_DEVICE;
  f->device = device;
  f->number = timeoutMs;
  return Call(f);
}

HRESULT CStiProxy::UnlockDevice(IStiDeviceW* device) {
  Frame* f = new (std::nothrow) Frame;
  if (!f) return E_OUTOFMEMORY;
  f->opcode = STI_OP_UNLOCK_DEVICE;
  f->device = device;
  return Call(f);
}

HRESULT CStiProxy::Escape(IStiDeviceW* device, DWORD code, InForm form, uintptr_t value, std::vector<uint8_t>& in,
                          DWORD outSize, std::vector<uint8_t>& out) {
  Frame* f = new (std::nothrow) Frame;
  if (!f) return E_OUTOFMEMORY;
  f->opcode = STI_OP_ESCAPE;
  f->device = device;
  f->code = code;
  f->form = form;
  f->value = value;
  // The caller's buffer moves into the frame without a copy and comes back only when the call
  // completes. After a timeout or a failed post the caller's `in` is left empty.
  f->in.swap(in);
  f->outSize = outSize;
  try {
    f->out.assign(outSize, 0);
  } catch (...) {
    delete f;
    return E_OUTOFMEMORY;
  }
  // An `out` that already has exactly the requested size also serves as input: its bytes are what
  // the device finds in the output buffer. With outSize 8, an 8-byte `out` is handed over as it
  // is, while a 4-byte one is ignored and the device sees eight zeros.
  if (form == InForm::Buffer && !out.empty() && out.size() == outSize) f->out.swap(out);
  return Call(f, [&](Frame& done) {
    out.swap(done.out);
    in.swap(done.in);
  });
}

HRESULT CStiProxy::EscapeNativeCdb(IStiDeviceW* device, uint32_t direction, const uint8_t* cdb, unsigned cdbLength,
                                   void* data, unsigned length, uint8_t* statusArea) {
  Frame* f = new (std::nothrow) Frame;
  if (!f) return E_OUTOFMEMORY;
  f->opcode = STI_OP_ESCAPE;
  f->device = device;
  f->nativeCdb = true;
  {
    std::lock_guard<std::mutex> guard(m_spareLock);
    // Takes the kept buffer and leaves an empty one behind, so a second command running at the
    // same time allocates its own memory and does not share this one.
    f->data.swap(m_spare);
  }
  try {
    // Clears all `length` bytes while reusing the capacity. Bytes the device does not deliver thus
    // read as zero and not as data of an earlier command.
    f->data.assign(length, 0);
  } catch (...) {
    delete f;
    return E_OUTOFMEMORY;
  }
  if (direction == STI_DIR_WRITE && data && length) std::memcpy(f->data.data(), data, length);
  f->block.direction = direction;
  std::memcpy(f->block.cdb, cdb, cdbLength < 10 ? cdbLength : 10);
  f->block.cdbLength = uint16_t(cdbLength);
  f->block.dataLength = length;
  // Both pointers lead into the frame, which lives until the thread lets go of it. A transfer that
  // finishes after the caller's timeout still writes to valid memory.
  f->block.data = length ? f->data.data() : nullptr;
  f->block.statusArea = f->status;
  return Call(f, [&](Frame& done) {
    if (direction == STI_DIR_READ && data && length) std::memcpy(data, done.data.data(), length);
    // Copied whatever the call's result, so `statusArea` must have room for STI_STATUS_AREA_SIZE
    // bytes.
    std::memcpy(statusArea, done.status, STI_STATUS_AREA_SIZE);
    std::lock_guard<std::mutex> guard(m_spareLock);
    // Keeps the larger buffer. If a 1 MB and a 64 KB command overlap, the 1 MB buffer is the one
    // kept, whichever finishes first; the other goes with its frame.
    if (done.data.capacity() > m_spare.capacity()) m_spare.swap(done.data);
  });
}

void CStiProxy::Stop(bool underLoaderLock) {
  if (m_thread) {
    // The message's wParam becomes the result of Run and so decides whether the thread parks (1)
    // or returns normally (0).
    if (PostThreadMessageA(m_threadId, WM_STI_QUIT, underLoaderLock ? 1 : 0, 0)) {
      if (underLoaderLock) {
        // The thread's own end needs the loader lock: it signals and parks, holding nothing, and
        // is ended here. One that does not answer in time is ended too: it must never come back
        // into this module once it is unmapped.
        WaitForSingleObject(m_exitEvent, GetWaits().stiStartTimeoutMs);
        TerminateThread(m_thread, 0);
        WaitForSingleObject(m_thread, GetWaits().stiStartTimeoutMs);
      } else if (WaitForSingleObject(m_thread, GetWaits().stiStartTimeoutMs) != WAIT_OBJECT_0) {
        TerminateThread(m_thread, DWORD(-1));
      }
    } else {
      TerminateThread(m_thread, DWORD(-1));
      VdxSleep(1000);
    }
    CloseHandle(m_thread);
  }
  // Clearing every member makes a second Stop, such as the one from the destructor, do nothing.
  // The library is freed only after the thread is dealt with, because that thread runs the
  // library's code. The interface pointer is merely dropped, so an orderly shutdown has to call
  // ReleaseInstance first.
  m_thread = nullptr;
  m_threadId = 0;
  if (m_exitEvent) CloseHandle(m_exitEvent);
  m_exitEvent = nullptr;
  if (m_parkEvent) CloseHandle(m_parkEvent);
  m_parkEvent = nullptr;
  if (m_sti) FreeLibrary(m_sti);
  m_sti = nullptr;
  m_stillImage = nullptr;
}

namespace {
// Held through the whole of creation and release: two first users cannot build two instances, and
// Get cannot hand out one that is being torn down.
std::mutex g_instanceLock;
CStiInstance* g_instance = nullptr;
}  // namespace

CStiInstance* CStiInstance::Get(HINSTANCE module, HRESULT* hr) {
  std::lock_guard<std::mutex> guard(g_instanceLock);
  *hr = S_OK;
  if (!g_instance) {
    CStiInstance* instance = new CStiInstance;
    if (!instance->m_proxy.Start()) {
      // Deleting the instance runs the proxy's destructor, which stops a thread that was already
      // started. `module` matters only to the call that creates the instance; later calls just add
      // a reference.
      delete instance;
      *hr = E_FAIL;
      return nullptr;
    }
    HRESULT created = instance->m_proxy.CreateInstance(module);
    if (FAILED(created)) {
      delete instance;
      *hr = created;
      return nullptr;
    }
    g_instance = instance;
  }
  ++g_instance->m_refs;
  return g_instance;
}

HRESULT CStiInstance::Release() {
  std::lock_guard<std::mutex> guard(g_instanceLock);
  if (--m_refs > 0) return S_OK;
  if (IsLibraryUnloading()) {
    // The thread cannot be joined under the loader lock: it is only told to end.
    if (g_instance == this) g_instance = nullptr;
    m_proxy.Stop(true);
    return S_OK;
  }
  HRESULT hr = m_proxy.ReleaseInstance();
  if (FAILED(hr)) {
    // The reference is given back, so the instance stays usable and the caller still owes a
    // Release.
    ++m_refs;
    return hr;
  }
  if (g_instance == this) g_instance = nullptr;
  m_proxy.Stop(false);
  delete this;
  return S_OK;
}

// Ignores outstanding references, so without the loader lock every pointer obtained from Get is
// dangling afterwards. Under the loader lock the interface is not released and the object stays
// allocated.
void CStiInstance::Shutdown(bool underLoaderLock) {
  std::lock_guard<std::mutex> guard(g_instanceLock);
  if (!g_instance) return;
  if (!underLoaderLock) g_instance->m_proxy.ReleaseInstance();
  g_instance->m_proxy.Stop(underLoaderLock);
  if (!underLoaderLock) delete g_instance;
  g_instance = nullptr;
}

bool CStiInstance::Exists() {
  std::lock_guard<std::mutex> guard(g_instanceLock);
  return g_instance != nullptr;
}

// Goes through the borrowed proxy pointer, so it has to happen before the CStiInstance reference
// that keeps this proxy alive is released.
HRESULT CStiDeviceRef::Release() {
  if (--m_refs > 0) return S_OK;
  HRESULT hr = m_proxy->ReleaseDevice(m_device);
  if (FAILED(hr)) {
    ++m_refs;
    return hr;
  }
  delete this;
  return S_OK;
}
