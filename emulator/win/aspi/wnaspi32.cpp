// Our ASPI layer: one host adapter whose target 0 is the emulated scanner.
#include <windows.h>

#include <cstring>

#include "aspi_records.h"
#include "emulator_host.h"

namespace {

constexpr BYTE kAdapters = 1;
constexpr BYTE kScannerTarget = 0;

// Stores the status before signalling, so a thread woken by the event already finds the final
// value in the header. The event fires only when one is passed and the request asked for it with
// SRB_EVENT_NOTIFY.
DWORD Finish(SRB_Header* h, BYTE status, void* event = nullptr) {
  h->SRB_Status = status;
  if (event && (h->SRB_Flags & SRB_EVENT_NOTIFY)) SetEvent(static_cast<HANDLE>(event));
  return status;
}

// Runs the request to its end on the calling thread. The address is checked before the command, so
// a wrong target with a null buffer ends as SS_NO_DEVICE, not SS_INVALID_CMD.
DWORD Execute(SRB_ExecSCSICmd* s) {
  s->SRB_HaStat = 0;
  s->SRB_TargStat = 0;
  // SRB_PostProc is used as an event handle here, never called as a function.
  void* event = s->SRB_PostProc;
  auto device = kt_emu::ProcessDevice();
  if (s->SRB_HaId >= kAdapters) return Finish(reinterpret_cast<SRB_Header*>(s), SS_INVALID_HA, event);
  if (s->SRB_Target != kScannerTarget || s->SRB_Lun != 0 || !device || device->Gone())
    return Finish(reinterpret_cast<SRB_Header*>(s), SS_NO_DEVICE, event);
  if (s->SRB_CDBLen > 16 || (s->SRB_BufLen && !s->SRB_BufPointer))
    return Finish(reinterpret_cast<SRB_Header*>(s), SS_INVALID_CMD, event);
  kt_emu::Direction dir = kt_emu::Direction::None;
  // Length decides first: with no data the direction stays None whatever the flags say. With data,
  // anything lacking SRB_DIR_OUT counts as a read.
  if (s->SRB_BufLen) dir = (s->SRB_Flags & SRB_DIR_OUT) ? kt_emu::Direction::Out : kt_emu::Direction::In;
  kt_emu::ExecResult r = device->Execute(s->CDBByte, s->SRB_CDBLen, dir, static_cast<uint8_t*>(s->SRB_BufPointer), s->SRB_BufLen);
  if (r.status == kt_emu::ExecStatus::NoDevice) return Finish(reinterpret_cast<SRB_Header*>(s), SS_NO_DEVICE, event);
  if (r.Good()) return Finish(reinterpret_cast<SRB_Header*>(s), SS_COMP, event);
  s->SRB_TargStat = STATUS_CHKCOND;
  std::memset(s->SenseArea, 0, sizeof s->SenseArea);
  // At most 14 sense bytes are copied, fewer if the caller asked for less: a SRB_SenseLen of 18
  // copies 14, one of 8 copies 8. The rest stays zero from the memset.
  std::memcpy(s->SenseArea, r.sense.bytes.data(), s->SRB_SenseLen < 14 ? s->SRB_SenseLen : 14);
  return Finish(reinterpret_cast<SRB_Header*>(s), SS_ERR, event);
}

// A request held back: the next execute request is left pending until the test completes it,
// as a slow device would (late completions).
bool g_holdNext = false;
// Points at the caller's own request block, which must stay valid until KtAspiCompleteHeld runs
// it.
SRB_ExecSCSICmd* g_held = nullptr;

}  // namespace

extern "C" {

DWORD __cdecl GetASPI32SupportInfo() { return (static_cast<DWORD>(SS_COMP) << 8) | kAdapters; }

DWORD __cdecl SendASPI32Command(void* request) {
  if (!request) return SS_INVALID_CMD;
  SRB_Header* h = static_cast<SRB_Header*>(request);
  switch (h->SRB_Cmd) {
    case SC_HA_INQUIRY: {
      SRB_HAInquiry* q = static_cast<SRB_HAInquiry*>(request);
      if (q->SRB_HaId >= kAdapters) return Finish(h, SS_INVALID_HA);
      q->HA_Count = kAdapters;
      q->HA_SCSI_ID = 7;
      std::memset(q->HA_ManagerId, 0, sizeof q->HA_ManagerId);
      // The text fills all 16 bytes, leaving no terminator.
      std::memcpy(q->HA_ManagerId, "KT EMULATOR ASPI", 16);
      std::memset(q->HA_Identifier, 0, sizeof q->HA_Identifier);
      std::memcpy(q->HA_Identifier, "KT EMULATED BUS", 15);
      std::memset(q->HA_Unique, 0, sizeof q->HA_Unique);
      DWORD maxTransfer = 0x10000, units = 17;  // 64 KiB, (17 - 1) x 4096
      std::memcpy(q->HA_Unique + 4, &maxTransfer, 4);
      std::memcpy(q->HA_Unique + 8, &units, 4);
      return Finish(h, SS_COMP);
    }
    case SC_EXEC_SCSI_CMD:
      if (g_holdNext) {
        // The hold covers one request. None of Execute's checks have run yet, so a bad target or
        // buffer shows up only on completion.
        g_holdNext = false;
        g_held = static_cast<SRB_ExecSCSICmd*>(request);
        h->SRB_Status = SS_PENDING;
        return SS_PENDING;
      }
      return Execute(static_cast<SRB_ExecSCSICmd*>(request));
    case SC_RESCAN_SCSI_BUS:
      return Finish(h, h->SRB_HaId < kAdapters ? SS_COMP : SS_INVALID_HA);
    default:
      return Finish(h, SS_INVALID_CMD);
  }
}

// The buffer and address services of an ASPI layer: present, but no device needs them.
DWORD __cdecl GetASPI32Buffer(void*) { return FALSE; }
DWORD __cdecl FreeASPI32Buffer(void*) { return FALSE; }
DWORD __cdecl TranslateASPI32Address(DWORD*, DWORD*) { return FALSE; }

void* __stdcall KtEmulatorDevice() { return kt_emu::ProcessDevice().get(); }

void __stdcall KtAspiHoldNext() { g_holdNext = true; }

// Runs the held request now; SS_INVALID_CMD when none is held.
DWORD __stdcall KtAspiCompleteHeld() {
  // The slot is emptied before the request runs, so a second call finds nothing to complete.
  SRB_ExecSCSICmd* held = g_held;
  g_held = nullptr;
  return held ? Execute(held) : DWORD(SS_INVALID_CMD);
}

}
