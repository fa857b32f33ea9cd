// The messages of the scan pipeline. Each is a heap object owned by one holder at a time (the
// producer, a queue, the consumer); a second holder gets its own copy through CreateCopy.
#pragma once
#include <windows.h>

#include <cstdint>

#include "image.h"
#include "VdxParamIds.h"
#include "val_setting.h"
#include "vdx_val.h"

class CVdxError;

// Message types.
enum : int32_t {
  MSG_START = 0,
  MSG_END = 1,
  MSG_CMD = 2,
  MSG_DOC_START = 3,
  MSG_DOC_FINISH = 4,
  MSG_PAGE_START = 5,
  MSG_PAGE_END = 6,
  MSG_WINDOW_START = 7,
  MSG_WINDOW_END = 8,
  MSG_DATA = 9,
  MSG_HANDLE = 10,
  MSG_ERROR = 11,
  MSG_VAL = 12,
  MSG_VAL_LONG = 13,
  MSG_VAL_RAT = 14,
  MSG_VAL_ERROR = 15,
  MSG_VAL_BUFFER = 16,
  MSG_VAL_IMAGE = 17,
  MSG_VAL_STRING = 18,
  MSG_VAL_SETTING = 19,
  MSG_VAL_RECT = 20,
};

// Value ids that the stages pass each other and no parameter carries (the parameters' ids are
// in VdxParamIds.h). VDXP_THRESHOLD is the filter log's name of VDXP_THRESHOLD_VALUE.
enum : int32_t {
  VDXP_MIRROR_LEFTRIGHT = 1002,
  VDXP_MIRROR_UPDOWN = 1003,
  VDXP_BINALIZE = 1004,
  VDXP_TO4BITGRAY = 1005,
  VDXP_STRETCH_X = 1007,
  VDXP_STRETCH_Y = 1008,
  VDXP_UPPER_INVALID = 1009,
  VDXP_LOWER_INVALID = 1010,
  VDXP_ROTATE_DEGREE = 1011,
  VDXP_TEXTENHANCED = 1015,
  VDXP_ADVANCEDTEXTENHANCED = 1016,
  VDXP_CUTOUT_RECT = 1018,
  VDXP_SCANAREA_FRONT = 1019,
  VDXP_SCANAREA_BACK = 1020,
  VDXP_FIRST_RECT = 1021,
  VDXP_MICR_CONFIG = 1023,
  VDXP_SCAN_GEOMETRY = 1024,
  VDXP_OUTPUT_GEOMETRY = 1025,
  VDXP_THRESHOLD = 1026,
  VDXP_THRESHOLD_VALUE = 1026,
  VDXP_BATCH_COUNT = 1027,
  VDXP_PAGE_NUMBER = 1029,
  VDXP_SECOND_RECT = 1031,
  VDXP_DETECTSIZE_METHOD = 1033,
  VDXP_DETECTSIZE_DREG = 1036,
  VDXP_MICR_WAVEFORM = 1037,
  VDXP_MICR_WAVEFORM_LENGTH = 1038,
  VDXP_OCRDLL_SELECT = 1042,
  VDXP_DETECT_IMAGE_SLICE = 1043,
  VDXP_DESKEW_ROTATE_POINT = 1044,
  VDXP_BINALIZE_NIT = 1045,
  VDXP_BINALIZE_TKBKG = 1047,
  VDXP_SKEW_RESULT = 1049,
  VDXP_OUTLINE_RESULT = 1050,
  VDXP_BINALIZE_SOBELEDGE = 1051,
  VDXP_RESULT_FOURPOINT = 1054,
  VDXP_RESULT_OUTLINE_FOURPOINT = 1055,
  VDXP_FEEDER_MODE = 1057,
  VDXP_ERASEBACKGROUNDINNERMARGIN = 1058,
  VDXP_BACKGROUNDCOLOR = 1059,
};

// The dump name of a message type ("MSG_PAGE_START"); null for types without one.
const char* VdxMessageTypeName(int32_t type);

