// The scan tests' fixture with the driver object in this process: an emulated device probed,
// members set by name, a hopper of numbered cheques, and command bytes as hex.
#pragma once
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image.h"
#include "scan_pipeline.h"
#include "inprocess_driver.h"

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02X", v);
    s += b;
  }
  return s;
}

class ScanFixture : public InProcessDriver {
 protected:
  void Probe(const char* model) {
    ASSERT_EQ(VdxProbeCore(NewDevice(model, &device)), 0);
    driver = GetDriver();
  }
  void SetMember(const char* member, long value) {
    VdxTagBaseC* tag = driver->FindTagByMemberName(member);
    ASSERT_NE(tag, nullptr) << member;
    tag->SetLong(VdxLongC(value), 0);
  }
  // A window member of front window 1 switched on.
  void SetWindowOneMember(const char* member) {
    VdxTagBaseC* tag = driver->FindTagByMemberName(member);
    ASSERT_NE(tag, nullptr) << member;
    tag->WindowSetLong(1, 1, 0);
  }
  // `documents` cheques, numbered from 1, each with its default code line.
  void Load(int documents) {
    std::vector<kt_emu::DocumentSpec> docs(static_cast<size_t>(documents));
    for (int i = 0; i < documents; ++i) {
      docs[size_t(i)].number = i + 1;
      docs[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
    }
    device->LoadHopper(docs);
  }
  // Scans the hopper through `thread` and every stage, the recorder cleared first; `page` sees
  // each page read. The final read result.
  int RunBatch(VdxScanPipeline::ScanSource& thread,
               const std::function<void(VdxScanPipeline&, const CImage&)>& page = nullptr) {
    device->Recorder().Clear();
    VdxScanPipeline pipeline(driver);
    pipeline.SetScanSource(&thread);
    if (!pipeline.StartScan()) return -1;
    CImage image;
    int result;
    while ((result = pipeline.ReadPage(&image)) == 0)
      if (page) page(pipeline, image);
    return result;
  }
  std::shared_ptr<kt_emu::ScannerDevice> device;
  VdxOsprin* driver = nullptr;
};
