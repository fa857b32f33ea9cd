/*
 * Binds the recognition engine and the lock library at run time and turns a front image plus a
 * waveform into a fixed-layout result record. Init has to succeed before DoMocr, which cuts and
 * turns the image, copies the waveform, fills the information structure, decodes inside the lock
 * and then fetches strings and confidences. The engine object is created on the first such read
 * and kept in m_lpMocrInstance, so Decode and the later fetches work on the same object. An
 * edition record selects the factory kind, the lower cut, the OCR weight and the class name used
 * in traces. The quarter turn at the end works in the largest pixel blocks that fit the rectangle.
 */
#include "qel_mocr_library.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qel_trace.h"

namespace vsl {

// The binding keeps a reference to its edition and not a copy, so an edition object has to outlive
// every binding built on it; these two live as long as the module.
const QelMocrEdition kMocrSkerin = {3, true, true, "CQelSkerinFilter"};
const QelMocrEdition kMocrOsprin = {1, false, false, "CQelOsprinFilter"};

namespace {

// The module this code is linked into: the layer library (a test program in the tests).
HMODULE ThisModule() {
  // Stays null if the lookup fails.
  HMODULE module = nullptr;
  // The first flag makes the second argument an address inside the module instead of a module
  // name. The second leaves the reference count alone, so no FreeLibrary is owed for this handle.
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ThisModule), &module);
  return module;
}

std::string TempFolder() {
  char path[MAX_PATH + 1] = {};
  DWORD n = GetTempPathA(MAX_PATH, path);
  // GetTempPathA returns 0 on failure and the size it needs when the buffer is too small. Both
  // give an empty string, and a file name appended to it is then relative to the current
  // directory.
  return n > 0 && n < MAX_PATH ? std::string(path) : std::string();
}

// Widens before negating, so the lowest 32-bit value has a valid result, and the products the
// caller forms with it are computed in 64 bits.
int64_t Abs(int32_t v) { return v < 0 ? -int64_t(v) : int64_t(v); }

// Writes the lowest byte first whatever the machine's byte order: 44 becomes 2C 00 00 00.
void PutLE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// ---- lock ----

bool CQelLockLibrary::Init() {
  if (Handle() && m_lpfnEnter && m_lpfnLeave) return true;
  QelTrace("CQelLockLibrary::Init() start");
  // A module that is already loaded is kept, so a repeated call after a missing entry point goes
  // straight to binding.
  if (!Handle() && !LoadLibrary(ThisModule(), "QelLock.dll")) {
    QelTrace("CQelLockLibrary::Init LoadLibrary(QelLock.dll) failed : %lu", GetLastError());
    return false;
  }
  QelTrace("CQelLockLibrary::Init module load succeeded");
  // Both results are stored before they are tested, so the second name is tried even when the
  // first is missing.
  const bool enter = Bind(m_lpfnEnter, "QelEnterCriticalSection");
  const bool leave = Bind(m_lpfnLeave, "QelLeaveCriticalSection");
  if (!enter || !leave) {
    QelTrace("CQelLockLibrary::Init GetProcAddress return NULL");
    return false;
  }
  QelTrace("CQelLockLibrary::Init GetProcAddress succeeded");
  return true;
}

// ---- engine ----

CQelMocrLibrary::CQelMocrLibrary(const QelMocrEdition& edition, const char* moduleTitle)
    : m_edition(edition),
      m_filterKey(moduleTitle ? moduleTitle : CQelRegUtil::ModuleTitle(ThisModule()).c_str()) {}

// The engine object is released in the body, before the base class destructor runs, because the
// code of its Release lies in the engine module and needs that module still loaded.
CQelMocrLibrary::~CQelMocrLibrary() {
  if (m_lpMocrInstance) m_lpMocrInstance->Release();
  m_lpMocrInstance = nullptr;
  m_LockLib.FreeLibrary();
}

bool CQelMocrLibrary::Init() {
  QelTrace("CQelMocrLibrary::Init start");
  // A binding that loaded but missed an entry point tries the binding again, never reports
  // success while something is missing.
  if (Handle() && m_lpfnCreateQelMocrInstanceEx && m_LockLib.Init()) return true;
  // The load is skipped when a handle exists, so an earlier call that failed at the factory or at
  // the lock resumes from there.
  if (!Handle() && !LoadLibrary(ThisModule(), "QelMocr.dll")) {
    QelTrace("CQelMocrLibrary::Init LoadLibrary(QelMocr.dll) failed : %08lx", GetLastError());
    return false;
  }
  QelTrace("CQelMocrLibrary::Init Loadlibrary succeeded");
  if (!Bind(m_lpfnCreateQelMocrInstanceEx, "CreateQelMocrInstanceEx")) {
    QelTrace("CQelMocrLibrary::Init this->m_lpfnCreateQelMocrInstanceEx == NULL");
    return false;
  }
  // The lock is part of success: without it MocrDecode would call through null pointers.
  if (!m_LockLib.Init()) {
    QelTrace("CQelMocrLibrary::Init this->m_LockLib.Init() == FALSE");
    return false;
  }
  QelTrace("CQelMocrLibrary::Init GetProcAddress succeeded");
  return true;
}

