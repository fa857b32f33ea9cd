// The image quality library beside the driver, on pages scanned from the emulated scanner: the
// values the per-document callback reads, checked against the delivered pages with ImageMagick,
// the compression the driver offers and the decoders of the host.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "qel_image_info.h"
#include "document.h"
#include "driver_dll.h"
#include "emulator_env.h"
#include "emulator_host.h"
#include "host_tools.h"
#include "registry_guard.h"
#include "text_convert.h"

namespace {

typedef int(__stdcall* FnStartScan)(const char*, int32_t, int32_t);
typedef int(__stdcall* FnRecord)(QELIMAGEINFO*);
typedef int(__stdcall* FnComp)(QELIMAGEINFO*, void*);

using driver_test::kGeneralKey;

// What the callback read for one document.
struct Offer {
  int32_t values[4] = {-9, -9, -9, -9};  // 356, 357, 359, 360
};
std::vector<Offer> g_offers;
DriverDll* g_iqaDriver = nullptr;

void __stdcall OfferIqa(uint32_t reason, int32_t, int32_t) {
  if (reason != 4 || !g_iqaDriver) return;
  Offer offer;
  const int ids[4] = {356, 357, 359, 360};
  for (int i = 0; i < 4; ++i) g_iqaDriver->VdxParGet(ids[i], &offer.values[i]);
  g_offers.push_back(offer);
}

struct IqaPage {
  QELIMAGEINFO info = {};
  std::vector<uint8_t> pixels;
  int32_t compressedSize = -1;
  std::vector<uint8_t> compressed;
};

class DriverIqa : public testing::Test {
 protected:
  // The driver's setting of the test, as it was before: put back when the test ends.
  kt_test::RegistryValueGuard iqaSetting{HKEY_CURRENT_USER, kGeneralKey, "IQASetting"};
  void SetUp() override {
    ASSERT_TRUE(CopyBuildFile(L"QelIQA.dll", dll.folder, L"QelIQA.dll"));
    ASSERT_TRUE(CopyBuildFile(L"QelIQA.ini", dll.folder, L"QelIQA.ini"));
    device = ServiceDevice(L"sti.dll");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(dll.Loaded());
    start = FnStartScan(dll.Proc("VdxStartScan"));
    readPage = FnRecord(dll.Proc("VdxReadPage"));
    release = FnRecord(dll.Proc("VdxReleaseImage"));
    comp = FnComp(dll.Proc("VdxCompImage"));
    ASSERT_TRUE(start && readPage && release && comp);
    RegDeleteKeyValueA(HKEY_CURRENT_USER, kGeneralKey, "IQASetting");
    ASSERT_EQ(dll.VdxProbe(), 0);
    // Both sides, 256-level grey at 200 dpi, each page cropped to its document; both tests, the
    // file-size test compressing as JPEG of quality 75.
    const std::pair<int, int> values[] = {{3, 0}, {22, 4}, {6, 200}, {7, 200}, {12, 1}, {355, 1}, {358, 1},
                                          {363, 2}, {364, 4}, {365, 75}};
    for (const auto& v : values) ASSERT_EQ(dll.VdxParSet(v.first, v.second), 0) << v.first;
    g_iqaDriver = &dll;
    g_offers.clear();
    ASSERT_EQ(dll.VdxParSet(269, reinterpret_cast<intptr_t>(&OfferIqa)), 0);
  }
  void TearDown() override {
    g_iqaDriver = nullptr;
    if (dll.Loaded()) dll.VdxTerminate();
  }

  // Writes a plain page of one grey level as a BMP of 200 dpi.
  std::string PlainPage(const char* name, const char* colour) {
    const std::wstring path = dll.folder + L"\\" + std::wstring(name, name + std::strlen(name));
    std::string out;
    EXPECT_EQ(kt_test::RunHost(std::string("convert -size 1300x560 -density 200 -units PixelsPerInch xc:") + colour +
                                   " -type TrueColor 'BMP3:" + kt_test::UnixPath(path) + "'",
                               &out),
              0)
        << out;
    return kt_test::Narrow(path);
  }

  // Scans the batch; each page read, its pixels kept and compressed by the driver as the
  // file-size test compresses it.
  int Scan(const std::vector<kt_emu::DocumentSpec>& docs, std::vector<IqaPage>* pages) {
    device->LoadHopper(docs);
    if (dll.VdxParSet(3, 1) != 0) return -1;  // "Duplex": both sides
    if (start(nullptr, 0, 0) != 0) return -1;
    for (int guard = 0; guard < 40; ++guard) {
      IqaPage page;
      page.info.cbSize = QELIMAGEINFO_SIZE;
      const int result = readPage(&page.info);
      if (result != 0) return result;
      const uint8_t* bits = static_cast<const uint8_t*>(page.info.lpImage);
      page.pixels.assign(bits, bits + page.info.tImageSize);
      QELIMAGEINFO record = page.info;
      const int32_t options[5] = {20, 2, 4, 1, 75};
      if (comp(&record, const_cast<int32_t*>(options)) == 0) {
        page.compressedSize = int32_t(record.tImageSize);
        const uint8_t* bytes = static_cast<const uint8_t*>(record.lpImage);
        page.compressed.assign(bytes, bytes + record.tImageSize);
      }
      release(&record);
      pages->push_back(page);
    }
    return -2;
  }

