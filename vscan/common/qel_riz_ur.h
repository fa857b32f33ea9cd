// The layer's bindings of the image-processing library "rizur.dll": a loader for libraries of
// the maker, and one wrapper per family of entry points, each loading the library by name and
// binding its entry points when initialised.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "filter_engines.h"
#include "qel_image_raster.h"
#include "qel_library.h"

namespace vsl {

class CQelRegUtil;
class CQelSetting;

extern const char kRizurLibrary[];  // "rizur.dll"
// The file name the wrappers load (kRizurLibrary unless changed; null restores it). For tests
// that need the library missing or replaced.
void SetRizurLibraryName(const char* name);
const char* RizurLibraryName();
// The image library `name` through the shared-files search, searched once: later loads take the
// file the search found (the same module), and search again when that no longer loads. Null
// when it is not found.
HMODULE LoadImageLibrary(const char* name);

class CRizUrBase : public CQelLibrary {
 public:
  // Loads the library through the shared-files search, binds "IpGetLastError", then the family.
  virtual bool Init();
  virtual bool LoadFunctions() = 0;

 protected:
  PFN_IpGetLastError m_IpGetLastError = nullptr;
};

class CQelBinalize : public CRizUrBase {
 public:
  CQelBinalize();
  ~CQelBinalize() override;
  bool LoadFunctions() override;
  void SetParameters(bool halftone, int32_t threshold);
  bool ParametersSet() const { return m_set; }
  // The 8-bit piece becomes its 1-bit image; false (the piece unchanged) when the library fails.
  bool Binalize(CQelImageRaster& piece);
  void Release();

  BINALIZE_RECORD record;

 private:
  bool m_set = false;
  PFN_BinalizeRectEx m_BinalizeRectEx = nullptr;
  PFN_CreateBinalizeHandle m_CreateBinalizeHandle = nullptr;
  PFN_ReleaseBinalizeHandle m_ReleaseBinalizeHandle = nullptr;
};

class CQelEdge : public CRizUrBase {
 public:
  CQelEdge();
  ~CQelEdge() override;
  bool LoadFunctions() override;
  // The pieces of one page: start, continue, finish; or a whole page at once.
  bool Start(CQelImageRaster& piece, int32_t level);
  bool Continue(CQelImageRaster& piece, int32_t level);
  bool Finish(CQelImageRaster& piece, int32_t level);
  bool Whole(CQelImageRaster& piece, int32_t level);
  bool Started() const { return m_started; }

  EDGE_RECORD record;

 private:
  bool Prepare(CQelImageRaster& piece, int32_t level);
  bool m_started = false;
  QELIMAGEINFO m_kept;
  int32_t m_heldLines = 0;
  PFN_EdgeFunc m_Start = nullptr, m_Cont = nullptr, m_Finish = nullptr, m_Whole = nullptr;
  PFN_EdgeHandle m_Create = nullptr, m_Release = nullptr;
};

class CQelFullColorDrop : public CRizUrBase {
 public:
  CQelFullColorDrop();
  ~CQelFullColorDrop() override;
  bool LoadFunctions() override;
  // mode 1 drop-out, 0 emphasis.
  bool SetFullColorDrop(uint32_t first, uint32_t second, int32_t mode);
  // The 24-bit piece becomes an 8-bit grey piece.
  bool FullColorDrop(CQelImageRaster& piece);

  FULLCOLORDROP_RECORD record;

 private:
  uint32_t m_first = 0;
  PFN_FullColorDropFilterImage m_Filter = nullptr;
  PFN_FullColorDropInfo m_SetInfo = nullptr;
  PFN_CreateFullColorDropHandle m_Create = nullptr;
  PFN_FullColorDropInfo m_Release = nullptr;
};

class CQelDetectSize : public CRizUrBase {
 public:
  explicit CQelDetectSize(const CQelRegUtil* registry = nullptr) : m_registry(registry) {}
  bool LoadFunctions() override;
  void Initialize();
  // Adds one non-empty piece; false when the library finds nothing usable ("error detect size").
  bool Detect(CQelImageRaster& piece, int32_t side);