// Failures of the image cut, the waveform copy, the decode and the result stop the read and become
// its return value. Results of the information, trace and debug steps are traced and then
// overwritten by the next step.
int CQelMocrLibrary::DoMocr(CQelImageRaster* front, rst::CQelRaster* waveform, CQelReadData* margin, int32_t unit,
                            void* buffer, uint32_t length) {
  QelTrace("CQelMocrLibrary::DoMocr start");
  if (!front) {
    QelTrace("CQelMocrLibrary::DoMocr srcImage == NULL)");
    return kMocrBadArgument;
  }
  if (!waveform) {
    QelTrace("CQelMocrLibrary::DoMocr srcMicrData == NULL");
    return kMocrBadArgument;
  }
  if (!margin) {
    QelTrace("CQelMocrLibrary::DoMocr lpMarginData == NULL");
    return kMocrBadArgument;
  }
  // Nothing runs unbound: the factory and the lock come from a successful Init.
  if (!m_lpfnCreateQelMocrInstanceEx || !m_LockLib.m_lpfnEnter || !m_LockLib.m_lpfnLeave || (length > 0 && !buffer)) {
    // A null buffer with a non-zero length also ends here, under the same trace text. With length
    // 0 a null buffer is accepted, because GetMocrResult then writes nothing.
    QelTrace("CQelMocrLibrary::DoMocr not initialised");
    return kMocrBadArgument;
  }
  int32_t marginTop, marginBottom, marginLeft;
  // A margin record too short for one of these fields is reported by an exception, which is turned
  // into a result code here; other exception types pass on to the caller.
  try {
    marginTop = int32_t(margin->GetValue(ReadData::MarginTop));
    marginLeft = int32_t(margin->GetValue(ReadData::MarginLeft));
    marginBottom = int32_t(margin->GetValue(ReadData::MarginBottom));
  } catch (const std::out_of_range&) {
    QelTrace("CQelMocrLibrary::DoMocr margin record too short");
    return kMocrBadArgument;
  }
  QelTrace("Margin result");
  QelTrace("UpperLeftY : %d", marginTop);
  QelTrace("UpperLeftX : %d", marginLeft);
  QelTrace("MUD : %d", unit);
  // The unit is the divisor of both margin conversions below, so zero must not get past this
  // point.
  if (unit <= 0) return kMocrBadArgument;

  // Created once and reused by later reads; the destructor releases it. A failed creation leaves
  // the pointer null, so the next read tries again.
  if (!m_lpMocrInstance) {
    m_lpMocrInstance = m_lpfnCreateQelMocrInstanceEx(m_edition.factoryKind);
    if (!m_lpMocrInstance) {
      QelTrace("CQelMocrLibrary::DoMocr this->m_lpMocrInstance == NULL");
      return kMocrNoMemory;
    }
  }
  MOCR_INFORMATION info;
  // Fields that no later step sets, such as the reserved ones and lVoidMicroMeter, reach the
  // engine as zero because of this.
  std::memset(&info, 0, sizeof info);
  info.dwSize = sizeof info;

  const QELIMAGEINFO& fi = front->Info();
  const int64_t ry = fi.lYResolution;
  RECT rect;
  rect.left = 0;
  rect.top = static_cast<LONG>(Abs(marginTop) * ry / unit);
  rect.right = fi.lWidth;
  rect.bottom = m_edition.cutsBottomMargin ? static_cast<LONG>(fi.lHeight - Abs(marginBottom) * ry / unit) : fi.lHeight;

  // The information structure will hold raw pointers into this image and into the waveform copy
  // below, so both have to stay alive and unchanged in size until Decode has returned.
  CQelImageRaster ocrImage;
  int r = CreateMocrImage(*front, ocrImage, rect);
  if (r != 0) {
    QelTrace("CQelMocrLibrary::DoMocr CreateMocrImage failed : %08x", r);
    return r;
  }
  rst::CQelRaster micr;
  r = CreateMicrData(*waveform, micr);
  if (r != 0) {
    QelTrace("CQelMocrLibrary::DoMocr CreateMicrData failed : %08x", r);
    return r;
  }
  if ((r = CreateMocrInformation(ocrImage, micr, info)) != 0)
    QelTrace("CQelMocrLibrary::DoMocr CreateMocrInformation failed : %08x", r);
  if ((r = TraceMocrData(info)) != 0) QelTrace("CQelMocrLibrary::DoMocr TraceMocrData failed : %08x", r);
  if ((r = MocrDebug(ocrImage, *front, info)) != 0) QelTrace("CQelMocrLibrary::DoMocr MocrDebug failed : %08x", r);
  // Done after the trace and the debug files, so those still show the full image description. The
  // engine then gets a zeroed OCR part, with neither size nor data pointer.
  if (m_filterKey.ReadSwitch("MicrOnly") != 0) std::memset(&info.Ocr, 0, sizeof info.Ocr);
  r = MocrDecode(info);
  if (r != QELMOCR_ERROR_SUCCESS) {
    QelTrace("CQelMocrLibrary::DoMocr m_lpMocrInstance->Decode != QELMOCR_ERROR_SUCCESS : %08x", r);
    return r;
  }
  r = GetMocrResult(buffer, length);
  if (r != 0) {
    QelTrace("CQelMocrLibrary::DoMocr GetMocrResult failed: %08x", r);
    return r;
  }
  QelTrace("CQelMocrLibrary::DoMocr succesfully end");
  return 0;
}

