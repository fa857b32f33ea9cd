// The layers' binding of the MICR/OCR engine and of the cross-process lock, on our engine and
// lock libraries beside the program and the emulator's cheques: the driver's MICR record, the
// information record the engine is given, the cut of the front image, and the result layout
// with an engine that answers what a test wants.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qel_mocr_library.h"
#include "device.h"
#include "mocr_support.h"
#include "profile.h"
#include "registry_guard.h"

namespace {

using micr_samples::Cheque;
using micr_samples::Shown;
using vsl::CQelImageRaster;
using vsl::CQelMocrLibrary;
using vsl::CQelReadData;

const char kTitle[] = "QelMocrBindingTest";
const char kTitleKey[] = "Software\\Brenvik Electronics Inc.\\QelVScan\\QelMocrBindingTest";

// The switches of one test: none when it starts, none left on any way out of it.
class SwitchScope : public kt_test::FreshRegistryKey {
 public:
  SwitchScope() : FreshRegistryKey(HKEY_CURRENT_USER, kTitleKey) {}
};
const std::string kCode = "U000123U T123456780T 9876543210U";

void SetSwitch(const char* name, DWORD value) { vsl::CQelRegUtil(kTitle).Write(vsl::kFilterKey, name, value); }

// The record our engine was last given.
MOCR_INFORMATION LastInformation() {
  MOCR_INFORMATION info;
  std::memset(&info, 0xEE, sizeof info);
  typedef uint32_t(__stdcall * Last)(MOCR_INFORMATION*, uint32_t);
  auto last = reinterpret_cast<Last>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("QelMocr.dll"), "QelMocrGetLastInformation")));
  EXPECT_TRUE(last && last(&info, sizeof info) == sizeof info);
  return info;
}

struct Read {
  int result = 0;
  std::vector<uint8_t> record;
};

Read DoMocr(CQelMocrLibrary& lib, const kt_emu::DocumentSpec& doc, size_t length, int32_t marginTop = 0) {
  CQelImageRaster front;
  vsl::rst::CQelRaster wave;
  CQelReadData margin;
  EXPECT_TRUE(mocr_support::FrontImage(doc, 200, front));
  EXPECT_TRUE(mocr_support::Bytes(micr_samples::Waveform(doc), wave));
  mocr_support::Margins(margin, 0, marginTop, 0, 0);
  Read r;
  r.record.assign(length, 0);
  r.result = lib.DoMocr(&front, &wave, &margin, 1200, r.record.data(), static_cast<uint32_t>(length));
  return r;
}

class Binding : public ::testing::TestWithParam<const vsl::QelMocrEdition*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib.Init());
    lib.SetFont(13);
    lib.SetSpace(true);
  }
  SwitchScope switches;
  CQelMocrLibrary lib{*GetParam(), kTitle};
};

// The whole record: the code line with the 7-bit operation, its confidences, the runner-up and
// its confidences; the short form gets the string as the engine produced it, whose unsure
// characters carry bit 7.
TEST_P(Binding, FillsTheDriversRecordFromTheWaveform) {
  const Read clean = DoMocr(lib, Cheque(kCode), 289);
  ASSERT_EQ(0, clean.result);
  EXPECT_EQ(1, clean.record[0]);
  EXPECT_EQ(kCode.size(), clean.record[4]);
  EXPECT_EQ(Shown(kCode), mocr_support::RecordText(clean.record));
  for (size_t i = 0; i < kCode.size(); ++i) {
    if (kCode[i] != ' ') {
      EXPECT_GE(clean.record[76 + i], 60) << i;
    }
  }
  EXPECT_EQ(kCode.size(), mocr_support::RecordText(clean.record, 147).size());
  EXPECT_EQ(0, clean.record[75]);
  EXPECT_EQ(0, clean.record[146]);

  const Read noisy = DoMocr(lib, Cheque(kCode, {3, 0}), 289);
  ASSERT_EQ(0, noisy.result);
  std::string want = Shown(kCode);
  want[2] = '?';
  EXPECT_EQ(want, mocr_support::RecordText(noisy.record));
  EXPECT_LT(noisy.record[76 + 2], 60);

  const Read shortForm = DoMocr(lib, Cheque(kCode, {3, 0}), 76);
  ASSERT_EQ(0, shortForm.result);
  want[2] = static_cast<char>('?' | 0x80);
  EXPECT_EQ(want, mocr_support::RecordText(shortForm.record));
  EXPECT_EQ(0, shortForm.record[75]);
}