class CVdxMessage {
 public:
  CVdxMessage() = default;
  virtual ~CVdxMessage() = default;
  virtual int32_t GetType() const = 0;
  // An independent deep copy, or null when it cannot be made.
  virtual CVdxMessage* CreateCopy() const = 0;

  // The value of a value message (types 13, 14, 16 to 20), else null.
  virtual const CVdxVal* GetVal() const { return nullptr; }
  // Copies the value into caller memory; 1. Throws 27 for a message without such a value.
  virtual int CopyValue(void* destination) const;

  CVdxMessage(const CVdxMessage&) = delete;
  CVdxMessage& operator=(const CVdxMessage&) = delete;
};

// Markers: no payload.
template <int32_t kType>
class CVdxMarker : public CVdxMessage {
 public:
  int32_t GetType() const override { return kType; }
  CVdxMessage* CreateCopy() const override;
};
typedef CVdxMarker<MSG_START> CVdxMessageStart;
typedef CVdxMarker<MSG_END> CVdxMessageEnd;
typedef CVdxMarker<MSG_PAGE_START> CVdxMessagePageStart;
typedef CVdxMarker<MSG_PAGE_END> CVdxMessagePageEnd;
typedef CVdxMarker<MSG_WINDOW_START> CVdxMessageWindowStart;
typedef CVdxMarker<MSG_WINDOW_END> CVdxMessageWindowEnd;

// A block of raw image bytes as the device delivered them.
class CVdxMessageData : public CVdxMessage {
 public:
  int32_t GetType() const override { return MSG_DATA; }
  CVdxMessage* CreateCopy() const override;
  CBuffer& GetBuffer() { return m_buffer; }
  const CBuffer& GetBuffer() const { return m_buffer; }

 private:
  CBuffer m_buffer;
};

// An event handle, signalled and closed when the message is deleted.
class VdxMessageEventHandle : public CVdxMessage {
 public:
  explicit VdxMessageEventHandle(HANDLE handle);
  ~VdxMessageEventHandle() override;
  int32_t GetType() const override { return MSG_HANDLE; }
  CVdxMessage* CreateCopy() const override;
  HANDLE GetHandle() const { return m_handle; }

 private:
  HANDLE m_handle;
};

class CVdxMessageError : public CVdxMessage {
 public:
  explicit CVdxMessageError(int32_t code) : m_code(code) {}
  // Takes the error object's code and deletes it; 27 without one.
  explicit CVdxMessageError(CVdxError* error);
  int32_t GetType() const override { return MSG_ERROR; }
  CVdxMessage* CreateCopy() const override;
  int32_t GetCode() const { return m_code; }
  void SetCode(int32_t code) { m_code = code; }

 private:
  int32_t m_code;
};

// The value messages: a message holding one value object.
class CVdxMessageVal : public CVdxMessage {};

class CVdxMessageValLong : public CVdxMessageVal, public CVdxValLong {
 public:
  explicit CVdxMessageValLong(int32_t id = 0, int32_t value = 0) : CVdxValLong(id, value) {}
  int32_t GetType() const override { return MSG_VAL_LONG; }
  CVdxMessage* CreateCopy() const override;
  const CVdxVal* GetVal() const override { return this; }
  int CopyValue(void* destination) const override;
};

class CVdxMessageValRat : public CVdxMessageVal, public CVdxValRat {
 public:
  CVdxMessageValRat() = default;
  CVdxMessageValRat(int32_t id, const CRat& value) : CVdxValRat(id, value) {}
  CVdxMessageValRat(int32_t id, int32_t numerator, int32_t denominator = 1) : CVdxValRat(id, numerator, denominator) {}
  int32_t GetType() const override { return MSG_VAL_RAT; }
  CVdxMessage* CreateCopy() const override;
  const CVdxVal* GetVal() const override { return this; }
  int CopyValue(void* destination) const override;
};

