// A virtual scanner layer that answers nothing itself: every command goes to the device through
// the driver's callbacks. With it the driver can be tested before the real layers exist.
#include <windows.h>

#include <cstring>
#include <mutex>

#include "vs_layer.h"

namespace {

struct Layer {
  std::mutex command;  // one command at a time
  VSDRIVERINFO info{};
  bool registered = false;
  BYTE driverSense[64] = {0xF0};   // what GetSenseData hands the driver
  BYTE scannerSense[64] = {0xF0};  // what the driver delivered with SetSenseData
  DWORD scannerSenseLength = 14;
  bool senseDelivered = false;
  VSNOTIFYCALLBACK notify = nullptr;
  LONG_PTR notifyUser = 0;
  LONG simulation = 0;
};

Layer* g_layer = nullptr;
std::mutex g_create;

Layer* GetLayer() {
  std::lock_guard<std::mutex> g(g_create);
  if (!g_layer) g_layer = new (std::nothrow) Layer;
  return g_layer;
}

LONG Notify(Layer* l, LONG code) {
  if (l->notify) l->notify(code, l->notifyUser);
  return code;
}

// A failing callback: when the driver delivered the device's sense during the call, the
// layer reports a check condition with that sense, so the driver sees the device's own sense
// (the incorrect-length end of a read included); otherwise the driver's code goes back.
LONG AfterCallback(Layer* l, LONG code) {
  if (code == 0) return VS_OK;
  if (l->senseDelivered) {
    std::memcpy(l->driverSense, l->scannerSense, sizeof l->driverSense);
    return VS_SENSE_PENDING;
  }
  return code;
}

}  // namespace

extern "C" {

LONG __stdcall CreateVirtualScan() { return GetLayer() ? 1 : 0; }

LONG __stdcall DestroyVirtualScan() {
  std::lock_guard<std::mutex> g(g_create);
  delete g_layer;
  g_layer = nullptr;
  return 1;
}

LONG __stdcall SetDriverInformation(const VSDRIVERINFO* info) {
  Layer* l = GetLayer();
  if (!info || !l) return 0;
  if (!info->write || !info->read || !info->none || !info->context || !info->maxTransferSize) return 0;
  std::lock_guard<std::mutex> g(l->command);
  l->info = *info;
  l->registered = true;
  return 1;
}

LONG __stdcall SetDriverInformationEx(const VSDRIVERINFOEX* info) {
  Layer* l = GetLayer();
  if (!info || !l) return 0;
  l->simulation = info->simulation;
  return SetDriverInformation(&info->info);
}

LONG __stdcall ExecWrite(const BYTE* cdb, const BYTE* data, DWORD length) {
  Layer* l = GetLayer();
  if (!l) return VS_INVALID;
  if (!cdb || !data) return Notify(l, VS_BAD_ARGUMENT);
  std::lock_guard<std::mutex> g(l->command);
  if (!l->registered) return Notify(l, VS_NO_CALLBACK);
  l->senseDelivered = false;
  return AfterCallback(l, l->info.write(cdb, data, length, l->info.context));
}

LONG __stdcall ExecRead(const BYTE* cdb, BYTE* buffer, DWORD length) {
  Layer* l = GetLayer();
  if (!l) return VS_INVALID;
  if (!cdb || !buffer) return Notify(l, VS_BAD_ARGUMENT);
  std::lock_guard<std::mutex> g(l->command);
  if (!l->registered) return Notify(l, VS_NO_CALLBACK);
  l->senseDelivered = false;
  return AfterCallback(l, l->info.read(cdb, buffer, length, l->info.context));
}

LONG __stdcall ExecNone(const BYTE* cdb, DWORD cdbLength) {
  Layer* l = GetLayer();
  if (!l || !cdb) return VS_INVALID;
  std::lock_guard<std::mutex> g(l->command);
  if (!l->registered) return Notify(l, VS_NO_CALLBACK);
  l->senseDelivered = false;
  return AfterCallback(l, l->info.none(cdb, cdbLength, l->info.context));
}

LONG __stdcall SetSenseData(const BYTE* sense, DWORD length) {
  Layer* l = GetLayer();
  if (!l || !sense || length == 0) return 0;
  DWORD n = length < sizeof l->scannerSense ? length : sizeof l->scannerSense;
  std::memset(l->scannerSense, 0, sizeof l->scannerSense);
  std::memcpy(l->scannerSense, sense, n);
  l->scannerSenseLength = n;
  l->senseDelivered = true;
  return 1;
}

LONG __stdcall GetSenseData(BYTE* buffer, DWORD length) {
  Layer* l = GetLayer();
  if (!l || !buffer) return 0;
  const DWORD have = 14;
  std::memcpy(buffer, l->driverSense, length < have ? length : have);
  return length > have ? 1 : 0;
}

void __stdcall SetNotifyErrorInfo(VSNOTIFYCALLBACK fn, LONG_PTR user) {
  if (Layer* l = GetLayer()) {
    l->notify = fn;
    l->notifyUser = user;
  }
}

void __stdcall SetSimulationMode(LONG flag) {
  if (Layer* l = GetLayer()) l->simulation = flag;
}

LONG __stdcall IsSimulationMode() {
  Layer* l = GetLayer();
  return l ? l->simulation : 0;
}

}
