// The filter stage inside a scan from the emulated scanner, through the driver library's exports:
// recognition of each document's OCR line, block and page mode with the geometry the application
// receives, and engines missing beside the driver.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "QelImageInfo.h"
#include "driver_dll.h"
#include "emulator_env.h"
#include "emulator_host.h"

namespace {

typedef int(__stdcall* FnStartScan)(const char*, int32_t, int32_t);
typedef int(__stdcall* FnRecord)(QELIMAGEINFO*);
typedef int(__stdcall* FnFinal)(int32_t, void*);

// The character-information read of values 249 and 250: the candidates of one character.
struct CharInfoRequest {
  uint32_t size;
  int32_t first;
  int32_t requested;
  int32_t returned;
  uint16_t* entries;
};

// Every outside engine the filters may load.
const wchar_t* const kEngines[] = {L"rizur.dll", L"QelOCR.dll", L"QelLock.dll", L"ocr\\ZODoderer.dll"};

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
      release(&page.info);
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
        if (docs[d].ocrLine[i] != ' ') EXPECT_GE(front.chars[i][0] >> 8, kConfident) << i;
      }
      EXPECT_EQ("", pages[2 * d + 1].ocr);  // the back has no line to read
    }
  }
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
    if (code != uint8_t(docs[0].ocrLine[i])) EXPECT_LT(confidence, kConfident) << i << " read as " << char(code);
  }
  EXPECT_GT(low, 0);
}

}  // namespace
