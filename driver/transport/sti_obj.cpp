/*
 * Sends scanner commands through the Windows still-image interface. Open walks the STI device list
 * and keeps the device whose local name starts with an accepted name. Commands meet in
 * ExecStiOnce, which locks the device, sends an escape, checks the status area and fetches sense
 * data after a failure. CStiObj64 extends this Open and handles interrupt input through its own
 * file handle on the device path, where CStiObj uses escapes. Opening, closing and commands share
 * one recursive lock, since they call each other while holding it.
 */
#include "sti_obj.h"

#include <cstring>
#include <vector>

#include "sti_command_block.h"
#include "sti_proxy.h"
#include "vdx_error.h"
#include "vdx_log.h"
#include "vdx_status_codes.h"

namespace {

const DWORD IOCTL_WAIT_ON_DEVICE_EVENT = 0x80002008;
const DWORD IOCTL_CANCEL_IO = 0x80002004;
const DWORD IOCTL_RESET_PIPE = 0x8000201C;
const DWORD IOCTL_GET_PIPE_CONFIGURATION = 0x80002028;

// Throws a pointer; the handler that does not rethrow it must delete it.
[[noreturn]] void RaiseCode(int code) { throw new CVdxError(code); }

std::string ToAnsi(const wchar_t* text, bool* ok) {
  char buffer[256];
  // The length of -1 includes the terminator, so an empty text still converts with n = 1. Null
  // text, or text that needs more than 256 bytes with its terminator, clears ok.
  int n = text ? WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr) : 0;
  *ok = n > 0;
  return n > 0 ? std::string(buffer) : std::string();
}

}  // namespace

CStiObj::CStiObj() = default;

CStiObj::~CStiObj() {
  // An exception leaving a destructor would end the process, so failures while closing are
  // dropped.
  try {
    UnloadSti();
  } catch (...) {
  }
}

int CStiObj::LoadSti() {
  // The library and the instance are obtained once; later calls find them in place and return at
  // once.
  if (!m_stiLibrary.GetHandle() && !m_stiLibrary.Load("STI.DLL")) return 0;
  if (!m_instance) {
    HRESULT hr = S_OK;
    m_instance = CStiInstance::Get(GetModuleHandleA(nullptr), &hr);
  }
  return m_instance ? 1 : 0;
}

void CStiObj::UnloadSti() {
  // The device reference was built with the instance's proxy, so it has to be released before the
  // instance.
  Close();
  if (m_instance) m_instance->Release();
  m_instance = nullptr;
}

int CStiObj::Open() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!LoadSti()) return 0;
  // Opening twice is harmless: the device already held is kept.
  if (m_device) return 1;
  CStiProxy& proxy = m_instance->Proxy();
  DWORD count = 0;
  void* list = nullptr;
  bool failed = FAILED(proxy.GetDeviceList(&count, &list)) || count == 0 || !list;
  if (!failed) {
    auto* records = static_cast<STI_DEVICE_INFORMATION_W*>(list);
    // The walk stops at the first device that could be created, or at a record whose internal name
    // cannot be converted.
    for (DWORD i = 0; i < count && !m_device && !failed; ++i) {
      const STI_DEVICE_INFORMATION_W& record = records[i];
      bool ok = false;
      std::string internalName = ToAnsi(record.szDeviceInternalName, &ok);
      if (!ok) {
        failed = true;
        break;
      }
      bool friendlyOk = false;
      std::string friendly = ToAnsi(record.pszLocalName, &friendlyOk);
      for (unsigned index = 0;; ++index) {
        const char* name = GetDeviceName(index);
        if (!name || !*name) break;
        if (std::strncmp(name, "STI\\", 4) != 0) continue;
        const char* wanted = name + 4;
        // Prefix match: the accepted name "STI\Scan" takes a device with the local name "Scanner
        // 2". A local name that could not be converted matches nothing, but the walk goes on.
        if (!friendlyOk || std::strncmp(friendly.c_str(), wanted, std::strlen(wanted)) != 0) continue;
        IStiDeviceW* device = nullptr;
        if (SUCCEEDED(proxy.CreateDevice(record.szDeviceInternalName, &device)) && device) {
          m_device = new CStiDeviceRef(device, &proxy);
          // The port name is made from the internal name, not from the local name that was
          // matched.
          SetPortName(("STI\\" + internalName).c_str());
        }
        // Leaves the name loop after the first match. If the device could not be created, m_device
        // is still null and the next record is tried.
        break;
      }
    }
  }
  // STI allocates the list and the caller frees it, so this runs on the failure paths as well.
  if (list) LocalFree(list);
  if (failed || !m_device) {
    Close();
    return 0;
  }
  uint32_t type = 2;
  // A failed query counts as type 2, which skips the extra step that type 1 requires.
  if (FAILED(EscapeGetInterfaceType(false, &type))) type = 2;
  if (type == 1) {
    m_interfaceFlag = true;
    if (FAILED(EscapeValue(STI_ESC_SET_VALUE, 1))) {
      Close();
      return 0;
    }
  }
  if (VdxLogEnabled()) VdxLogPrintf("Collect STI Interrupt Info\n");
  uint32_t packet = 0;
  // A failure here does not fail Open; m_maxIntInSize just keeps its former value, and a value of
  // 0 makes OpenIntIn refuse.
  HRESULT hr = EscapeIntIn(STI_INTIN_INFO, nullptr, 0, nullptr, &packet);
  if (SUCCEEDED(hr)) {
    m_maxIntInSize = packet;
    if (VdxLogEnabled()) VdxLogPrintf("intInfo.MaximumPacketSize is %d\n", int(packet));
  } else if (VdxLogEnabled()) {
    VdxLogPrintf("CONTROL_TYPE_INTERRUPT_IN failed. (%08X)\n", unsigned(hr));
  }
  return 1;
}