// Picks the turn by pixel format: three 8-bit samples or one. Other formats are refused, as is a
// grey image without data.
int CQelMocrLibrary::CreateMocrImage(CQelImageRaster& source, CQelImageRaster& target, const RECT& rect) {
  QelTrace("CQelMocrLibrary::CreateMocrImage start");
  QelTrace("rect > top:%d bottom:%d left:%d right:%d", int(rect.top), int(rect.bottom), int(rect.left),
           int(rect.right));
  const QELIMAGEINFO& i = source.Info();
  const std::string filter = m_edition.filterClass;
  if (i.lSpp == 3 && i.lBps == 8) {
    QelTrace("ColorImage");
    // Sample index 1 takes the middle byte of each three-byte pixel as the grey value.
    if (!QelRotate90(m_edition.filterClass, source, target, rect.left, rect.top, rect.right, rect.bottom, 1, true)) {
      QelTrace("CQelMocrLibrary::CreateMocrImage %s::ExtractColorAndRot90(srcImage, dstImage, 1) == false",
               filter.c_str());
      return kMocrBadArgument;
    }
  } else if (i.lSpp == 1 && i.lBps == 8 && source.GetSize() > 0) {
    QelTrace("GrayImage");
    if (!QelRotate90(m_edition.filterClass, source, target, rect.left, rect.top, rect.right, rect.bottom, 0, false)) {
      QelTrace("CQelMocrLibrary::CreateMocrImage %s::GrayRot90(srcImage, dstImage) == false", filter.c_str());
      return kMocrBadArgument;
    }
  } else {
    QelTrace("not supported!!!!");
    return kMocrBadArgument;
  }
  // QelRotate90 creates the target from its size and depth alone, so the resolution is carried
  // over here; CreateMocrInformation reads it from the turned image.
  target.SetXResolution(i.lXResolution);
  target.SetYResolution(i.lYResolution);
  return 0;
}

int CQelMocrLibrary::CreateMicrData(rst::CQelRaster& source, rst::CQelRaster& target) {
  QelTrace("CQelMocrLibrary::CreateMicrData start ");
  // An empty waveform is valid: size 0 passes even when there is no pointer. For any other size a
  // missing pointer counts as lack of memory.
  if (!target.SetSize(source.GetSize()) || (source.GetSize() > 0 && !target.GetPtr())) {
    QelTrace("CQelMocrLibrary::CreateMicrData dstBuf.SetSize(srcBuf.GetSize()) == falses");
    return kMocrNoMemory;
  }
  return target.CopyContent(source) ? 0 : kMocrNoMemory;
}

int CQelMocrLibrary::CreateMocrInformation(CQelImageRaster& image, rst::CQelRaster& waveform, MOCR_INFORMATION& info) {
  QelTrace("CQelMocrLibrary::CreateMocrInformation start");
  const QELIMAGEINFO& o = image.GetInfo();
  info.lFont = m_font;
  info.bEnableSpace = m_space;
  info.Micr.dwSize = sizeof info.Micr;
  info.Micr.lVersion = 0;
  info.Micr.lDataLength = static_cast<int32_t>(waveform.GetSize());
  // An empty waveform is passed as null with length 0.
  info.Micr.lpData = waveform.GetSize() ? waveform.GetPtr() : nullptr;
  info.Micr.lChannel = 3;
  info.Micr.lMicroMeterPerSample = 50;
  info.Ocr.dwSize = sizeof info.Ocr;
  info.Ocr.lResolution = o.lXResolution;
  info.Ocr.lWidth = o.lWidth;
  info.Ocr.lHeight = o.lHeight;
  info.Ocr.lSync = o.lSync;
  info.Ocr.lpData = static_cast<const uint8_t*>(o.lpImage);
  info.Ocr.lSpp = o.lSpp;
  info.Ocr.lBps = o.lBps;
  // Held in 64 bits so that multiplying the resolution by the micrometre distances below does not
  // overflow.
  const int64_t w = o.lWidth, h = o.lHeight, res = o.lXResolution;
  if (m_edition.hasOcrWeight && m_ocrWeight == 100) {
    // With 25400 micrometres to the inch, this is the band from 19050 down to 2000 micrometres
    // above the lower edge. At resolution 200 the offsets are 150 and 15 lines, so a height of 400
    // gives top 250 and bottom 385.
    info.Ocr.rect = {10, static_cast<int32_t>(h - res * 19050 / 25400), static_cast<int32_t>(w - 10),
                     static_cast<int32_t>(h - res * 2000 / 25400)};
  } else {
    // Otherwise the whole turned image is used, less ten pixels at each edge.
    info.Ocr.rect = {10, 10, static_cast<int32_t>(w - 10), static_cast<int32_t>(h - 10)};
  }
  info.lSensitibity = m_sensitivity;
  info.lPlurarity = m_plurality;
  // Just the first weight byte is set; the others keep the zeros DoMocr put there.
  if (m_edition.hasOcrWeight) info.byOcrWeight[0] = m_ocrWeight;
  return 0;
}

