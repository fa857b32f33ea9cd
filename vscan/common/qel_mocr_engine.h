// The MICR/OCR engine library's interface as both layers call it: the factory export, the engine
// object's operations in their slot order, and the information record handed to a decode.
// Shared by the layers' binding and our own engine library.
#pragma once
#include <cstdint>

#define QELMOCR_ERROR_SUCCESS 0
// Our engine's other results.
#define QELMOCR_ERROR_INVALIDARG 1    // a null or malformed record, buffer or length
#define QELMOCR_ERROR_NOTDECODED 2    // results asked for before a decode
#define QELMOCR_ERROR_BUFFERSIZE 3    // the buffer is shorter than the result; the length says how long
#define QELMOCR_ERROR_INDEX 4         // a candidate other than 0 and 1, or an unknown operation
#define QELMOCR_ERROR_FONT 5          // a font the engine does not read

// The string operation the layers ask for: every character as 7 bits.
#define Operation_7bitOn 1

#pragma pack(push, 4)
struct MOCR_MICR_INFORMATION {
  uint32_t dwSize;
  int32_t lVersion;
  int32_t lDataLength;
  const uint8_t* lpData;  // lChannel planes of lDataLength / lChannel samples
  int32_t lChannel;
  int32_t lMicroMeterPerSample;
  int32_t lVoidMicroMeter;
  int32_t lReserve1;
  int32_t lReserve2;
};

struct MOCR_RECT {
  int32_t left, top, right, bottom;
};

struct MOCR_OCR_INFORMATION {
  uint32_t dwSize;
  int32_t lResolution;
  int32_t lWidth;
  int32_t lHeight;
  int32_t lSync;
  const uint8_t* lpData;
  int32_t lSpp;
  int32_t lBps;
  MOCR_RECT rect;
  int32_t lReserve1;
  int32_t lReserve2;
};

struct MOCR_INFORMATION {
  uint32_t dwSize;
  int32_t lFont;  // 13 E-13B, 7 CMC-7
  int32_t lReserved;
  int32_t bEnableSpace;
  MOCR_MICR_INFORMATION Micr;
  MOCR_OCR_INFORMATION Ocr;
  int32_t lSensitibity;
  int32_t lPlurarity;
  // The KT-S1 build: the OCR weight in byte 0, byte 3 traced as lReserve1; the earlier build:
  // the four bytes are one reserved word.
  uint8_t byOcrWeight[4];
  int32_t lReserve2;
};
#pragma pack(pop)

#if !defined(_WIN64)
static_assert(sizeof(MOCR_MICR_INFORMATION) == 36, "MICR part is 36 bytes");
static_assert(sizeof(MOCR_OCR_INFORMATION) == 56, "OCR part is 56 bytes");
static_assert(sizeof(MOCR_INFORMATION) == 124, "information record is 124 bytes");
static_assert(__builtin_offsetof(MOCR_INFORMATION, Micr) == 16 && __builtin_offsetof(MOCR_INFORMATION, Ocr) == 52 &&
                  __builtin_offsetof(MOCR_INFORMATION, lSensitibity) == 108 &&
                  __builtin_offsetof(MOCR_INFORMATION, byOcrWeight) == 116,
              "information record offsets");
#endif

// The engine object. Results are QELMOCR_ERROR_* codes; lengths are in/out: the buffer's size
// in, the bytes written (or, with a null buffer, the bytes needed) out.
class IQelMocr {
 public:
  virtual int32_t Decode(MOCR_INFORMATION* info) = 0;
  // Candidate `index` (0 first, 1 second) after `operation`.
  virtual int32_t GetString(char* buffer, int32_t& length, int32_t index, int32_t operation) = 0;
  // Candidate `index` as produced: a character read with low confidence has bit 7 set.
  virtual int32_t GetString(char* buffer, int32_t& length, int32_t index) = 0;
  // One 32-bit confidence (0..100) per character of candidate `index`.
  virtual int32_t GetConfidential(void* buffer, int32_t& length, int32_t index) = 0;
  virtual int32_t Release() = 0;

 protected:
  ~IQelMocr() = default;
};

typedef IQelMocr*(__stdcall* QelMocrFactory)(int32_t kind);
