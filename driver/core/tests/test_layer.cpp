// A virtual scanner layer for the driver's tests: every command goes straight to the driver's
// callbacks. A failed callback leaves the sense data the driver handed over, reported as -4999.
// Test entries let a test look at the record it was given and make the next command fail.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "vs_layer.h"

namespace {

VSDRIVERINFO g_info{};
uint8_t g_sense[14] = {};
bool g_senseSet = false;
int g_nextResult = 0;
int g_setSenseCalls = 0;
int g_destroyCalls = 0;

int Finish(int callbackResult) {
  if (g_nextResult) {
    int r = g_nextResult;
    g_nextResult = 0;
    return r;
  }
  if (callbackResult == 0) return 0;
  return g_senseSet ? -4999 : callbackResult;
}

}  // namespace

extern "C" {

int __stdcall SetDriverInformation(VSDRIVERINFO* info) {
  if (!info) return 0;
  g_info = *info;
  return 1;
}

int __stdcall SetDriverInformationEx(void*) { return 0; }

int __stdcall ExecWrite(const uint8_t* cdb, const void* data, unsigned length) {
  if (!cdb || !data) return -4998;
  g_senseSet = false;
  return Finish(g_info.write ? g_info.write(cdb, data, length, g_info.context) : -1);
}

int __stdcall ExecRead(const uint8_t* cdb, void* buffer, unsigned length) {
  if (!cdb || !buffer) return -4998;
  g_senseSet = false;
  return Finish(g_info.read ? g_info.read(cdb, buffer, length, g_info.context) : -1);
}

int __stdcall ExecNone(const uint8_t* cdb, unsigned cdbLength) {
  if (!cdb) return -4998;
  g_senseSet = false;
  return Finish(g_info.none ? g_info.none(cdb, cdbLength, g_info.context) : -1);
}

int __stdcall SetSenseData(const uint8_t* sense, unsigned length) {
  if (!sense || !length) return 0;
  ++g_setSenseCalls;
  std::memset(g_sense, 0, sizeof g_sense);
  std::memcpy(g_sense, sense, length < sizeof g_sense ? length : sizeof g_sense);
  g_senseSet = true;
  return 1;
}

int __stdcall GetSenseData(uint8_t* buffer, unsigned length) {
  if (!buffer) return 0;
  std::memcpy(buffer, g_sense, length < sizeof g_sense ? length : sizeof g_sense);
  return length > sizeof g_sense ? 1 : 0;
}

int __stdcall CreateVirtualScan() { return 1; }

int __stdcall DestroyVirtualScan() {
  ++g_destroyCalls;
  g_info = VSDRIVERINFO{};
  return 1;
}

void __stdcall SetNotifyErrorInfo(void*, int) {}
void __stdcall SetSimulationMode(int) {}
int __stdcall IsSimulationMode() { return 0; }

// Test entries.
void __stdcall TestLayerGetInfo(VSDRIVERINFO* out) { *out = g_info; }
void __stdcall TestLayerSetNextResult(int result, const uint8_t* sense) {
  g_nextResult = result;
  if (sense) std::memcpy(g_sense, sense, sizeof g_sense);
}
int __stdcall TestLayerSetSenseCalls() { return g_setSenseCalls; }
int __stdcall TestLayerDestroyCalls() { return g_destroyCalls; }
}
