#include "addon_setting.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "driver_module.h"
#include "vdx_driver.h"
#include "vdx_log.h"
#include "vdx_status_codes.h"

AddonFontChoice ChooseAddonFont(int32_t dpi, bool small) {
  static const struct {
    int32_t dpi, pitchX, pitchY, smallPitchX, smallPitchY, resource, smallResource;
  } kTable[] = {{100, 18, 16, 10, 16, 131, 125}, {120, 18, 16, 10, 16, 126, 132}, {150, 20, 20, 13, 20, 127, 133},
                {200, 24, 24, 16, 24, 128, 134}, {240, 32, 32, 21, 32, 129, 135}, {300, 40, 40, 26, 40, 130, 124}};
  for (const auto& r : kTable)
    if (r.dpi == dpi)
      return small ? AddonFontChoice{r.smallPitchX, r.smallPitchY, r.smallResource} : AddonFontChoice{r.pitchX, r.pitchY, r.resource};
  return {40, 40, small ? 124 : 130};
}

std::string PrepareAddonBlock(const std::string& text) {
  if (text.size() < 2) return text;
  std::string s;
  for (char c : text)
    if (c != '\r') s += c;
  const size_t lines = size_t(std::count(s.begin(), s.end(), '\n')) + 1;
  size_t cut = std::string::npos, seen = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\n' && ++seen == 4) {
      cut = i;
      break;
    }
  if (cut != std::string::npos) s.resize(cut);
  std::reverse(s.begin(), s.end());
  while (!s.empty() && s.back() == '\n') s.pop_back();
  std::vector<std::string> rows;
  for (size_t start = 0;;) {
    const size_t end = s.find('\n', start);
    rows.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  size_t longest = 0;
  for (const std::string& r : rows) longest = std::max(longest, r.size());
  if (rows.size() * (longest + 1) + 4 > 1024) return s;  // no room to pad: reversed as it is
  std::string block;
  for (size_t i = 0; i < rows.size(); ++i) block += (i ? "\n" : "") + std::string(longest - rows[i].size(), ' ') + rows[i];
  if (lines < 4) block.insert(0, 4 - lines, '\n');
  return block;
}

namespace {

// An 8-bit grey image back to 4 bits: the high nibbles, the first pixel in the high half.
void BackToFourBits(CImage& image) {
  CImage result;
  const int32_t w = image.GetWidth(), h = image.GetHeight();
  if (!result.CreateSamples(w, h, 4, 1)) return;
  image.CopyAttributesTo(result);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = image.GetLinePointer(y);
    uint8_t* d = result.GetLinePointer(y);
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t nibble = uint8_t(s[x] >> 4);
      d[x / 2] = uint8_t(x % 2 ? (d[x / 2] & 0xF0) | nibble : (d[x / 2] & 0x0F) | (nibble << 4));
    }
  }
  image.TakeOver(result);
}

}  // namespace

CImpSetting::CImpSetting(VdxDriver* driver) : m_driver(driver) {}

CImpSetting::~CImpSetting() = default;

const char* CImpSetting::GetScannerAscii(const CImpCounter& counter, bool* error, const char* text) {
  const int result = m_maker.Make(m_text, sizeof m_text, text, &counter);
  static const char* const kNames[] = {"OK", "TOO_LONG", "DIGIT_OVER", "INVALID_FORMAT", "NO_MEMORY"};
  if (result <= 0 && result >= -4) VdxLogLine("CImpSetting::GetScannerAscii CImpStrMaker::%s\n", kNames[-result]);
  else VdxLogLine("CImpSetting::GetScannerAscii Unknown Error %d\n", result);
  if (result != CImpStrMaker::OK && result != CImpStrMaker::DIGIT_OVER) m_text[0] = '\0';
  if (error) *error = result != CImpStrMaker::OK;
  return m_text;
}

CAddonSetting::CAddonSetting(VdxDriver* driver) : CImpSetting(driver) {}

CAddonSetting::~CAddonSetting() {
  VdxLogLine("~CAddonSetting()\n");
  std::lock_guard<std::mutex> guard(m_listLock);
  m_list.clear();
}