void CStiObj::Close() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (m_device) m_device->Release();
  m_device = nullptr;
}

void CStiObj::Reopen() {
  Close();
  Open();
}

// Locks nest by count, and the system's device lock is taken on the step from 0 to 1 alone. A
// caller's Lock, a command inside it and that command's sense request count 1, 2, 3 with one
// LockDevice call. The mutex is released on return; the count is what lasts until Unlock.
void CStiObj::Lock() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (m_lockCount == 0) {
    if (!m_device || FAILED(m_device->Proxy()->LockDevice(m_device->Device(), 60000))) RaiseCode(VDX_NODEVICE);
  }
  ++m_lockCount;
}

void CStiObj::Unlock() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // A surplus Unlock is ignored, so the count cannot wrap below zero.
  if (m_lockCount == 0) return;
  // The device may have been closed since it was locked; then just the count goes down.
  if (m_lockCount == 1 && m_device) m_device->Proxy()->UnlockDevice(m_device->Device());
  --m_lockCount;
}

void CStiObj::ExecRead(const uint8_t* cdb, unsigned cdbLength, void* data, unsigned length) {
  ExecSti(cdb, cdbLength, data, length, STI_DIR_READ);
}

void CStiObj::ExecWrite(const uint8_t* cdb, unsigned cdbLength, const void* data, unsigned length) {
  ExecSti(cdb, cdbLength, const_cast<void*>(data), length, STI_DIR_WRITE);
}

void CStiObj::ExecNone(const uint8_t* cdb, unsigned cdbLength) { ExecSti(cdb, cdbLength, nullptr, 0, STI_DIR_NONE); }

void CStiObj::ExecSti(const uint8_t* cdb, unsigned cdbLength, void* data, unsigned length, uint32_t direction) {
  ExecStiOnce(cdb, cdbLength, data, length, direction, false);
}