// The missing character shows in the image the layer cuts from the front; with "MicrOnly" the
// engine gets no image and the OCR part of its record is zero.
TEST_P(Binding, ImageCutOutAndMicrOnly) {
  const kt_emu::DocumentSpec doc = Cheque(kCode, {0, 5});
  std::string want = Shown(kCode);
  want[4] = '?';
  EXPECT_EQ(want, mocr_support::RecordText(DoMocr(lib, doc, 289).record));
  MOCR_INFORMATION info = LastInformation();
  EXPECT_EQ(1200, info.Ocr.lHeight);  // the document's length at 200 dpi, turned
  EXPECT_EQ(550, info.Ocr.lWidth);
  EXPECT_EQ(200, info.Ocr.lResolution);

  SetSwitch("MicrOnly", 1);
  want[4] = ' ';
  EXPECT_EQ(want, mocr_support::RecordText(DoMocr(lib, doc, 289).record));
  info = LastInformation();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&info.Ocr);
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof info.Ocr, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(3, info.Micr.lChannel);
}

INSTANTIATE_TEST_SUITE_P(Editions, Binding, ::testing::Values(&vsl::kMocrSkerin, &vsl::kMocrOsprin),
                         [](const ::testing::TestParamInfo<const vsl::QelMocrEdition*>& p) {
                           return std::string(p.param == &vsl::kMocrSkerin ? "KTS1" : "KT4070");
                         });

// The KT-S1 delivers the waveform as 4-byte samples: its three bytes become the three planes.
TEST(BindingKts1, ReadsTheWaveformTheDeviceDelivers) {
  kt_emu::ScannerDevice device(*kt_emu::FindProfile("KT-S1"));
  kt_emu::DocumentSpec doc = Cheque("T555666777T 12345U");
  device.LoadHopper({doc});
  const uint8_t load[10] = {0x31, 0x01};
  ASSERT_TRUE(device.Execute(load, 10, kt_emu::Direction::None, nullptr, 0).Good());
  std::vector<uint8_t> samples(32768);
  const uint8_t read[10] = {0x28, 0, 0x86, 0, 0, 0, 0, 0x80, 0x00, 0};
  const kt_emu::ExecResult r = device.Execute(read, 10, kt_emu::Direction::In, samples.data(), samples.size());
  ASSERT_FALSE(r.Good());  // shorter than asked: an incorrect-length end
  ASSERT_TRUE(r.sense.Ili());
  ASSERT_EQ(0u, r.transferred % 4);
  const size_t n = r.transferred / 4;
  std::vector<uint8_t> planes(3 * n);
  for (size_t k = 0; k < n; ++k)
    for (size_t t = 0; t < 3; ++t) planes[t * n + k] = samples[4 * k + t];

  CQelMocrLibrary lib(vsl::kMocrSkerin, kTitle);
  ASSERT_TRUE(lib.Init());
  lib.SetFont(13);
  CQelImageRaster front;
  vsl::rst::CQelRaster wave;
  CQelReadData margin;
  ASSERT_TRUE(mocr_support::FrontImage(doc, 200, front));
  ASSERT_TRUE(mocr_support::Bytes(planes, wave));
  mocr_support::Margins(margin, 0, 0, 0, 0);
  std::vector<uint8_t> record(289, 0);
  ASSERT_EQ(0, lib.DoMocr(&front, &wave, &margin, 1200, record.data(), 289));
  EXPECT_EQ(":555666777:12345<", mocr_support::RecordText(record));  // no space flag
}