int CQelMocrLibrary::TraceMocrData(const MOCR_INFORMATION& info) {
  if (!QelTraceEnabled()) return 0;
  QelTrace("---------------------MOCR_INFORMATION START---------------------");
  QelTrace("dwSize : %d", int(info.dwSize));
  QelTrace("lFont : %d", info.lFont);
  QelTrace("lSensitibity : %d", info.lSensitibity);
  QelTrace("lPlurarity : %d", info.lPlurarity);
  QelTrace("bEnableSpace : %s", info.bEnableSpace == 1 ? "TRUE" : "FALSE");
  // With an OCR weight the bytes have separate uses, so the last one alone is traced. Without it
  // all four are shown as one 32-bit number.
  int32_t reserve1 = info.byOcrWeight[3];
  if (!m_edition.hasOcrWeight) std::memcpy(&reserve1, info.byOcrWeight, sizeof reserve1);
  QelTrace("lReserve1 : %d", reserve1);
  QelTrace("lReserve2 : %d", info.lReserve2);
  const MOCR_MICR_INFORMATION& m = info.Micr;
  QelTrace("Micr.dwSize : %d", int(m.dwSize));
  QelTrace("Micr.lVersion : %d", m.lVersion);
  QelTrace("Micr.lDataLength : %d", m.lDataLength);
  // The address is cut to its low 32 bits to fit the %d format, so in a 64-bit process it is not
  // the full pointer.
  QelTrace("Micr.lpData : %d", static_cast<int>(reinterpret_cast<uintptr_t>(m.lpData)));
  QelTrace("Micr.lChannel : %d", m.lChannel);
  QelTrace("Micr.lMicroMeterPerSample : %d", m.lMicroMeterPerSample);
  QelTrace("Micr.lVoidMicroMeter : %d", m.lVoidMicroMeter);
  QelTrace("Micr.lReserve1 : %d", m.lReserve1);
  QelTrace("Micr.lReserve2 : %d", m.lReserve2);
  const MOCR_OCR_INFORMATION& o = info.Ocr;
  QelTrace("Ocr.dwSize : %d", int(o.dwSize));
  QelTrace("Ocr.lResolution : %d", o.lResolution);
  QelTrace("Ocr.lWidth : %d", o.lWidth);
  QelTrace("Ocr.lHeight : %d", o.lHeight);
  QelTrace("Ocr.lSync : %d", o.lSync);
  QelTrace("Ocr.lSpp : %d", o.lSpp);
  QelTrace("Ocr.lBps : %d", o.lBps);
  QelTrace("Ocr.rect.top : %d", o.rect.top);
  QelTrace("Ocr.rect.bottom : %d", o.rect.bottom);
  QelTrace("Ocr.rect.left : %d", o.rect.left);
  QelTrace("Ocr.rect.right : %d", o.rect.right);
  QelTrace("Ocr.lReserve1 : %d", o.lReserve1);
  QelTrace("Ocr.lReserve2 : %d", o.lReserve2);
  // The length is tested as a signed number before the cast, since a negative one would become a
  // huge size.
  if (m.lpData && m.lDataLength > 0)
    if (CQelTraceLog* log = GetTraceLog()) log->DumpData("Micr.lpData", m.lpData, static_cast<size_t>(m.lDataLength));
  QelTrace("---------------------MOCR_INFORMATION END---------------------");
  return 0;
}

