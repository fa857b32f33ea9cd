// The MICR engine library as the layers use it: loaded by name, the factory bound by name, the
// engine object called through its slots, on the emulator's waveforms of E-13B and CMC-7 code
// lines.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "qel_mocr_engine.h"
#include "micr_samples.h"

namespace {

using micr_samples::Cheque;
using micr_samples::Shown;

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    m_library = LoadLibraryA("QelMocr.dll");
    ASSERT_NE(nullptr, m_library);
    m_create = reinterpret_cast<QelMocrFactory>(reinterpret_cast<void*>(GetProcAddress(m_library, "CreateQelMocrInstanceEx")));
    ASSERT_NE(nullptr, m_create);
    m_engine = m_create(3);
    ASSERT_NE(nullptr, m_engine);
  }
  void TearDown() override {
    if (m_engine) m_engine->Release();
    if (m_library) FreeLibrary(m_library);
  }

  // A record over the waveform (and the turned image when given), as the layers fill it.
  MOCR_INFORMATION Record(const std::vector<uint8_t>& wave, const micr_samples::TurnedImage* image = nullptr,
                          bool spaces = true, int32_t font = 13) {
    MOCR_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    info.dwSize = sizeof info;
    info.lFont = font;
    info.bEnableSpace = spaces ? 1 : 0;
    info.Micr.dwSize = sizeof info.Micr;
    info.Micr.lDataLength = static_cast<int32_t>(wave.size());
    info.Micr.lpData = wave.empty() ? nullptr : wave.data();
    info.Micr.lChannel = 3;
    info.Micr.lMicroMeterPerSample = 50;
    if (image) {
      info.Ocr.dwSize = sizeof info.Ocr;
      info.Ocr.lResolution = image->resolution;
      info.Ocr.lWidth = image->width;
      info.Ocr.lHeight = image->height;
      info.Ocr.lSync = image->width;
      info.Ocr.lpData = image->pixels.data();
      info.Ocr.lSpp = 1;
      info.Ocr.lBps = 8;
      info.Ocr.rect = {10, 10, image->width - 10, image->height - 10};
    }
    return info;
  }

  std::string Text(int index, int operation = Operation_7bitOn) {
    int32_t n = 0;
    EXPECT_EQ(QELMOCR_ERROR_SUCCESS, m_engine->GetString(nullptr, n, index));
    std::string s(static_cast<size_t>(n), '\0');
    EXPECT_EQ(QELMOCR_ERROR_SUCCESS, m_engine->GetString(&s[0], n, index, operation));
    s.resize(static_cast<size_t>(n));
    return s;
  }
  std::vector<int32_t> Confidences(int index) {
    int32_t n = 0;
    EXPECT_EQ(QELMOCR_ERROR_SUCCESS, m_engine->GetConfidential(nullptr, n, index));
    std::vector<int32_t> c(static_cast<size_t>(n) / 4);
    EXPECT_EQ(QELMOCR_ERROR_SUCCESS, m_engine->GetConfidential(c.data(), n, index));
    return c;
  }

  HMODULE m_library = nullptr;
  QelMocrFactory m_create = nullptr;
  IQelMocr* m_engine = nullptr;
};