// Runs one command and throws unless the status area reports it done. When it does not, the method
// calls itself once with isSenseRequest set to learn why.
void CStiObj::ExecStiOnce(const uint8_t* cdb, unsigned cdbLength, void* data, unsigned length, uint32_t direction,
                          bool isSenseRequest) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // A device closed after an earlier VDX_NODEVICE is opened again here, so the next command can
  // recover by itself.
  if (!m_device && !Open()) RaiseCode(VDX_NODEVICE);
  // Lock itself can throw; the flag keeps the handlers from undoing a lock that was not obtained.
  bool locked = false;
  try {
    Lock();
    locked = true;
    uint8_t status[STI_STATUS_AREA_SIZE] = {};
    HRESULT hr;
    // Under 64-bit Windows the command and its data travel packed in flat buffers instead of a
    // native record. The output is the status area followed by the data, so a read of 100 bytes
    // asks for STI_STATUS_AREA_SIZE + 100.
    if (CCommand::IsWow64()) {
      std::vector<uint8_t> in, out;
      if (!StiBuildPackedInput(in, cdb, cdbLength, direction != STI_DIR_READ, data, length) ||
          !StiBuildPackedOutput(out, direction == STI_DIR_READ ? length : 0))
        throw int(VDX_NOMEM);
      DWORD outSize = DWORD(out.size());
      hr = m_device->Proxy()->Escape(m_device->Device(), STI_ESC_EXEC_CDB, CStiProxy::InForm::Buffer, 0, in,
                                     outSize, out);
      if (out.size() >= STI_STATUS_AREA_SIZE) std::memcpy(status, out.data(), STI_STATUS_AREA_SIZE);
      // Data is copied out when the full length came back; after a shorter answer the caller's
      // buffer stays as it was.
      if (SUCCEEDED(hr) && direction == STI_DIR_READ && data && out.size() >= STI_STATUS_AREA_SIZE + size_t(length))
        std::memcpy(data, out.data() + STI_STATUS_AREA_SIZE, length);
    } else {
      hr = m_device->Proxy()->EscapeNativeCdb(m_device->Device(), direction, cdb, cdbLength, data, length, status);
    }
    // Thrown as an integer, so the handler below does not take a memory shortage for a lost
    // device.
    if (hr == E_OUTOFMEMORY) throw int(VDX_NOMEM);
    // Any other failed escape leaves the status area clear: the command counts as failed.
    uint32_t done = uint32_t(status[0]) | (uint32_t(status[1]) << 8) | (uint32_t(status[2]) << 16) |
                    (uint32_t(status[3]) << 24);
    if (done != STI_STATUS_DONE) {
      // A REQUEST SENSE that fails gives no sense to report: the device is lost.
      if (isSenseRequest) RaiseCode(VDX_NODEVICE);
      uint8_t sense[14] = {};
      static const uint8_t kRequestSense[6] = {0x03, 0x00, 0x00, 0x00, 0x0E, 0x00};
      // This runs while the device lock is held, so no other user of that lock can send a command
      // in between and disturb the sense data. The true flag stops a further recursion.
      ExecStiOnce(kRequestSense, 6, sense, sizeof sense, STI_DIR_READ, true);
      // The upper half of the first byte must be F, the valid bit with response code 7x: 0xF0
      // passes, while an answer left at zero means the device is lost.
      if ((sense[0] & 0xF0) != 0xF0) RaiseCode(VDX_NODEVICE);
      CVdxError* error = new CVdxError();
      error->SetSense(sense, sizeof sense);
      throw error;
    }
  } catch (CVdxError* error) {
    // Unlock comes before Close because it needs m_device to release the system's device lock.
    // Errors other than VDX_NODEVICE leave the device open.
    if (locked) Unlock();
    if (error->GetErrorCode() == VDX_NODEVICE) Close();
    throw;
  } catch (...) {
    if (locked) Unlock();
    throw;
  }
  Unlock();
}

unsigned CStiObj::GetMaxTransferSize() {
  try {
    Lock();
    uint32_t value = 0;
    EscapeQuery(CCommand::IsWow64(), STI_ESC_QUERY_VALUE, &value);
    Unlock();
  } catch (CVdxError* error) {
    delete error;
  } catch (...) {
  }
  return 0x400000;
}

// The packed form receives the answer in a separate output buffer; the native form has it written
// over the input bytes. On failure the caller's value is not touched.
HRESULT CStiObj::EscapeGetInterfaceType(bool packed, uint32_t* type) {
  if (!m_device) return E_FAIL;
  std::vector<uint8_t> in, out;
  HRESULT hr;
  if (packed) {
    hr = m_device->Proxy()->Escape(m_device->Device(), STI_ESC_GET_INTERFACE_TYPE, CStiProxy::InForm::Buffer, 0, in,
                                   4, out);
    if (SUCCEEDED(hr) && out.size() >= 4) std::memcpy(type, out.data(), 4);
  } else {
    in.assign(4, 0);
    hr = m_device->Proxy()->Escape(m_device->Device(), STI_ESC_GET_INTERFACE_TYPE,
                                   CStiProxy::InForm::PointerSizeZero, 0, in, 0, out);
    if (SUCCEEDED(hr) && in.size() >= 4) std::memcpy(type, in.data(), 4);
  }
  return hr;
}

