/*
 * Loads sti.dll on demand, opens a device through the interface it creates and runs single command
 * blocks on it through the escape call. CreateInstance has to succeed before CreateDevice, and a
 * device has to be opened or attached before a lock or command can work. Run sends its block
 * through Escape; after a failure it uses the same path to fetch sense data into m_sense. Close
 * takes things down in reverse order, the DLL last.
 */
#include "page_device.h"

#include <cstring>
#include <new>

namespace stipage {

const uint8_t kTestUnitReady[6] = {devcmd::kOpTestUnitReady, 0, 0, 0, 0, 0};
const uint8_t kRequestSense[6] = {devcmd::kOpRequestSense, 0, 0, 0, kSenseLength, 0};

void ReadCdb(uint8_t cdb[10], uint8_t dataType, uint16_t qualifier, uint32_t length) {
  const Cdb10 block = devcmd::Read10(dataType, qualifier, length);
  std::memcpy(cdb, block.data(), block.size());
}
void SendCdb(uint8_t cdb[10], uint8_t dataType, uint16_t qualifier, uint32_t length) {
  const Cdb10 block = devcmd::Send10(dataType, qualifier, length);
  std::memcpy(cdb, block.data(), block.size());
}

HRESULT CPageDevice::CreateInstance() {
  if (m_still) return S_OK;
  if (!m_sti) m_sti = LoadLibraryW(L"sti.dll");
  if (!m_sti) return HRESULT_FROM_WIN32(GetLastError());
  auto create = reinterpret_cast<PFN_StiCreateInstanceW>(
      reinterpret_cast<void*>(GetProcAddress(m_sti, "StiCreateInstanceW")));
  if (!create) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  HRESULT hr = create(GetModuleHandleW(nullptr), kStiInterfaceVersion, &m_still, nullptr);
  if (FAILED(hr)) m_still = nullptr;
  return hr;
}

HRESULT CPageDevice::CreateDevice(const wchar_t* internalName) {
  if (!m_still) return E_FAIL;
  IStiDeviceW* device = nullptr;
  HRESULT hr = m_still->CreateDevice(const_cast<LPWSTR>(internalName), STI_DEVICE_CREATE_BOTH, &device, nullptr);
  // A success code that comes without a device becomes E_FAIL, so a caller that sees success has a
  // device.
  if (FAILED(hr) || !device) return FAILED(hr) ? hr : E_FAIL;
  m_device = device;
  return hr;
}

void CPageDevice::Close() {
  if (m_device) {
    m_device->UnLockDevice();
    m_device->Release();
    m_device = nullptr;
  }
  if (m_still) {
    m_still->Release();
    m_still = nullptr;
  }
  // Freed after the interfaces above, because their Release may run code inside the DLL.
  if (m_sti) {
    FreeLibrary(m_sti);
    m_sti = nullptr;
  }
}

HRESULT CPageDevice::Lock(DWORD timeoutMs) { return m_device ? m_device->LockDevice(timeoutMs) : E_FAIL; }

HRESULT CPageDevice::Unlock() { return m_device ? m_device->UnLockDevice() : E_FAIL; }

bool CPageDevice::Escape(IStiDeviceW* device, const uint8_t* cdb, uint16_t cdbLength, void* data, uint32_t dataLength,
                         uint32_t direction) {
  if (!device) return false;
  const size_t inSize = EscapeInputSize(direction, dataLength);
  const size_t outSize = EscapeOutputSize(direction, dataLength);
  uint8_t* in = new (std::nothrow) uint8_t[inSize];
  uint8_t* out = new (std::nothrow) uint8_t[outSize];
  bool ok = false;
  if (in && out) {
    BuildEscapeInput(in, direction, cdb, cdbLength, static_cast<const uint8_t*>(data), dataLength);
    // A zeroed answer keeps a call that succeeds without writing a status from passing as done,
    // which needs the value 1.
    std::memset(out, 0, outSize);
    DWORD actual = 0;
    HRESULT hr = device->Escape(kEscapeRunCommand, in, DWORD(inSize), out, DWORD(outSize), &actual);
    ok = SUCCEEDED(hr) && EscapeSucceeded(out);
    // For a 14-byte sense read the answer has 68 + 14 = 82 bytes, and the 14 from offset 68 are
    // copied.
    if (ok && direction == kDataIn && data && dataLength) std::memcpy(data, out + kStatusAreaSize, dataLength);
  }
  if (in) SecureZeroMemory(in, inSize);  // a write may carry a password or a certificate
  delete[] in;
  delete[] out;
  return ok;
}

bool CPageDevice::Run(const uint8_t* cdb, uint16_t cdbLength, void* data, uint32_t dataLength, uint32_t direction) {
  if (Escape(m_device, cdb, cdbLength, data, dataLength, direction)) return true;
  // The request goes straight to Escape, so its own failure starts no further one and leaves
  // m_sense zeroed. A successful command does not touch m_sense.
  if (!m_sensing) {
    m_sensing = true;
    std::memset(m_sense, 0, sizeof m_sense);
    Escape(m_device, kRequestSense, sizeof kRequestSense, m_sense, kSenseLength, kDataIn);
    m_sensing = false;
  }
  return false;
}

}  // namespace stipage