  uint32_t leftEdge = 0, rightMargin = 0;
  uint32_t top = 0, widest = 0, length = 0, trailing = 0;
  bool haveLength = false, trailingCounted = false;
  int32_t xResolution = 0, yResolution = 0;

 private:
  const CQelRegUtil* m_registry;
  PFN_DetectWidth m_DetectWidth = nullptr;
};

class CQelGamma : public CRizUrBase {
 public:
  CQelGamma();
  bool Init() override;
  bool LoadFunctions() override;
  // Tables from the library: three for 24 bits, one for 8.
  bool MakeTables(int32_t bits, int32_t type, int32_t brightness, int32_t level);
  // The tables for a piece of the target window: gamma type by the piece's samples and the
  // window's bilevel composition, the window's brightness and contrast level. `side` is the
  // window's side.
  bool MakeTablesFor(CQelSetting& setting, const QELIMAGEINFO& piece, unsigned source, unsigned target,
                     unsigned side);
  // Sets table i (0..2) to the given 256 values.
  void SetTable(int i, const uint8_t* values);
  // Maps the piece through the tables in place.
  bool Apply(CQelImageRaster& piece);
  const uint8_t* Table(int i) const { return m_tables + 256 * i; }

  GAMMA_RECORD record;
  bool computed = false;

 private:
  uint8_t m_tables[768];
  PFN_GetGammaData m_GetGammaData = nullptr;
  PFN_GammaFuncEx m_GammaFuncEx = nullptr;
};

// The outline of one side collected while its pieces pass: per column the first and last line
// with a bright sample.
class CQelOutlineDetector : public CRizUrBase {
 public:
  bool LoadFunctions() override;
  // Clears the arrays, the record and the line number.
  bool Start(int32_t yResolution0, int32_t yResolution1);
  bool Add(CQelImageRaster& piece);
  bool Finish() { return true; }

  // The library's outline of a 1-bit mask, and its release (looked up when used).
  bool DetectOutline(QELIMAGEINFO& mask, OUTLINE_RECORD& outline);
  void ReleaseOutline(OUTLINE_RECORD& outline);
  bool DetectSlantAndSize(QELIMAGEINFO& image, SLANT_REQUEST& request);

  QELIMAGEINFO info;
  int32_t yResolution0 = 0, yResolution1 = 0;
  std::vector<int32_t> topLines, bottomLines;
  int32_t lineNumber = 0;
  bool outlineComputed = false;
  uint8_t slantResult[76] = {};

 private:
  PFN_DetectSlantAndSizeEx m_DetectSlant = nullptr;
};

// The slant and size request over a merged outline (top and bottom line per column, -1 none),
// its mode still to be set.
SLANT_REQUEST SlantRequest(const std::vector<int32_t>& top, const std::vector<int32_t>& bottom);

// The side's custom colour dropped out to white (`dropOut`) or emphasised to black by the
// library: a 24-bit piece becomes 8-bit grey. The side's two custom values come from the
// scanner state; every failure is traced under the filter base's step name and fails.
bool CustomColourThroughLibrary(CQelSetting& setting, CQelImageRaster& image, int side, bool dropOut);

class CQelColorGapCorrect : public CRizUrBase {
 public:
  CQelColorGapCorrect();
  ~CQelColorGapCorrect() override;
  bool LoadFunctions() override;
  bool Correct(CQelImageRaster& piece);
  // Hands the library's handle of the piece back (the wrapper stays bound).
  void Release();

  COLORGAP_RECORD record;

 private:
  PFN_ColorGapCorrect m_Correct = nullptr;
  PFN_ReleaseColorGapHandle m_Release = nullptr;
};

}  // namespace vsl
