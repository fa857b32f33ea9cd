/*
 * Runs SCSI commands through the ASPI layer. Open loads the library and sends an INQUIRY to one
 * adapter and target after another until the answer matches an accepted device name; that address
 * stays in m_haId and m_targetId for later commands. The read, write and no-data calls meet in
 * Exec, which moves data through the request's own buffer and throws on failure. The lock is
 * recursive because Open issues commands while it holds it.
 */
#include "aspi_obj.h"

#include <cstring>
#include <new>

#include "driver_module.h"
#include "vdx_error.h"
#include "vdx_status_codes.h"

CAspiObj::~CAspiObj() { Close(); }

bool CAspiObj::Load() {
  if (!m_library.GetHandle() && !m_library.Load("WNASPI32")) return false;
  m_send = reinterpret_cast<PFN_SendASPI32Command>(m_library.GetProc("SendASPI32Command"));
  m_supportInfoFn = reinterpret_cast<PFN_GetASPI32SupportInfo>(m_library.GetProc("GetASPI32SupportInfo"));
  if (!m_send || !m_supportInfoFn) return false;
  uint32_t info = m_supportInfoFn();
  // Bits 8 to 15 carry the layer's status, bits 0 to 7 the adapter count that Reopen uses: 0x0102
  // is status 1 with two adapters.
  if (((info >> 8) & 0xFF) != SS_COMP) return false;
  m_supportInfo = info;
  return true;
}

int CAspiObj::Open() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!Load()) {
    // Load may have stored one entry point before it failed; Close clears it, so Exec's test of
    // m_send stays valid.
    Close();
    return 0;
  }
  static const uint8_t kInquiry[6] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
  for (int ha = 0; ha < 8; ++ha) {
    for (int target = 0; target < 8; ++target) {
      if (ha == 7 && target == 7) return 0;
      m_haId = ha;
      m_targetId = target;
      uint8_t data[36] = {};
      try {
        ExecRead(kInquiry, 6, data, sizeof data);
      } catch (CVdxError* error) {
        // An address that does not answer is no reason to stop. The thrown object belongs to the
        // catcher, so it is deleted before the next target.
        delete error;
        continue;
      } catch (...) {
        continue;
      }
      for (unsigned index = 0;; ++index) {
        const char* name = GetDeviceName(index);
        if (!name) break;
        if (std::strncmp(name, "ASPI\\", 5) != 0) continue;
        const char* wanted = name + 5;
        size_t length = std::strlen(wanted);
        // The identification text starts at byte 8 of the INQUIRY answer, which leaves 28 bytes to
        // compare. The match is by prefix: a name of 8 characters checks the vendor field alone.
        if (length <= sizeof data - 8 && std::memcmp(data + 8, wanted, length) == 0) {
          SetPortName(wanted);
          return 1;
        }
      }
    }
  }
  return 0;
}

void CAspiObj::Close() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_library.Free();
  // With the address and entry points cleared, Exec throws VDX_NODEVICE until Load succeeds again.
  m_haId = m_targetId = -1;
  m_supportInfo = 0;
  m_send = nullptr;
  m_supportInfoFn = nullptr;
}

void CAspiObj::ExecRead(const uint8_t* cdb, unsigned cdbLength, void* data, unsigned length) {
  Exec(SRB_DIR_IN, cdb, cdbLength, data, length);
}

void CAspiObj::ExecWrite(const uint8_t* cdb, unsigned cdbLength, const void* data, unsigned length) {
  Exec(SRB_DIR_OUT, cdb, cdbLength, const_cast<void*>(data), length);
}

void CAspiObj::ExecNone(const uint8_t* cdb, unsigned cdbLength) { Exec(SRB_DIR_IN, cdb, cdbLength, nullptr, 0); }

bool CAspiObj::WaitForRequest(HANDLE event, volatile uint8_t* status) {
  DWORD timeout = GetWaits().aspiTimeoutMs;
  // The status is read once more after a failed wait, so a request that finishes just at the time
  // limit still counts as completed.
  if (event) return WaitForSingleObject(event, timeout) == WAIT_OBJECT_0 || *status != SS_PENDING;
  for (DWORD waited = 0; *status == SS_PENDING; waited += 100) {
    if (waited >= timeout) return false;
    VdxSleep(100);
  }
  return true;
}

