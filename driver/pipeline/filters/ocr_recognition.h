// Recognition of a document area: the cross-process lock around the recognition engines and
// the binding of the two engines by name.
#pragma once
#include <cstdint>

#include "image_filter.h"
#include "rectangle.h"
#include "page_filter.h"
#include "vdx_message_queue.h"

#define QELLOCK_LIBRARY "QelLock.dll"
#define QELOCR_LIBRARY "QelOCR.DLL"
#define ZODODERER_LIBRARY "ZODoderer.DLL"

typedef int32_t(KT_ENGINE_CALL* PFN_QelEnterCriticalSection)(int32_t lock, DWORD timeout);
typedef int32_t(KT_ENGINE_CALL* PFN_QelLeaveCriticalSection)(int32_t lock);

class CQelLock {
 public:
  virtual ~CQelLock() = default;
  // Loads the lock library and binds both calls; 1001 when either is missing.
  void Load();

 protected:
  CFilterEngine m_library{QELLOCK_LIBRARY};
  PFN_QelEnterCriticalSection m_enter = nullptr;
  PFN_QelLeaveCriticalSection m_leave = nullptr;
};

// Lock number 0, entered at most once, left when destroyed.
class CQelOcrLock : public CQelLock {
 public:
  ~CQelOcrLock() override { Leave(); }
  void Enter();
  void Leave();
  bool IsEntered() const { return m_entered; }

 private:
  bool m_entered = false;
};

// The engines' records.
struct QELOCR_RECORD {  // 13 words
  void* pixels;
  int32_t width, height, bytesPerLine, resolution;
  int32_t left, bottom, right, top;
  int32_t reserved1, charFilter, reserved2, charType;
};
struct QELOCR_INFO {
  int32_t cbSize;
  int32_t candidates;
  int32_t reserved[2];
};
struct QELOCR_CHAR {  // 24 bytes
  int32_t code;
  int32_t confidence;  // 0..255
  int32_t rect[4];
};
struct QELOCR_RESULT {
  uint16_t length;
  char text[256];
  QELOCR_CHAR chars[256];
};
const int32_t O_OK = 0;
typedef void*(KT_ENGINE_CALL* PFN_QelCreateOCRHandle)(const QELOCR_RECORD* record);
typedef int32_t(KT_ENGINE_CALL* PFN_QelCloseOCRHandle)(void* handle);
typedef int32_t(KT_ENGINE_CALL* PFN_QelGetLastOcrError)();
typedef int32_t(KT_ENGINE_CALL* PFN_QelGetOcrInfo)(void* handle, QELOCR_INFO* info);
typedef int32_t(KT_ENGINE_CALL* PFN_QelGetOcrResult)(void* handle, int32_t candidate, QELOCR_RESULT* result,
                                                      int32_t reserved);

struct ZOD_IMAGE {  // ten words, then zero words
  int32_t width, height, bytesPerLine, bitsPerPixel, resolution;
  void* pixels;
  int32_t areaWidth, areaHeight, areaX, areaY;
  int32_t zero[6];
};
struct ZOD_CHAR {
  uint16_t code;
  uint16_t confidence;  // 0 best .. 0xFFFF; 32723..32931 the graded range
};
struct ZOD_RESULT {
  int32_t count;
  ZOD_CHAR chars[256];
};
// The engine's failures the wrapper raises, and its font code of E-13B.
enum : int32_t { ZOD_ERR_BAD_IMAGE = -9002, ZOD_ERR_NO_MEMORY = -9004, ZOD_FONT_E13B = 7005 };
typedef void*(KT_ENGINE_CALL* PFN_SetOcrFunc)(const ZOD_IMAGE* image, int32_t reserved, int32_t fontCode,
                                               int32_t* status);
typedef int32_t(KT_ENGINE_CALL* PFN_GetOcrInfo)(void* handle, int32_t* lines);
typedef int32_t(KT_ENGINE_CALL* PFN_GetOcrResult)(void* handle, ZOD_RESULT* result, int32_t line,
                                                   int32_t candidates);
typedef int32_t(KT_ENGINE_CALL* PFN_Ocr_Free)(void* handle);
typedef int32_t(KT_ENGINE_CALL* PFN_GetOCRErr)();

// The character-information block: count c, candidates k, then k x c {code, confidence} pairs,
// candidate 0's first.
class CRecogCharInfo : public CBuffer {
 public:
  // Sized to (c, k) with every pair zero; false without memory.
  bool Size(uint32_t characters, uint32_t candidates);
  void Set(uint32_t candidate, uint32_t index, uint8_t code, uint8_t confidence);
  uint32_t GetCharCount() const { return GetSize() >= 8 ? reinterpret_cast<const uint32_t*>(GetData())[0] : 0; }
};

// The area of a recognition in pixels from millimetres, within a 1 mm border; empty when
// nothing of it lies inside the image.
CRectangle RecognitionArea(const tagDECODEPARAM& d, int32_t imageWidth, int32_t imageHeight, int32_t xRes,
                           int32_t yRes);
// The confidence byte of a ZODoderer confidence.
uint8_t ZodConfidence(uint16_t d);
// The font code and character type of a recognition font.
int32_t ZodFontCode(int32_t font);
int32_t QelOcrCharType(int32_t font);

// The recognition of the loaded object's area on a prepared page copy; results go into `queue`.
// 1001 for a missing engine or entry point, 27 for an unknown engine selection.
void DecodeRecognition(COcrFilterImage& recognizer, CImage& image, CVdxMessageQueue& queue);
