// Tags described by a row of the parameter table. Identity, flags, array size and fixed legal
// values come from the row; classes with value rules of their own derive from these.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "availability.h"
#include "tag_desc.h"
#include "tag_typed.h"
#include "text_tables.h"

template <class Typed>
class VdxCatalogTagC : public Typed {
 public:
  explicit VdxCatalogTagC(const VdxTagDesc& desc)
      : m_desc(desc),
        m_availability(VdxFindAvailRule(desc.memberName)),
        m_alwaysEnabled(VdxIsAlwaysEnabled(desc.memberName)) {}

  const VdxTagDesc& GetDesc() const { return m_desc; }

  int32_t GetId() const override { return m_desc.id; }
  const char* GetIdName() const override { return m_desc.idName ? m_desc.idName : "0"; }
  const char* GetMemberName() const override { return m_desc.memberName; }
  bool IsPersistent() const override { return !Has(VDXF_NOT_PERSISTENT); }
  bool IsStrict() const override { return !Has(VDXF_NOT_STRICT); }
  bool IsBoolean() const override { return Has(VDXF_BOOLEAN); }
  bool IsArray() const override { return Has(VDXF_ARRAY); }
  bool IsPerWindow() const override { return Has(VDXF_PER_WINDOW); }
  bool IsReadOnly() const override { return Has(VDXF_READ_ONLY); }
  int32_t GetArraySize() const override { return Has(VDXF_ARRAY) ? m_desc.arraySize : 1; }
  bool CanSetNow() override { return Has(VDXF_SET_WHILE_BUSY) || Typed::CanSetNow(); }
  void SetDefault() override {
    if (!Has(VDXF_NO_DEFAULT)) Typed::SetDefault();
  }

  CChoicePtr GetFullChoice() override {
    if (m_desc.choice.kind == 0) return Typed::GetFullChoice();
    return VdxMakeChoice(m_desc.choice, m_desc.type, this);
  }

  // Availability from the table of rules; an unavailable parameter reads its stand-by value and
  // offers only that (a few keep their whole choice).
  bool IsAvailable() override {
    return m_availability ? VdxEvaluateAvailability(*this, *m_availability) : Typed::IsAvailable();
  }
  bool IsEnabled() override { return m_alwaysEnabled || Typed::IsEnabled(); }
  VdxLongC GetUnavailableLong() override {
    return m_availability ? m_availability->unavailableLong : Typed::GetUnavailableLong();
  }
  CChoicePtr GetUnavailableChoice() override {
    if (m_availability && m_availability->keepsChoice) return this->GetFullChoice();
    return Typed::GetUnavailableChoice();
  }

 protected:
  bool Has(uint32_t flag) const { return (m_desc.flags & flag) != 0; }

 private:
  const VdxTagDesc& m_desc;
  const VdxAvailRule* m_availability;
  bool m_alwaysEnabled;
};

// An integer parameter; a capability parameter reads the value the driver core stores with
// SetCapability (for every window and index) instead of its cells, and is enabled whatever
// window is selected.
class VdxCatalogLongC : public VdxCatalogTagC<VdxTagLongC> {
 public:
  // The ink level reads −1 until the cartridge is read; every other capability 0.
  explicit VdxCatalogLongC(const VdxTagDesc& desc)
      : VdxCatalogTagC<VdxTagLongC>(desc),
        m_capability(desc.memberName && std::strcmp(desc.memberName, "lInkRemain") == 0 ? -1 : 0),
        m_texts(VdxFindTextTable(desc.memberName)) {}

  VdxLongC GetRawLong(int32_t iIndex) override;
  bool IsEnabled() override;
  // The name of a value from the parameter's table of names, when it has one.
  CStr GetChoiceText(int32_t i) override;
  void SetCapability(VdxLongC value) { m_capability.store(value); }

 private:
  std::atomic<VdxLongC> m_capability;
  const VdxTextTable* m_texts;
};

class VdxCatalogRatC : public VdxCatalogTagC<VdxTagRatC> {
 public:
  using VdxCatalogTagC<VdxTagRatC>::VdxCatalogTagC;
};

// A text parameter; an identity text parameter reads the text the driver core stores with
// SetIdentityText instead of its cell (stored and read under a lock of its own, since the driver
// core stores it while other threads read).
class VdxCatalogAsciiC : public VdxCatalogTagC<VdxTagAsciiC> {
 public:
  using VdxCatalogTagC<VdxTagAsciiC>::VdxCatalogTagC;

  CStr GetRawAscii() override;
  void SetIdentityText(const char* text);

 private:
  std::mutex m_identityLock;
  CStr m_identity;
};

// A command that the driver object carries out (convey the document, reset a counter): its
// validating sets fail with 27 so that the driver's set takes the id over.
class VdxCommandTagC : public VdxCatalogLongC {
 public:
  using VdxCatalogLongC::VdxCatalogLongC;

  void ValidateAndSet(VdxLongC lValue, int32_t iIndex) override;
  void ValidateAndSetAscii(const char* text) override;
  void ValidateAndSetRat(const tagRATVAL& value, int32_t iIndex) override;
};

// Builds the tag of one table row: the class registered for its member name when there is one,
// else the catalogue tag of its value type. Null for a row of an unknown type.
std::unique_ptr<VdxTagBaseC> VdxCreateTag(const VdxTagDesc& desc);