HRESULT CStiObj::EscapeValue(DWORD code, uint32_t value) {
  if (!m_device) return E_FAIL;
  std::vector<uint8_t> in, out;
  // The packed form carries the value in a 4-byte buffer, the native form hands it over as the
  // argument itself.
  if (CCommand::IsWow64()) {
    in.assign(4, 0);
    std::memcpy(in.data(), &value, 4);
    return m_device->Proxy()->Escape(m_device->Device(), code, CStiProxy::InForm::Buffer, 0, in, 0, out);
  }
  return m_device->Proxy()->Escape(m_device->Device(), code, CStiProxy::InForm::Value, value, in, 0, out);
}

// Uses the same two answer forms as EscapeGetInterfaceType, for a code the caller chooses.
HRESULT CStiObj::EscapeQuery(bool packed, DWORD code, uint32_t* value) {
  if (!m_device) return E_FAIL;
  std::vector<uint8_t> in, out;
  HRESULT hr;
  if (packed) {
    hr = m_device->Proxy()->Escape(m_device->Device(), code, CStiProxy::InForm::Buffer, 0, in, 4, out);
    if (SUCCEEDED(hr) && out.size() >= 4) std::memcpy(value, out.data(), 4);
  } else {
    in.assign(4, 0);
    hr = m_device->Proxy()->Escape(m_device->Device(), code, CStiProxy::InForm::PointerSizeZero, 0, in, 0, out);
    if (SUCCEEDED(hr) && in.size() >= 4) std::memcpy(value, in.data(), 4);
  }
  return hr;
}

// Wraps the interrupt requests in one control record. The record holds buffer and overlapped as
// plain pointers, so both must stay valid until the request has completed.
HRESULT CStiObj::EscapeIntIn(uint32_t controlType, void* buffer, uint32_t size, void* overlapped, uint32_t* answer) {
  if (!m_device) return E_FAIL;
  std::vector<uint8_t> in(sizeof(STI_INTIN_CONTROL), 0), out;
  STI_INTIN_CONTROL control{};
  control.controlType = controlType;
  control.buffer = buffer;
  control.size = size;
  control.overlapped = overlapped;
  std::memcpy(in.data(), &control, sizeof control);
  HRESULT hr =
      m_device->Proxy()->Escape(m_device->Device(), STI_ESC_INTERRUPT_IN, CStiProxy::InForm::PointerSizeZero, 0, in,
                                0, out);
  if (answer && SUCCEEDED(hr) && in.size() >= sizeof control) {
    // The answer of the information request is written over the record's second field.
    std::memcpy(answer, in.data() + offsetof(STI_INTIN_CONTROL, buffer), 4);
  }
  return hr;
}

HRESULT CStiObj::EscapeDeviceInfo(std::string* path) {
  if (!m_device) return E_FAIL;
  std::vector<uint8_t> in, out;
  HRESULT hr = m_device->Proxy()->Escape(m_device->Device(), STI_ESC_GET_DEVICE_INFO, CStiProxy::InForm::Buffer, 0,
                                         in, 64, out);
  if (SUCCEEDED(hr)) {
    // Padding to 64 bytes and adding a zero guarantees an end to the text, even when the answer
    // fills the whole buffer.
    out.resize(64);
    out.push_back(0);
    *path = reinterpret_cast<const char*>(out.data());
  }
  return hr;
}

int CStiObj::OpenIntIn() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (VdxLogEnabled()) VdxLogPrintf("m_dwMaxIntinSize = %d\n", int(m_maxIntInSize));
  // Returns 0 for a device without interrupt input and also for a second open, so 0 does not prove
  // that input is closed.
  if (m_intInOpen || m_maxIntInSize == 0) return 0;
  if (FAILED(EscapeIntIn(STI_INTIN_OPEN, nullptr, 0, nullptr, nullptr))) return 0;
  m_intInOpen = true;
  return 1;
}

void CStiObj::CloseIntIn() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_intInOpen) return;
  EscapeIntIn(STI_INTIN_CLOSE, nullptr, 0, nullptr, nullptr);
  // The flag is cleared whether or not the escape succeeded, so a later OpenIntIn can try again.
  m_intInOpen = false;
}

void CStiObj::ClearStall() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (m_intInOpen) EscapeIntIn(STI_INTIN_CLEAR_STALL, nullptr, 0, nullptr, nullptr);
}

// CmdIntIn does not hold m_lock while it reads, so a cancel from another thread is not kept
// waiting by that lock.
void CStiObj::CancelIntIn() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (m_intInOpen) EscapeIntIn(STI_INTIN_CANCEL, nullptr, 0, nullptr, nullptr);
}

