// The add-on text: the imprint language expanded for each document and painted by the driver
// into the back pages with a built-in bitmap font, at a place given in millimetres.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "image.h"
#include "qel_bmp_font.h"
#include "imp_str_maker.h"

class VdxDriver;

// The pen advance (pixels) and the font resource for an image's horizontal resolution.
struct AddonFontChoice {
  int32_t pitchX, pitchY, resource;
};
AddonFontChoice ChooseAddonFont(int32_t dpi, bool small);
// The text of orientations 1 and 2 made a block read backwards: carriage returns gone, at most 4
// lines, reversed, the lines padded in front to one length, empty lines added in front up to 4.
std::string PrepareAddonBlock(const std::string& text);

class CImpSetting {
 public:
  explicit CImpSetting(VdxDriver* driver);
  virtual ~CImpSetting();
  CImpSetting(const CImpSetting&) = delete;
  CImpSetting& operator=(const CImpSetting&) = delete;

  virtual void CountUp() {}
  // Expands `text` with `counter` into the setting's 201-byte buffer; the buffer, emptied when
  // the text cannot be expanded. `error` is set for every result but OK.
  virtual const char* GetScannerAscii(const CImpCounter& counter, bool* error, const char* text);

 protected:
  VdxDriver* m_driver;
  std::unique_ptr<CQelBmpFont> m_font;
  CImpStrMaker m_maker{201, 4};
  tagBMPFONTINFO m_fontInfo = {};
  char m_text[201] = {};
};

// One document's add-on values.
struct tagADDONPARAM {
  int32_t documentId;
  char text[1024];
  int32_t smallFont;
  int32_t fontNumber;
  int32_t xPos;
  int32_t yPos;
};

class CAddonSetting : public CImpSetting {
 public:
  explicit CAddonSetting(VdxDriver* driver);
  ~CAddonSetting() override;

  // Paints the add-on into `image` for a page of `window` (-1, a document's first back window,
  // moves the counter first) and gives the expanded text; false with the add-on off. Throws 5
  // when the text, the font or the drawing fails; a 4-bit image keeps its format on every path.
  bool Exec(CImage& image, int32_t documentId, int32_t window, std::string* printed);
  void CountUp() override;
  // The per-document values: stored, removed, read.
  void Set(int32_t documentId);
  void Delete(int32_t documentId);
  bool GetParam(tagADDONPARAM* record, int32_t documentId);

 private:
  std::string ExecText(CImage& image, int32_t documentId, int32_t window);

  std::mutex m_listLock;
  std::vector<std::unique_ptr<tagADDONPARAM>> m_list;
};