// Writes debug files when the registry counter yields a non-zero number, which goes into their
// names: 7 gives MocrDebug7.bmp, MocrDebug7_org.bmp and MocrDebug7.dat. It returns 0 even when a
// file cannot be written, so debugging does not stop a read.
int CQelMocrLibrary::MocrDebug(CQelImageRaster& image, CQelImageRaster& front, const MOCR_INFORMATION& info) {
  const DWORD n = m_filterKey.TakeDumpCounter(kFilterKey, "MocrDebug");
  if (n == 0) return 0;
  char name[64];
  std::snprintf(name, sizeof name, "%s%lu.bmp", "MocrDebug", static_cast<unsigned long>(n));
  image.SaveBmp(name);
  std::snprintf(name, sizeof name, "%s%lu_org.bmp", "MocrDebug", static_cast<unsigned long>(n));
  front.SaveBmp(name);
  std::snprintf(name, sizeof name, "%s%lu.dat", "MocrDebug", static_cast<unsigned long>(n));
  // The folder is prepended for the .dat file here, while SaveBmp is handed the bare name.
  const std::string path = TempFolder() + name;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  // The header: eleven little-endian words, the tenth and eleventh 0; the ninth (a data address
  // in the maker's files) carries nothing.
  uint8_t header[44] = {};
  // The first word equals the header's size, so the samples begin at byte 44. Word i lies at byte
  // 4 * i, which puts the sample count at bytes 8 to 11.
  const uint32_t words[11] = {44,
                              uint32_t(info.lFont),
                              uint32_t(info.Micr.lDataLength),
                              0,
                              uint32_t(info.Micr.lMicroMeterPerSample),
                              uint32_t(info.Micr.lChannel),
                              uint32_t(info.lSensitibity),
                              uint32_t(info.lPlurarity),
                              0,
                              0,
                              0};
  for (int i = 0; i < 11; ++i) PutLE(header + 4 * i, words[i]);
  DWORD written = 0;
  // The samples are written only after the header write reports success and when there are any.
  if (WriteFile(file, header, sizeof header, &written, nullptr) && info.Micr.lpData && info.Micr.lDataLength > 0)
    WriteFile(file, info.Micr.lpData, static_cast<DWORD>(info.Micr.lDataLength), &written, nullptr);
  CloseHandle(file);
  return 0;
}

// Needs the engine object and a bound lock, both of which DoMocr has checked. Enter waits without
// a time limit, so every path after it has to reach Leave or other processes would wait for the
// lock; the result is therefore kept in a variable until the lock is given back.
int CQelMocrLibrary::MocrDecode(MOCR_INFORMATION& info) {
  QelTrace("CQelMocrLibrary::MocrDecode enter critical section...");
  m_LockLib.Enter();
  const int r = m_lpMocrInstance->Decode(&info);
  QelTrace("CQelMocrLibrary::MocrDecode leave critical section");
  m_LockLib.Leave();
  return r;
}

int CQelMocrLibrary::GetMocrResult(void* buffer, uint32_t length) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  IQelMocr& engine = *m_lpMocrInstance;
  rst::CQelRaster trueText, firstText, secondText;
  int32_t len = 0;
  // Called with a null buffer to learn the length, which then serves as the capacity for all three
  // strings.
  int32_t r = engine.GetString(nullptr, len, 0);
  if (r != QELMOCR_ERROR_SUCCESS) {
    QelTrace("CQelMocrLibrary::GetMocrResult this->m_lpMocrInstance->GetString(NULL, len, 0) failed : %08x", r);
    // A failed length query does not end the read: the strings stay empty, the record's flag
    // becomes 0 and the method still returns 0.
    len = 0;
  }
  if (len < 0) len = 0;
  // Each string is fetched into a raster of the true string's length; the length the engine
  // gives back is the string's size.
  auto fetch = [&](rst::CQelRaster& raster, const char* sizeFailure, const char* failure, int32_t index, bool op) {
    if (len == 0) return;
    if (!raster.SetSize(static_cast<size_t>(len)) || !raster.GetPtr()) {
      QelTrace("%s", sizeFailure);
      raster.SetSize(0);
      return;
    }
    // Goes in as the capacity and comes back as the length the engine reports.
    int32_t got = len;
    char* p = reinterpret_cast<char*>(raster.GetPtr());
    const int32_t e = op ? engine.GetString(p, got, index, Operation_7bitOn) : engine.GetString(p, got, index);
    if (e != QELMOCR_ERROR_SUCCESS) {
      // The failure text is itself the format string, so it must contain exactly one conversion,
      // for the error code. The size text is printed through %s and may contain anything.
      QelTrace(failure, e);
      raster.SetSize(0);
    } else {
      // The reported length is not allowed past the raster: with a capacity of 40, an answer of 45
      // becomes 40 and -1 becomes 0.
      raster.SetSize(static_cast<size_t>(std::clamp<int32_t>(got, 0, len)));
    }
  };
  fetch(trueText, "CQelMocrLibrary::GetMocrResult trueStrRaster.SetSize(len) == false",
        "CQelMocrLibrary::GetMocrResult  m_lpMocrInstance->GetString(trueStrRaster.GetPtr(), len, 0) failed : %08x", 0,
        false);
  fetch(firstText, "CQelMocrLibrary::GetMocrResult  firstStrRaster.SetSize(len) == false",
        "CQelMocrLibrary::GetMocrResult m_lpMocrInstance->GetString(firstStrRaster.GetPtr(), len, 0, "
        "Operation_7bitOn) failed : %08x",
        0, true);
  fetch(secondText, "CQelMocrLibrary::GetMocrResult secondStrRaster.SetSize(len) == false",
        "CQelMocrLibrary::GetMocrResult m_lpMocrInstance->GetString(secondStrRaster.GetPtr(), len, 1, "
        "Operation_7bitOn) failed : %08x",
        1, true);
  rst::CQelRaster firstConf, secondConf;
  GetMocrResult_Confidential(firstConf, secondConf);

  // The driver's record: the flag, the length, then the strings and confidences as far as the
  // buffer reaches.
  auto put = [&](uint32_t at, rst::CQelRaster& from, size_t count) {
    // The count may come from another string, as L does for the first and second texts, so it is
    // limited to what this raster holds. A shorter or failed string leaves the rest of its slot as
    // it was.
    count = std::min(count, from.GetSize());
    if (count == 0 || at >= length) return;
    // The subtraction cannot wrap, because an offset at or past the end has already returned.
    count = std::min<size_t>(count, length - at);
    std::memcpy(out + at, from.GetPtr(), count);
  };
  if (length > 0) out[0] = trueText.GetSize() > 0 ? 1 : 0;
  // Text and confidences are capped at 70 bytes, which is what the record's slots are built for.
  const size_t L = std::min<size_t>(trueText.GetSize(), 70), C = std::min<size_t>(firstConf.GetSize(), 70);
  if (length > 4) out[4] = static_cast<uint8_t>(L);
  QelTrace("lCopyConfLen : %d, lCopyLen : %d", int(C), int(L));
  // A 76-byte record has a single slot, bytes 5 to 74, and gets the true string. Longer records
  // get the 7-bit strings instead.
  if (length == 76) {
    put(5, trueText, L);
  } else {
    // Slots start 71 bytes apart, at 5, 76, 147 and 218, and hold at most 70 bytes, so the last
    // byte of each keeps its entry value. A slot is filled only if it fits completely: a length of
    // 200 gets the first two, since the third needs at least 218.
    if (length > 75) put(5, firstText, L);
    if (length > 146) put(76, firstConf, C);
    if (length > 217) put(147, secondText, L);
    if (length > 288) put(218, secondConf, C);
  }
  if (length > 0)
    if (CQelTraceLog* log = QelTraceEnabled() ? GetTraceLog() : nullptr) log->DumpData("Mocr Result", out, length);
  return 0;
}