// A table of waveforms: what the engine must say of each, position by position. A spoilt
// position gives the reject symbol with a low confidence; every other position is read right
// with a high one. Never a wrong character with a high confidence. The same in both fonts.
TEST_F(Engine, ReadsTheCodeLineAndRejectsWhatTheWaveformSpoils) {
  const struct {
    kt_emu::MicrFont font;
    const char* code;
  } lines[] = {{kt_emu::MicrFont::E13B, "U000123U T123456780T 9876543210U"},
               {kt_emu::MicrFont::CMC7, "A000123A B12345B C9876543210D 0E"}};
  struct Case {
    const char* name;
    kt_emu::MicrFaults faults;
    bool image;
    int rejectAt;  // 1-based position in the code line, 0 none
    bool blankAt;  // the spoilt position reads as a blank instead (nothing shows it is there)
    bool upright;  // the image is the front upright instead of turned a quarter
  } cases[] = {
      {"clean", {}, false, 0, false, false},
      {"clean with image", {}, true, 0, false, false},
      {"clean with upright image", {}, true, 0, false, true},
      {"noise", {7, 0}, false, 7, false, false},
      {"noise on the first character", {1, 0}, true, 1, false, false},
      {"missing character, image shows it", {0, 12}, true, 12, false, false},
      {"missing character, upright image shows it", {0, 12}, true, 12, false, true},
      {"missing last character, image shows it", {0, 32}, true, 32, false, false},
      {"missing character, no image", {0, 12}, false, 0, true, false},
  };
  for (const auto& line : lines)
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(line.code);
    const std::string code = line.code;
    const kt_emu::DocumentSpec doc = Cheque(code, c.faults, line.font);
    const std::vector<uint8_t> wave = micr_samples::Waveform(doc);
    const micr_samples::TurnedImage image = c.upright ? micr_samples::Upright(doc, 200) : micr_samples::Turned(doc, 200);
    MOCR_INFORMATION info = Record(wave, c.image ? &image : nullptr, true, static_cast<int32_t>(line.font));
    ASSERT_EQ(QELMOCR_ERROR_SUCCESS, m_engine->Decode(&info));
    std::string want = Shown(code, line.font);
    if (c.blankAt) want[static_cast<size_t>(c.faults.missingAt - 1)] = ' ';
    const std::string first = Text(0), second = Text(1);
    const std::vector<int32_t> conf = Confidences(0), conf2 = Confidences(1);
    ASSERT_EQ(want.size(), first.size()) << first;
    ASSERT_EQ(first.size(), second.size());
    ASSERT_EQ(first.size(), conf.size());
    ASSERT_EQ(first.size(), conf2.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i + 1);
      if (static_cast<int>(i + 1) == c.rejectAt) {
        EXPECT_EQ('?', first[i]);
        EXPECT_LT(conf[i], 60);
      } else {
        EXPECT_EQ(want[i], first[i]);
        if (want[i] != ' ') {
          EXPECT_GE(conf[i], 60);
        }
      }
      // The runner-up is never surer than the decision.
      EXPECT_LE(conf2[i], std::max(conf[i], 0));
    }
    if (!c.rejectAt) {
      EXPECT_EQ(std::string::npos, first.find('?'));
    }
  }
}

// As produced, the characters the engine is unsure of carry bit 7; the operation clears it.
TEST_F(Engine, StringAsProducedMarksUnsureCharacters) {
  const std::vector<uint8_t> wave = micr_samples::Waveform(Cheque("T12345T", {3, 0}));
  MOCR_INFORMATION info = Record(wave);
  ASSERT_EQ(QELMOCR_ERROR_SUCCESS, m_engine->Decode(&info));
  const std::string raw = Text(0, 0), seven = Text(0);
  EXPECT_EQ(":1?345:", seven);
  ASSERT_EQ(seven.size(), raw.size());
  for (size_t i = 0; i < raw.size(); ++i)
    EXPECT_EQ(i == 2 ? (seven[i] | 0x80) : seven[i], raw[i] & 0xFF) << i;
  std::string plain(7, '\0');
  int32_t n = 7;
  ASSERT_EQ(QELMOCR_ERROR_SUCCESS, m_engine->GetString(&plain[0], n, 0));
  EXPECT_EQ(raw, plain);
}

// Blank positions inside the line are kept only with the space flag; the ends are never blank.
TEST_F(Engine, SpacesFollowTheSpaceFlag) {
  const std::vector<uint8_t> wave = micr_samples::Waveform(Cheque("T12  34T"));
  for (bool spaces : {true, false}) {
    MOCR_INFORMATION info = Record(wave, nullptr, spaces);
    ASSERT_EQ(QELMOCR_ERROR_SUCCESS, m_engine->Decode(&info));
    EXPECT_EQ(spaces ? ":12  34:" : ":1234:", Text(0));
    EXPECT_EQ(Text(0).size(), Confidences(0).size());
  }
}

