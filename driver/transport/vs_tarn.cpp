/*
 * Sends scanner commands through a virtual scanner library and serves the device requests that
 * library makes in return. A command enters at one of the Exec methods, crosses into the library
 * and comes back through a static callback, which runs it on the host's real transport. Errors
 * cross the library as int codes, with the sense bytes stored beside them: Callback turns
 * exceptions into codes and Convert turns codes back into exceptions. Bind has to succeed before
 * commands are sent.
 */
#include "vs_tarn.h"

#include <atomic>
#include <cstring>
#include <new>

#include "cdb_length.h"
#include "driver_module.h"
#include "vdx_error.h"
#include "vdx_log.h"
#include "vdx_status_codes.h"

namespace {
// Atomic because one thread may set the clock while others are inside Timed. The two sums are per
// thread and need no lock.
std::atomic<double (*)()> g_layerClock{nullptr};
thread_local double t_layerSeconds = 0;
thread_local long t_layerEntries = 0;

// Runs one layer entry, its time summed for the thread while a clock is set.
template <class Entry>
int Timed(Entry entry) {
  // Loaded once into a local, so both readings come from the same clock even if SetLayerClock
  // changes it during the call. Readings of 2.0 and 2.5 add 0.5 to the sum.
  double (*clock)() = g_layerClock.load(std::memory_order_relaxed);
  if (!clock) return entry();
  const double t0 = clock();
  const int result = entry();
  t_layerSeconds += clock() - t0;
  ++t_layerEntries;
  return result;
}
}  // namespace

// Changing or clearing the clock does not reset the sums, so a measurement takes the difference of
// two readings.
void CVSTarn::SetLayerClock(double (*clock)()) { g_layerClock = clock; }

double CVSTarn::ThreadLayerSeconds() { return t_layerSeconds; }

long CVSTarn::ThreadLayerEntries() { return t_layerEntries; }

CVSTarn::~CVSTarn() {
  // Must come before the library is freed, since the function lives in it. The pointer is null
  // when Bind did not get that far or Abandon cleared it.
  if (m_destroyVirtualScan) m_destroyVirtualScan();
  m_library.Free();
}

const char* CVSTarn::LayerFileName(const char* deviceName) {
  // A substring test, so a prefix does not matter: "STI\BRENVIK KT-S1 USB" picks QelVSSkerin.DLL.
  // A null name falls to the other file.
  return deviceName && std::strstr(deviceName, "BRENVIK KT-S1") ? "QelVSSkerin.DLL" : "QelVSOsprin.DLL";
}

// Fails at the first missing entry, so the library receives the driver information only when every
// entry was found.
int CVSTarn::Bind(CVSHost* driver, const char* deviceName) {
  m_driver = driver;
  if (!m_library.LoadBesideModule(GetDriverModule(), LayerFileName(deviceName))) return 0;
  auto resolve = [this](const char* name) { return m_library.GetProc(name); };
  if (!(m_setSenseData = reinterpret_cast<VSSENSEFN>(resolve("SetSenseData")))) return 0;
  if (!(m_execWrite = reinterpret_cast<VSEXECWRITEFN>(resolve("ExecWrite")))) return 0;
  if (!(m_execRead = reinterpret_cast<VSEXECREADFN>(resolve("ExecRead")))) return 0;
  if (!(m_execNone = reinterpret_cast<VSEXECNONEFN>(resolve("ExecNone")))) return 0;
  if (!(m_setSenseData = reinterpret_cast<VSSENSEFN>(resolve("SetSenseData")))) return 0;
  if (!(m_getSenseData = reinterpret_cast<VSSENSEFN>(resolve("GetSenseData")))) return 0;
  if (!(m_createVirtualScan = reinterpret_cast<VSVOIDFN>(resolve("CreateVirtualScan")))) return 0;
  if (!(m_destroyVirtualScan = reinterpret_cast<VSVOIDFN>(resolve("DestroyVirtualScan")))) return 0;
  if (!(m_setDriverInformation = reinterpret_cast<VSSETDRIVERINFOFN>(resolve("SetDriverInformation")))) return 0;
  if (!(m_setNotifyErrorInfo = resolve("SetNotifyErrorInfo"))) return 0;
  if (!(m_setSimulationMode = resolve("SetSimulationMode"))) return 0;
  if (!(m_isSimulationMode = resolve("IsSimulationMode"))) return 0;
  m_info.write = &CVSTarn::WriteCallback;
  m_info.read = &CVSTarn::ReadCallback;
  m_info.none = &CVSTarn::NoneCallback;
  // Stored as a CVSHost pointer, the exact type Callback casts it back to. The host must outlive
  // the use of the library, because each callback goes through it.
  m_info.context = driver;
  m_info.maxTransferSize = driver->GetHostMaxTransferSize();
  // The record is a member, so the address handed over stays valid as long as this object does.
  m_setDriverInformation(&m_info);
  return 1;
}

void CVSTarn::SetSenseData(const uint8_t* sense, unsigned length) {
  // Keeps a copy of at most 14 bytes for Convert, which needs the device's own sense when a read
  // ends with VS_INCORRECT_LENGTH.
  std::memcpy(m_deviceSense, sense, length < sizeof m_deviceSense ? length : sizeof m_deviceSense);
  if (m_setSenseData) m_setSenseData(const_cast<uint8_t*>(sense), length);
}

