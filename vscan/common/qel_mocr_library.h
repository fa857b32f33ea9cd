// The layers' bindings of the MICR/OCR engine library and of the cross-process lock library, and
// the code-line read they serve: the front image's code-line band turned a quarter, the waveform
// and the information record handed to the engine, the decode inside the lock, and the engine's
// strings and confidences written into the driver's MICR record.
#pragma once
#include <windows.h>

#include <cstdint>

#include "qel_cdb_data.h"
#include "qel_image_raster.h"
#include "qel_library.h"
#include "qel_mocr_engine.h"
#include "qel_raster.h"
#include "qel_reg_util.h"

namespace vsl {

// What the two layers' bindings do differently.
struct QelMocrEdition {
  int32_t factoryKind;       // the kind asked of CreateQelMocrInstanceEx
  bool cutsBottomMargin;     // the image cut ends above the lower margin (else at the image's end)
  bool hasOcrWeight;         // the OCR weight: its setter, its byte and its rectangle
  const char* filterClass;   // the filter whose rotations cut the image, as the traces name it
};
// The KT-S1 layer's binding and the KT-40/KT-70 layer's.
extern const QelMocrEdition kMocrSkerin;
extern const QelMocrEdition kMocrOsprin;

// Layer results of the binding.
const int kMocrBadArgument = -4996;
const int kMocrNoMemory = -4997;

typedef int32_t(__stdcall* PFN_QelEnterCriticalSection)(int32_t lock, DWORD timeout);
typedef int32_t(__stdcall* PFN_QelLeaveCriticalSection)(int32_t lock);

class CQelLockLibrary : public CQelLibrary {
 public:
  // Loads "QelLock.dll" once and binds both entry points; false while either is missing.
  virtual bool Init();
  void Enter() { m_lpfnEnter(0, INFINITE); }
  void Leave() { m_lpfnLeave(0); }

  PFN_QelEnterCriticalSection m_lpfnEnter = nullptr;
  PFN_QelLeaveCriticalSection m_lpfnLeave = nullptr;
};

class CQelMocrLibrary : public CQelLibrary {
 public:
  // `moduleTitle` names the layer's registry key (the module holding this code when null).
  explicit CQelMocrLibrary(const QelMocrEdition& edition, const char* moduleTitle = nullptr);
  ~CQelMocrLibrary() override;

  // Loads "QelMocr.dll" once, binds the factory and readies the lock; false while anything is
  // missing.
  virtual bool Init();

  void SetFont(int32_t font) { m_font = font; }
  void SetSpace(bool on) { m_space = on ? 1 : 0; }
  void SetSensitivity(int32_t value) { m_sensitivity = value; }
  void SetPlurality(int32_t value) { m_plurality = value; }
  // The KT-S1 binding only; the earlier one has no OCR weight.
  void SetOcrWeight(uint8_t weight) { m_ocrWeight = weight; }

  // The code line of `front` (cut by the margins in `margin`, which are in 1/`unit` inch) read
  // from `waveform` into the driver's MICR record `buffer` (zero on entry): 0, an engine code,
  // or a layer result.
  int DoMocr(CQelImageRaster* front, rst::CQelRaster* waveform, CQelReadData* margin, int32_t unit, void* buffer,
             uint32_t length);

  // The steps of DoMocr.
  int CreateMocrImage(CQelImageRaster& source, CQelImageRaster& target, const RECT& rect);
  int CreateMicrData(rst::CQelRaster& source, rst::CQelRaster& target);
  int CreateMocrInformation(CQelImageRaster& image, rst::CQelRaster& waveform, MOCR_INFORMATION& info);
  int TraceMocrData(const MOCR_INFORMATION& info);
  int MocrDebug(CQelImageRaster& image, CQelImageRaster& front, const MOCR_INFORMATION& info);
  int MocrDecode(MOCR_INFORMATION& info);
  int GetMocrResult(void* buffer, uint32_t length);
  // Two rasters of one confidence byte per character (candidates 0 and 1).
  int GetMocrResult_Confidential(rst::CQelRaster& first, rst::CQelRaster& second);

  QelMocrFactory m_lpfnCreateQelMocrInstanceEx = nullptr;
  IQelMocr* m_lpMocrInstance = nullptr;
  CQelLockLibrary m_LockLib;

 private:
  const QelMocrEdition& m_edition;
  int32_t m_font = 0;
  int32_t m_space = 0;
  int32_t m_sensitivity = 0;
  int32_t m_plurality = 0;
  uint8_t m_ocrWeight = 0;
  CQelRegUtil m_filterKey;
};

// The library holder the driver processes keep beside their binding; it loads nothing.
class CQelMicrLib {
 public:
  CQelMicrLib() = default;
  CQelMicrLib(const CQelMicrLib&) = delete;
  CQelMicrLib& operator=(const CQelMicrLib&) = delete;

  CQelLibrary m_Library;
  int32_t m_Value[5] = {};
};

// One colour sample (0 to 2) of a 24-bit pixel-order image, or the image itself when it is 8-bit
// grey, cut to the rectangle and turned a quarter clockwise into an 8-bit grey target. The
// filters' ExtractColorAndRot90 and GrayRot90 of both layers; `filterClass` names the filter in
// the traces.
bool QelRotate90(const char* filterClass, CQelImageRaster& source, CQelImageRaster& target, int32_t left,
                 int32_t top, int32_t right, int32_t bottom, int32_t sample, bool colour);

}  // namespace vsl
