/*
 * Finds the scanner in the still-image service's device list, locks it and passes command blocks
 * to it through the driver's escape calls. Open loads the service instance, walks the list, takes
 * the lock and settles the command sequence; a failure on the way ends in Close, which undoes the
 * steps already taken. Read, Write and ExecNone all run through Exec, which returns 1 or throws a
 * CCmdError. A 32-bit process on 64-bit Windows packs its requests into byte buffers, while other
 * processes use the native forms.
 */
#include "sti_device.h"

#include <cstring>
#include <vector>

#include "service_text.h"
#include "sti_command_block.h"
#include "sti_interfaces.h"
#include "sti_proxy.h"

// In a destructor the virtual calls stay at this class, so Close and the Unload inside it are the
// versions below, even for a derived object.
CStiDevice::~CStiDevice() { Close(); }

// Can be called repeatedly: an instance already held is kept and reported as success.
int CStiDevice::Load() {
  if (!m_pSti) {
    WriteLog("Now NULL == m_pSti\n");
    HRESULT hr = S_OK;
    m_pSti = CStiInstance::Get(m_hModule, &hr);
    if (!m_pSti) {
      const char* text = "Error ! S_OK != (hRes = CStiLib::CreateInstance(GetModuleHandle(), &m_pSti))\n";
      WriteLog("%s", text);
      OutputDebugStringA(text);
      return 0;
    }
    return 1;
  }
  WriteLog("NULL != m_pSti\n");
  return 1;
}

void CStiDevice::Unload() {
  // The pointer is cleared only when Release reports success; otherwise the next Load finds it set
  // and uses it again.
  if (m_pSti && SUCCEEDED(m_pSti->Release())) m_pSti = nullptr;
}

int CStiDevice::Connect() { return Load() && Open() > 0; }

// Returns 0 so that Open can log, clean up and fail in one statement.
int CStiDevice::FailOpen(const char* text) {
  WriteLog("%s", text);
  WriteLog("UnLoadDevice() is called\n");
  Close();
  return 0;
}

namespace {

// A null text, or one that does not fit 256 bytes with its NUL, sets ok to false.
std::string Narrow(const wchar_t* text, bool* ok) {
  char buffer[256] = {};
  *ok = text && WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr) > 0;
  buffer[sizeof buffer - 1] = 0;
  return buffer;
}

}  // namespace

// Failed means the list could not be used, NotFound that no record led to a device. The caller
// must have loaded m_pSti. The list is freed here on every return.
CStiDevice::Walk CStiDevice::WalkDevices(bool create) {
  DWORD total = 0;
  void* list = nullptr;
  const HRESULT hr = m_pSti->Proxy().GetDeviceList(&total, &list);
  if (FAILED(hr) || !list) {
    WriteLog("dwStiTotal : %d\n", int(total));
    WriteLog("Error! S_OK != (hRes = m_pSti->GetDeviceList(&dwStiTotal, &pDevInfo))\n");
    if (list) LocalFree(list);
    return Walk::Failed;
  }
  Walk result = Walk::NotFound;
  const char* error = nullptr;
  // An empty list counts as Failed, not as NotFound.
  if (total == 0) error = "Error! dwStiTotal==0 // total number of STI devices found\n";
  auto* records = static_cast<STI_DEVICE_INFORMATION_W*>(list);
  for (DWORD i = 0; !error && i < total && result == Walk::NotFound; ++i) {
    STI_DEVICE_INFORMATION_W* info = &records[i];
    bool ok = false;
    const std::string internal = Narrow(info->szDeviceInternalName, &ok);
    if (!ok) {
      error = "Error! Failed Function WideCharToMultiByte(CP_ACP, 0, pInfo->szDeviceInternalName, -1, szDeviceName, 256, NULL, NULL)\n";
      break;
    }
    WriteLog("Device Name %s\n", internal.c_str());
    bool localOk = false;
    const std::string local = Narrow(info->pszLocalName, &localOk);
    // Each record is tried against the wanted names in turn, so the order of the device list
    // outranks the order of the names.
    for (int n = 0;; ++n) {
      const std::string wanted = GetDeviceName(n);
      if (wanted.empty()) break;
      if (!MatchName(wanted, "STI\\", local, nullptr)) continue;
      if (!create) {
        result = Walk::Found;
        break;
      }
      IStiDeviceW* device = nullptr;
      if (SUCCEEDED(m_pSti->Proxy().CreateDevice(info->szDeviceInternalName, &device)) && device) {
        m_pDevice = new CStiDeviceRef(device, &m_pSti->Proxy());
        m_name = wanted;
        WriteLog("Connected\n");
        result = Walk::Found;
      }
      break;  // a proxy that cannot be made leads to the next device record
    }
  }
  WriteLog("Free Device info\n");
  LocalFree(list);
  if (error) {
    WriteLog("%s", error);
    return Walk::Failed;
  }
  return result;
}

