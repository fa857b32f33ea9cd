// The twelve entry points of a layer library and its load and unload, the same for every
// layer. Each layer library includes this file in exactly one of its sources and defines
// LayerObject (the process's object, made when missing), DestroyLayerObject and LayerEdition.
#pragma once
#include <windows.h>

#include <cstring>

#include "qel_msg.h"
#include "qel_reg_util.h"
#include "qel_trace.h"
#include "qel_vs.h"

namespace vsl {
// Given by the library that includes this file.
CQelVS* LayerObject();
bool DestroyLayerObject();
const QelEdition& LayerEdition();
}  // namespace vsl

using namespace vsl;

namespace {

// Registration: the steps in order, the first failing one ends it.
LONG Register(CQelVS* layer, const VSDRIVERINFO* info, const VSDRIVERINFOEX* infoEx) {
  if (!layer->Initialize()) return 0;
  bool stored = infoEx ? layer->SetDriverInformationEx(infoEx) : layer->StoreDriverInformation(info);
  if (!stored) return 0;
  if (!layer->InitializeDevice()) return 0;
  return layer->ReadDeviceState() ? 1 : 0;
}

}  // namespace

extern "C" {

LONG __stdcall CreateVirtualScan() { return LayerObject() ? 1 : 0; }

LONG __stdcall DestroyVirtualScan() { return DestroyLayerObject() ? 1 : 0; }

LONG __stdcall ExecWrite(const BYTE* cdb, const BYTE* data, DWORD length) {
  CQelVS* layer = LayerObject();
  if (!layer) return QEL_INVALID;
  if (!cdb || !data) return layer->NotifyError(QEL_NULL_ARGUMENT);
  return layer->ExecWrite(cdb, data, length);
}

LONG __stdcall ExecRead(const BYTE* cdb, BYTE* buffer, DWORD length) {
  CQelVS* layer = LayerObject();
  if (!layer) return QEL_INVALID;
  if (!cdb || !buffer) return layer->NotifyError(QEL_NULL_ARGUMENT);
  return layer->ExecRead(cdb, buffer, length);
}

LONG __stdcall ExecNone(const BYTE* cdb, DWORD cdbLength) {
  CQelVS* layer = LayerObject();
  if (!layer) return QEL_INVALID;
  return layer->ExecNone(cdb, cdbLength);
}

LONG __stdcall GetSenseData(BYTE* buffer, DWORD length) {
  CQelVS* layer = LayerObject();
  if (!layer || !buffer) return 0;
  CQelRequestSenseData& sense = layer->DriverSense();
  const size_t have = sense.GetSize();
  if (have == 0) return 0;
  const size_t n = length < have ? length : have;
  std::memcpy(buffer, sense.Data(), n);
  return n < length ? 1 : 0;
}

LONG __stdcall SetSenseData(const BYTE* buffer, DWORD length) {
  CQelVS* layer = LayerObject();
  if (!layer || !buffer) return 0;
  return layer->SetScannerSense(buffer, length) ? 1 : 0;
}

void __stdcall SetNotifyErrorInfo(VSNOTIFYCALLBACK fn, LONG_PTR user) {
  if (CQelVS* layer = LayerObject()) layer->SetNotify(fn, user);
}

void __stdcall SetSimulationMode(LONG flag) {
  if (CQelVS* layer = LayerObject()) layer->SetSimulation(flag);
}

LONG __stdcall IsSimulationMode() {
  CQelVS* layer = LayerObject();
  return layer ? layer->IsSimulation() : 0;
}

LONG __stdcall SetDriverInformation(const VSDRIVERINFO* info) {
  if (!info) return 0;
  CQelVS* layer = LayerObject();
  return layer ? Register(layer, info, nullptr) : 0;
}

LONG __stdcall SetDriverInformationEx(const VSDRIVERINFOEX* info) {
  if (!info) return 0;
  CQelVS* layer = LayerObject();
  if (!layer) return 0;
  layer->SetSimulation(info->simulation);
  return Register(layer, nullptr, info);
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      SetLayerModule(module);
      StartLayerTrace(module, LayerEdition());
      break;
    case DLL_THREAD_DETACH:
      CQelTraceLog::FreeThreadTag();
      break;
    case DLL_PROCESS_DETACH:
      StopLayerTrace();
      ReportLeakedMessages(stdout);  // a line for every message still alive
      break;
  }
  return TRUE;
}

}  // extern "C"