void CAddonSetting::CountUp() {
  const bool reset = m_driver->GetMemberLong("bAddonResetCounter") != 0;
  const std::string text = m_driver->GetMemberText(reset ? "strAddonCounterStart" : "strAddonCounterStep");
  CImpCounter value;
  value.Set(text.c_str());
  m_driver->WithAddonCounter([&](CImpCounter& counter) {
    if (reset) counter.Assign(value);
    else counter.AddCounter(value);
  });
  if (reset) m_driver->SetMemberLong("bAddonResetCounter", 0);
}

void CAddonSetting::Set(int32_t documentId) {
  if (documentId < 0) return;
  std::unique_ptr<tagADDONPARAM> record(new (std::nothrow) tagADDONPARAM());
  if (!record) throw int(VDX_NOMEM);
  record->documentId = documentId;
  const std::string text = m_driver->GetMemberText("strAddon");
  std::snprintf(record->text, sizeof record->text, "%s", text.c_str());
  record->smallFont = int32_t(m_driver->GetMemberLong("bAddonSmallFont"));
  record->fontNumber = int32_t(m_driver->GetMemberLong("nAddonCharFont"));
  record->xPos = int32_t(m_driver->GetMemberLong("nAddonXPos"));
  record->yPos = int32_t(m_driver->GetMemberLong("nAddonYPos"));
  std::lock_guard<std::mutex> guard(m_listLock);
  m_list.push_back(std::move(record));
}

void CAddonSetting::Delete(int32_t documentId) {
  std::lock_guard<std::mutex> guard(m_listLock);
  for (auto it = m_list.begin(); it != m_list.end(); ++it)
    if ((*it)->documentId == documentId) {
      m_list.erase(it);
      return;
    }
}

bool CAddonSetting::GetParam(tagADDONPARAM* record, int32_t documentId) {
  std::lock_guard<std::mutex> guard(m_listLock);
  for (const auto& r : m_list)
    if (r->documentId == documentId) {
      if (record) *record = *r;
      return true;
    }
  return false;
}

bool CAddonSetting::Exec(CImage& image, int32_t documentId, int32_t window, std::string* printed) {
  VdxLogLine("CAddonSetting::Exec() Start\n");
  if (!m_driver->GetMemberLong("bAddon")) {
    VdxLogLine("CAddonSetting::Exec() Finish\n");
    return false;
  }
  // A 4-bit page is drawn at 8 bits and goes back to 4 bits whatever happens.
  struct FourBits {
    CImage* image = nullptr;
    ~FourBits() {
      if (image) BackToFourBits(*image);
    }
  } fourBits;
  if (image.GetBitsPerSample() == 4 && image.GetSamplesPerPixel() == 1) {
    if (!image.ConvertTo8Bit()) throw int(VDX_NOMEM);
    fourBits.image = &image;
  }
  std::string text;
  try {
    if (window == -1) CountUp();
    text = ExecText(image, documentId, window);
  } catch (int code) {
    VdxLogLine("CAddonSetting::Exec() Error %d.\n", code);
    throw;
  } catch (...) {
    VdxLogLine("CAddonSetting::Exec() Error %d\n", int(VDX_BADPARM));
    throw int(VDX_BADPARM);
  }
  VdxLogLine("CAddonSetting::Exec() Finish\n");
  if (printed) *printed = text;
  return true;
}