std::vector<uint8_t> TempFile(const char* name) {
  char folder[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen((std::string(folder) + name).c_str(), "rb");
  if (!f) return bytes;
  uint8_t buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  std::remove((std::string(folder) + name).c_str());
  return bytes;
}

uint32_t Le(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// "MocrDebug" n: the turned image, the front and the waveform with its header are written under
// n, and the switch moves on to n + 1.
TEST(BindingDebug, DumpsUnderTheSwitchesNumber) {
  SwitchScope switches;
  SetSwitch("MocrDebug", 41);
  CQelMocrLibrary lib(vsl::kMocrSkerin, kTitle);
  ASSERT_TRUE(lib.Init());
  lib.SetFont(13);
  lib.SetSensitivity(3);
  lib.SetPlurality(2);
  const kt_emu::DocumentSpec doc = Cheque("T1T");
  EXPECT_EQ(0, DoMocr(lib, doc, 289).result);
  EXPECT_EQ(42u, vsl::CQelRegUtil(kTitle).Read(vsl::kFilterKey, "MocrDebug", 0));
  const std::vector<uint8_t> turned = TempFile("MocrDebug41.bmp"), front = TempFile("MocrDebug41_org.bmp"),
                             data = TempFile("MocrDebug41.dat");
  ASSERT_GT(turned.size(), 54u);
  EXPECT_EQ(550u, Le(turned, 18));   // the turned image is as wide as the front is high
  EXPECT_EQ(1200u, Le(turned, 22));
  ASSERT_GT(front.size(), 54u);
  EXPECT_EQ(1200u, Le(front, 18));
  const std::vector<uint8_t> wave = micr_samples::Waveform(doc);
  ASSERT_EQ(44 + wave.size(), data.size());
  const uint32_t header[11] = {44, 13, uint32_t(wave.size()), 0, 50, 3, 3, 2, 0, 0, 0};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(header[i], Le(data, 4 * i)) << i;
  EXPECT_TRUE(std::equal(wave.begin(), wave.end(), data.begin() + 44));
}

// A grey front of `width` x `height` pixels at 200 dpi without a code line.
void GreyFront(CQelImageRaster& front, int32_t width, int32_t height) {
  ASSERT_TRUE(front.Create(width, height, 8, PIXEL_ORDER));
  std::memset(front.GetInfo().lpImage, 255, front.GetSize());
  front.SetXResolution(200);
  front.SetYResolution(200);
}

// The information record and the cut of the front image, by edition.
TEST(BindingRecord, CutAndRectangleByEdition) {
  const std::vector<uint8_t> samples = micr_samples::Waveform(Cheque("T1T"));
  struct Case {
    const char* name;
    const vsl::QelMocrEdition* edition;
    int32_t width, height, marginTop, marginBottom;
    uint8_t weight;
    MOCR_RECT rect;
    int32_t cutLines;  // the turned image's width
  } cases[] = {
      // OCR weight 100: the rectangle of the code-line end, 19050 and 2000 micrometres up.
      {"KT-S1 weight 100", &vsl::kMocrSkerin, 1000, 400, 0, 0, 100, {10, 850, 390, 985}, 400},
      {"KT-S1 other weight", &vsl::kMocrSkerin, 1000, 400, 0, 0, 50, {10, 10, 390, 990}, 400},
      // The KT-S1 cut ends above the lower margin; the earlier layer's at the image's end.
      {"KT-S1 margins", &vsl::kMocrSkerin, 300, 1000, -300, 600, 0, {10, 10, 840, 290}, 850},
      {"KT-40/70 margins", &vsl::kMocrOsprin, 300, 1000, -300, 600, 100, {10, 10, 940, 290}, 950},
      {"KT-40/70 1000 x 300", &vsl::kMocrOsprin, 300, 1000, 0, 0, 0, {10, 10, 990, 290}, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CQelMocrLibrary lib(*c.edition, kTitle);
    ASSERT_TRUE(lib.Init());
    lib.SetFont(13);
    lib.SetSpace(false);
    lib.SetSensitivity(4);
    lib.SetPlurality(2);
    lib.SetOcrWeight(c.weight);
    CQelImageRaster front;
    vsl::rst::CQelRaster wave;
    CQelReadData margin;
    GreyFront(front, c.width, c.height);
    ASSERT_TRUE(mocr_support::Bytes(samples, wave));
    mocr_support::Margins(margin, 0, c.marginTop, 0, c.marginBottom);
    std::vector<uint8_t> record(289, 0);
    ASSERT_EQ(0, lib.DoMocr(&front, &wave, &margin, 1200, record.data(), 289));
    const MOCR_INFORMATION info = LastInformation();
    EXPECT_EQ(sizeof info, info.dwSize);
    EXPECT_EQ(13, info.lFont);
    EXPECT_EQ(0, info.bEnableSpace);
    EXPECT_EQ(4, info.lSensitibity);
    EXPECT_EQ(2, info.lPlurarity);
    EXPECT_EQ(c.edition->hasOcrWeight ? c.weight : 0, info.byOcrWeight[0]);
    EXPECT_EQ(0, info.byOcrWeight[1] | info.byOcrWeight[2] | info.byOcrWeight[3] | info.lReserve2);
    EXPECT_EQ(int32_t(samples.size()), info.Micr.lDataLength);
    EXPECT_EQ(50, info.Micr.lMicroMeterPerSample);
    EXPECT_EQ(c.cutLines, info.Ocr.lWidth);
    EXPECT_EQ(c.width, info.Ocr.lHeight);
    EXPECT_EQ(1, info.Ocr.lSpp);
    EXPECT_EQ(8, info.Ocr.lBps);
    EXPECT_EQ(c.rect.left, info.Ocr.rect.left);
    EXPECT_EQ(c.rect.top, info.Ocr.rect.top);
    EXPECT_EQ(c.rect.right, info.Ocr.rect.right);
    EXPECT_EQ(c.rect.bottom, info.Ocr.rect.bottom);
  }
}

TEST(BindingRecord, RefusesWhatItCannotRead) {
  CQelMocrLibrary lib(vsl::kMocrSkerin, kTitle);
  CQelImageRaster front, deep;
  vsl::rst::CQelRaster wave;
  CQelReadData margin, shortMargin;
  std::vector<uint8_t> record(289, 0);
  GreyFront(front, 100, 100);
  ASSERT_TRUE(mocr_support::Bytes(micr_samples::Waveform(Cheque("T1T")), wave));
  mocr_support::Margins(margin, 0, 0, 0, 0);
  // Before Init nothing is bound; nor with the engine bound and the lock not.
  EXPECT_EQ(-4996, lib.DoMocr(&front, &wave, &margin, 1200, record.data(), 289));
  CQelMocrLibrary unlocked(vsl::kMocrSkerin, kTitle);
  unlocked.m_lpfnCreateQelMocrInstanceEx = reinterpret_cast<QelMocrFactory>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("QelMocr.dll"), "CreateQelMocrInstanceEx")));
  ASSERT_NE(nullptr, unlocked.m_lpfnCreateQelMocrInstanceEx);
  EXPECT_EQ(-4996, unlocked.DoMocr(&front, &wave, &margin, 1200, record.data(), 289));
  ASSERT_TRUE(lib.Init());
  ASSERT_TRUE(lib.Init());  // loaded once
  lib.SetFont(13);
  EXPECT_EQ(-4996, lib.DoMocr(nullptr, &wave, &margin, 1200, record.data(), 289));
  EXPECT_EQ(-4996, lib.DoMocr(&front, nullptr, &margin, 1200, record.data(), 289));
  EXPECT_EQ(-4996, lib.DoMocr(&front, &wave, nullptr, 1200, record.data(), 289));
  EXPECT_EQ(-4996, lib.DoMocr(&front, &wave, &margin, 0, record.data(), 289));  // no unit: no division
  uint8_t four[4] = {};
  shortMargin.SetData(four, sizeof four);
  EXPECT_EQ(-4996, lib.DoMocr(&front, &wave, &shortMargin, 1200, record.data(), 289));
  ASSERT_TRUE(deep.Create(10, 10, 16, PIXEL_ORDER));
  EXPECT_EQ(-4996, lib.DoMocr(&deep, &wave, &margin, 1200, record.data(), 289));  // not supported
  CQelImageRaster empty;
  EXPECT_EQ(-4996, lib.DoMocr(&empty, &wave, &margin, 1200, record.data(), 289));
  // Margins that leave nothing of the image.
  mocr_support::Margins(margin, 0, 1200, 0, 0);
  EXPECT_EQ(-4996, lib.DoMocr(&front, &wave, &margin, 1200, record.data(), 289));
  // The engine's own refusal comes back unchanged.
  lib.SetFont(8);  // neither E13B (13) nor CMC-7 (7)
  mocr_support::Margins(margin, 0, 0, 0, 0);
  EXPECT_EQ(QELMOCR_ERROR_FONT, lib.DoMocr(&front, &wave, &margin, 1200, record.data(), 289));
  EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0; }));
}