void CStiObj::CmdIntIn(const uint8_t* cdb, unsigned cdbLength, void* buffer, unsigned length, void* overlapped) {
  if (m_maxIntInSize != 0) {
    // The size requested is m_maxIntInSize, not length, so the caller's buffer must hold at least
    // that many bytes.
    if (FAILED(EscapeIntIn(STI_INTIN_READ, buffer, m_maxIntInSize, overlapped, nullptr))) RaiseCode(VDX_UNKNOWN);
    return;
  }
  // Without interrupt input the same question is put as an ordinary command, if the caller
  // supplied one.
  if (cdb && cdbLength) ExecRead(cdb, cdbLength, buffer, length);
}

CStiObj64::~CStiObj64() {
  if (m_interruptHandle != INVALID_HANDLE_VALUE) CloseHandle(m_interruptHandle);
}

int CStiObj64::Open() {
  // The base class finds the device first. What follows adds the packed type query and, for type
  // 1, the device path and pipe sizes; a failed query closes the device again.
  if (!CStiObj::Open()) return 0;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  try {
    Lock();
    uint32_t type = 0;
    if (FAILED(EscapeGetInterfaceType(true, &type))) {
      if (VdxLogEnabled()) VdxLogPrintf("GetInterfaceType failed.\n");
      Unlock();
      Close();
      return 0;
    }
    if (type == 1) {
      std::string path;
      if (FAILED(EscapeDeviceInfo(&path))) {
        if (VdxLogEnabled()) VdxLogPrintf("CONTROL_TYPE_GET_DEVICE_INFORMATION\n");
        Unlock();
        Close();
        return 0;
      }
      if (VdxLogEnabled()) VdxLogPrintf("%s\n", path.c_str());
      m_devicePath = path.substr(0, 259);
      // Opened without sharing and closed again before Open returns, so it does not stand in the
      // way of OpenIntIn. If it cannot be opened, Open still succeeds with the packet size the
      // base class found.
      HANDLE file = CreateFileA(m_devicePath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        if (VdxLogEnabled()) VdxLogPrintf("CreateFile(%s) failed.\n", m_devicePath.c_str());
      } else {
        uint8_t config[68] = {};
        DWORD returned = 0;
        if (DeviceIoControl(file, IOCTL_GET_PIPE_CONFIGURATION, nullptr, 0, config, sizeof config, &returned,
                            nullptr)) {
          uint32_t pipes = 0;
          std::memcpy(&pipes, config, 4);
          // The buffer is a 4-byte count and then 8 bytes for a pipe: 4 + 8 * 8 = 68. The cap
          // keeps the last pipe, at bytes 60 to 67, inside it.
          if (pipes > 8) pipes = 8;
          for (uint32_t i = 0; i < pipes; ++i) {
            const uint8_t* pipe = config + 4 + 8 * i;
            // The packet size is stored low byte first: 40 00 gives 64.
            unsigned packet = unsigned(pipe[0] | (pipe[1] << 8));
            uint32_t pipeType = 0;
            std::memcpy(&pipeType, pipe + 4, 4);
            if (VdxLogEnabled())
              VdxLogPrintf("PipeType=%d EP=%02X INTERVAL=%02X MaximumPacketSize=%d\n", int(pipeType), pipe[2],
                           pipe[3], int(packet));
            // Type 3 is the interrupt pipe; if several are listed, the last one sets the size.
            if (pipeType == 3) {
              m_maxIntInSize = packet;
              if (VdxLogEnabled()) VdxLogPrintf("intInfo.MaximumPacketSize is %d\n", int(packet));
            }
          }
        }
        CloseHandle(file);
      }
    }
    Unlock();
  } catch (CVdxError* error) {
    delete error;
    Close();
    return 0;
  } catch (...) {
    Close();
    return 0;
  }
  return 1;
}

int CStiObj64::OpenIntIn() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (VdxLogEnabled()) VdxLogPrintf("m_dwMaxIntinSize = %d\n", int(m_maxIntInSize));
  if (m_intInOpen || m_maxIntInSize == 0) return 0;
  if (m_interruptHandle != INVALID_HANDLE_VALUE) return 1;
  // The port is the device path from Open with "\1" appended, so Open has to run first.
  std::string port = m_devicePath + "\\1";
  if (VdxLogEnabled()) VdxLogPrintf("Open port %s\n", port.c_str());
  // The overlapped flag lets a read stay pending while ClearStall or CancelIntIn uses the same
  // handle.
  m_interruptHandle = CreateFileA(port.c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_SYSTEM, nullptr);
  if (m_interruptHandle == INVALID_HANDLE_VALUE) {
    if (VdxLogEnabled()) VdxLogPrintf("Failed to open port %s(%08X)\n", port.c_str(), unsigned(GetLastError()));
    return 0;
  }
  m_intInOpen = true;
  return 1;
}

