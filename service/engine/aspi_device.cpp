/*
 * Talks to a SCSI device through the ASPI layer, which is loaded at run time. Open loads the
 * library, checks its state and searches the bus for a device with a configured name; the address
 * it finds is the one later commands go to. Read, Write and ExecNone all pass through Exec, which
 * sends one request at a time under the object's lock. A failed command is thrown as a CCmdError
 * pointer built from an 80-byte image of the request.
 */
#include "aspi_device.h"

#include <cstring>

#include "aspi_records.h"

namespace {

bool WaitForEvent(HANDLE event, DWORD timeoutMs) { return WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0; }

// One execute request with its own data buffer and event. A request that the layer has not
// completed when the wait ends stays allocated for the layer to complete.
struct PendingRequest {
  SRB_ExecSCSICmd srb;
  std::vector<uint8_t> data;
  HANDLE event = nullptr;
  // Deleting a request closes its event and frees its buffer, so it may be deleted only once the
  // layer has finished with it.
  ~PendingRequest() {
    if (event) CloseHandle(event);
  }
};

}  // namespace

CAspiDevice::~CAspiDevice() { Close(); }

// An exchange that returns 0 has found the lock free and taken it. Otherwise it retries about
// every 10 ms, waiting on an event that nobody signals or sleeping when none can be created. The
// lock does not know its owner, so a thread that takes it twice waits forever.
void CAspiDevice::Lock() {
  while (m_lock.exchange(1) != 0) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event) {
      WaitForSingleObject(event, 10);
      CloseHandle(event);
    } else {
      Sleep(10);
    }
  }
}

// Returns 1 with the address and name of the first match, or 0. It closes first, so opening again
// starts a new search.
int CAspiDevice::Open() {
  Close();
  if (!m_library.Load("WNASPI32")) return 0;
  m_send = reinterpret_cast<SendFn>(m_library.GetProc("SendASPI32Command"));
  m_supportInfo = reinterpret_cast<InfoFn>(m_library.GetProc("GetASPI32SupportInfo"));
  m_getBuffer = reinterpret_cast<void*>(m_library.GetProc("GetASPI32Buffer"));
  m_freeBuffer = reinterpret_cast<void*>(m_library.GetProc("FreeASPI32Buffer"));
  m_translate = reinterpret_cast<void*>(m_library.GetProc("TranslateASPI32Address"));
  // A layer that lacks one of the five entries is refused, including those for buffers and address
  // translation.
  if (!m_send || !m_supportInfo || !m_getBuffer || !m_freeBuffer || !m_translate) {
    Close();
    return 0;
  }
  const DWORD info = m_supportInfo();
  // The second byte is the layer's status and the lowest the number of adapters: 0x0102 means
  // ready with 2 adapters.
  if (((info >> 8) & 0xFF) != SS_COMP) {
    Close();
    return 0;
  }
  m_adapters = int(info & 0xFF);
  m_loaded = true;
  static const uint8_t kTestUnitReady[6] = {Opcode::kTestUnitReady, 0, 0, 0, 0, 0};
  static const uint8_t kInquiry[6] = {Opcode::kInquiry, 0, 0, 0, 0x24, 0};
  for (int ha = 0; ha <= 6; ++ha) {
    for (int target = 0; target <= 6; ++target) {
      m_haId = ha;
      m_targetId = target;
      try {
        // The outcome of this command is ignored. Only the inquiry below decides whether an
        // address is considered.
        ExecNone(CCdb(kTestUnitReady, 6));
      } catch (CCmdError* error) {
        delete error;
      }
      CMsgBuffer inquiry(36);
      inquiry.Fill(0);
      try {
        ReadData(CCdb(kInquiry, 6), inquiry);
      } catch (CCmdError* error) {
        delete error;
        continue;
      }
      // The standard inquiry data holds vendor, product and revision in bytes 8 to 35, 28
      // characters in all.
      const std::string identity(reinterpret_cast<const char*>(inquiry.GetData()) + 8, 28);
      // The list of names ends at the first empty one, and all names are tried on one address
      // before the search moves to the next.
      for (int n = 0;; ++n) {
        const std::string wanted = GetDeviceName(n);
        if (wanted.empty()) break;
        std::string rest;
        if (MatchName(wanted, "ASPI\\", identity, &rest)) {
          // m_haId and m_targetId keep the values of this round, and Exec uses them from now on.
          m_name = rest;
          return 1;
        }
      }
    }
  }
  // The address is given up but the library stays loaded, so Reset can still rescan the bus
  // without a matching device.
  Unselect();
  return 0;
}

// The entry pointers lead into the freed library and must not outlive it. Exec and Reset test
// m_send and m_loaded, which are cleared here.
int CAspiDevice::Close() {
  m_library.Free();
  m_loaded = false;
  m_send = nullptr;
  m_supportInfo = nullptr;
  m_getBuffer = m_freeBuffer = m_translate = nullptr;
  m_adapters = 0;
  m_name.clear();
  Unselect();
  return 1;
}