// An engine whose strings and confidences a test sets.
class ScriptedEngine : public IQelMocr {
 public:
  std::string text[2];
  std::vector<int32_t> conf[2];
  int32_t Decode(MOCR_INFORMATION*) override { return 0; }
  int32_t GetString(char* buffer, int32_t& length, int32_t index, int32_t operation) override {
    return Copy(buffer, length, index, operation == Operation_7bitOn);
  }
  int32_t GetString(char* buffer, int32_t& length, int32_t index) override { return Copy(buffer, length, index, false); }
  int32_t GetConfidential(void* buffer, int32_t& length, int32_t index) override {
    const int32_t need = static_cast<int32_t>(conf[index].size() * 4);
    if (buffer && length >= need && need) std::memcpy(buffer, conf[index].data(), static_cast<size_t>(need));
    length = need;
    return 0;
  }
  int32_t Release() override { return 0; }

 private:
  int32_t Copy(char* buffer, int32_t& length, int32_t index, bool sevenBit) {
    const int32_t need = static_cast<int32_t>(text[index].size());
    if (buffer) {
      if (length < need) return 3;
      for (int32_t i = 0; i < need; ++i) buffer[i] = static_cast<char>(sevenBit ? text[index][i] & 0x7F : text[index][i]);
    }
    length = need;
    return 0;
  }
};