class CVdxMessageBuffer : public CVdxMessageVal, public CVdxValBuffer {
 public:
  explicit CVdxMessageBuffer(int32_t id = 0) : CVdxValBuffer(id) {}
  int32_t GetType() const override { return MSG_VAL_BUFFER; }
  CVdxMessage* CreateCopy() const override;
  const CVdxVal* GetVal() const override { return static_cast<const CVdxValBuffer*>(this); }
  int CopyValue(void* destination) const override;
  // Empties the buffer.
  void Clear() { CBuffer::Free(); }

 protected:
  // A copy of this message's kind with the bytes copied; null when they cannot be.
  bool CopyBytesInto(CVdxMessageBuffer& copy) const;
};

// A page image with an id.
class CVdxValImage : public CImage, public CVdxVal {
 public:
  explicit CVdxValImage(int32_t id = 0) : CVdxVal(id) {}
  int32_t GetKind() const override { return VDX_VAL_IMAGE; }
};

class CVdxMessageImage : public CVdxMessageVal, public CVdxValImage {
 public:
  CVdxMessageImage() = default;
  int32_t GetType() const override { return MSG_VAL_IMAGE; }
  CVdxMessage* CreateCopy() const override;
  const CVdxVal* GetVal() const override { return static_cast<const CVdxValImage*>(this); }
};

class CVdxMessageStr : public CVdxMessageVal, public CVdxValStr {
 public:
  explicit CVdxMessageStr(int32_t id = 0, const char* text = "") : CVdxValStr(id, text ? text : "") {}
  int32_t GetType() const override { return MSG_VAL_STRING; }
  CVdxMessage* CreateCopy() const override;
  const CVdxVal* GetVal() const override { return this; }
  int CopyValue(void* destination) const override;
};

class CVdxMessageSetting : public CVdxMessageVal, public CVdxValSetting {
 public:
  CVdxMessageSetting() = default;
  explicit CVdxMessageSetting(const CVdxSetting* source, int32_t id = 0) : CVdxValSetting(source, id) {}
  int32_t GetType() const override { return MSG_VAL_SETTING; }
  CVdxMessage* CreateCopy() const override;
  const CVdxVal* GetVal() const override { return static_cast<const CVdxValSetting*>(this); }
  int CopyValue(void*) const override { return 1; }  // a whole setting is not copied out
};

class CVdxMessageValRect : public CVdxMessageVal, public CVdxValRect {
 public:
  explicit CVdxMessageValRect(int32_t id = 0, const CRectangle& rect = CRectangle()) : CVdxValRect(id, rect) {}
  int32_t GetType() const override { return MSG_VAL_RECT; }
  CVdxMessage* CreateCopy() const override;
  const CVdxVal* GetVal() const override { return this; }
  int CopyValue(void* destination) const override;
};

// Result records of the model's page-finish step, carried as buffer values.
class CVdxBufferResult : public CVdxMessageBuffer {
 public:
  explicit CVdxBufferResult(int32_t id) : CVdxMessageBuffer(id) {}
};

// The skew record of a page (id 1049); at least 24 bytes to be copied.
class CVdxSkewResult : public CVdxBufferResult {
 public:
  CVdxSkewResult() : CVdxBufferResult(VDXP_SKEW_RESULT) {}
  CVdxMessage* CreateCopy() const override;
};

// The outline record of a page (id 1050): a 48-byte header whose first two words point to the
// two lists of 8-byte points that follow it, and whose third word counts the first list.
struct VDXOUTLINEHEADER {
  uint8_t* firstList;   // the header's end
  uint8_t* secondList;  // behind firstCount points of the first list
  int32_t firstCount;
  int32_t secondCount;
};
static_assert(sizeof(VDXOUTLINEHEADER) <= 48, "outline header fits its 48 bytes");

class CVdxOutlineResult : public CVdxBufferResult {
 public:
  static const uint32_t kHeaderSize = 48;
  CVdxOutlineResult() : CVdxBufferResult(VDXP_OUTLINE_RESULT) {}
  CVdxMessage* CreateCopy() const override;
  // Points the header's two list pointers into this buffer's own bytes.
  void PointIntoSelf();
};