// Fetches the confidences as 32-bit words and narrows each to a byte. On failure the affected
// raster stays empty and 0 is still returned, so the record can carry text without confidences.
int CQelMocrLibrary::GetMocrResult_Confidential(rst::CQelRaster& first, rst::CQelRaster& second) {
  IQelMocr& engine = *m_lpMocrInstance;
  int32_t conflen = 0;
  int32_t r = engine.GetConfidential(nullptr, conflen, 0);
  if (r != QELMOCR_ERROR_SUCCESS) {
    QelTrace("CQelMocrLibrary::GetMocrResult this->m_lpMocrInstance->GetConfidential(NULL, conflen, 0) failed : %08x", r);
    return 0;
  }
  if (conflen <= 0) return 0;
  // The length is in bytes and is rounded down to whole words: 43 becomes 40.
  conflen -= conflen % 4;
  auto fetch = [&](rst::CQelRaster& bytes, int32_t index, const char* sizeFailure, const char* failure,
                   const char* byteFailure) {
    rst::CQelRaster words;
    if (!words.SetSize(static_cast<size_t>(conflen)) || !words.GetPtr()) {
      QelTrace("%s", sizeFailure);
      return;
    }
    int32_t got = conflen;
    const int32_t e = engine.GetConfidential(words.GetPtr(), got, index);
    if (e != QELMOCR_ERROR_SUCCESS) {
      QelTrace(failure, e);
      return;
    }
    // Only complete words within the buffer count: a capacity of 40 and an answer of 38 give 9
    // values.
    const size_t n = static_cast<size_t>(std::clamp<int32_t>(got, 0, conflen)) / 4;
    if (!bytes.SetSize(n) || (n && !bytes.GetPtr())) {
      QelTrace("%s", byteFailure);
      // Emptied so that the caller does not copy bytes that were never filled.
      bytes.SetSize(0);
      return;
    }
    const uint8_t* w = words.GetPtr();
    uint8_t* b = bytes.GetPtr();
    for (size_t i = 0; i < n; ++i) {
      const uint32_t v = uint32_t(w[4 * i]) | uint32_t(w[4 * i + 1]) << 8 | uint32_t(w[4 * i + 2]) << 16 |
                         uint32_t(w[4 * i + 3]) << 24;
      // Larger values saturate instead of losing their high bits: 300 is stored as 255, where a
      // plain cast would give 44.
      b[i] = v > 255 ? 255 : static_cast<uint8_t>(v);
    }
  };
  fetch(first, 0, "CQelMocrLibrary::GetMocrResult confraster1.SetSize(conflen) == false",
        "CQelMocrLibrary::GetMocrResult_Confidential m_lpMocrInstance->GetConfidential((DWORD)confraster1.GetPtr(), "
        "conflen, 0) failed :%08x",
        "CQelMocrLibrary::GetMocrResult_Confidential firstConfRaster.SetSize(confraster1.GetSize() / "
        "sizefo(DWORD)) == false");
  fetch(second, 1, "CQelMocrLibrary::GetMocrResult confraster2.SetSize(conflen) == false",
        "CQelMocrLibrary::GetMocrResult_Confidential m_lpMocrInstance->GetConfidential((DWORD)confraster2.GetPtr(), "
        "conflen, 1) failed : %08x",
        "CQelMocrLibrary::GetMocrResult_Confidential secondConfRaster.SetSize(confraster2.GetSize() / "
        "sizeof(DWORD)) == false");
  return 0;
}

