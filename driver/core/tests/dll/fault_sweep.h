// Every fault the emulated scanner can be made to show, met by every scan call of the driver
// library: what each call answers, and whether a batch right after the fault works. Shared by the
// tests of the driver through the pass-through layer and through the real layers.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "qel_image_info.h"
#include "device.h"
#include "document.h"
#include "driver_dll.h"
#include "e13b.h"
#include "scsi.h"

namespace kt_test {

// A fault, with what a batch of three documents (one page each) gives through the pass-through
// layer: the pages before the fault and the status after them.
struct DeviceFault {
  enum Kind { NoPaper, Jam, DoubleFeed, Sense, ShortRead, PowerOn, Gone } kind;
  const char* name;
  int pagesBefore;
  int code;
  uint8_t opcode;  // Sense, ShortRead: the command that fails
  int dataType;    // of a READ; -1 any
  uint8_t key, asc, ascq;
};

inline const std::vector<DeviceFault>& DeviceFaults() {
  static const std::vector<DeviceFault> faults = {
      {DeviceFault::NoPaper, "no paper", 0, 6, 0, -1, 0, 0, 0},
      {DeviceFault::Jam, "jam on the second document", 1, 7, 0, -1, 0, 0, 0},
      {DeviceFault::DoubleFeed, "double feed on the second document", 1, 20, 0, -1, 0, 0, 0},
      {DeviceFault::Sense, "cover open at the image read", 0, 8, 0x28, 0x00, 3, 0x80, 0x01},
      {DeviceFault::Sense, "hardware error at the image read", 0, 17, 0x28, 0x00, 4, 0x44, 0x00},
      {DeviceFault::Sense, "a sense without a status at the image read", 0, 27, 0x28, 0x00, 2, 0x04, 0x00},
      {DeviceFault::ShortRead, "a short read of the scan's results", 0, 27, 0x28, 0x84, 0, 0, 0},
      {DeviceFault::ShortRead, "a short read at the SCAN", 0, 27, 0x1B, -1, 0, 0, 0},
      {DeviceFault::PowerOn, "power-on reset before the batch", 3, 6, 0, -1, 0, 0, 0},
      {DeviceFault::Gone, "the device gone", 0, 2, 0, -1, 0, 0, 0},
  };
  return faults;
}

inline std::vector<kt_emu::DocumentSpec> Cheques(int documents) {
  std::vector<kt_emu::DocumentSpec> docs(static_cast<size_t>(documents));
  for (int i = 0; i < documents; ++i) {
    docs[size_t(i)].number = i + 1;
    docs[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
  }
  return docs;
}

// Loads three cheques and injects the fault.
inline void InjectDeviceFault(kt_emu::ScannerDevice& device, const DeviceFault& f) {
  std::vector<kt_emu::DocumentSpec> docs = Cheques(3);
  if (f.kind == DeviceFault::Jam) docs[1].jamCode = "P004";
  if (f.kind == DeviceFault::DoubleFeed) docs[1].doubleFeed = true;
  device.LoadHopper(docs);
  switch (f.kind) {
    case DeviceFault::NoPaper: device.InjectNoPaper(); break;
    case DeviceFault::Sense:
      device.InjectSenseOnOpcode(f.opcode, kt_emu::Sense::Make(f.key, f.asc, f.ascq), 1, f.dataType);
      break;
    case DeviceFault::ShortRead:
      device.InjectSenseOnOpcode(f.opcode, kt_emu::Sense::IncorrectLength(8), 1, f.dataType);
      break;
    case DeviceFault::PowerOn: device.InjectUnitAttention(); break;
    case DeviceFault::Gone: device.SetGone(true); break;
    default: break;
  }
}

inline void ClearDeviceFault(kt_emu::ScannerDevice& device) {
  device.SetGone(false);
  device.ClearFaults();
}

struct SweepResult {
  std::string fault;
  std::string call;  // "VdxStartScan+VdxReadPage", ... ; "next batch" for the batch after the fault
  int code = 0;      // what the call answered (the next batch: its end)
  int pages = 0;     // pages read (a batch read page by page)
  std::string text;  // VdxFormatString of the code
  int lastError = 0; // the calling thread's last error after the call
};

// Each fault once per scan call (`everyCall`; else a batch read page by page only), then a batch
// of two documents read whole.
inline std::vector<SweepResult> SweepDeviceFaults(DriverDll& dll, kt_emu::ScannerDevice& device,
                                                  bool everyCall = true) {
  typedef int(__stdcall* FnStartScan)(const char*, int32_t, int32_t);
  typedef int(__stdcall* FnName)(const char*);
  typedef int(__stdcall* FnVoid)();
  typedef int(__stdcall* FnRecord)(QELIMAGEINFO*);
  const FnStartScan start = FnStartScan(dll.Proc("VdxStartScan"));
  const FnName scan = FnName(dll.Proc("VdxScan"));
  const FnName onePage = FnName(dll.Proc("VdxScanOnePage"));
  const FnVoid countOnly = FnVoid(dll.Proc("VdxCountOnly"));
  const FnVoid status = FnVoid(dll.Proc("VdxGetStatus"));
  const FnRecord readPage = FnRecord(dll.Proc("VdxReadPage"));
  const FnRecord release = FnRecord(dll.Proc("VdxReleaseImage"));
  std::vector<SweepResult> results;
  auto batch = [&](SweepResult& r) {
    r.code = start(nullptr, 0, 0);
    for (int guard = 0; r.code == 0 && guard < 100; ++guard) {
      QELIMAGEINFO record = {};
      record.cbSize = QELIMAGEINFO_SIZE;
      r.code = readPage(&record);
      if (r.code != 0) break;
      ++r.pages;
      release(&record);
    }
  };
  auto note = [&](SweepResult& r) {
    r.lastError = dll.VdxGetLastError();
    char text[512] = {};
    int length = int(sizeof text);
    dll.VdxFormatString(r.code, text, &length);
    r.text = text;
    results.push_back(r);
  };
  for (const DeviceFault& f : DeviceFaults()) {
    {
      SweepResult r;
      r.fault = f.name;
      r.call = "VdxStartScan+VdxReadPage";
      InjectDeviceFault(device, f);
      batch(r);
      note(r);
      ClearDeviceFault(device);
    }
    struct Call {
      const char* name;
      int kind;
    };
    for (const Call& call : {Call{"VdxScan", 0}, Call{"VdxScanOnePage", 1}, Call{"VdxCountOnly", 2},
                             Call{"VdxGetStatus", 3}}) {
      if (!everyCall) break;
      SweepResult r;
      r.fault = f.name;
      r.call = call.name;
      InjectDeviceFault(device, f);
      switch (call.kind) {
        case 0: r.code = scan(nullptr); break;
        case 1: r.code = onePage(nullptr); break;
        case 2: r.code = countOnly(); break;
        default: r.code = status(); break;
      }
      note(r);
      ClearDeviceFault(device);
    }
    // The batch after the fault (a document a call before drew in to wait comes first).
    SweepResult next;
    next.fault = f.name;
    next.call = "next batch";
    device.LoadHopper(Cheques(2));
    batch(next);
    note(next);
    if (device.HopperCount() != 0) results.back().code = -1;  // not every document was scanned
  }
  return results;
}

// Every call answered a status of the API with its text (and left it as the last error); a batch
// read page by page gave the pages before the fault, then the fault's status; the batch after the
// fault scanned every document.
inline void ExpectAsTheFaultTableSays(const std::vector<SweepResult>& results) {
  const size_t perFault = results.size() / DeviceFaults().size();
  ASSERT_EQ(results.size(), DeviceFaults().size() * perFault);
  ASSERT_GE(perFault, 2u);
  for (size_t k = 0; k < results.size(); ++k) {
    const SweepResult& r = results[k];
    const DeviceFault& f = DeviceFaults()[k / perFault];
    SCOPED_TRACE(r.fault + ", " + r.call);
    EXPECT_GE(r.code, 0);
    EXPECT_FALSE(r.text.empty()) << r.code;
    if (r.code != 0) {
      EXPECT_EQ(r.lastError, r.code);
    }
    if (r.call == "VdxStartScan+VdxReadPage") {
      EXPECT_EQ(r.code, f.code);
      EXPECT_EQ(r.pages, f.pagesBefore);
    }
    if (r.call == "next batch") {
      EXPECT_EQ(r.code, 6);
      EXPECT_GE(r.pages, 2);
    }
  }
}

}  // namespace kt_test
