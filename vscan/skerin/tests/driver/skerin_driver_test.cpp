// A KT-S1 batch as an application scans it: the driver library loaded by name, the real KT-S1
// layer beside it, and the emulated KT-S1 behind our still-image service.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qel_image_info.h"
#include "hang_guard.h"
#include "layer_driver_fixture.h"
#include "micr_samples.h"

namespace {

using kt_test::Likeness;
using Page = kt_test::DriverPage;

class SkerinDriver : public kt_test::LayerDriverTest {
 protected:
  SkerinDriver() : LayerDriverTest(L"QelVSSkerin.dll", "KT-S1") {}
  // The heads read in line, so that each side's page starts at the document's top.
  void BeforeProbe() override {
    kt_emu::DeviceState s = device->State();
    s.SetServiceValue(kt_emu::DeviceState::kFrontBackOffset, 0);
    device->SetState(s);
  }

  std::vector<kt_emu::DocumentSpec> Documents(int n) {
    std::vector<kt_emu::DocumentSpec> docs(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      docs[size_t(i)].number = i + 1;
      docs[size_t(i)].codeLine = "T021000089T 12345" + std::to_string(i + 1) + "U";
    }
    return docs;
  }
};

}  // namespace

TEST_F(SkerinDriver, SimplexGivesTheFrontAndDuplexBothSides) { ExpectSimplexFrontsAndDuplexBoth(2); }

TEST_F(SkerinDriver, ADuplexBatchGivesTheDriversWindowsThroughTheLayer) {
  std::vector<kt_emu::DocumentSpec> docs = Documents(3);
  device->LoadHopper(docs);
  ASSERT_EQ(dll.VdxParSet(3, 1), 0);    // "Duplex": both sides
  dll.VdxParSet(131, 1);                // the code line of each document, where the driver reads it
  int32_t resolution = 0;
  ASSERT_EQ(dll.VdxParGet(6, &resolution), 0);
  device->Recorder().Clear();
  ASSERT_EQ(start(nullptr, 0, 0), 0);
  std::vector<Page> pages;
  EXPECT_EQ(ReadAll(pages), 6);
  if (pages.size() != 6u)
    for (const std::string& l : CommandLines(*device)) printf("%s\n", l.substr(0, 120).c_str());
  ASSERT_EQ(pages.size(), 6u);
  for (size_t k = 0; k < pages.size(); ++k) {
    SCOPED_TRACE(k);
    const Page& p = pages[k];
    EXPECT_EQ(p.info.lXResolution, resolution);
    EXPECT_GT(p.info.lWidth, 0);
    EXPECT_GT(p.info.lHeight, 0);
    const kt_emu::Side side = k % 2 ? kt_emu::Side::Back : kt_emu::Side::Front;
    const kt_emu::Raster drawn = kt_emu::RenderSide(docs[k / 2], side, resolution, resolution);
    const kt_emu::Raster front = kt_emu::RenderSide(docs[k / 2], kt_emu::Side::Front, resolution, resolution);
    if (side == kt_emu::Side::Front) {
      EXPECT_GT(Likeness(p, drawn), 0.8);
      // The code line read through the layer from the document's magnetic signal, as the
      // engine writes it (symbols : ; < =, spaces dropped), when the driver asks for it.
      std::string want;
      for (char ch : micr_samples::Shown(docs[k / 2].codeLine))
        if (ch != ' ') want += ch;
      EXPECT_EQ(want, p.codeLine);
    } else {
      EXPECT_GT(Likeness(p, drawn), 0.8);
      EXPECT_LT(Likeness(p, front), 0.3);
    }
  }
  // The device was set up by the layer's preset commands, never by the driver's own windows.
  EXPECT_EQ(43u, device->PresetStream().size());
  for (const kt_emu::RecordedCommand& c : device->Recorder().Entries()) {
    if (c.Opcode() == 0x24) {
      EXPECT_EQ(64u, c.dataOut.size());
    }
    EXPECT_NE(0xD6, c.Opcode());
  }
}