// ---- the quarter turn of the code-line image ----

namespace {

// One sample of eight pixels from p on, `Spp` bytes apart: pixel k in byte k (the machine is
// little-endian).
template <int Spp>
inline uint64_t EightPixels(const uint8_t* p) {
  uint64_t v = 0;
  if (Spp == 1) {
    // A copy of eight bytes allows any alignment of p.
    std::memcpy(&v, p, 8);
    return v;
  }
  // The last byte read is p[7 * Spp], the wanted sample of the eighth pixel, so nothing beyond
  // that sample is touched.
  for (int k = 0; k < 8; ++k) v |= uint64_t(p[k * Spp]) << (8 * k);
  return v;
}

// An 8 x 8 block of bytes, row k in r[k] (column c in byte c), turned into its columns: byte k
// of r[c] comes from row k, column c.
inline void Transpose8(uint64_t r[8]) {
  // Three rounds exchange 4 x 4, then 2 x 2, then single-byte squares across the diagonal. The
  // byte at row 1, column 6 moves to row 5, column 2, then to row 7, column 0, and ends at row 6,
  // column 1.
  const uint64_t halves = 0x00000000FFFFFFFFull, pairs = 0x0000FFFF0000FFFFull, bytes = 0x00FF00FF00FF00FFull;
  for (int k = 0; k < 4; ++k) {
    const uint64_t a = r[k], b = r[k + 4];
    r[k] = (a & halves) | (b << 32);
    r[k + 4] = (a >> 32) | (b & ~halves);
  }
  // These are the upper rows of the pairs two apart: 0 and 2, 1 and 3, 4 and 6, 5 and 7.
  for (int k : {0, 1, 4, 5}) {
    const uint64_t a = r[k], b = r[k + 2];
    r[k] = (a & pairs) | ((b & pairs) << 16);
    r[k + 2] = ((a >> 16) & pairs) | (b & ~pairs);
  }
  for (int k = 0; k < 8; k += 2) {
    const uint64_t a = r[k], b = r[k + 1];
    r[k] = (a & bytes) | ((b & bytes) << 8);
    r[k + 1] = ((a >> 8) & bytes) | (b & ~bytes);
  }
}

// Calls block(x, y) for blocks of B x B pixels that cover the rectangle, the last column and line
// of blocks moved back to end at its edge (overlapping the one before, whose bytes they write
// again); false, and no call, when the rectangle is narrower or lower than a block.
template <int B, class Block>
bool ByBlocks(int32_t left, int32_t top, int32_t right, int32_t bottom, Block block) {
  if (right - left < B || bottom - top < B) return false;
  for (int32_t x = left;; x += B) {
    // With left 0, right 20 and B 8 the blocks start at 0, 8 and 12; the last would have started
    // at 16 and run past the edge.
    x = std::min(x, right - B);
    for (int32_t y = top;; y += B) {
      y = std::min(y, bottom - B);
      block(x, y);
      // Tested after the call, so a height that is an exact multiple of B gets no extra block: 16
      // lines with B 8 make two.
      if (y + B >= bottom) break;
    }
    if (x + B >= right) break;
  }
  return true;
}

// The rectangle of `source` (its pixels `Spp` bytes apart, from the sample wanted) turned a
// quarter clockwise into `target`: line y, column x goes to line x - left, column
// dw - 1 - (y - top) of the target, dw the rectangle's height. A block's source lines are read
// from its last up, turned in registers, and each of its columns written as bytes of a target line.
template <int Spp>
void TurnQuarter(const uint8_t* source, int64_t sync, uint8_t* target, int64_t targetSync, int32_t left, int32_t top,
                 int32_t right, int32_t bottom) {
  const int32_t dw = bottom - top;
#if defined(__SSE2__)
  // Grey in blocks of 16 x 16: four rounds of byte interleaving between registers j and j + 8
  // turn the block.
  if (Spp == 1 && ByBlocks<16>(left, top, right, bottom, [&](int32_t x, int32_t y) {
        __m128i a[16], b[16];
        for (int k = 0; k < 16; ++k)
          a[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + int64_t(y + 15 - k) * sync + x));
        // Four rounds are needed because 16 is two to the fourth. The even number also brings the
        // result back into a, from which the store below reads.
        auto round = [](const __m128i* in, __m128i* out) {
          for (int j = 0; j < 8; ++j) {
            out[2 * j] = _mm_unpacklo_epi8(in[j], in[j + 8]);
            out[2 * j + 1] = _mm_unpackhi_epi8(in[j], in[j + 8]);
          }
        };
        round(a, b);
        round(b, a);
        round(a, b);
        round(b, a);
        // Register c holds source column x + c, which becomes one target line. For a height of 40,
        // the block at the top fills target columns 24 to 39, with source line y in column 39,
        // because the lines were loaded bottom up.
        for (int c = 0; c < 16; ++c)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(target + int64_t(x + c - left) * targetSync + (dw - 16 - (y - top))),
                           a[c]);
      }))
    return;
