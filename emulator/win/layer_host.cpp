/*
 * Drives a loaded layer from both of its ends. Load fills the function pointers and Register hands
 * the layer the three static callbacks with this host as their context, in that order, before a
 * command is sent. A command then goes from Write, Read or None into the layer, which can come
 * back through OnWrite, OnRead or OnNone to run it on the device. Deliver turns the device's
 * result into the callback's return value, and Finish turns the layer's return value into an
 * Outcome; both translate sense data with StatusOfSense.
 */
#include "layer_host.h"

namespace kt_emu {

// Joins the additional code and its qualifier into one number, so key 3 with 0x3A and 0x00 looks
// up 0x3A00 and gives 6. Key and code must both match: key 2 with 0x3A00 is not in the table and
// ends at 27.
LONG StatusOfSense(const Sense& s) {
  const int key = s.Key(), code = (s.Asc() << 8) | s.Ascq();
  struct Row {
    int key, code;
    LONG status;
  };
  static const Row rows[] = {
      {2, 0x0401, 16}, {3, 0x3600, 30}, {3, 0x3A00, 6}, {3, 0x6000, 17}, {3, 0x8000, 7}, {3, 0x8002, 7},
      {3, 0x8001, 8},  {3, 0x8101, 20}, {5, 0x1A00, 101}, {5, 0x2000, 104}, {5, 0x2400, 102}, {5, 0x2600, 103},
      {5, 0x2C00, 100}, {5, 0x3A00, 6}, {5, 0x5500, 26}, {5, 0x8000, 1000}, {11, 0x0000, 105},
  };
  // Key 4 gives 17 whatever the code, so it needs no rows.
  if (key == 4) return 17;
  for (const Row& r : rows)
    if (r.key == key && r.code == code) return r.status;
  return 27;
}

DWORD DriverCdbLength(BYTE op) {
  switch (op) {
    case 0x00: case 0x03: case 0x12: case 0x15: case 0x16: case 0x17: case 0x1A: case 0x1B:
    case 0x1C: case 0x1D: case 0xC3: case 0xC4: case 0xC5: case 0xD5: case 0xD6: case 0xD8:
    case 0xD9:
      return 6;
    case 0x24: case 0x25: case 0x28: case 0x2A: case 0x31: case 0x3B: case 0x3C:
      return 10;
    default:
      // 0xE1 gives 10, while an unlisted code below 0xE0, such as 0xC0, gives 0.
      return op >= 0xE0 ? 10 : 0;
  }
}

LayerHost::LayerHost(std::shared_ptr<ScannerDevice> device) : device_(std::move(device)) {}

LayerHost::~LayerHost() {
  // The entry point lies inside the module, so it is called before the module is unloaded.
  if (destroyVirtualScan) destroyVirtualScan();
  if (module_) FreeLibrary(module_);
}

bool LayerHost::Load(const std::wstring& path, std::string* error) {
  module_ = LoadLibraryW(path.c_str());
  if (!module_) {
    if (error) *error = "cannot load the layer";
    return false;
  }
  struct Entry {
    const char* name;
    FARPROC* slot;
  } entries[] = {
      {"SetSenseData", reinterpret_cast<FARPROC*>(&setSenseData)},
      {"ExecWrite", reinterpret_cast<FARPROC*>(&execWrite)},
      {"ExecRead", reinterpret_cast<FARPROC*>(&execRead)},
      {"ExecNone", reinterpret_cast<FARPROC*>(&execNone)},
      {"GetSenseData", reinterpret_cast<FARPROC*>(&getSenseData)},
      {"CreateVirtualScan", reinterpret_cast<FARPROC*>(&createVirtualScan)},
      {"DestroyVirtualScan", reinterpret_cast<FARPROC*>(&destroyVirtualScan)},
      {"SetDriverInformation", reinterpret_cast<FARPROC*>(&setDriverInformation)},
      {"SetNotifyErrorInfo", reinterpret_cast<FARPROC*>(&setNotifyErrorInfo)},
      {"SetSimulationMode", reinterpret_cast<FARPROC*>(&setSimulationMode)},
      {"IsSimulationMode", reinterpret_cast<FARPROC*>(&isSimulationMode)},
  };
  for (const Entry& e : entries) {
    *e.slot = GetProcAddress(module_, e.name);
    if (!*e.slot) {
      if (error) *error = std::string("missing entry point ") + e.name;
      // The slots are cleared too; otherwise the destructor would call destroyVirtualScan in a
      // module that is gone.
      for (const Entry& x : entries) *x.slot = nullptr;
      FreeLibrary(module_);
      module_ = nullptr;
      return false;
    }
  }
  return true;
}

LONG LayerHost::Register(DWORD maxTransfer) {
  // The structure lives only for this call, but its context pointer is this host, which must
  // therefore exist as long as the layer can call back.
  VSDRIVERINFO info{OnWrite, OnRead, OnNone, this, maxTransfer};
  return setDriverInformation ? setDriverInformation(&info) : 0;
}

// The driver's callbacks: the command on the device; on failure the sense goes to the layer
// first, then the status code (for a read, -4700 at an incorrect-length end) goes back.
LONG LayerHost::Deliver(const ExecResult& r, bool read) {
  if (r.Good()) return 0;
  // Leaves before setSenseData, so the layer gets no sense for a missing device.
  if (r.status == ExecStatus::NoDevice) return 2;
  setSenseData(const_cast<BYTE*>(r.sense.bytes.data()), 14);
  if (read && r.sense.Ili()) return VS_INCORRECT_LENGTH;
  return StatusOfSense(r.sense);
}

int __stdcall LayerHost::OnWrite(const uint8_t* cdb, const void* data, unsigned length, void* context) {
  auto* h = static_cast<LayerHost*>(context);
  ++h->callbacks_;
  return h->Deliver(h->device_->Execute(cdb, DriverCdbLength(cdb[0]), Direction::Out, static_cast<BYTE*>(const_cast<void*>(data)), length),
                    false);
}

int __stdcall LayerHost::OnRead(const uint8_t* cdb, void* buffer, unsigned length, void* context) {
  auto* h = static_cast<LayerHost*>(context);
  ++h->callbacks_;
  return h->Deliver(h->device_->Execute(cdb, DriverCdbLength(cdb[0]), Direction::In, static_cast<BYTE*>(buffer), length), true);
}

int __stdcall LayerHost::OnNone(const uint8_t* cdb, unsigned, void* context) {
  auto* h = static_cast<LayerHost*>(context);
  ++h->callbacks_;
  return h->Deliver(h->device_->Execute(cdb, DriverCdbLength(cdb[0]), Direction::None, nullptr, 0), false);
}

LayerHost::Outcome LayerHost::Finish(LONG code) {
  Outcome o;
  o.code = code;
  // Only this code has sense to fetch: sense 3/0x3A00 leaves code at VS_SENSE_PENDING and sets
  // status to 6.
  if (code == VS_SENSE_PENDING) {
    getSenseData(o.sense.bytes.data(), 14);
    o.status = StatusOfSense(o.sense);
  } else {
    o.status = code;
  }
  return o;
}

LayerHost::Outcome LayerHost::Write(const BYTE* cdb, const BYTE* data, DWORD length) {
  return Finish(execWrite(cdb, data, length));
}
LayerHost::Outcome LayerHost::Read(const BYTE* cdb, BYTE* buffer, DWORD length) {
  return Finish(execRead(cdb, buffer, length));
}
LayerHost::Outcome LayerHost::None(const BYTE* cdb, DWORD cdbLength) { return Finish(execNone(cdb, cdbLength)); }

}  // namespace kt_emu