std::string CAddonSetting::ExecText(CImage& image, int32_t documentId, int32_t window) {
  VdxLogLine("CAddonSetting::ExecText Text write mode(PaperID=%d, Window=%d\n", int(documentId), int(window));
  std::string source = m_driver->GetMemberText("strAddon");
  bool small = m_driver->GetMemberLong("bAddonSmallFont") != 0;
  int32_t fontNumber = int32_t(m_driver->GetMemberLong("nAddonCharFont"));
  int32_t xPos = int32_t(m_driver->GetMemberLong("nAddonXPos")), yPos = int32_t(m_driver->GetMemberLong("nAddonYPos"));
  tagADDONPARAM record;
  if (GetParam(&record, documentId)) {
    source = record.text;
    small = record.smallFont != 0;
    fontNumber = record.fontNumber;
    xPos = record.xPos;
    yPos = record.yPos;
  }
  CImpCounter counter;
  m_driver->WithAddonCounter([&](CImpCounter& c) { counter.Assign(c); });
  bool error = false;
  std::string text = GetScannerAscii(counter, &error, source.c_str());
  if (error && text.empty()) {
    VdxLogLine("CAddonSetting::ExecText Bad ImprinterParam.\n");
    throw int(VDX_BADPARM);
  }
  VdxLogLine("CAddonSetting::ExecText GetScannerAscii=%s\n", text.c_str());
  const std::string expanded = text;

  m_driver->SetMemberLong("bAddonUpdate", 1);
  const AddonFontChoice choice = ChooseAddonFont(image.GetXResolution(), small);
  m_fontInfo = tagBMPFONTINFO{sizeof(tagBMPFONTINFO), 40, 40, choice.pitchX, choice.pitchY, 0, 0, 270,
                              uint32_t(image.GetBitsPerSample() == 1 ? SRCPAINT : SRCAND)};
  const long rotation = m_driver->GetMemberLong("nAddonCharRot");
  if (rotation == 1 || rotation == 3) {
    static const char kBrackets[] = "()[]{}";
    for (char& c : text)
      if (const char* at = std::strchr(kBrackets, c); at && c) c = char(0x85 + (at - kBrackets));
  }
  if (rotation == 1) m_fontInfo.nDeg = 0, text = PrepareAddonBlock(text);
  else if (rotation == 2) m_fontInfo.nDeg = 90, text = PrepareAddonBlock(text);
  else if (rotation == 3) m_fontInfo.nDeg = 180;
  VdxLogLine("CAddonSetting::ExecText FontInfo Changed\n");
  VdxLogLine("nFontHeight=%d nFontWidth=%d nOffsetX=%d nOffsetY=%d nPitchX=%d nPitchY=%d nDeg=%d\n",
             int(m_fontInfo.nFontHeight), int(m_fontInfo.nFontWidth), int(m_fontInfo.nOffsetX), int(m_fontInfo.nOffsetY),
             int(m_fontInfo.nPitchX), int(m_fontInfo.nPitchY), int(m_fontInfo.nDeg));
  m_font.reset();
  char path[MAX_PATH] = {0};
  if (m_driver->GetGeneralKey().GetStringValue("AddonFontPath", path, sizeof path) && path[0]) {
    m_font.reset(CQelBmpFont::CreateFromFile(path, m_fontInfo));
  } else {
    VdxLogLine("nAddonCharFont=%d\n", int(fontNumber));
    m_font.reset(CQelBmpFont::Create(GetDriverModule(), choice.resource, m_fontInfo));
  }
  m_driver->SetMemberLong("bAddonUpdate", 0);

  const int32_t x = int32_t(double(image.GetXResolution()) * yPos / 25.4);
  const int32_t y = int32_t(double(image.GetYResolution()) * xPos / 25.4);
  if (!m_font || !m_font->PaintString(image, x, y, text.c_str())) {
    VdxLogLine("CAddonSetting::ExecText PaintString Failed.\n");
    throw int(VDX_BADPARM);
  }
  VdxLogLine("CAddonSetting::ExecText bmp Printed Height = %d.\n", int((m_font->Bottom() - m_font->Top() + 3) / 4 * 4));
  if (m_driver->GetMemberLong("bImpBmpDump")) {
    const DWORD n = m_driver->GetGeneralKey().GetDwordValue("ImpBmpDump", 0);
    char folder[MAX_PATH] = {0}, file[MAX_PATH + 32] = {0};
    if (n && GetTempPathA(sizeof folder, folder)) {
      std::snprintf(file, sizeof file, "%sImpBmpDump%04u.bmp", folder, unsigned(n));
      image.SaveBmp(file);
      m_driver->GetGeneralKey().SetDwordValue(n + 1, "ImpBmpDump");
    }
  }
  return expanded;
}