  // ImageMagick's count of the page's pixels below 128 inside margins of `margin` pixels.
  long DarkPixels(const IqaPage& page, int margin, const std::wstring& file) {
    std::string header = "P5\n" + std::to_string(page.info.lWidth) + " " + std::to_string(page.info.lHeight) + "\n255\n";
    {
      std::ofstream out(kt_test::UnixPath(file).c_str(), std::ios::binary);
      out << header;
      for (int32_t y = 0; y < page.info.lHeight; ++y)
        out.write(reinterpret_cast<const char*>(page.pixels.data()) + size_t(y) * size_t(page.info.lSync),
                  page.info.lWidth);
    }
    const int w = page.info.lWidth - 2 * margin, h = page.info.lHeight - 2 * margin;
    std::string out;
    int rc = kt_test::RunHost("convert '" + kt_test::UnixPath(file) + "' -crop " + std::to_string(w) + "x" +
                                  std::to_string(h) + "+" + std::to_string(margin) + "+" + std::to_string(margin) +
                                  " +repage -threshold 50% -depth 8 -format %c histogram:info:-",
                              &out);
    if (rc != 0) return -1;
    // Lines such as "   1234: (0,0,0) #000000 gray(0)"; no black line means none.
    size_t at = out.find("#000000");
    if (at == std::string::npos) return 0;
    size_t lineStart = out.rfind('\n', at);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    return std::strtol(out.c_str() + lineStart, nullptr, 10);
  }

  DriverDll dll;
  kt_emu::ScannerDevice* device = nullptr;
  FnStartScan start = nullptr;
  FnRecord readPage = nullptr, release = nullptr;
  FnComp comp = nullptr;
};

TEST_F(DriverIqa, EachDocumentOffersTheResultsOfItsFrontPage) {
  const std::string white = PlainPage("white.bmp", "white"), black = PlainPage("black.bmp", "black");
  std::vector<kt_emu::DocumentSpec> docs;
  std::string error;
  ASSERT_TRUE(kt_emu::ParseBatch("document\ndocument\ndocument\nfront " + white + "\ndocument\nfront " + black + "\n",
                                 "", docs, &error))
      << error;
  ASSERT_EQ(docs.size(), 4u);
  std::vector<IqaPage> pages;
  ASSERT_EQ(Scan(docs, &pages), 6);
  ASSERT_EQ(pages.size(), 8u);
  ASSERT_EQ(g_offers.size(), 4u);
  for (size_t d = 0; d < 4; ++d) {
    SCOPED_TRACE("document " + std::to_string(d + 1));
    const IqaPage& front = pages[2 * d];
    const Offer& offer = g_offers[d];
    ASSERT_EQ(front.info.lBps, 8);
    ASSERT_EQ(front.info.lXResolution, 200);
    // 5 mm margins at 200 dpi (the shipped defaults): 39 pixels.
    EXPECT_EQ(offer.values[1], DarkPixels(front, 39, dll.folder + L"\\page" + std::to_wstring(d) + L".pgm"));
    EXPECT_GE(offer.values[0], 0);
    EXPECT_EQ(offer.values[3], front.compressedSize);
    EXPECT_GE(offer.values[2], 0);
    // The driver's bytes decode as JPEG.
    const std::wstring jpeg = dll.folder + L"\\page" + std::to_wstring(d) + L".jpg";
    {
      std::ofstream out(kt_test::UnixPath(jpeg).c_str(), std::ios::binary);
      out.write(reinterpret_cast<const char*>(front.compressed.data()), std::streamsize(front.compressed.size()));
    }
    std::string out;
    EXPECT_EQ(kt_test::RunHost("djpeg '" + kt_test::UnixPath(jpeg) + "' > /dev/null", &out), 0) << out;
  }
  EXPECT_EQ(g_offers[2].values[0], 1);  // the white page is too light
  EXPECT_EQ(g_offers[2].values[1], 0);
  EXPECT_EQ(g_offers[3].values[0], 2);  // the black page too dark
  EXPECT_GT(g_offers[3].values[1], 0);
}

TEST_F(DriverIqa, ASettingsFileNamedByTheDriverKeyOverridesOneValue) {
  const std::wstring settings = dll.folder + L"\\iqa-settings.ini";
  {
    std::ofstream out(kt_test::UnixPath(settings).c_str(), std::ios::binary);
    out << "[IQA.Brightness.Gray.Front]\r\nMinimum Black Percentage=0\r\n";
  }
  const std::string path = kt_test::Narrow(settings);
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kGeneralKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  RegSetValueExA(key, "IQASetting", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()), DWORD(path.size() + 1));
  RegCloseKey(key);
  const std::string white = PlainPage("white.bmp", "white");
  std::vector<kt_emu::DocumentSpec> docs;
  ASSERT_TRUE(kt_emu::ParseBatch("document\nfront " + white + "\n", "", docs));
  std::vector<IqaPage> pages;
  ASSERT_EQ(Scan(docs, &pages), 6);
  ASSERT_EQ(g_offers.size(), 1u);
  EXPECT_EQ(g_offers[0].values[1], 0);
  EXPECT_EQ(g_offers[0].values[0], 0);  // no longer too light: the minimum is 0
}

}  // namespace