TEST(BindingResult, LayoutOfTheDriversRecord) {
  ScriptedEngine engine;
  engine.text[0] = std::string(80, '1');
  engine.text[0][0] = static_cast<char>('7' | 0x80);
  engine.text[1] = std::string(80, '2');
  engine.conf[0].assign(80, 90);
  engine.conf[0][0] = 300;
  engine.conf[0][1] = -1;
  engine.conf[1].assign(80, 10);
  CQelMocrLibrary lib(vsl::kMocrSkerin, kTitle);
  lib.m_lpMocrInstance = &engine;

  std::vector<uint8_t> full(289, 0xEE);
  std::fill(full.begin(), full.end(), 0);
  ASSERT_EQ(0, lib.GetMocrResult(full.data(), 289));
  EXPECT_EQ(1, full[0]);
  EXPECT_EQ(70, full[4]);  // 80 characters cut to 70
  EXPECT_EQ('7', full[5]);
  EXPECT_EQ(std::string(69, '1'), std::string(full.begin() + 6, full.begin() + 75));
  EXPECT_EQ(0, full[75]);
  EXPECT_EQ(255, full[76]);  // 300
  EXPECT_EQ(255, full[77]);  // -1
  EXPECT_EQ(90, full[78]);
  EXPECT_EQ(90, full[145]);
  EXPECT_EQ(0, full[146]);
  EXPECT_EQ(std::string(70, '2'), std::string(full.begin() + 147, full.begin() + 217));
  EXPECT_EQ(10, full[218]);
  EXPECT_EQ(10, full[287]);
  EXPECT_EQ(0, full[288]);

  // Exactly 76 bytes: the string as produced, nothing after it.
  std::vector<uint8_t> shortForm(76, 0);
  ASSERT_EQ(0, lib.GetMocrResult(shortForm.data(), 76));
  EXPECT_EQ(0xB7, shortForm[5]);
  EXPECT_EQ(0, shortForm[75]);
  // Shorter buffers get what fits of the layout, never more.
  for (uint32_t length : {1u, 4u, 5u, 75u, 146u, 217u}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> part(length + 8, 0xEE);
    ASSERT_EQ(0, lib.GetMocrResult(part.data(), length));
    for (uint32_t i = length; i < part.size(); ++i) EXPECT_EQ(0xEE, part[i]) << i;
  }
  lib.m_lpMocrInstance = nullptr;
}

}  // namespace