// Reads or sets one 32-bit driver value. Under WOW64 it travels in 4-byte buffers; natively a set
// passes the value itself, and a get receives its answer in the input buffer. After a failed or
// short get, *value is unchanged.
HRESULT CStiDevice::EscapeValue(DWORD code, uint32_t* value, bool set) {
  std::vector<uint8_t> in, out;
  CStiProxy& proxy = *m_pDevice->Proxy();
  if (StiProcessIsWow64()) {
    if (set) {
      in.assign(4, 0);
      std::memcpy(in.data(), value, 4);
      return proxy.Escape(m_pDevice->Device(), code, CStiProxy::InForm::Buffer, 0, in, 0, out);
    }
    const HRESULT hr = proxy.Escape(m_pDevice->Device(), code, CStiProxy::InForm::Buffer, 0, in, 4, out);
    if (SUCCEEDED(hr) && out.size() >= 4) std::memcpy(value, out.data(), 4);
    return hr;
  }
  if (set) return proxy.Escape(m_pDevice->Device(), code, CStiProxy::InForm::Value, *value, in, 0, out);
  in.assign(4, 0);
  const HRESULT hr = proxy.Escape(m_pDevice->Device(), code, CStiProxy::InForm::PointerSizeZero, 0, in, 0, out);
  if (SUCCEEDED(hr) && in.size() >= 4) std::memcpy(value, in.data(), 4);
  return hr;
}

int CStiDevice::Open() {
  if (!Load()) {
    WriteLog("Error ! Load() is failed\n");
    return 0;
  }
  WriteLog("Load() is Successed\n");
  // An open device is kept as it is, without a second lock.
  if (m_pDevice) return 1;
  const Walk walk = WalkDevices(true);
  // WalkDevices has already logged the cause, so the text is empty.
  if (walk == Walk::Failed) return FailOpen("");
  // Also reached when a name matched but no device could be created for it.
  if (!m_pDevice) return FailOpen("Error! m_pDevice == NULL\n");
  if (FAILED(m_pSti->Proxy().LockDevice(m_pDevice->Device(), kLockTimeoutMs)))
    return FailOpen("Error! S_OK != (hRes = m_pDevice->LockDevice(5 * 1000))\n");
  // Set only once the lock is held, because Close unlocks on this flag.
  m_locked = true;
  WriteLog("Device Loc Flag become TRUE\n");
  uint32_t sequence = 0;
  // Only the answer 1 selects the USB command sequence; a failed query becomes 2, and Open goes on
  // without it.
  if (FAILED(EscapeValue(STI_ESC_GET_INTERFACE_TYPE, &sequence, false))) sequence = 2;
  m_usbSequence = sequence == 1;
  if (m_usbSequence) {
    uint32_t brenvik = 1;
    if (FAILED(EscapeValue(STI_ESC_SET_VALUE, &brenvik, true)))
      return FailOpen("Error! S_OK != (hRes = m_pDevice->SetUsbCommandSequence(CommandSequenceBrenvik))\n");
  }
  return 1;
}