#endif
  // Takes colour, builds without SSE2, and grey rectangles under 16 pixels in one direction. The
  // address arithmetic matches the larger blocks, with 8 in place of 16.
  if (ByBlocks<8>(left, top, right, bottom, [&](int32_t x, int32_t y) {
        uint64_t r[8];
        for (int k = 0; k < 8; ++k) r[k] = EightPixels<Spp>(source + int64_t(y + 7 - k) * sync + int64_t(x) * Spp);
        Transpose8(r);
        for (int c = 0; c < 8; ++c)
          std::memcpy(target + int64_t(x + c - left) * targetSync + (dw - 8 - (y - top)), &r[c], 8);
      }))
    return;
  for (int32_t y = top; y < bottom; ++y)
    for (int32_t x = left; x < right; ++x)
      target[int64_t(x - left) * targetSync + (dw - 1 - (y - top))] = source[int64_t(y) * sync + int64_t(x) * Spp];
}

}  // namespace

// Checks everything the turn relies on before creating the target, because TurnQuarter computes
// its addresses without any checks of its own. A refusal is traced and returns false.
bool QelRotate90(const char* filterClass, CQelImageRaster& source, CQelImageRaster& target, int32_t left, int32_t top,
                 int32_t right, int32_t bottom, int32_t sample, bool colour) {
  if (colour) QelTrace("%s::ExtractColorAndRot90", filterClass);
  // A stored image may arrive as a list of pieces: the turn reads one block.
  CQelImageRaster merged;
  CQelImageRaster* src = &source;
  if (source.GetType() == rst::kStorageList) {
    // The merged copy owns the pixels that the source pointer refers to from here on, so it has to
    // live until the turn is done.
    if (!merged.Copy(source)) return false;
    src = &merged;
  }
  const QELIMAGEINFO i = src->GetInfo();
  auto fail = [](const char* text) {
    QelTrace("%s", text);
    return false;
  };
  if (i.lSpp != (colour ? 3 : 1)) return fail("Src.Spp is invalid");
  if (i.lBps != 8) return fail("Src.Bps is invalid");
  if (colour) {
    if (i.dwRGBOrder != PIXEL_ORDER) return fail("Src is not PIXEL_ORDER");
    if (!i.lpImage) return fail("Src.Ptr == NULL");
    if (i.lHeight <= 0) return fail("Src.Height is invalid");
    if (i.lWidth <= 0) return fail("Src.Width is invalid");
    if (i.lSync <= 0) return fail("Src.Sync is invalid");
  } else {
    if (!i.lpImage) return fail("Src.Ptr == NULL");
    if (i.lWidth <= 0) return fail("Src.Width is invalid");
    if (i.lHeight <= 0) return fail("Src.Height is invalid");
    if (i.tImageSize == 0) return fail("Src.Size is invalid");
  }
  // The rectangle must lie inside the image with its corners in order, and the image must hold
  // the lines it claims.
  if (right - left < 1 || left < 0 || right > i.lWidth) return fail("rect.right or rect.left is invalid");
  if (bottom - top < 1 || top < 0 || bottom > i.lHeight) return fail("rect.top or rect.bottom is invalid");
  if (sample < 0 || sample > (colour ? 2 : 0)) return fail("Src.Spp is invalid");
  const int32_t spp = colour ? 3 : 1;
  // Lines must be long enough for their pixels, and all lines together must fit the stored size. A
  // colour image 1000 wide needs at least 3000 bytes a line, and with 800 such lines at least
  // 2400000 bytes. For grey this also refuses a zero or negative line length.
  if (i.lSync < int64_t(i.lWidth) * spp || int64_t(i.lSync) * i.lHeight > int64_t(i.tImageSize))
    return fail("Src.Size is invalid");
  const int32_t dw = bottom - top, dh = right - left;
  // Width and height change places: a cut 1000 wide and 200 high gives a target 200 wide with 1000
  // lines.
  if (!target.Create(dw, dh, 8, PIXEL_ORDER)) return fail("dst.CreateImage failed!");
  const QELIMAGEINFO d = target.GetInfo();
  const uint8_t* s = static_cast<const uint8_t*>(i.lpImage);
  uint8_t* o = static_cast<uint8_t*>(d.lpImage);
  // For colour the start is moved by the sample index, so the turn finds the wanted byte first in
  // each pixel and steps three bytes to the next.
  if (colour)
    TurnQuarter<3>(s + sample, i.lSync, o, d.lSync, left, top, right, bottom);
  else
    TurnQuarter<1>(s, i.lSync, o, d.lSync, left, top, right, bottom);
  return true;
}

}  // namespace vsl