TEST_F(SkerinDriver, FaultsMidBatchEndItAfterThePagesBefore) {
  struct Case {
    const char* what;
    int documents, faulty;  // faulty: 0 the hopper runs out
    bool doubleFeed;
    size_t pages;           // read before the end
  } cases[] = {
      {"no paper", 2, 0, false, 4},
      {"double feed", 3, 2, true, 2},
      {"corrupt front", 3, 2, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<kt_emu::DocumentSpec> docs = Documents(c.documents);
    if (c.faulty) {
      if (c.doubleFeed) docs[size_t(c.faulty - 1)].doubleFeed = true;
      else docs[size_t(c.faulty - 1)].corruptFront = true;
    }
    device->LoadHopper(docs);
    ASSERT_EQ(dll.VdxParSet(3, 1), 0);
    ASSERT_EQ(start(nullptr, 0, 0), 0);
    std::vector<Page> pages;
    const int end = ReadAll(pages);
    ASSERT_EQ(pages.size(), c.pages) << end;
    for (size_t k = 0; k < pages.size(); k += 2) {
      EXPECT_GT(Likeness(pages[k], kt_emu::RenderSide(docs[k / 2], kt_emu::Side::Front, pages[k].info.lXResolution,
                                                      pages[k].info.lYResolution)),
                0.8)
          << k;
    }
    if (c.faulty) {
      EXPECT_NE(6, end);  // the fault, not a plain end
    } else {
      EXPECT_EQ(6, end);
    }
    QELIMAGEINFO record = {};
    record.cbSize = QELIMAGEINFO_SIZE;
    EXPECT_EQ(end, readPage(&record));  // it stays
  }
}

namespace {

typedef int(__stdcall* FnStop)(void);

DWORD WINAPI StopThread(void* p) {
  FnStop stop = *static_cast<FnStop*>(p);
  return DWORD(stop());
}

}  // namespace

// VdxStopScan after the first document of six, while the device holds the second one's feed: the
// first document's pages, then no paper; the rest stays in the hopper and a new batch takes it.
// (The stop cannot overtake the held load: the driver's scan thread waits in the layer for the
// next page and holds the command lock, and the transport runs one command at a time. So the
// held load is ended as no paper once the stop is asked, which is where a stop that came first
// leaves the device.)
TEST_F(SkerinDriver, AStopAfterTheFirstDocumentGivesItsPagesThenNoPaper) {
  const DWORD guard = kt_test::HangGuardMs();
  struct Unhold {
    kt_emu::ScannerDevice* device;
    ~Unhold() { device->HoldFeeds(false); }
  } unhold{device};
  std::vector<kt_emu::DocumentSpec> docs = Documents(6);
  device->LoadHopper(docs);
  device->HoldFeeds(true);
  device->LetHeldFeedIn();
  ASSERT_EQ(dll.VdxParSet(3, 1), 0);  // "Duplex": both sides
  ASSERT_EQ(start(nullptr, 0, 0), 0);
  ASSERT_TRUE(device->AwaitHeldFeed(guard));  // the layer has the first document whole
  std::vector<Page> pages;
  for (int k = 0; k < 2; ++k) {
    QELIMAGEINFO record = {};
    record.cbSize = QELIMAGEINFO_SIZE;
    ASSERT_EQ(readPage(&record), 0) << k;
    Page p;
    p.info = record;
    const uint8_t* bytes = static_cast<const uint8_t*>(record.lpImage);
    p.samples.assign(bytes, bytes + size_t(record.lSync) * record.lHeight);
    pages.push_back(p);
    release(&record);
  }
  FnStop stop = FnStop(dll.Proc("VdxStopScan"));
  ASSERT_NE(stop, nullptr);
  HANDLE stopper = CreateThread(nullptr, 0, &StopThread, &stop, 0, nullptr);
  ASSERT_NE(stopper, nullptr);
  device->EndHeldFeed();
  EXPECT_EQ(ReadAll(pages), 6);
  ASSERT_EQ(WaitForSingleObject(stopper, guard), WAIT_OBJECT_0);
  DWORD stopped = 1;
  GetExitCodeThread(stopper, &stopped);
  CloseHandle(stopper);
  EXPECT_EQ(stopped, 0u);
  if (pages.size() != 2u)
    for (const std::string& l : CommandLines(*device)) printf("%s\n", l.substr(0, 100).c_str());
  ASSERT_EQ(pages.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    const kt_emu::Side side = k ? kt_emu::Side::Back : kt_emu::Side::Front;
    EXPECT_GT(Likeness(pages[k], kt_emu::RenderSide(docs[0], side, pages[k].info.lXResolution,
                                                    pages[k].info.lYResolution)),
              0.8)
        << k;
  }
  EXPECT_EQ(device->HopperCount(), 5u);
  // The stop does not linger: the next batch takes the five documents left, both sides each.
  device->HoldFeeds(false);
  device->Recorder().Clear();
  ASSERT_EQ(start(nullptr, 0, 0), 0);
  std::vector<Page> rest;
  EXPECT_EQ(ReadAll(rest), 6);
  if (rest.size() != 10u)
    for (const std::string& l : CommandLines(*device)) printf("%s\n", l.substr(0, 120).c_str());
  ASSERT_EQ(rest.size(), 10u);
  for (size_t k = 0; k < rest.size(); k += 2)
    EXPECT_GT(Likeness(rest[k], kt_emu::RenderSide(docs[k / 2 + 1], kt_emu::Side::Front, rest[k].info.lXResolution,
                                                   rest[k].info.lYResolution)),
              0.8)
        << k;
  EXPECT_EQ(device->HopperCount(), 0u);
}

// The thickness the sensor measured of each document, as the batch gives it, with its maximum
// and minimum along the document, reaches the application with the document's front page.
TEST_F(SkerinDriver, EachDocumentsThicknessComesWithItsPages) {
  std::vector<kt_emu::DocumentSpec> docs = Documents(3);
  const int thickness[] = {80, 120, 250};
  for (size_t i = 0; i < docs.size(); ++i) docs[i].thickness = thickness[i];
  device->LoadHopper(docs);
  ASSERT_EQ(dll.VdxParSet(3, 1), 0);  // "Duplex": both sides
  ASSERT_EQ(start(nullptr, 0, 0), 0);
  struct Thickness {
    int32_t now = -1, maximum = -1, minimum = -1;
  };
  std::vector<Thickness> results;
  std::vector<Page> pages;
  EXPECT_EQ(6, ReadAll(pages, [&] {
    Thickness t;
    final(294, &t.now);
    final(298, &t.maximum);
    final(299, &t.minimum);
    results.push_back(t);
  }));
  ASSERT_EQ(6u, results.size());
  for (size_t k = 0; k < results.size(); ++k) {
    SCOPED_TRACE(k);
    const bool front = k % 2 == 0;  // the layer reads the results with the front side
    EXPECT_EQ(front ? thickness[k / 2] : 0, results[k].now);
    EXPECT_EQ(front ? thickness[k / 2] + 10 : 0, results[k].maximum);
    EXPECT_EQ(front ? thickness[k / 2] - 10 : 0, results[k].minimum);
  }
}

// Bi-level, grey and colour pages of both sides, each upright like the drawing: the layer's
// lines at the driver's line rule, colour in pixel order.
TEST_F(SkerinDriver, EveryModeGivesUprightPages) {
  const struct {
    int mode, bits, samples;
  } cases[] = {{2, 1, 1}, {4, 8, 1}, {8, 8, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    std::vector<kt_emu::DocumentSpec> docs = Documents(1);
    device->LoadHopper(docs);
    ASSERT_EQ(dll.VdxParSet(3, 1), 0);
    ASSERT_EQ(dll.VdxParSet(22, c.mode), 0);
    ASSERT_EQ(start(nullptr, 0, 0), 0);
    std::vector<Page> pages;
    EXPECT_EQ(ReadAll(pages), 6);
    ASSERT_EQ(pages.size(), 2u);
    for (size_t k = 0; k < pages.size(); ++k) {
      const QELIMAGEINFO& i = pages[k].info;
      EXPECT_EQ(c.bits, i.lBps);
      EXPECT_EQ(c.samples, i.lSpp);
      const kt_emu::Side side = k ? kt_emu::Side::Back : kt_emu::Side::Front;
      EXPECT_GT(Likeness(pages[k], kt_emu::RenderSide(docs[0], side, i.lXResolution, i.lYResolution)), 0.8) << k;
    }
  }
}

namespace {

// The KT-S1 with its heads 1482 micrometres apart: the back head reaches each document 11.67
// lines at 200 dpi after the front head.
class SkerinDriverHeadDistance : public kt_test::LayerDriverTest {
 protected:
  SkerinDriverHeadDistance() : LayerDriverTest(L"QelVSSkerin.dll", "KT-S1") {}
  void BeforeProbe() override {
    kt_emu::DeviceState s = device->State();
    s.SetServiceValue(kt_emu::DeviceState::kFrontBackOffset, 1482);
    device->SetState(s);
  }
};

// Two documents, the second longer and higher.
std::vector<kt_emu::DocumentSpec> TwoSizes() {
  std::vector<kt_emu::DocumentSpec> docs(2);
  docs[0].number = 1;
  docs[1].number = 2;
  docs[1].widthInch = 7.5;
  docs[1].heightInch = 3.5;
  return docs;
}

// The mean of one row or column of a grey page.
double LineMean(const Page& p, bool row, int index) {
  const QELIMAGEINFO& i = p.info;
  const int n = row ? i.lWidth : i.lHeight;
  double sum = 0;
  for (int k = 0; k < n; ++k) sum += row ? p.samples[size_t(index) * i.lSync + k] : p.samples[size_t(k) * i.lSync + index];
  return n ? sum / n : 0;
}

}  // namespace

// The backdrop the back head reads before the document is cut off whole: no edge of a back page
// is a dark line beside the paper (the pictures are the sensor's 850 pixels wide, so the driver's
// window is cut from the middle of real lines).
TEST_F(SkerinDriverHeadDistance, BackPagesHaveNoDarkEdgeLine) {
  kt_emu::DocumentSpec doc;
  doc.number = 1;
  device->LoadHopper({doc, doc});
  ASSERT_EQ(dll.VdxParSet(3, 1), 0);   // "Duplex": both sides
  ASSERT_EQ(dll.VdxParSet(22, 4), 0);  // grey
  ASSERT_EQ(start(nullptr, 0, 0), 0);
  std::vector<Page> pages;
  EXPECT_EQ(ReadAll(pages), 6);
  ASSERT_EQ(pages.size(), 4u);
  for (size_t k = 1; k < pages.size(); k += 2) {
    const Page& p = pages[k];
    ASSERT_EQ(p.info.lSpp, 1);
    ASSERT_EQ(p.info.lBps, 8);
    const kt_emu::Raster drawn = kt_emu::RenderSide(doc, kt_emu::Side::Back, p.info.lXResolution, p.info.lYResolution);
    EXPECT_GT(kt_test::Likeness(p, drawn), 0.8) << k;
    for (bool row : {true, false}) {
      const int last = (row ? p.info.lHeight : p.info.lWidth) - 1;
      for (int edge : {0, last}) {
        const double outer = LineMean(p, row, edge), inner = LineMean(p, row, edge ? edge - 3 : 3);
        if (inner > 100) {
          EXPECT_GT(outer, 0.85 * inner) << k << (row ? " row " : " column ") << edge;
        }
      }
    }
  }
}

// Auto size: each page is the document's side cut by the outline the layer reports.
TEST_F(SkerinDriver, AutoSizePagesAreTheDocumentsSides) { ExpectAutoSizePagesAreTheSides(TwoSizes()); }

TEST_F(SkerinDriverHeadDistance, AutoSizePagesAreTheDocumentsSides) { ExpectAutoSizePagesAreTheSides(TwoSizes()); }

// A cheque fed skewed, with auto size: with deskew by image (257 = 2) the page is the cheque
// straight, by the slant the layer finds in the device's pictures; without deskew it stays as
// it lay.
TEST_F(SkerinDriver, ASkewedChequeComesOutStraightWithDeskew) {
  kt_emu::DocumentSpec doc = Documents(1)[0];
  doc.skew = 3;
  ExpectSkewedChequeStraightOnlyWithDeskew(doc, [](const Page& p, const kt_emu::Raster& drawn, bool deskew) {
    if (!deskew) {
      EXPECT_GT(p.info.lWidth, drawn.width + 15);  // both corners of the turned cheque in the picture
    }
  });
}