// The order matters: unlocking goes through m_pSti, so the device is unlocked and released before
// Unload drops the instance. Each step checks its own state, so a half-opened device can be closed
// too.
int CStiDevice::Close() {
  if (m_pDevice) {
    if (m_locked) m_pSti->Proxy().UnlockDevice(m_pDevice->Device());
    m_locked = false;
    m_pDevice->Release();
    m_pDevice = nullptr;
  }
  m_name.clear();
  m_usbSequence = false;
  Unload();
  return 1;
}

// Sends no reset command; it reopens the device, which takes the lock and settles the command
// sequence anew.
int CStiDevice::Reset() {
  Close();
  return Open();
}

// Only looks, without creating or locking a device, but leaves the service instance loaded.
int CStiDevice::FindDevice() {
  if (!Load()) return 0;
  if (m_pDevice) return 1;
  return WalkDevices(false) == Walk::Found ? 1 : 0;
}

// Returns 0 only for a sense request; any other failed command throws.
int CStiDevice::Exec(uint32_t direction, const CCdb& cdb, void* data, size_t length, bool senseRequest) {
  uint8_t status[STI_STATUS_AREA_SIZE] = {};
  HRESULT hr = E_FAIL;
  if (m_pDevice) {
    // At most 10 bytes of the command block are sent.
    const unsigned cdbLength = unsigned(cdb.GetSize() > 10 ? 10 : cdb.GetSize());
    if (StiProcessIsWow64()) {
      std::vector<uint8_t> in, out;
      if (!StiBuildPackedInput(in, cdb.GetData(), cdbLength, direction == STI_DIR_WRITE, data, uint32_t(length)) ||
          !StiBuildPackedOutput(out, direction == STI_DIR_READ ? uint32_t(length) : 0))
        throw new CCmdError(std::string("Not enough memory."));
      DWORD outSize = DWORD(out.size());
      hr = m_pDevice->Proxy()->Escape(m_pDevice->Device(), STI_ESC_EXEC_CDB, CStiProxy::InForm::Buffer, 0, in,
                                      outSize, out);
      // The reply starts with the status area, and the data of a read follows directly behind it.
      if (out.size() >= STI_STATUS_AREA_SIZE) std::memcpy(status, out.data(), STI_STATUS_AREA_SIZE);
      if (SUCCEEDED(hr) && direction == STI_DIR_READ && data && out.size() >= STI_STATUS_AREA_SIZE + length)
        std::memcpy(data, out.data() + STI_STATUS_AREA_SIZE, length);
    } else {
      hr = m_pDevice->Proxy()->EscapeNativeCdb(m_pDevice->Device(), direction, cdb.GetData(), cdbLength, data,
                                               unsigned(length), status);
    }
  }
  uint32_t done = 0;
  std::memcpy(&done, status, 4);
  // Both the escape call and the command must succeed. Without a device hr is still E_FAIL, so the
  // call fails here.
  if (SUCCEEDED(hr) && done == STI_STATUS_DONE) return 1;
  // Stops the recursion: a sense request that fails is not followed by another one.
  if (senseRequest) return 0;
  uint8_t sense[CCmdError::kSenseSize] = {};
  // Byte 4 is the allocation length: 0x0E asks for 14 bytes of sense data.
  static const uint8_t kRequestSense[6] = {Opcode::kRequestSense, 0x00, 0x00, 0x00, 0x0E, 0x00};
  CCdb request(kRequestSense, sizeof kRequestSense);
  // If the sense request fails as well, the error is thrown with zeros instead of a partial
  // answer.
  if (!Exec(STI_DIR_READ, request, sense, sizeof sense, true)) std::memset(sense, 0, sizeof sense);
  throw new CCmdError(sense, sizeof sense);
}

int CStiDevice::Read(const CCdb& cdb, void* data, size_t length) { return Exec(STI_DIR_READ, cdb, data, length, false); }

int CStiDevice::Write(const CCdb& cdb, const void* data, size_t length) {
  // Exec shares one pointer for both directions and itself stores into it only on a read, so the
  // cast drops const just to fit the signature.
  return Exec(STI_DIR_WRITE, cdb, const_cast<void*>(data), length, false);
}

int CStiDevice::ExecNone(const CCdb& cdb) { return Exec(STI_DIR_NONE, cdb, nullptr, 0, false); }