void CStiObj64::CloseIntIn() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_intInOpen) return;
  if (m_interruptHandle != INVALID_HANDLE_VALUE) CloseHandle(m_interruptHandle);
  m_interruptHandle = INVALID_HANDLE_VALUE;
  m_intInOpen = false;
}

namespace {
// Sends a pipe control with its own event and waits for it (bounded).
bool PipeControl(HANDLE handle, DWORD code, bool wait) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!overlapped.hEvent) return false;
  uint32_t pipeType = 0;
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(handle, code, &pipeType, sizeof pipeType, nullptr, 0, &returned, &overlapped);
  // ERROR_IO_PENDING means the request was accepted. The error is read at once, before another
  // call can replace it.
  bool pending = !ok && GetLastError() == ERROR_IO_PENDING;
  if ((ok || pending) && wait) {
    if (VdxLogEnabled()) VdxLogPrintf("WaitForSingleObject\n");
    WaitForSingleObject(overlapped.hEvent, 60000);
  }
  CloseHandle(overlapped.hEvent);
  // Reports whether the request was accepted, not how the wait ended.
  return ok || pending;
}
}  // namespace

void CStiObj64::ClearStall() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_intInOpen || m_interruptHandle == INVALID_HANDLE_VALUE) return;
  if (!PipeControl(m_interruptHandle, IOCTL_RESET_PIPE, false) && VdxLogEnabled()) VdxLogPrintf("ClearStall.3\n");
}

void CStiObj64::CancelIntIn() {
  if (VdxLogEnabled()) {
    VdxLogPrintf("CStiObj64::CancelIntIn() start\n");
    VdxLogPrintf("m_bOpenIntIn = %d, m_DeviceInterruptHandle = %08x \n", int(m_intInOpen),
                 unsigned(reinterpret_cast<uintptr_t>(m_interruptHandle)));
  }
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_intInOpen && m_interruptHandle != INVALID_HANDLE_VALUE) {
      // Waits up to 60 seconds with m_lock held, so commands from other threads wait as well.
      if (!PipeControl(m_interruptHandle, IOCTL_CANCEL_IO, true) && VdxLogEnabled()) VdxLogPrintf("CancelPipe\n");
    }
  }
  if (VdxLogEnabled()) VdxLogPrintf("CStiObj64::CancelIntIn() end\n");
}

void CStiObj64::CmdIntIn(const uint8_t* cdb, unsigned cdbLength, void* buffer, unsigned length, void* overlapped) {
  if (VdxLogEnabled()) {
    VdxLogPrintf("CStiObj64::CmdIntIn start\n");
    VdxLogPrintf("m_dwMaxIntinSize = %d\n", int(m_maxIntInSize));
  }
  if (m_maxIntInSize != 0) {
    // OpenIntIn must have succeeded first; its handle is what the read goes through.
    if (m_interruptHandle == INVALID_HANDLE_VALUE) RaiseCode(VDX_UNKNOWN);
    if (VdxLogEnabled())
      VdxLogPrintf("m_DeviceInterruptHandle = %08x\n", unsigned(reinterpret_cast<uintptr_t>(m_interruptHandle)));
    DWORD returned = 0;
    // A pending request is the normal case, and its result reaches the caller through the
    // overlapped record. Other failures are logged without a throw.
    if (!DeviceIoControl(m_interruptHandle, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, buffer, length, &returned,
                         static_cast<LPOVERLAPPED>(overlapped)) &&
        GetLastError() != ERROR_IO_PENDING && VdxLogEnabled())
      VdxLogPrintf("DeviceIoControl failed %d\n", int(GetLastError()));
  } else if (cdb && cdbLength) {
    // This path is a plain command read and leaves the overlapped record unused.
    ExecRead(cdb, cdbLength, buffer, length);
  }
  if (VdxLogEnabled()) VdxLogPrintf("CStiObj64::CmdIntIn end\n");
}
