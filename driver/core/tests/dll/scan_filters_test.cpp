// The filter stage inside a scan from the emulated scanner, through the driver library's exports:
// recognition of each document's OCR line, block and page mode with the geometry the application
// receives, and engines missing beside the driver.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "qel_image_info.h"
#include "driver_dll.h"
#include "emulator_env.h"
#include "emulator_host.h"
#include "page_likeness.h"

namespace {

typedef int(__stdcall* FnStartScan)(const char*, int32_t, int32_t);
typedef int(__stdcall* FnRecord)(QELIMAGEINFO*);
typedef int(__stdcall* FnFinal)(int32_t, void*);
typedef int(__stdcall* FnFn)();

// The character-information read of values 249 and 250: the candidates of one character.
struct CharInfoRequest {
  uint32_t size;
  int32_t first;
  int32_t requested;
  int32_t returned;
  uint16_t* entries;
};

struct Page {
  QELIMAGEINFO info = {};
  std::vector<uint8_t> pixels;
  std::string ocr;                            // value 216, empty when the page has none
  std::vector<std::vector<uint16_t>> chars;  // value 250: per character, its candidates {code, confidence}
};

class DriverScanFilters : public testing::Test {
 protected:
  // The driver with the given engines copied beside it.
  void Start(std::initializer_list<const wchar_t*> engines) {
    for (const wchar_t* e : engines) {
      std::wstring name = e;
      ASSERT_TRUE(CopyBuildFile(name, dll.folder, name.substr(name.find_last_of(L"\\") + 1))) << name.c_str();
    }
    device = ServiceDevice(L"sti.dll");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(dll.Loaded());
    start = FnStartScan(dll.Proc("VdxStartScan"));
    readPage = FnRecord(dll.Proc("VdxReadPage"));
    release = FnRecord(dll.Proc("VdxReleaseImage"));
    final = FnFinal(dll.Proc("VdxGetFinalPageInformation"));
    ASSERT_TRUE(start && readPage && release && final);
    ASSERT_EQ(dll.VdxProbe(), 0);
    ASSERT_EQ(dll.VdxParSet(3, 1), 0);  // "Duplex": both sides of each document
  }
  void TearDown() override {
    if (dll.Loaded()) dll.VdxTerminate();
  }
  void Set(const std::vector<std::pair<int, int>>& values) {
    for (const auto& v : values) ASSERT_EQ(dll.VdxParSet(v.first, v.second), 0) << v.first;
  }
  // Scans the documents; the pages read, and the result that ended the reading.
  int Scan(const std::vector<kt_emu::DocumentSpec>& docs, std::vector<Page>* pages) {
    device->LoadHopper(docs);
    if (start(nullptr, 0, 0) != 0) return -1;
    for (int guard = 0; guard < 40; ++guard) {
      Page page;
      page.info.cbSize = QELIMAGEINFO_SIZE;
      const int result = readPage(&page.info);
      if (result != 0) return result;
      const uint8_t* bits = static_cast<const uint8_t*>(page.info.lpImage);
      page.pixels.assign(bits, bits + page.info.tImageSize);
      char text[512] = {};
      if (final(216, text) == 0) page.ocr = text;
      for (int32_t i = 0;; ++i) {
        uint16_t entries[2] = {};
        CharInfoRequest request = {sizeof(CharInfoRequest), i, 2, 0, entries};
        if (final(250, &request) != 0) break;
        page.chars.push_back({entries[0], entries[1]});
      }
      if (sizeof(void*) == 8 && !page.chars.empty()) {
        // A record of the 32-bit size in a 64-bit build: refused, nothing written through it.
        uint16_t entries[2] = {};
        CharInfoRequest narrow = {20, 0, 2, 0, entries};
        EXPECT_EQ(final(250, &narrow), 5);
      }
      QELIMAGEINFO record = page.info;
      release(&record);  // which clears the record
      page.info.lpImage = nullptr;
      pages->push_back(page);
    }
    return -2;
  }