// Runs one command and returns 1 or throws. Outgoing data is copied into the request's own buffer
// first, and incoming data reaches the caller only after success, so a late completion never
// touches the caller's memory.
int CAspiDevice::Exec(uint8_t direction, const CCdb& cdb, void* data, size_t length, const void* out) {
  if (!m_send || m_haId < 0) throw new CCmdError(std::string("Unknown error."));
  PendingRequest* request = new PendingRequest;
  request->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!request->event) {
    const DWORD error = GetLastError();
    delete request;
    throw int(error);
  }
  request->data.resize(length);
  if (out && length) std::memcpy(request->data.data(), out, length);
  SRB_ExecSCSICmd* srb = &request->srb;
  std::memset(srb, 0, sizeof *srb);
  srb->SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb->SRB_HaId = uint8_t(m_haId);
  srb->SRB_Target = uint8_t(m_targetId);
  srb->SRB_Flags = uint8_t(direction | SRB_EVENT_NOTIFY);
  srb->SRB_BufLen = DWORD(length);
  srb->SRB_BufPointer = length ? request->data.data() : nullptr;
  srb->SRB_SenseLen = 14;
  // The command field holds 16 bytes, so a longer command block is cut to that length.
  srb->SRB_CDBLen = uint8_t(cdb.GetSize() > 16 ? 16 : cdb.GetSize());
  std::memcpy(srb->CDBByte, cdb.GetData(), srb->SRB_CDBLen);
  srb->SRB_PostProc = request->event;

  Lock();
  const DWORD rc = m_send(srb);
  bool completed = true;
  if (rc == SS_PENDING) {
    // The status is looked at again after a failed wait, because the request may have completed
    // just as the time ran out.
    completed = (m_wait ? m_wait : WaitForEvent)(request->event, m_timeoutMs) ||
                srb->SRB_Status != SS_PENDING;
  }
  // The lock covers both the send and the wait, and is released before any of the throws below.
  Unlock();
  if (!completed) {
    // The layer still owns the request: it stays allocated (with its buffer and event) so that
    // its late completion writes into memory that is still there.
    uint8_t image[80] = {};
    std::memcpy(image + 48, srb->CDBByte, srb->SRB_CDBLen);
    // The image has the layout of the 32-bit request, with the status in byte 1 and the command
    // block from byte 48. The rest stays 0, as the layer may still be writing to the real one.
    image[1] = SS_PENDING;
    CCmdError* error = new CCmdError(image);
    error->SetDetailText("No answer from the device");
    throw error;
  }
  const bool ok = srb->SRB_Status == SS_COMP && srb->SRB_HaStat == 0;
  if (ok && direction == SRB_DIR_IN && data && length) std::memcpy(data, request->data.data(), length);
  if (!ok) {
    uint8_t image[80] = {};
    // In a 32-bit process the structure has exactly the size of the image and can be copied whole.
    if (sizeof(SRB_ExecSCSICmd) == sizeof image) {
      std::memcpy(image, srb, sizeof image);
    } else {
      // A 64-bit process: the fields at their places in the 32-bit request.
      image[0] = srb->SRB_Cmd;
      image[1] = srb->SRB_Status;
      image[2] = srb->SRB_HaId;
      image[3] = srb->SRB_Flags;
      image[8] = srb->SRB_Target;
      std::memcpy(image + 12, &srb->SRB_BufLen, 4);
      image[20] = srb->SRB_SenseLen;
      image[21] = srb->SRB_CDBLen;
      image[22] = srb->SRB_HaStat;
      image[23] = srb->SRB_TargStat;
      std::memcpy(image + 48, srb->CDBByte, 16);
      std::memcpy(image + 64, srb->SenseArea, 16);
    }
    // The image is a copy, so the request can be freed before the error is thrown.
    delete request;
    throw new CCmdError(image);
  }
  delete request;
  return 1;
}

int CAspiDevice::Read(const CCdb& cdb, void* data, size_t length) { return Exec(SRB_DIR_IN, cdb, data, length, nullptr); }

int CAspiDevice::Write(const CCdb& cdb, const void* data, size_t length) {
  return Exec(SRB_DIR_OUT, cdb, nullptr, length, data);
}

// A length of 0 gives the request a null buffer pointer, so the direction moves no data.
int CAspiDevice::ExecNone(const CCdb& cdb) { return Exec(SRB_DIR_IN, cdb, nullptr, 0, nullptr); }

// Asks the layer to rescan the bus of every adapter that answers an inquiry. It needs a loaded
// library but no selected device, and returns 1 even when no adapter answered.
int CAspiDevice::Reset() {
  if (!m_loaded || m_adapters < 1) return 0;
  int answered = 0;
  // Adapter numbers may have gaps, so it counts answers: with two adapters at 0 and 3, the loop
  // ends after number 3.
  for (int ha = 0; ha <= 255 && answered < m_adapters; ++ha) {
    SRB_HAInquiry inquiry;
    std::memset(&inquiry, 0, sizeof inquiry);
    inquiry.SRB_Cmd = SC_HA_INQUIRY;
    inquiry.SRB_HaId = uint8_t(ha);
    m_send(&inquiry);
    if (inquiry.SRB_Status != SS_COMP) continue;
    ++answered;
    SRB_RescanPort rescan;
    std::memset(&rescan, 0, sizeof rescan);
    rescan.SRB_Cmd = SC_RESCAN_SCSI_BUS;
    rescan.SRB_HaId = uint8_t(ha);
    m_send(&rescan);
  }
  return 1;
}