// No waveform, or one without ink, reads as no code line; wrong records and calls fail with
// their codes and leave nothing behind.
TEST_F(Engine, EmptyWaveformsAndBadCalls) {
  int32_t n = 5;
  EXPECT_EQ(QELMOCR_ERROR_NOTDECODED, m_engine->GetString(nullptr, n, 0));
  EXPECT_EQ(QELMOCR_ERROR_NOTDECODED, m_engine->GetConfidential(nullptr, n, 0));

  for (const std::vector<uint8_t>& wave : {std::vector<uint8_t>(), micr_samples::Waveform(Cheque(""))}) {
    MOCR_INFORMATION info = Record(wave);
    ASSERT_EQ(QELMOCR_ERROR_SUCCESS, m_engine->Decode(&info));
    EXPECT_EQ("", Text(0));
    EXPECT_EQ("", Text(1));
    EXPECT_TRUE(Confidences(0).empty());
  }

  const std::vector<uint8_t> wave = micr_samples::Waveform(Cheque("T1T"));
  MOCR_INFORMATION info = Record(wave);
  info.lFont = 1;  // an OCR font: not a code-line font the engine reads
  EXPECT_EQ(QELMOCR_ERROR_FONT, m_engine->Decode(&info));
  EXPECT_EQ(QELMOCR_ERROR_NOTDECODED, m_engine->GetString(nullptr, n, 0));
  info = Record(wave);
  info.Micr.lChannel = 1;
  EXPECT_EQ(QELMOCR_ERROR_INVALIDARG, m_engine->Decode(&info));
  info = Record(wave);
  info.Micr.lpData = nullptr;
  EXPECT_EQ(QELMOCR_ERROR_INVALIDARG, m_engine->Decode(&info));
  info = Record(wave);
  info.dwSize = 100;
  EXPECT_EQ(QELMOCR_ERROR_INVALIDARG, m_engine->Decode(&info));
  EXPECT_EQ(QELMOCR_ERROR_INVALIDARG, m_engine->Decode(nullptr));

  info = Record(wave);
  ASSERT_EQ(QELMOCR_ERROR_SUCCESS, m_engine->Decode(&info));
  char small[2];
  n = 2;
  EXPECT_EQ(QELMOCR_ERROR_BUFFERSIZE, m_engine->GetString(small, n, 0, Operation_7bitOn));
  EXPECT_EQ(3, n);
  n = 3;
  EXPECT_EQ(QELMOCR_ERROR_INDEX, m_engine->GetString(small, n, 2));
  EXPECT_EQ(QELMOCR_ERROR_INDEX, m_engine->GetString(small, n, 0, 9));
  EXPECT_EQ(QELMOCR_ERROR_INDEX, m_engine->GetConfidential(nullptr, n, -1));
}

// A line in the other font than the one asked cannot be read: the decode succeeds, and every
// position is the reject symbol, never a character with a high confidence.
TEST_F(Engine, ALineInTheOtherFontIsRejectedNotAnError) {
  const struct {
    kt_emu::MicrFont printed;
    int32_t asked;
    const char* code;
  } cases[] = {{kt_emu::MicrFont::CMC7, 13, "A000123A B12345B C9876543210D 0E"},
               {kt_emu::MicrFont::E13B, 7, "U000123U T123456780T 9876543210U"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::vector<uint8_t> wave = micr_samples::Waveform(Cheque(c.code, {}, c.printed));
    MOCR_INFORMATION info = Record(wave, nullptr, false, c.asked);
    ASSERT_EQ(QELMOCR_ERROR_SUCCESS, m_engine->Decode(&info));
    const std::string text = Text(0);
    const std::vector<int32_t> conf = Confidences(0);
    ASSERT_EQ(text.size(), conf.size());
    EXPECT_FALSE(text.empty());
    for (size_t i = 0; i < text.size(); ++i) {
      EXPECT_EQ('?', text[i]) << i << " in " << text;
      EXPECT_LT(conf[i], 60) << i;
    }
  }
}

TEST_F(Engine, FactoryMakesTheKindsTheLayersAsk) {
  IQelMocr* older = m_create(1);
  ASSERT_NE(nullptr, older);
  older->Release();
  EXPECT_EQ(nullptr, m_create(0));
  EXPECT_EQ(nullptr, m_create(2));
}

}  // namespace