  DriverDll dll;
  kt_emu::ScannerDevice* device = nullptr;
  FnStartScan start = nullptr;
  FnRecord readPage = nullptr, release = nullptr;
  FnFinal final = nullptr;
};

// Confidences from here on count as sure.
const uint16_t kConfident = 100;

// Grey pages, no image file, and auto size, which filters each page whole (page mode).
const std::vector<std::pair<int, int>> kGreyPages = {{22, 4}, {19, 0}, {8, 0}, {12, 1}};
// Recognition of the OCR line's area (millimetres from the top-left corner) with the given font,
// spaces kept.
std::vector<std::pair<int, int>> OcrArea(int font) {
  return {{188, 1}, {189, font}, {190, 85}, {191, 39}, {192, 64}, {193, 6}, {248, 0}};
}

std::vector<kt_emu::DocumentSpec> Documents(std::initializer_list<const char*> lines, int font, bool smudge = false) {
  std::vector<kt_emu::DocumentSpec> docs;
  for (const char* line : lines) {
    docs.emplace_back();
    docs.back().number = int(docs.size());
    docs.back().ocrLine = line;
    docs.back().ocrFont = font;
    docs.back().ocrSmudge = smudge;
  }
  return docs;
}

TEST_F(DriverScanFilters, EachDocumentsOcrLineComesBackAsPrinted) {
  Start({L"rizur.dll", L"QelOCR.dll", L"QelLock.dll", L"ocr\\ZODoderer.dll"});
  Set(kGreyPages);
  struct Case {
    int font;  // 1 OCR-A, 2 OCR-B
    std::initializer_list<const char*> lines;
  } cases[] = {{1, {"0123456789", "<4711> +0815-/:#*"}}, {2, {"2026/12/14 #42", "0123456789"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font);
    Set(OcrArea(c.font));
    const std::vector<kt_emu::DocumentSpec> docs = Documents(c.lines, c.font);
    std::vector<Page> pages;
    EXPECT_EQ(6, Scan(docs, &pages));
    ASSERT_EQ(2 * docs.size(), pages.size());  // front and back
    for (size_t d = 0; d < docs.size(); ++d) {
      const Page& front = pages[2 * d];
      EXPECT_EQ(docs[d].ocrLine, front.ocr);
      ASSERT_EQ(docs[d].ocrLine.size(), front.chars.size());
      for (size_t i = 0; i < front.chars.size(); ++i) {
        EXPECT_EQ(uint8_t(docs[d].ocrLine[i]), front.chars[i][0] & 0xFF);
        if (docs[d].ocrLine[i] != ' ') {
          EXPECT_GE(front.chars[i][0] >> 8, kConfident) << i;
        }
      }
      EXPECT_EQ("", pages[2 * d + 1].ocr);  // the back has no line to read
    }
  }
}

// An area reaching down over the signature line below the OCR line: the text line is read, not
// the rule that holds more ink than a short line of characters.
TEST_F(DriverScanFilters, TheTextLineIsReadInAnAreaThatHoldsTheSignatureLine) {
  Start({L"rizur.dll", L"QelOCR.dll", L"QelLock.dll", L"ocr\\ZODoderer.dll"});
  Set(kGreyPages);
  std::vector<std::pair<int, int>> area = OcrArea(1);
  area[5].second = 8;  // 39 to 47 mm: the signature line lies at 46.5 mm
  Set(area);
  const std::vector<kt_emu::DocumentSpec> docs = Documents({"01234", "<4711>+", "012345678"}, 1);
  std::vector<Page> pages;
  EXPECT_EQ(6, Scan(docs, &pages));
  ASSERT_EQ(2 * docs.size(), pages.size());
  for (size_t d = 0; d < docs.size(); ++d) EXPECT_EQ(docs[d].ocrLine, pages[2 * d].ocr);
}

TEST_F(DriverScanFilters, SmudgedLineGivesLowConfidencesNotConfidentWrongText) {
  Start({L"rizur.dll", L"QelOCR.dll", L"QelLock.dll", L"ocr\\ZODoderer.dll"});
  Set(kGreyPages);
  Set(OcrArea(1));
  const std::vector<kt_emu::DocumentSpec> docs = Documents({"3141592653"}, 1, true);
  std::vector<Page> pages;
  EXPECT_EQ(6, Scan(docs, &pages));
  ASSERT_EQ(2u, pages.size());
  const Page& front = pages[0];
  ASSERT_EQ(docs[0].ocrLine.size(), front.chars.size());
  int low = 0;
  for (size_t i = 0; i < front.chars.size(); ++i) {
    const uint16_t code = front.chars[i][0] & 0xFF, confidence = front.chars[i][0] >> 8;
    if (confidence < kConfident) ++low;
    if (code != uint8_t(docs[0].ocrLine[i])) {
      EXPECT_LT(confidence, kConfident) << i << " read as " << char(code);
    }
  }
  EXPECT_GT(low, 0);
}

// Block mode (negative) filters each strip as it comes and keeps the window's geometry; page mode
// (auto size, on a window larger than the document) puts out one page cut to the document. The
// application receives the geometry the filter stage sent.
TEST_F(DriverScanFilters, BothModesInABatchWithTheGeometryTheApplicationReceives) {
  Start({L"rizur.dll"});
  Set({{22, 4}, {19, 0}, {8, 0}});
  int32_t width = 0, length = 0;
  ASSERT_EQ(dll.VdxParGet(1, &width), 0);
  ASSERT_EQ(dll.VdxParGet(2, &length), 0);
  Set({{1, width + 200}, {2, length + 200}});  // an inch beyond the 6 x 2.75 inch cheque each way
  std::vector<Page> plain, negative, cut;
  const std::vector<kt_emu::DocumentSpec> docs = Documents({"12", "34"}, 1);
  EXPECT_EQ(6, Scan(docs, &plain));
  Set({{108, 1}});
  EXPECT_EQ(6, Scan(docs, &negative));
  Set({{108, 0}, {12, 1}});
  EXPECT_EQ(6, Scan(docs, &cut));
  ASSERT_EQ(4u, plain.size());
  ASSERT_EQ(4u, negative.size());
  ASSERT_EQ(4u, cut.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    SCOPED_TRACE(i);
    const QELIMAGEINFO &p = plain[i].info, &n = negative[i].info, &c = cut[i].info;
    EXPECT_EQ(8, p.lBps);
    EXPECT_GT(p.lWidth, 1200 + 100);
    EXPECT_GT(p.lHeight, 550 + 100);
    EXPECT_EQ(std::make_tuple(p.lWidth, p.lHeight, p.lSync, p.lBps, p.lXResolution),
              std::make_tuple(n.lWidth, n.lHeight, n.lSync, n.lBps, n.lXResolution));
    ASSERT_EQ(plain[i].pixels.size(), negative[i].pixels.size());
    size_t inverted = 0;
    for (size_t k = 0; k < plain[i].pixels.size(); ++k) inverted += negative[i].pixels[k] == 255 - plain[i].pixels[k];
    EXPECT_EQ(plain[i].pixels.size(), inverted);
    // Cut to the cheque.
    EXPECT_EQ(1200, c.lWidth);
    EXPECT_EQ(550, c.lHeight);
    EXPECT_EQ(8, c.lBps);
    EXPECT_EQ(p.lXResolution, c.lXResolution);
    EXPECT_GE(c.lSync, c.lWidth);
    EXPECT_EQ(uint32_t(c.lSync) * uint32_t(c.lHeight), uint32_t(cut[i].pixels.size()));
  }
}

// A cheque fed skewed, with auto size: with deskew by image (257 = 2) the page is the cheque
// straight, without it the cheque as it lay.
TEST_F(DriverScanFilters, ASkewedChequeComesOutStraightWithDeskew) {
  Start({L"rizur.dll"});
  Set({{22, 4}, {12, 1}});
  const struct {
    int deskew;
    double skew;
  } cases[] = {{2, 3.0}, {2, -2.0}, {0, 3.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.deskew) + " " + std::to_string(c.skew));
    Set({{257, c.deskew}});
    std::vector<kt_emu::DocumentSpec> docs(1);
    docs[0].skew = c.skew;
    std::vector<Page> pages;
    EXPECT_EQ(6, Scan(docs, &pages));
    ASSERT_EQ(2u, pages.size());
    for (size_t k = 0; k < pages.size(); ++k) {
      SCOPED_TRACE(k);
      kt_test::DriverPage p;
      p.info = pages[k].info;
      p.samples = pages[k].pixels;
      const kt_emu::Raster drawn = kt_emu::RenderSide(docs[0], k ? kt_emu::Side::Back : kt_emu::Side::Front,
                                                      p.info.lXResolution, p.info.lYResolution);
      kt_test::ExpectStraightOnlyWithDeskew(p, drawn, c.deskew != 0, 1, 0.9);
    }
  }
}

// Without the recognition engine the driver neither offers recognition nor needs the engine: the
// filters of the driver's own run, and the pages come. (This program's folder, where engines are
// also looked for, holds every engine but that one; the stage alone with no engine at all is
// tested in the filters' tests.)
TEST_F(DriverScanFilters, WithoutTheRecognitionEngineRecognitionIsRefusedAndPagesStillCome) {
  Start({});
  Set(kGreyPages);
  EXPECT_EQ(5, dll.VdxParSet(188, 1));
  for (int negative : {0, 1}) {
    SCOPED_TRACE(negative);
    Set({{108, negative}});
    std::vector<Page> pages;
    EXPECT_EQ(6, Scan(Documents({"1"}, 1), &pages));
    EXPECT_EQ(2u, pages.size());
  }
}

// The recognition results come before the page: the per-document callback reads the text of
// the document it is offered.
std::vector<std::string> g_offered;
DriverDll* g_driver = nullptr;
void __stdcall Offered(uint32_t reason, int32_t, int32_t) {
  if (reason != 4 || !g_driver) return;
  char text[256] = {};
  g_offered.push_back(g_driver->VdxParGet(216, text) == 0 ? text : "?");
}

TEST_F(DriverScanFilters, TheDocumentCallbackReadsTheRecognisedText) {
  Start({L"rizur.dll", L"QelOCR.dll", L"QelLock.dll", L"ocr\\ZODoderer.dll"});
  Set(kGreyPages);
  Set(OcrArea(1));
  g_offered.clear();
  g_driver = &dll;
  ASSERT_EQ(dll.VdxParSet(269, reinterpret_cast<intptr_t>(&Offered)), 0);
  std::vector<Page> pages;
  EXPECT_EQ(6, Scan(Documents({"4711", "0815"}, 1), &pages));
  dll.VdxParSet(269, 0);
  g_driver = nullptr;
  EXPECT_EQ((std::vector<std::string>{"4711", "0815"}), g_offered);
}

}  // namespace

