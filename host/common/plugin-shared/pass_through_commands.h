// The pass-through commands of the scanner plug-ins: a client's method, with at most one argument
// and an item number, answered by one reply text from driver queries and settings, from what
// start-up read, and from the record the item flow keeps with the host. Both plug-ins run the
// same table; where they differ, the plug-in's variant and its context say how.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "VdxParamIds.h"

// One MICR character as the plug-ins keep it (20 bytes): the first three words are written by the
// plug-in, the rest from the driver's answer.
struct MicrCharRecord {
  int32_t size;             // 20
  int32_t index;            // from 0
  int32_t kind;             // 2
  int32_t candidates;       // the driver's candidate count (at most 2 are held)
  uint8_t candidate[2][2];  // character code, confidence
};
// One OCR character's rectangle (24 bytes).
struct OcrCharRecord {
  int32_t size;  // 24
  int32_t index;
  int32_t left, top, right, bottom;
};
static_assert(sizeof(MicrCharRecord) == 20, "the MICR character record");
static_assert(sizeof(OcrCharRecord) == 24, "the OCR character record");

// The driver's request for one character's candidates (VDXP_MICR_CHAR_INFO): where the candidates
// go is a pointer, so the request is built apart from the record that keeps them.
struct CharInfoRequest {
  uint32_t size;
  int32_t first;      // the character's index
  int32_t requested;  // candidates wanted
  int32_t returned;   // candidates the driver has
  uint16_t* entries;  // character code and confidence, one pair per candidate
};

// Asks the driver for the candidates of `count` MICR characters, one record each.
template <class Driver>
void ReadMicrCharRecords(Driver& driver, MicrCharRecord* records, int32_t count) {
  for (int32_t i = 0; records && i < count; ++i) {
    MicrCharRecord& r = records[i];
    r.size = sizeof(MicrCharRecord);
    r.index = i;
    r.kind = 2;
    CharInfoRequest request = {uint32_t(sizeof request), i, 2, 0, reinterpret_cast<uint16_t*>(r.candidate)};
    driver.VdxParGet(VDXP_MICR_CHAR_INFO, &request);
    r.candidates = request.returned;
  }
}

namespace kt_passthrough {

// What an item's record holds for the item commands.
struct ItemView {
  const MicrCharRecord* micr = nullptr;
  int32_t micrCount = 0;
  const OcrCharRecord* ocr = nullptr;
  int32_t ocrCount = 0;
  int32_t thickness = 0, thicknessMax = 0, thicknessMin = 0;
  // Brightness result and value, file-size result and value.
  int32_t quality[4] = {0, 0, 0, 0};
};

// The MICR, OCR and thickness fields of a plug-in's item record (each plug-in lays its record out
// for its own host, so the record is the plug-in's type) into the view.
template <class ItemRecord>
void ViewItemRecord(const ItemRecord& record, ItemView& view) {
  view.micr = record.MicrCharInfo;
  view.micrCount = record.MicrCharCount;
  view.ocr = record.OcrCharPositions;
  view.ocrCount = record.OcrCharCount;
  view.thickness = record.Thickness;
  view.thicknessMax = record.ThicknessMax;
  view.thicknessMin = record.ThicknessMin;
}

// Whether the rear endorser is wanted: asked for, refused, or neither (no or another value).
enum class RearEndorser { Wanted, NotWanted, Unset };

// Where the plug-ins' commands differ.
struct Variant {
  bool inkLevel = true;             // "GetInkLevel" reads the ink level (else an empty reply)
  bool quietMicrPosition = false;   // a bad MICR position replies "ERROR" and logs nothing
  bool lastDocumentQuality = false; // image quality values of the last document, not of the item
};

// What the commands read and call in their plug-in.
class Context {
 public:
  // The driver (its wrapper answers -1 for a missing export). Without a driver every reply is empty.
  virtual bool HasDriver() = 0;
  virtual int ParGet(int id, void* buffer) = 0;
  virtual int ParSet(int id, intptr_t value) = 0;
  virtual int UploadFirmware(void* record) = 0;
  // The host's record of the item: false when the host does not answer; `found` false when it
  // holds none.
  virtual bool FetchItem(const std::string& device, int32_t item, bool& found, ItemView& view) = 0;
  virtual void ClearItem(const std::string& device, int32_t item) = 0;
  // The image quality values of the last document read; false before the first.
  virtual bool LastDocumentQuality(int32_t (&values)[4]) = 0;
  virtual void ErrorLog(const std::string& line) = 0;
  virtual void MessageLog(const std::string& line) = 0;
  virtual std::string StatusName(int status) = 0;
  virtual int32_t CurrentTransportState() = 0;
  virtual std::string FirmwareVersion() = 0;
  virtual std::string SerialNumber() = 0;
  virtual std::string DriverApiVersion() = 0;
  virtual RearEndorser RearEndorserOption() = 0;

 protected:
  ~Context() = default;
};

// The firmware upload record the driver takes (six fields, each as wide as its build makes it).
struct UploadRecord {
  DWORD cbSize;
  const char* lpszFileName;
  DWORD dwFlags;
  HWND hwndOwner;
  void* pfnCallback;
  LPARAM lUserData;
};

class Commands {
 public:
  Commands(Context& context, const Variant& variant) : m_context(context), m_variant(variant) {}
  Commands(const Commands&) = delete;
  Commands& operator=(const Commands&) = delete;

  // The reply to one request. `hasArg`: the request counts an argument; `itemText` the item
  // number's element as written, `item` its number.
  std::string Run(const std::string& device, const std::string& method, bool hasArg, const std::string& arg,
                  const std::string& itemText, int32_t item);

  // The virtual endorsement text of the last "SetVirtualEndorse".
  const std::string& VirtualEndorseText() const { return m_virtualEndorseText; }

 private:
  std::string ItemRecord(const std::string& device, const std::string& method, const std::string& arg, bool hasArg,
                         const std::string& itemText, int32_t item);
  std::string Quality(const std::string& device, const std::string& method, int field, int32_t item);

  Context& m_context;
  Variant m_variant;
  // Texts whose address the driver is given, kept until the next request of their kind.
  std::string m_pageCountText, m_addOnCounterText, m_virtualEndorseText;
};

// The number at the start of a text: blanks skipped, an optional sign, digits up to the first
// other character; 0 when there are none.
int32_t Number(const std::string& text);

}  // namespace kt_passthrough
