// Our ASPI layer: one host adapter whose target 0 is the emulated scanner.
#include <windows.h>

#include <cstring>

#include "aspi_records.h"
#include "emulator_host.h"

using namespace kt_aspi;

namespace {

constexpr BYTE kAdapters = 1;
constexpr BYTE kScannerTarget = 0;

DWORD Finish(Header* h, BYTE status, void* event = nullptr) {
  h->status = status;
  if (event && (h->flags & kEventNotify)) SetEvent(static_cast<HANDLE>(event));
  return status;
}

DWORD Execute(ExecScsiCommand* s) {
  s->adapterStatus = 0;
  s->targetStatus = 0;
  void* event = s->postProc;
  auto device = kt_emu::ProcessDevice();
  if (s->adapter >= kAdapters) return Finish(reinterpret_cast<Header*>(s), kInvalidAdapter, event);
  if (s->target != kScannerTarget || s->lun != 0 || !device || device->Gone())
    return Finish(reinterpret_cast<Header*>(s), kNoDevice, event);
  if (s->cdbLength > 16 || (s->bufferLength && !s->buffer))
    return Finish(reinterpret_cast<Header*>(s), kInvalidCommand, event);
  kt_emu::Direction dir = kt_emu::Direction::None;
  if (s->bufferLength) dir = (s->flags & kDirOut) ? kt_emu::Direction::Out : kt_emu::Direction::In;
  kt_emu::ExecResult r = device->Execute(s->cdb, s->cdbLength, dir, s->buffer, s->bufferLength);
  if (r.status == kt_emu::ExecStatus::NoDevice) return Finish(reinterpret_cast<Header*>(s), kNoDevice, event);
  if (r.Good()) return Finish(reinterpret_cast<Header*>(s), kCompleted, event);
  s->targetStatus = kTargetCheckCondition;
  std::memset(s->sense, 0, sizeof s->sense);
  std::memcpy(s->sense, r.sense.bytes.data(), s->senseLength < 14 ? s->senseLength : 14);
  return Finish(reinterpret_cast<Header*>(s), kError, event);
}

}  // namespace

extern "C" {

DWORD __cdecl GetASPI32SupportInfo() { return (static_cast<DWORD>(kCompleted) << 8) | kAdapters; }

DWORD __cdecl SendASPI32Command(void* request) {
  if (!request) return kInvalidCommand;
  Header* h = static_cast<Header*>(request);
  switch (h->command) {
    case kHaInquiry: {
      HaInquiry* q = static_cast<HaInquiry*>(request);
      if (q->h.adapter >= kAdapters) return Finish(h, kInvalidAdapter);
      q->count = kAdapters;
      q->scsiId = 7;
      std::memset(q->managerId, 0, sizeof q->managerId);
      std::memcpy(q->managerId, "KT EMULATOR ASPI", 16);
      std::memset(q->identifier, 0, sizeof q->identifier);
      std::memcpy(q->identifier, "KT EMULATED BUS", 15);
      std::memset(q->unique, 0, sizeof q->unique);
      DWORD maxTransfer = 0x10000, units = 17;  // 64 KiB, (17 - 1) x 4096
      std::memcpy(q->unique + 4, &maxTransfer, 4);
      std::memcpy(q->unique + 8, &units, 4);
      return Finish(h, kCompleted);
    }
    case kExecScsiCommand:
      return Execute(static_cast<ExecScsiCommand*>(request));
    case kRescanBus:
      return Finish(h, h->adapter < kAdapters ? kCompleted : kInvalidAdapter);
    default:
      return Finish(h, kInvalidCommand);
  }
}

void* __stdcall KtEmulatorDevice() { return kt_emu::ProcessDevice().get(); }

}
