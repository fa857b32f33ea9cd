// A batch as an application scans it: the driver library loaded by name with a scanner layer
// beside it, and an emulated device behind our still-image service.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "qel_image_info.h"
#include "driver_dll.h"
#include "emulator_env.h"
#include "page_likeness.h"

namespace kt_test {

class LayerDriverTest : public testing::Test {
 protected:
  typedef int(__stdcall* FnStartScan)(const char*, int32_t, int32_t);
  typedef int(__stdcall* FnRecord)(QELIMAGEINFO*);
  typedef int(__stdcall* FnFinal)(int32_t, void*);

  // `layer`: the layer library loaded beside the driver; `product`: the model the emulator must be.
  LayerDriverTest(const wchar_t* layer, const char* product) : dll(layer), m_product(product) {}

  void SetUp() override {
    device = ServiceDevice(L"sti.dll");
    ASSERT_NE(device, nullptr) << "the emulator's sti.dll was not loaded";
    ASSERT_EQ(m_product, device->Profile().product);
    ASSERT_TRUE(dll.Loaded());
    ASSERT_TRUE(start && readPage && release && final);
    BeforeProbe();
    ASSERT_EQ(dll.VdxProbe(), 0);
  }
  void TearDown() override { dll.VdxTerminate(); }
  // The device set up before the driver first meets it.
  virtual void BeforeProbe() {}

  // Reads pages until a nonzero result, which it returns; `each` sees every page's results
  // before its image is released.
  int ReadAll(std::vector<DriverPage>& pages, const std::function<void()>& each = nullptr) {
    for (int guard = 0; guard < 100; ++guard) {
      QELIMAGEINFO record = {};
      record.cbSize = QELIMAGEINFO_SIZE;
      const int result = readPage(&record);
      if (result != 0) return result;
      DriverPage p;
      p.info = record;
      final(183, &p.window);
      char code[512] = {};
      if (final(133, code) == 0) p.codeLine = code;
      const uint8_t* bytes = static_cast<const uint8_t*>(record.lpImage);
      if (bytes) p.samples.assign(bytes, bytes + size_t(record.lSync) * record.lHeight);
      pages.push_back(p);
      if (each) each();
      release(&record);
    }
    return -1;
  }

  // Scanning side "Simplex" (parameter 3 at 0) gives each document's front page, "Duplex" (1)
  // its front and back pages: the windows of the pages of a batch of `documents` cheques.
  void ExpectSimplexFrontsAndDuplexBoth(int documents) {
    for (int side : {0, 1}) {
      SCOPED_TRACE(side ? "Duplex" : "Simplex");
      std::vector<kt_emu::DocumentSpec> docs(static_cast<size_t>(documents));
      for (int i = 0; i < documents; ++i) docs[size_t(i)].number = i + 1;
      device->LoadHopper(docs);
      ASSERT_EQ(dll.VdxParSet(3, side), 0);
      ASSERT_EQ(start(nullptr, 0, 0), 0);
      std::vector<DriverPage> pages;
      EXPECT_EQ(6, ReadAll(pages));
      std::vector<int32_t> windows, expected;
      for (const DriverPage& p : pages) windows.push_back(p.window);
      for (int i = 0; i < documents; ++i) {
        expected.push_back(1);
        if (side) expected.push_back(-1);
      }
      EXPECT_EQ(expected, windows);
    }
  }

  // Auto size (12 = 1), grey, both sides: each page of `docs` is the document's side cut by the
  // outline the layer reports, the drawing's own size and place, without backdrop or a cut edge.
  void ExpectAutoSizePagesAreTheSides(const std::vector<kt_emu::DocumentSpec>& docs) {
    device->LoadHopper(docs);
    ASSERT_EQ(dll.VdxParSet(3, 1), 0);
    ASSERT_EQ(dll.VdxParSet(22, 4), 0);
    ASSERT_EQ(dll.VdxParSet(12, 1), 0);
    ASSERT_EQ(start(nullptr, 0, 0), 0);
    std::vector<DriverPage> pages;
    EXPECT_EQ(6, ReadAll(pages));
    ASSERT_EQ(2 * docs.size(), pages.size());
    for (size_t k = 0; k < pages.size(); ++k) {
      SCOPED_TRACE(k);
      const DriverPage& p = pages[k];
      const kt_emu::Raster drawn = kt_emu::RenderSide(docs[k / 2], k % 2 ? kt_emu::Side::Back : kt_emu::Side::Front,
                                                      p.info.lXResolution, p.info.lYResolution);
      EXPECT_EQ(drawn.width, p.info.lWidth);
      EXPECT_EQ(drawn.height, p.info.lHeight);
      int dx = 0, dy = 0;
      double r = 0;
      BestShift(p, drawn, 4, dx, dy, &r);
      EXPECT_EQ(0, dx);
      EXPECT_EQ(0, dy);
      EXPECT_GT(r, 0.95);
    }
  }

  // `doc` fed turned by its skew, grey with auto size, both sides, scanned with deskew by image
  // (257 = 2) and without (0): the pages as `ExpectStraightOnlyWithDeskew` has them, the layer
  // finding the slant within 2 pixels. Each page is given to `more` as well.
  void ExpectSkewedChequeStraightOnlyWithDeskew(
      const kt_emu::DocumentSpec& doc,
      const std::function<void(const DriverPage&, const kt_emu::Raster&, bool)>& more = nullptr) {
    for (int deskew : {2, 0}) {
      SCOPED_TRACE(std::to_string(deskew) + " " + std::to_string(doc.skew));
      device->LoadHopper({doc});
      ASSERT_EQ(dll.VdxParSet(3, 1), 0);
      ASSERT_EQ(dll.VdxParSet(22, 4), 0);
      ASSERT_EQ(dll.VdxParSet(12, 1), 0);
      ASSERT_EQ(dll.VdxParSet(257, deskew), 0);
      ASSERT_EQ(start(nullptr, 0, 0), 0);
      std::vector<DriverPage> pages;
      EXPECT_EQ(6, ReadAll(pages));
      ASSERT_EQ(2u, pages.size());
      for (size_t k = 0; k < pages.size(); ++k) {
        SCOPED_TRACE(k);
        const kt_emu::Raster drawn = kt_emu::RenderSide(doc, k ? kt_emu::Side::Back : kt_emu::Side::Front,
                                                        pages[k].info.lXResolution, pages[k].info.lYResolution);
        ExpectStraightOnlyWithDeskew(pages[k], drawn, deskew != 0, 2, 0.8);
        if (more) more(pages[k], drawn, deskew != 0);
      }
    }
  }

  kt_emu::ScannerDevice* device = nullptr;
  DriverDll dll;
  FnStartScan start = FnStartScan(dll.Proc("VdxStartScan"));
  FnRecord readPage = FnRecord(dll.Proc("VdxReadPage"));
  FnRecord release = FnRecord(dll.Proc("VdxReleaseImage"));
  FnFinal final = FnFinal(dll.Proc("VdxGetFinalPageInformation"));

 private:
  std::string m_product;
};

}  // namespace kt_test