// The command length is unused because the library's entry takes none; Callback works it out again
// from the operation code. A nonzero result leaves as an exception from Convert.
void CVSTarn::ExecRead(const uint8_t* cdb, unsigned, void* data, unsigned length) {
  if (!m_execRead) throw int(VDX_NOTFINDMODULE);
  Convert(Timed([&] { return m_execRead(cdb, data, length); }));
}

void CVSTarn::ExecWrite(const uint8_t* cdb, unsigned, const void* data, unsigned length) {
  if (!m_execWrite) throw int(VDX_NOTFINDMODULE);
  Convert(Timed([&] { return m_execWrite(cdb, data, length); }));
}

void CVSTarn::ExecNone(const uint8_t* cdb, unsigned cdbLength) {
  if (!m_execNone) throw int(VDX_NOTFINDMODULE);
  Convert(Timed([&] { return m_execNone(cdb, cdbLength); }));
}

// Returns on 0 and otherwise throws a heap-allocated error that the catcher must delete. A pending
// sense is fetched from the library, an incorrect length uses the stored device sense, and any
// other value becomes the error's code.
void CVSTarn::Convert(int result) {
  if (result == 0) return;
  CVdxError* error;
  if (result == VS_SENSE_PENDING) {
    uint8_t sense[14] = {};
    m_getSenseData(sense, sizeof sense);
    error = new CVdxError();
    error->SetSense(sense, sizeof sense);
  } else if (result == VS_INCORRECT_LENGTH) {
    // The read callback's own answer came back unchanged: the device's short read, as its sense.
    error = new CVdxError();
    error->SetSense(m_deviceSense, sizeof m_deviceSense);
  } else {
    error = new CVdxError(result);
  }
  throw error;
}

int __stdcall CVSTarn::WriteCallback(const uint8_t* cdb, const void* data, unsigned length, void* context) {
  // The const is dropped only so that the three callbacks can share one function; the write branch
  // passes the data on as const again.
  return Callback(Kind::Write, cdb, const_cast<void*>(data), length, context);
}

int __stdcall CVSTarn::ReadCallback(const uint8_t* cdb, void* buffer, unsigned length, void* context) {
  return Callback(Kind::Read, cdb, buffer, length, context);
}

int __stdcall CVSTarn::NoneCallback(const uint8_t* cdb, unsigned, void* context) {
  return Callback(Kind::None, cdb, nullptr, 0, context);
}

int CVSTarn::Callback(Kind kind, const uint8_t* cdb, void* data, unsigned length, void* context) {
  // Nothing thrown may unwind through the layer's frames.
  try {
    CVSHost* host = static_cast<CVSHost*>(context);
    CCommandObject* real = host ? host->GetRealTransport() : nullptr;
    if (!real || !cdb) return VDX_NODEVICE;
    // An operation code the length table does not list is refused, never sent with a guess.
    unsigned cdbLength = VsCdbLength(cdb[0]);
    if (cdbLength == 0) return VDX_BADPARM;
    // A lambda because the same command may have to be sent twice.
    auto send = [&] {
      switch (kind) {
        case Kind::Write: real->ExecWrite(cdb, cdbLength, data, length); break;
        case Kind::Read: real->ExecRead(cdb, cdbLength, data, length); break;
        case Kind::None: real->ExecNone(cdb, cdbLength); break;
      }
    };
    try {
      try {
        send();
      } catch (CVdxError* error) {
        // A device reset or powered on since the last command reports it once (unit attention)
        // without running the command: the command is sent once more.
        if (!error->IsSense(6, 0x2900)) throw;
        delete error;
        if (VdxLogEnabled()) VdxLogPrintf("Unit attention (power on or reset): the command is sent again\n");
        // A failure of this second attempt also lands in the outer handler, so there is no third
        // attempt.
        send();
      }
      return 0;
    } catch (CVdxError* error) {
      // Only an error with the device's sense hands sense to the layer: a code of its own (the
      // device gone) goes back as that code, never as an empty sense the layer would report.
      const bool hasSense = error->GetSenseLength() > 0;
      // Everything needed is copied out before the error object is deleted.
      int code = error->GetErrorCode();
      uint8_t sense[14] = {};
      error->GetSense(sense);
      bool incorrectLength = error->IsIncorrectLength();
      delete error;
      // The cast gives null when the installed transport is of another class; the sense is then
      // not stored, and only the code goes back.
      CVSTarn* layer = dynamic_cast<CVSTarn*>(host->GetInstalledTransport());
      if (layer && hasSense) layer->SetSenseData(sense, 14);
      // Limited to reads: a write with the same condition returns its ordinary code. The sense
      // stored just above is what Convert attaches when this value comes back.
      if (kind == Kind::Read && incorrectLength) return VS_INCORRECT_LENGTH;
      return code;
    } catch (int code) {
      return code;
    }
  } catch (const std::bad_alloc&) {
    return VDX_NOMEM;
  } catch (...) {
    return VDX_UNKNOWN;
  }
}
