// The add-on text on the back pages of a duplex scan: each back page equals the same page scanned
// with the add-on off with the glyphs of the built-in font put on it where the text goes; the
// fronts stay as they were; the expanded text travels with each page. The renderer on its own:
// orientations, raster operations, a 4-bit page, a broken font file.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "addon_setting.h"
#include "driver_module.h"
#include "vdx_driver.h"
#include "image.h"
#include "osprin_scan.h"
#include "scan_pipeline.h"
#include "host_tools.h"
#include "scan_fixture.h"
#include "text_convert.h"

namespace {

// A font cell as ink flags, read through GDI from the program's bitmap resource.
struct FontSheet {
  int width = 0, height = 0;
  std::vector<uint8_t> ink;
  explicit FontSheet(int id) {
    HBITMAP bitmap = static_cast<HBITMAP>(
        LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (!bitmap) return;
    BITMAP info;
    GetObjectA(bitmap, sizeof info, &info);
    width = info.bmWidth, height = info.bmHeight;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    ink.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) ink[size_t(y) * size_t(width) + size_t(x)] = GetPixel(dc, x, y) == RGB(0, 0, 0);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  // The ink of code c's cell at (x, y) once the cell is turned `degrees` clockwise.
  bool Ink(uint8_t c, int x, int y, int degrees) const {
    int sx = x, sy = y;  // where the turned pixel came from
    if (degrees == 90) sx = y, sy = 39 - x;
    else if (degrees == 180) sx = 39 - x, sy = 39 - y;
    else if (degrees == 270) sx = 39 - y, sy = x;
    const int cell = c - 32;
    return ink[size_t((cell / 16) * 40 + sy) * size_t(width) + size_t((cell % 16) * 40 + sx)] != 0;
  }
};

// `page` with the text's glyphs put on it the independent way: 1-bit pages get ink bits set,
// 8-bit pages black samples.
void PutText(CImage& page, const FontSheet& font, const std::string& text, int x, int y, int pitchX, int pitchY,
             int degrees) {
  int penX = x, penY = y;
  for (unsigned char c : text) {
    if (c == '\n') {
      penX = x, penY += pitchY;
      continue;
    }
    if (penX + 40 > page.GetWidth() || penY + 40 > page.GetHeight()) continue;
    for (int gy = 0; gy < 40; ++gy)
      for (int gx = 0; gx < 40; ++gx) {
        if (!font.Ink(c, gx, gy, degrees)) continue;
        uint8_t* line = page.GetLinePointer(penY + gy);
        const int px = penX + gx;
        if (page.GetBitsPerSample() == 1) line[px / 8] = uint8_t(line[px / 8] | (0x80 >> (px % 8)));
        else
          for (int s = 0; s < page.GetSamplesPerPixel(); ++s)
            (page.GetOrder() == LINE_ORDER ? line[s * page.GetSync() + px] : line[px * page.GetSamplesPerPixel() + s]) = 0;
      }
    penX += pitchX;
  }
}

std::vector<uint8_t> Pixels(const CImage& image) {
  const uint8_t* p = static_cast<const uint8_t*>(image.GetImage());
  return std::vector<uint8_t>(p, p + size_t(image.GetLineStride()) * size_t(image.GetHeight()));
}

class AddonScan : public ScanFixture {
 protected:
  void SetUp() override {
    ScanFixture::SetUp();
    Probe("KT-70");
    ASSERT_EQ(driver->ParSet(3, 1), 0);  // both sides
    savedModule = GetDriverModule();
    SetDriverModule(GetModuleHandleA(nullptr));  // the fonts are this program's resources
  }
  void TearDown() override {
    SetDriverModule(savedModule);
    ScanFixture::TearDown();
  }
  HMODULE savedModule = nullptr;
  struct Page {
    std::unique_ptr<CImage> image;
    std::string addoned;  // the value 348, or "(none)"
  };
  std::vector<Page> Scan(int documents) {
    Load(documents);
    std::vector<Page> pages;
    VdxOsprinScanThread thread(driver);
    EXPECT_EQ(RunBatch(thread, [&](VdxScanPipeline& pipeline, const CImage& image) {
                Page p{std::unique_ptr<CImage>(new CImage), "(none)"};
                p.image->CopyFrom(image);
                char text[256] = {0};
                int32_t code = 0;
                if (pipeline.GetFinalPageInformation(348, text, &code)) p.addoned = text;
                pages.push_back(std::move(p));
              }),
              6);
    return pages;
  }
};

// Three documents in bi-level, grey and colour: fronts unchanged, backs with "No.<C3>" at
// 10 mm / 20 mm (y 78, x 157 at 200 dpi) in the 200 dpi font (resource 128, pitch 24), the counter
// 100, 105, 110 after a reset with step 5.
TEST_F(AddonScan, BackPagesCarryTheTextAndTheCounter) {
  const FontSheet font(128);
  ASSERT_EQ(font.width, 640);
  ASSERT_EQ(font.height, 280);
  char dump[MAX_PATH] = {0};
  GetEnvironmentVariableA("KT_ADDON_DUMP", dump, sizeof dump);
  std::ostringstream cases;
  for (int mode : {16, 4, 8}) {
    ASSERT_EQ(driver->ParSet(22, mode), 0);
    ASSERT_EQ(driver->ParSet(61, 0), 0);
    std::vector<Page> plain = Scan(3);
    ASSERT_EQ(plain.size(), 6u);
    ASSERT_EQ(driver->ParSet(61, 1), 0);
    driver->FindTagByMemberName("strAddon")->SetAscii("No.<C3>");
    ASSERT_EQ(driver->ParSet(352, 10), 0);
    ASSERT_EQ(driver->ParSet(350, 20), 0);
    driver->FindTagByMemberName("strAddonCounterStart")->SetAscii("100");
    driver->FindTagByMemberName("strAddonCounterStep")->SetAscii("5");
    ASSERT_EQ(driver->ParSet(347, 0), 0);
    std::vector<Page> addon = Scan(3);
    ASSERT_EQ(addon.size(), 6u);
    const char* const shown[] = {"No.100", "No.105", "No.110"};
    for (size_t i = 0; i < 6; ++i) {
      const CImage& before = *plain[i].image;
      CImage& after = *addon[i].image;
      ASSERT_EQ(after.GetBitsPerSample(), before.GetBitsPerSample()) << mode;
      ASSERT_EQ(after.GetSamplesPerPixel(), before.GetSamplesPerPixel()) << mode;
      ASSERT_EQ(after.GetXResolution(), 200);
      if (i % 2 == 0) {  // a front
        EXPECT_EQ(Pixels(after), Pixels(before)) << mode << " page " << i;
        EXPECT_EQ(addon[i].addoned, "(none)");
        continue;
      }
      EXPECT_EQ(addon[i].addoned, shown[i / 2]) << mode;
      CImage expected;
      expected.CopyFrom(before);
      PutText(expected, font, shown[i / 2], 157, 78, 24, 24, 270);
      EXPECT_NE(Pixels(expected), Pixels(before));
      EXPECT_EQ(Pixels(after), Pixels(expected)) << mode << " page " << i;
      if (dump[0]) {  // the pages for ImageMagick's own drawing
        char plainName[64], drawnName[64];
        std::snprintf(plainName, sizeof plainName, "plain-%d-%zu.bmp", mode, i);
        std::snprintf(drawnName, sizeof drawnName, "drawn-%d-%zu.bmp", mode, i);
        ASSERT_TRUE(before.SaveBmp((std::string(dump) + "\\" + plainName).c_str()));
        ASSERT_TRUE(after.SaveBmp((std::string(dump) + "\\" + drawnName).c_str()));
        cases << plainName << " " << drawnName << " addon128.bmp " << shown[i / 2] << " 157 78 24\n";
      }
    }
  }
  if (dump[0]) {
    const std::string list = cases.str();
    ASSERT_TRUE(kt_emu::WriteFileBytes(std::string(dump) + "\\cases.txt", std::vector<uint8_t>(list.begin(), list.end())));
  }
  // The counter as the parameters 327 and 328 read it.
  int32_t counter = -1;
  char digits[64] = {0};
  EXPECT_EQ(driver->ParGetSpecial(327, &counter), 1);
  EXPECT_EQ(driver->ParGetSpecial(328, digits), 1);
  EXPECT_EQ(counter, 110);  // the last document's
  EXPECT_EQ(std::string(digits), std::string(29, '0') + "110");
}

}  // namespace

namespace {

// A font file that is no font ends the batch with 5 at the first back page.
TEST_F(AddonScan, ABrokenFontFileEndsTheBatch) {
  const std::wstring dir = kt_test::MakeTempDir(L"addon-font");
  folders.push_back(dir);
  const std::string path = kt_test::Narrow(dir) + "\\font.bmp";
  ASSERT_TRUE(kt_emu::WriteFileBytes(path, std::vector<uint8_t>{'B', 'M', 0, 0}));
  ASSERT_EQ(driver->GetGeneralKey().SetStringValue(path.c_str(), "AddonFontPath"), ERROR_SUCCESS);
  ASSERT_EQ(driver->ParSet(61, 1), 0);
  driver->FindTagByMemberName("strAddon")->SetAscii("No.<C3>");
  Load(2);
  VdxOsprinScanThread thread(driver);
  int pages = 0;
  const int result = RunBatch(thread, [&](VdxScanPipeline&, const CImage&) { ++pages; });
  driver->GetGeneralKey().DeleteValue("AddonFontPath");
  EXPECT_EQ(result, 5);
  EXPECT_LE(pages, 1);  // at most the first front
}

class AddonRender : public AddonScan {};

// The renderer on one white 8-bit page at 200 dpi: the orientations turn the glyphs (0: 270
// degrees, 1: none, 2: 90, 3: 180), 1 and 3 use the vertical brackets, 1 and 2 lay the text out
// as a block read backwards.
TEST_F(AddonRender, OrientationsTurnTheGlyphs) {
  const FontSheet font(128);
  ASSERT_EQ(driver->ParSet(61, 1), 0);
  driver->FindTagByMemberName("strAddon")->SetAscii("A(B\nC");
  struct Case {
    int rotation, degrees;
    std::string drawn;
  } cases[] = {
      {0, 270, "A(B\nC"},
      {1, 0, "\n\n  C\nB\x85" "A"},
      {2, 90, "\n\n  C\nB(A"},
      {3, 180, "A\x85" "B\nC"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(driver->ParSet(342, c.rotation), 0) << c.rotation;
    CImage page, expected;
    ASSERT_TRUE(page.Create(400, 300, 8));
    page.SetResolution(200, 200);
    page.FillWhite();
    expected.CopyFrom(page);
    CAddonSetting setting(driver);
    std::string text;
    ASSERT_TRUE(setting.Exec(page, 0, 1, &text));
    EXPECT_EQ(text, "A(B\nC");
    PutText(expected, font, c.drawn, 0, 0, 24, 24, c.degrees);
    EXPECT_EQ(Pixels(page), Pixels(expected)) << c.rotation;
  }
}

// A 4-bit page is drawn at 8 bits and goes back to 4; the place crosses the two positions
// (X 10 mm, Y 20 mm at 300 dpi: x 236, y 118); a glyph that would cross the right edge is not
// drawn, nor the rest of its line; a font file that is no font gives 5 and the page keeps its
// format.
TEST_F(AddonRender, FourBitPagesPlacesEdgesAndABrokenFont) {
  const FontSheet font(130);
  ASSERT_EQ(driver->ParSet(61, 1), 0);
  driver->FindTagByMemberName("strAddon")->SetAscii("XYZ\nW");
  ASSERT_EQ(driver->ParSet(352, 10), 0);
  ASSERT_EQ(driver->ParSet(350, 20), 0);
  CImage page;
  ASSERT_TRUE(page.CreateSamples(300, 200, 4, 1));  // 236 + 40 fits, 276 + 40 does not
  page.SetResolution(300, 300);
  std::memset(page.GetImage(), 0xFF, page.GetImageSize());
  CImage grey;
  grey.CopyFrom(page);
  ASSERT_TRUE(grey.ConvertTo8Bit());
  PutText(grey, font, "X\nW", 236, 118, 40, 40, 270);
  CAddonSetting setting(driver);
  std::string text;
  ASSERT_TRUE(setting.Exec(page, 0, 1, &text));
  EXPECT_EQ(text, "XYZ\nW");
  ASSERT_EQ(page.GetBitsPerSample(), 4);
  ASSERT_TRUE(page.ConvertTo8Bit());
  EXPECT_EQ(Pixels(page), Pixels(grey));

  const std::wstring dir = kt_test::MakeTempDir(L"addon-font");
  folders.push_back(dir);
  const std::string path = kt_test::Narrow(dir) + "\\font.bmp";
  ASSERT_TRUE(kt_emu::WriteFileBytes(path, std::vector<uint8_t>{'B', 'M', 0, 0}));
  ASSERT_EQ(driver->GetGeneralKey().SetStringValue(path.c_str(), "AddonFontPath"), ERROR_SUCCESS);
  CImage four;
  ASSERT_TRUE(four.CreateSamples(320, 200, 4, 1));
  four.SetResolution(300, 300);
  int code = 0;
  try {
    setting.Exec(four, 0, 1, &text);
  } catch (int thrown) {
    code = thrown;
  }
  driver->GetGeneralKey().DeleteValue("AddonFontPath");
  EXPECT_EQ(code, 5);
  EXPECT_EQ(four.GetBitsPerSample(), 4);
}

// At 200 dpi the small font is resource 134 with a pitch of 16, the normal one 128 with 24; the
// glyphs are ORed into a bi-level page and ANDed into grey and colour pages, colour in either
// sample order (every sample of an ink pixel black, the others kept).
TEST_F(AddonRender, PageFormatsAndTheSmallFont) {
  ASSERT_EQ(driver->ParSet(61, 1), 0);
  driver->FindTagByMemberName("strAddon")->SetAscii("AB");
  struct Case {
    const char* name;
    int bits, samples;
    uint32_t order;
    int small, resource, pitch;
  } cases[] = {
      {"bi-level, small", 1, 1, LINE_ORDER, 1, 134, 16},
      {"grey, small", 8, 1, LINE_ORDER, 1, 134, 16},
      {"colour planar", 8, 3, LINE_ORDER, 0, 128, 24},
      {"colour chunky", 8, 3, PIXEL_ORDER, 0, 128, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver->SetMemberLong("bAddonSmallFont", c.small);
    CImage page, expected, blank;
    const int32_t lineBytes = c.bits == 1 ? 16 : (c.order == PIXEL_ORDER ? 120 * c.samples : 120);
    ASSERT_TRUE(page.CreateEx(120, lineBytes, 60, c.bits, c.samples, c.order));
    page.SetResolution(200, 200);
    std::memset(page.GetImage(), c.bits == 1 ? 0x81 : 0xC8, page.GetImageSize());  // ink and paper to keep
    expected.CopyFrom(page);
    blank.CopyFrom(page);
    CAddonSetting setting(driver);
    std::string text;
    ASSERT_TRUE(setting.Exec(page, 0, 1, &text));
    PutText(expected, FontSheet(c.resource), "AB", 0, 0, c.pitch, 24, 270);
    EXPECT_NE(Pixels(expected), Pixels(blank));
    EXPECT_EQ(Pixels(page), Pixels(expected));
  }
  driver->SetMemberLong("bAddonSmallFont", 0);
}

// A document's stored values (text, font size, place) replace the parameters when that document
// is drawn; the first record of an id counts; a removed record no longer does; negative ids store
// nothing.
TEST_F(AddonRender, PerDocumentValuesReplaceTheParameters) {
  const FontSheet normal(128), small(134);
  ASSERT_EQ(driver->ParSet(61, 1), 0);
  auto set = [&](const char* text, int smallFont, int x, int y) {
    driver->FindTagByMemberName("strAddon")->SetAscii(text);
    driver->SetMemberLong("bAddonSmallFont", smallFont);
    ASSERT_EQ(driver->ParSet(352, x), 0);
    ASSERT_EQ(driver->ParSet(350, y), 0);
  };
  CAddonSetting setting(driver);
  set("RQ", 1, 0, 0);
  setting.Set(5);
  set("XX", 0, 0, 0);
  setting.Set(5);  // a second record of the same document: the first counts
  setting.Set(-1);
  set("S", 0, 5, 10);  // y 39, x 78 at 200 dpi
  tagADDONPARAM record;
  EXPECT_FALSE(setting.GetParam(&record, -1));
  ASSERT_TRUE(setting.GetParam(&record, 5));
  EXPECT_STREQ(record.text, "RQ");
  EXPECT_EQ(record.smallFont, 1);
  auto drawn = [&](int32_t document, std::string* text) {
    CImage page;
    page.CreateSamples(160, 100, 8, 1);
    page.SetResolution(200, 200);
    page.FillWhite();
    EXPECT_TRUE(setting.Exec(page, document, 1, text));
    return Pixels(page);
  };
  auto expected = [&](const FontSheet& font, const char* text, int x, int y, int pitch) {
    CImage page;
    page.CreateSamples(160, 100, 8, 1);
    page.SetResolution(200, 200);
    page.FillWhite();
    PutText(page, font, text, x, y, pitch, 24, 270);
    return Pixels(page);
  };
  std::string text;
  EXPECT_EQ(drawn(5, &text), expected(small, "RQ", 0, 0, 16));
  EXPECT_EQ(text, "RQ");
  EXPECT_EQ(drawn(6, &text), expected(normal, "S", 78, 39, 24));
  EXPECT_EQ(text, "S");
  setting.Delete(5);
  ASSERT_TRUE(setting.GetParam(&record, 5));
  EXPECT_STREQ(record.text, "XX");
  setting.Delete(5);
  EXPECT_FALSE(setting.GetParam(&record, 5));
  EXPECT_EQ(drawn(5, &text), expected(normal, "S", 78, 39, 24));
  driver->SetMemberLong("bAddonSmallFont", 0);
}

// "AddonFontPath" names a BMP file that is used instead of the built-in fonts (here the 300 dpi
// font on a 200 dpi page, still at the 200 dpi pitch).
TEST_F(AddonRender, AFontFileReplacesTheBuiltInFonts) {
  const FontSheet font(130);
  HRSRC found = FindResourceA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(130), MAKEINTRESOURCEA(2));  // RT_BITMAP
  ASSERT_NE(found, nullptr);
  const DWORD size = SizeofResource(GetModuleHandleA(nullptr), found);
  const uint8_t* dib = static_cast<const uint8_t*>(LockResource(LoadResource(GetModuleHandleA(nullptr), found)));
  ASSERT_NE(dib, nullptr);
  // The resource is the bitmap without its file header.
  const uint32_t header = 14, offset = header + 40 + 2 * 4, total = header + size;
  std::vector<uint8_t> file(total, 0);
  const uint8_t fileHeader[14] = {'B', 'M', uint8_t(total), uint8_t(total >> 8), uint8_t(total >> 16), uint8_t(total >> 24),
                                  0, 0, 0, 0, uint8_t(offset), 0, 0, 0};
  std::memcpy(file.data(), fileHeader, header);
  std::memcpy(file.data() + header, dib, size);
  const std::wstring dir = kt_test::MakeTempDir(L"addon-fontfile");
  folders.push_back(dir);
  const std::string path = kt_test::Narrow(dir) + "\\font.bmp";
  ASSERT_TRUE(kt_emu::WriteFileBytes(path, file));
  ASSERT_EQ(driver->GetGeneralKey().SetStringValue(path.c_str(), "AddonFontPath"), ERROR_SUCCESS);
  struct Remove {
    VdxOsprin* driver;
    ~Remove() { driver->GetGeneralKey().DeleteValue("AddonFontPath"); }
  } remove{driver};
  ASSERT_EQ(driver->ParSet(61, 1), 0);
  driver->FindTagByMemberName("strAddon")->SetAscii("Hi");
  CImage page, expected;
  ASSERT_TRUE(page.Create(120, 60, 8));
  page.SetResolution(200, 200);
  page.FillWhite();
  expected.CopyFrom(page);
  CAddonSetting setting(driver);
  std::string text;
  ASSERT_TRUE(setting.Exec(page, 0, 1, &text));
  PutText(expected, font, "Hi", 0, 0, 24, 24, 270);
  EXPECT_EQ(Pixels(page), Pixels(expected));
}

// The diagnostic dump: with bImpBmpDump on and the registry value "ImpBmpDump" n (nonzero), each
// rendered page is saved as ImpBmpDump%04d.bmp (n) in the temporary folder, as drawn (a 4-bit page
// still at 8 bits), and n + 1 is stored. Off, or with n 0, nothing is written. ImageMagick reads
// the files back.
TEST_F(AddonRender, TheDumpSavesEachRenderedPageUnderTheNextNumber) {
  const FontSheet font(128);
  const std::wstring dir = kt_test::MakeTempDir(L"addon-dump");
  folders.push_back(dir);
  char savedTmp[MAX_PATH] = {0};
  const DWORD hadTmp = GetEnvironmentVariableA("TMP", savedTmp, sizeof savedTmp);
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", (dir + L"\\").c_str()));
  struct Restore {
    VdxOsprin* driver;
    const char* tmp;
    ~Restore() {
      SetEnvironmentVariableA("TMP", tmp);
      driver->GetGeneralKey().DeleteValue("ImpBmpDump");
      driver->SetCapability("bImpBmpDump", 0);
    }
  } restore{driver, hadTmp ? savedTmp : nullptr};
  ASSERT_EQ(driver->ParSet(61, 1), 0);
  driver->FindTagByMemberName("strAddon")->SetAscii("A");
  auto files = [&] {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((dir + L"\\*.bmp").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.push_back(std::string(found.cFileName, found.cFileName + wcslen(found.cFileName)));
    while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
  };
  // A white page of `bits` at 200 dpi, drawn.
  auto render = [&](int bits, CImage& page) {
    ASSERT_TRUE(page.CreateSamples(96, 48, bits, 1));
    page.SetResolution(200, 200);
    std::memset(page.GetImage(), 0xFF, page.GetImageSize());
    CAddonSetting setting(driver);
    std::string text;
    ASSERT_TRUE(setting.Exec(page, 0, 1, &text));
  };
  // Off (as the driver always has it), or on with the value 0: nothing.
  for (int on : {0, 1}) {
    driver->SetCapability("bImpBmpDump", on);
    ASSERT_EQ(driver->GetGeneralKey().SetDwordValue(on ? 0 : 7, "ImpBmpDump"), ERROR_SUCCESS);
    CImage page;
    render(8, page);
    EXPECT_TRUE(files().empty()) << on;
    EXPECT_EQ(driver->GetGeneralKey().GetDwordValue("ImpBmpDump", 99), on ? 0u : 7u);
  }
  driver->SetCapability("bImpBmpDump", 1);
  ASSERT_EQ(driver->GetGeneralKey().SetDwordValue(7, "ImpBmpDump"), ERROR_SUCCESS);
  CImage grey, four;
  render(8, grey);
  render(4, four);
  EXPECT_EQ(four.GetBitsPerSample(), 4);  // the page itself goes back to 4 bits
  EXPECT_EQ(files(), (std::vector<std::string>{"ImpBmpDump0007.bmp", "ImpBmpDump0008.bmp"}));
  EXPECT_EQ(driver->GetGeneralKey().GetDwordValue("ImpBmpDump", 0), 9u);
  // Both files hold the white page with the glyph ANDed in at (0, 0), 8 bits a pixel.
  CImage expected;
  ASSERT_TRUE(expected.Create(96, 48, 8));
  expected.SetResolution(200, 200);
  expected.FillWhite();
  PutText(expected, font, "A", 0, 0, 24, 24, 270);
  std::string rows;
  for (int y = 0; y < 48; ++y) rows.append(reinterpret_cast<const char*>(expected.GetLinePointer(y)), 96);
  for (const wchar_t* name : {L"ImpBmpDump0007.bmp", L"ImpBmpDump0008.bmp"}) {
    const std::string file = kt_test::UnixPath(dir + L"\\" + name);
    std::string shape, pixels;
    ASSERT_EQ(kt_test::RunHost("identify -format '%w %h %z' '" + file + "'", &shape), 0);
    EXPECT_EQ(shape, "96 48 8") << file;
    ASSERT_EQ(kt_test::RunHost("convert '" + file + "' -depth 8 gray:-", &pixels), 0);
    EXPECT_TRUE(pixels == rows) << file;
  }
}

}  // namespace
