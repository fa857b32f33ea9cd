// The MICR/OCR engine library: an engine object per `CreateQelMocrInstanceEx`, reading the E-13B
// or CMC-7 code line from the magnetic waveform of the information record, with the code line's
// image as a check where the waveform shows nothing. A line that cannot be read is a result (an
// empty line, or reject symbols where characters cannot be told), not an error.
#include <windows.h>

#include <cstring>
#include <mutex>
#include <new>

#include "engine_clock.h"
#include "micr_reader.h"
#include "qel_mocr_engine.h"

namespace {

// The record of the last decode in the process, as it was passed (for tests).
std::mutex g_lastLock;
MOCR_INFORMATION g_last;
bool g_haveLast = false;

// A watch for tests: with QELMOCR_WATCH naming a shared memory block of two longs, every decode
// counts the decodes running at that moment in the first and keeps their greatest number in the
// second.
class DecodeWatch {
 public:
  DecodeWatch() {
    char name[128];
    DWORD n = GetEnvironmentVariableA("QELMOCR_WATCH", name, sizeof name);
    if (n == 0 || n >= sizeof name) return;
    m_map = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (m_map) m_counts = static_cast<volatile LONG*>(MapViewOfFile(m_map, FILE_MAP_ALL_ACCESS, 0, 0, 2 * sizeof(LONG)));
    if (!m_counts) return;
    const LONG inside = InterlockedIncrement(&m_counts[0]);
    for (LONG seen = m_counts[1]; inside > seen; seen = m_counts[1])
      if (InterlockedCompareExchange(&m_counts[1], inside, seen) == seen) break;
    // Give another decode every chance to start meanwhile.
    for (int i = 0; i < 50; ++i) SwitchToThread();
  }
  ~DecodeWatch() {
    if (m_counts) {
      InterlockedDecrement(&m_counts[0]);
      UnmapViewOfFile(const_cast<LONG*>(m_counts));
    }
    if (m_map) CloseHandle(m_map);
  }
  DecodeWatch(const DecodeWatch&) = delete;
  DecodeWatch& operator=(const DecodeWatch&) = delete;

 private:
  HANDLE m_map = nullptr;
  volatile LONG* m_counts = nullptr;
};

class Engine final : public IQelMocr {
 public:
  int32_t Decode(MOCR_INFORMATION* info) override {
    kt_standin::EngineEntry clock;
    DecodeWatch watch;
    m_decoded = false;
    if (!info || info->dwSize < sizeof(MOCR_INFORMATION)) return QELMOCR_ERROR_INVALIDARG;
    {
      std::lock_guard<std::mutex> hold(g_lastLock);
      g_last = *info;
      g_haveLast = true;
    }
    if (info->lFont != 13 && info->lFont != 7) return QELMOCR_ERROR_FONT;
    const MOCR_MICR_INFORMATION& m = info->Micr;
    if (m.lDataLength < 0 || (m.lDataLength > 0 && !m.lpData)) return QELMOCR_ERROR_INVALIDARG;
    mocr::ReaderInput in;
    in.planes = m.lpData;
    in.length = static_cast<size_t>(m.lDataLength);
    in.channels = m.lChannel;
    in.micrometresPerSample = m.lMicroMeterPerSample;
    in.spaces = info->bEnableSpace != 0;
    in.font = info->lFont;
    // The image, when one of 8-bit grey is given (a zeroed OCR part means none).
    const MOCR_OCR_INFORMATION& o = info->Ocr;
    mocr::ReaderImage image;
    if (o.lpData && o.lSpp == 1 && o.lBps == 8 && o.lWidth > 0 && o.lHeight > 0 && o.lSync >= o.lWidth &&
        o.lResolution > 0) {
      image.pixels = o.lpData;
      image.width = o.lWidth;
      image.height = o.lHeight;
      image.stride = o.lSync;
      image.resolution = o.lResolution;
      image.left = o.rect.left;
      image.top = o.rect.top;
      image.right = o.rect.right;
      image.bottom = o.rect.bottom;
      in.image = &image;
    }
    try {
      if (mocr::ReadCodeLine(in, m_result) != mocr::kReadOk) return QELMOCR_ERROR_INVALIDARG;
    } catch (const std::bad_alloc&) {
      return QELMOCR_ERROR_INVALIDARG;
    }
    m_decoded = true;
    return QELMOCR_ERROR_SUCCESS;
  }

  int32_t GetString(char* buffer, int32_t& length, int32_t index, int32_t operation) override {
    if (operation != 0 && operation != Operation_7bitOn) return QELMOCR_ERROR_INDEX;
    return Copy(buffer, length, index, operation == Operation_7bitOn);
  }

  int32_t GetString(char* buffer, int32_t& length, int32_t index) override {
    return Copy(buffer, length, index, false);
  }

  int32_t GetConfidential(void* buffer, int32_t& length, int32_t index) override {
    if (!m_decoded) return QELMOCR_ERROR_NOTDECODED;
    if (index != 0 && index != 1) return QELMOCR_ERROR_INDEX;
    const std::vector<int32_t>& c = m_result.confidence[index];
    const int32_t need = static_cast<int32_t>(c.size() * sizeof(int32_t));
    if (!buffer) {
      length = need;
      return QELMOCR_ERROR_SUCCESS;
    }
    if (length < need) {
      length = need;
      return QELMOCR_ERROR_BUFFERSIZE;
    }
    if (need) std::memcpy(buffer, c.data(), static_cast<size_t>(need));
    length = need;
    return QELMOCR_ERROR_SUCCESS;
  }

  int32_t Release() override {
    delete this;
    return QELMOCR_ERROR_SUCCESS;
  }

 private:
  int32_t Copy(char* buffer, int32_t& length, int32_t index, bool sevenBit) {
    if (!m_decoded) return QELMOCR_ERROR_NOTDECODED;
    if (index != 0 && index != 1) return QELMOCR_ERROR_INDEX;
    const std::string& text = m_result.text[index];
    const int32_t need = static_cast<int32_t>(text.size());
    if (!buffer) {
      length = need;
      return QELMOCR_ERROR_SUCCESS;
    }
    if (length < need) {
      length = need;
      return QELMOCR_ERROR_BUFFERSIZE;
    }
    for (int32_t i = 0; i < need; ++i) {
      // As produced, a character the engine is unsure of carries bit 7.
      const bool unsure = m_result.confidence[index][static_cast<size_t>(i)] < mocr::kAccept && text[i] != ' ';
      buffer[i] = static_cast<char>(sevenBit || !unsure ? text[i] & 0x7F : text[i] | 0x80);
    }
    length = need;
    return QELMOCR_ERROR_SUCCESS;
  }

  mocr::ReaderResult m_result;
  bool m_decoded = false;
};

}  // namespace

// Kinds 1 (the KT-40/KT-70 layer) and 3 (the KT-S1 layer) make the engine.
extern "C" IQelMocr* __stdcall CreateQelMocrInstanceEx(int32_t kind) {
  if (kind != 1 && kind != 3) return nullptr;
  return new (std::nothrow) Engine;
}

// For tests: the record the last decode of the process was given; the bytes copied (0 before
// any decode).
extern "C" uint32_t __stdcall QelMocrGetLastInformation(MOCR_INFORMATION* out, uint32_t size) {
  std::lock_guard<std::mutex> hold(g_lastLock);
  if (!out || !g_haveLast) return 0;
  const uint32_t n = size < sizeof g_last ? size : static_cast<uint32_t>(sizeof g_last);
  std::memcpy(out, &g_last, n);
  return n;
}

KT_ENGINE_SECONDS_EXPORT
