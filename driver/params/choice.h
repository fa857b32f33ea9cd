// Choice objects: the legal values of a parameter, as a range, a list or any value, over
// integers, rationals and texts. A tag builds a new choice on every request; the caller owns it
// (CChoicePtr). Lists do not own their value arrays unless built from a single value.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "rat.h"
#include "str.h"

typedef int32_t VdxLongC;

enum : int32_t {
  VDX_CHOICE_RANGE = 0x20000,
  VDX_CHOICE_LIST = 0x40000,
  VDX_CHOICE_ANY = 0x80000,
};

// Special element indexes.
enum : int32_t {
  VDX_CHOICE_FIRST = -1,  // minimum of a range, first entry of a list
  VDX_CHOICE_LAST = -2,   // maximum of a range, last entry of a list
  VDX_CHOICE_STEP = -3,   // step of a range (an integer list answers 1)
};

class VdxTagBaseC;

class VdxChoiceBaseC {
 public:
  VdxChoiceBaseC() = default;
  VdxChoiceBaseC(const VdxChoiceBaseC&) = delete;
  VdxChoiceBaseC& operator=(const VdxChoiceBaseC&) = delete;
  virtual ~VdxChoiceBaseC();
  virtual int32_t GetCount() const = 0;
  virtual int32_t GetKind() const = 0;
  virtual CStr GetAscii(int32_t i) const;
  virtual int32_t GetAsciiLength(int32_t i) const;
  virtual VdxLongC GetLong(int32_t i) const;
  virtual CRat GetRat(int32_t i) const;
  virtual CStr GetDefaultAscii() const;
  virtual VdxLongC GetDefaultLong() const;
  virtual CRat GetDefaultRat() const;
  virtual int32_t ClampIndex(int32_t i) const;
};

typedef std::unique_ptr<VdxChoiceBaseC> CChoicePtr;

// Kind templates over the element type (VdxLongC, CRat, CStr).
template <class T>
class VdxChoiceRangeC : public VdxChoiceBaseC {
 public:
  int32_t GetCount() const override { return 1; }
  int32_t GetKind() const override { return VDX_CHOICE_RANGE; }
};

template <class T>
class VdxChoiceListC : public VdxChoiceBaseC {
 public:
  explicit VdxChoiceListC(int32_t count) : m_count(count < 0 ? 0 : count) {}
  int32_t GetCount() const override { return m_count; }
  int32_t GetKind() const override { return VDX_CHOICE_LIST; }
  // 0 for i < 0, count − 1 for i ≥ count; 0 for a list without entries.
  int32_t ClampIndex(int32_t i) const override {
    if (i < 0 || m_count <= 0) return 0;
    return i >= m_count ? m_count - 1 : i;
  }

 protected:
  int32_t m_count;
};

template <class T>
class VdxChoiceAnyC : public VdxChoiceBaseC {
 public:
  int32_t GetCount() const override { return 1; }
  int32_t GetKind() const override { return VDX_CHOICE_ANY; }
};

class VdxChoiceRangeLongC : public VdxChoiceRangeC<VdxLongC> {
 public:
  VdxChoiceRangeLongC(VdxLongC min, VdxLongC max, VdxLongC step, VdxLongC def);
  // (max − min) ÷ step + 1; a range without a positive step has the one entry min.
  int32_t GetCount() const override;
  VdxLongC GetLong(int32_t i) const override;
  VdxLongC GetDefaultLong() const override { return m_default; }

 private:
  VdxLongC m_min, m_max, m_step, m_default;
};

class VdxChoiceListLongC : public VdxChoiceListC<VdxLongC> {
 public:
  VdxChoiceListLongC(int32_t count, const VdxLongC* values, VdxLongC def);
  // A list of one value of its own (the unavailable value of a tag).
  explicit VdxChoiceListLongC(VdxLongC only);
  VdxLongC GetLong(int32_t i) const override;
  VdxLongC GetDefaultLong() const override { return m_default; }

 private:
  const VdxLongC* m_values;
  VdxLongC m_default;
  VdxLongC m_own = 0;
};

class VdxChoiceAnyLongC : public VdxChoiceAnyC<VdxLongC> {
 public:
  explicit VdxChoiceAnyLongC(VdxTagBaseC* tag) : m_tag(tag) {}
  VdxLongC GetLong(int32_t i) const override;
  VdxLongC GetDefaultLong() const override { return m_default; }

 private:
  VdxTagBaseC* m_tag;
  VdxLongC m_default = 0;
};

class VdxChoiceRangeRatC : public VdxChoiceRangeC<CRat> {
 public:
  // Minimum, maximum and default are kept as given; a step with numerator 0 becomes 1/1, any
  // other step is normalised.
  VdxChoiceRangeRatC(const tagRATVAL& min, const tagRATVAL& max, const tagRATVAL& step,
                     const tagRATVAL& def);
  int32_t GetCount() const override;
  CRat GetRat(int32_t i) const override;
  CRat GetDefaultRat() const override;

 private:
  tagRATVAL m_min, m_max, m_step, m_default;
};

class VdxChoiceListRatC : public VdxChoiceListC<CRat> {
 public:
  VdxChoiceListRatC(int32_t count, const tagRATVAL* values, const tagRATVAL& def);
  explicit VdxChoiceListRatC(const tagRATVAL& only);
  CRat GetRat(int32_t i) const override;
  CRat GetDefaultRat() const override;

 private:
  const tagRATVAL* m_values;
  tagRATVAL m_default;
  tagRATVAL m_own;
};

class VdxChoiceAnyRatC : public VdxChoiceAnyC<CRat> {
 public:
  explicit VdxChoiceAnyRatC(VdxTagBaseC* tag, const CRat& def = CRat(0)) : m_tag(tag), m_default(def) {}
  CRat GetRat(int32_t i) const override;
  CRat GetDefaultRat() const override { return m_default; }

 private:
  VdxTagBaseC* m_tag;
  CRat m_default;
};

class VdxChoiceListAsciiC : public VdxChoiceListC<CStr> {
 public:
  // Keeps the texts pointer (not owned) and copies the default text.
  VdxChoiceListAsciiC(int32_t count, const char* const* texts, const char* def);
  explicit VdxChoiceListAsciiC(const CStr& only);
  CStr GetAscii(int32_t i) const override;
  int32_t GetAsciiLength(int32_t i) const override;
  CStr GetDefaultAscii() const override { return m_default; }

 private:
  const char* Entry(int32_t i) const;

  const char* const* m_texts;
  CStr m_default;
  CStr m_own;
  const char* m_ownPtr = nullptr;
};

class VdxChoiceAnyAsciiC : public VdxChoiceAnyC<CStr> {
 public:
  explicit VdxChoiceAnyAsciiC(VdxTagBaseC* tag) : m_tag(tag) {}
  CStr GetAscii(int32_t i) const override;
  int32_t GetAsciiLength(int32_t i) const override;
  CStr GetDefaultAscii() const override { return m_default; }

 private:
  VdxTagBaseC* m_tag;
  CStr m_default;
};

// Creates a choice; when memory runs out the request fails with VDX_NOMEM (thrown).
template <class C, class... Args>
CChoicePtr VdxNewChoice(Args&&... args) {
  try {
    return CChoicePtr(new C(std::forward<Args>(args)...));
  } catch (const std::bad_alloc&) {
    throw int(26);
  }
}