void CAspiObj::Exec(uint8_t direction, const uint8_t* cdb, unsigned cdbLength, void* data, unsigned length) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_send) throw new CVdxError(VDX_NODEVICE);
  if (!m_request) {
    m_request.reset(new (std::nothrow) Request);
    if (!m_request) throw int(VDX_NOMEM);
  }
  Request& request = *m_request;
  try {
    request.data.resize(length);
  } catch (const std::bad_alloc&) {
    throw int(VDX_NOMEM);
  }
  // Reads copy the caller's bytes in too, so whatever the device does not fill comes back
  // unchanged.
  if (length && data) std::memcpy(request.data.data(), data, length);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SRB_ExecSCSICmd* srb = &request.srb;
  std::memset(srb, 0, sizeof *srb);
  srb->SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb->SRB_HaId = uint8_t(m_haId);
  srb->SRB_Flags = uint8_t(direction | (event ? SRB_EVENT_NOTIFY : 0));
  srb->SRB_Target = uint8_t(m_targetId);
  srb->SRB_BufLen = length;
  srb->SRB_BufPointer = length ? request.data.data() : nullptr;
  srb->SRB_SenseLen = ASPI_SENSE_LEN;
  // A longer command block is cut to the 16 bytes the request record can hold.
  srb->SRB_CDBLen = uint8_t(cdbLength > 16 ? 16 : cdbLength);
  srb->SRB_PostProc = event;
  std::memcpy(srb->CDBByte, cdb, srb->SRB_CDBLen);
  uint32_t rc = m_send(srb);
  bool completed = true;
  if (rc == SS_PENDING) completed = WaitForRequest(event, &srb->SRB_Status);
  // Giving up ownership makes the next Exec allocate a fresh Request instead of reusing a buffer
  // the layer may still write to.
  if (!completed) {
    (void)m_request.release();  // the request, its buffer and its event stay with the layer
    throw int(VDX_TIMEOUT);
  }
  if (event) CloseHandle(event);
  bool ok = srb->SRB_Status == SS_COMP && srb->SRB_HaStat == 0;
  // Data goes back before the status is judged, so a failed read can still change the caller's
  // buffer.
  if (direction == SRB_DIR_IN && length && data) std::memcpy(data, request.data.data(), length);
  uint8_t sense[14];
  std::memcpy(sense, srb->SenseArea, sizeof sense);
  if (!ok) {
    CVdxError* error = new CVdxError();
    error->SetSense(sense, sizeof sense);
    throw error;
  }
}

// The caller holds m_lock and has checked that m_send is set.
bool CAspiObj::InquireAdapter(int haId, SRB_HAInquiry* inquiry) {
  std::memset(inquiry, 0, sizeof *inquiry);
  inquiry->SRB_Cmd = SC_HA_INQUIRY;
  inquiry->SRB_HaId = uint8_t(haId);
  m_send(inquiry);
  return inquiry->SRB_Status == SS_COMP;
}

unsigned CAspiObj::GetMaxTransferSize() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_send) return 0x10000;
  SRB_HAInquiry inquiry;
  InquireAdapter(0, &inquiry);
  uint32_t maxTransfer = 0, count = 0;
  // The transfer limit and a count sit at offsets 4 and 8 of HA_Unique. AspiMaxTransferSize weighs
  // them together with whether the library's version text sorts after "4.50".
  std::memcpy(&maxTransfer, inquiry.HA_Unique + 4, 4);
  std::memcpy(&count, inquiry.HA_Unique + 8, 4);
  char version[33] = {};
  bool hasVersion = m_library.GetFileVersion(version, sizeof version) != FALSE;
  if (!hasVersion) return 0x10000;
  return AspiMaxTransferSize(maxTransfer, count, lstrcmpA(version, "4.50") > 0);
}

// Rescans the bus of adapters that answer an inquiry. It selects no device; that takes a following
// Open, as in CCommand::OpenDevice.
void CAspiObj::Reopen() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_send && !Load()) return;
  int adapters = int(m_supportInfo & 0xFF);
  for (int ha = 0; ha < adapters; ++ha) {
    SRB_HAInquiry inquiry;
    if (!InquireAdapter(ha, &inquiry)) continue;
    SRB_RescanPort rescan{};
    rescan.SRB_Cmd = SC_RESCAN_SCSI_BUS;
    rescan.SRB_HaId = uint8_t(ha);
    m_send(&rescan);
  }
}
