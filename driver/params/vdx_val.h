// The value records that travel through the scan pipeline: a parameter id and a payload. The
// setting takes a parameter's value from such a record (CVdxSetting::SetValue).
#pragma once

#include <cstdint>

#include "buffer.h"
#include "rat.h"
#include "rectangle.h"
#include "str.h"
#include "rat_math.h"

// Value kinds (GetKind).
enum : int32_t {
  VDX_VAL_LONG = 0,
  VDX_VAL_RAT = 1,
  VDX_VAL_BUFFER = 3,
  VDX_VAL_IMAGE = 4,
  VDX_VAL_STR = 5,
  VDX_VAL_SETTING = 6,
  VDX_VAL_RECT = 7,
};

class CVdxVal {
 public:
  explicit CVdxVal(int32_t id = 0) : m_id(id) {}
  virtual ~CVdxVal() = default;

  virtual int32_t GetKind() const = 0;
  int32_t GetId() const { return m_id; }
  void SetId(int32_t id) { m_id = id; }

 private:
  int32_t m_id;
};

class CVdxValLong : public CVdxVal {
 public:
  explicit CVdxValLong(int32_t id = 0, int32_t value = 0) : CVdxVal(id), m_value(value) {}
  int32_t GetKind() const override { return VDX_VAL_LONG; }

  int32_t GetValue() const { return m_value; }
  void SetValue(int32_t value) { m_value = value; }

 private:
  int32_t m_value;
};

class CVdxValRat : public CVdxVal {
 public:
  CVdxValRat() = default;
  CVdxValRat(int32_t id, const CRat& value) : CVdxVal(id), m_value(value) {}
  CVdxValRat(int32_t id, int32_t numerator, int32_t denominator = 1)
      : CVdxVal(id), m_value(vdxrat::Normalized(numerator, denominator)) {}
  int32_t GetKind() const override { return VDX_VAL_RAT; }

  const CRat& GetValue() const { return m_value; }

 private:
  CRat m_value;
};

// The bytes of a buffer value (an integer array: its elements, 32 bits each).
class CVdxValBuffer : public CBuffer, public CVdxVal {
 public:
  explicit CVdxValBuffer(int32_t id = 0) : CVdxVal(id) {}
  int32_t GetKind() const override { return VDX_VAL_BUFFER; }
};

class CVdxValStr : public CVdxVal {
 public:
  explicit CVdxValStr(int32_t id = 0, const char* text = "") : CVdxVal(id), m_text(text) {}
  int32_t GetKind() const override { return VDX_VAL_STR; }

  const CStr& GetText() const { return m_text; }

 private:
  CStr m_text;
};

class CVdxValRect : public CVdxVal {
 public:
  explicit CVdxValRect(int32_t id = 0, const CRectangle& rect = CRectangle())
      : CVdxVal(id), m_rect(rect) {}
  int32_t GetKind() const override { return VDX_VAL_RECT; }

  const CRectangle& GetRect() const { return m_rect; }

 private:
  CRectangle m_rect;
};

// Image values (a page image with an id) belong to the pipeline's image classes.
class CVdxValImage;
