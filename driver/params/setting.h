// The parameter container: holds the tags built from a parameter table, in table order, and
// answers by id, member name or id-name; sets, resets and stacks their values.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "catalog_tag.h"
#include "crit_sect.h"
#include "tag_desc.h"
#include "vdx_val.h"

// The value argument of a set: an integer parameter takes the value itself, an integer array a
// pointer to its elements, a text a pointer to a zero-terminated text, a rational a pointer to a
// tagRATVAL.
typedef intptr_t VdxParValue;

class CVdxSetting {
 public:
  struct TagInfo {
    VdxTagBaseC* tag;
    int32_t id;
  };

  // Parameters with classes of their own (value rules).
  class lWindowC;
  class bBlockCallbackC;

  // The driver's setting: one tag per parameter of the catalogue, in catalogue order, each holding
  // its default in every window.
  CVdxSetting();
  // A whole copy: a fresh setting, then CopyFrom(source) when a source is given.
  explicit CVdxSetting(const CVdxSetting* source);
  // A setting of the parameters of another table (built the same way).
  CVdxSetting(const VdxTagDesc* table, size_t count);
  virtual ~CVdxSetting();
  CVdxSetting(const CVdxSetting&) = delete;
  CVdxSetting& operator=(const CVdxSetting&) = delete;

  // Sets one tag from a value of its type with the strict check; throws 1002 (cannot be set now)
  // or 5 (a strict tag does not take the value). A refused value leaves the tag as it was.
  virtual void SetTagParameter(VdxTagBaseC* tag, VdxParValue value);
  // The value of a pipeline record, set through SetById with the record's id. Each form sets only
  // parameters of its own kind: a rational record a rational, a buffer record an integer array
  // whose elements it holds in full (or a rational, or a text ending inside the buffer), an integer
  // record an integer that is no array, a text record a text. Another pairing, or a null record,
  // fails with 5; an id no tag carries with 27.
  virtual bool SetValue(const CVdxValRat* value);
  virtual bool SetValue(const CVdxValBuffer* value);
  virtual bool SetValue(const CVdxValLong* value);
  virtual bool SetValue(const CVdxValStr* value);
  // Records that carry no parameter value: false; nothing is set and the last error is untouched.
  virtual bool SetValue(const CVdxValImage* value);
  virtual bool SetValue(const CVdxValRect* value);
  // SetTagParameter; a thrown code becomes the last error and the answer false.
  virtual bool SetChecked(VdxTagBaseC* tag, VdxParValue value);
  // Sets the tag with that id-name from a text (27 when none has it).
  virtual bool SetFromString(const char* idName, const char* text);
  virtual bool SetById(int32_t id, VdxParValue value);
  // Resets that parameter in every window (27 when no tag has the id).
  virtual bool SetDefault(int32_t id);
  virtual bool IsValid();
  // Id 0: every tag that is not read-only (only per-window tags while a window is selected; the
  // selector itself never); another id: that tag in the selected window.
  virtual void SetAllDefault(int32_t id);
  // True while the driver scans; the container alone is never busy.
  virtual bool IsBusy();

  // The driver INI file: whether it exists (asked again with refresh, else the last answer), and
  // its name (the driver module's path with ".INI"), also copied into a given buffer; null when
  // no name is known or the buffer is too small.
  virtual bool IniFileExists(bool refresh);
  virtual const char* GetIniFileName(char* buffer, int32_t size);

  // Reads of the exported parameter calls. Each answers true, or false with the failure as the
  // last error (27 for an unknown id, 5 for a null output). Id 0 stands for the list of public
  // parameter ids (1 to 999), in list order. The choice reads let a code thrown by a tag pass.
  // A text is copied whole: the caller's buffer must hold it, as the calls pass no length.
  virtual bool Get(int32_t id, void* buffer);
  virtual bool GetDefault(int32_t id, void* buffer);
  virtual bool GetType(int32_t id, int32_t* type);
  virtual bool GetChoiceFlags(int32_t id, int32_t* kind);
  virtual bool GetChoiceCount(int32_t id, int32_t* count);
  virtual bool GetChoice(int32_t id, int32_t index, void* buffer);
  virtual bool GetChoiceLen(int32_t id, int32_t index, int32_t* length);

  void AddTag(VdxTagBaseC* tag);
  // First tag in list order; null for id 0 or a null text.
  VdxTagBaseC* FindTag(int32_t id) const;
  VdxTagBaseC* FindTagByMemberName(const char* name) const;
  VdxTagBaseC* FindTagByIdName(const char* idName) const;

  // With an id, the tag's operation (nothing when no tag has it); with id 0, every tag in list
  // order. RestoreValue and FlushValue throw 1000 at the first empty stack.
  void SaveValue(int32_t id);
  void RestoreValue(int32_t id);
  void FlushValue(int32_t id);
  void RestoreDone(int32_t id);
  // The same on each non-null tag of an array.
  static void SaveValueAll(VdxTagBaseC* const* tags, int32_t count);
  static void RestoreValueAll(VdxTagBaseC* const* tags, int32_t count);
  static void FlushValueAll(VdxTagBaseC* const* tags, int32_t count);
  static void RestoreDoneAll(VdxTagBaseC* const* tags, int32_t count);

  void ClearFileState();
  void ResetAll();

  // Makes every value equal to the source's, window by window, through the stored cells (no
  // validation, no value rule); tags are paired by member name, the window selector itself is not
  // copied, and the selection ends equal to the source's. Value stacks, the INI state and the page
  // limits are not copied.
  void CopyFrom(const CVdxSetting* source);

  // Every persistent tag's keys, in list order. SaveAllToIni answers false when a write failed.
  bool SaveAllToIni(const char* section, const char* file);
  void LoadAllFromIni(const char* section, const char* file);

  // Typed access by id for the driver's own code: the tag's public read or write (index 0); throw
  // 5 for an unknown id or a tag of another type.
  void GetAscii(int32_t id, int32_t maxLength, char* buffer);
  VdxLongC GetLong(int32_t id);
  CRat GetRat(int32_t id);
  void SetAscii(int32_t id, const char* text);
  void SetLong(int32_t id, VdxLongC value);
  void SetRat(int32_t id, const tagRATVAL& value);
  // Defaults by id; an unknown id leaves the buffer, or gives 0 or 0/1.
  void GetDefaultAscii(int32_t id, int32_t maxLength, char* buffer);
  VdxLongC GetDefaultLong(int32_t id);
  CRat GetDefaultRat(int32_t id);

  // Page limits of the scanner in inches (filled from the device information).
  CRat GetEffectiveMaxWidth() const { return m_ratEffectiveMaxWidth; }
  CRat GetEffectiveMaxLength() const { return m_ratEffectiveMaxLength; }
  CRat GetDeviceMaxWidth() const { return m_ratDeviceMaxWidth; }
  CRat GetDeviceMaxLength() const { return m_ratDeviceMaxLength; }
  void SetPageLimits(const CRat& maxWidth, const CRat& maxLength, const CRat& deviceWidth, const CRat& deviceLength) {
    m_ratEffectiveMaxWidth = maxWidth;
    m_ratEffectiveMaxLength = maxLength;
    m_ratDeviceMaxWidth = deviceWidth;
    m_ratDeviceMaxLength = deviceLength;
  }

  // Sets a parameter in the selected window, or, while both sides are selected (0) and the
  // parameter keeps one value per window, in every window of the selector's range, holding the
  // selector's lock for the walk and putting the selection back afterwards. When no tag has the
  // id, `unknown` (when given) is asked per window. Returns 0 or the failure code (a failing
  // window ends the walk).
  int32_t SetInSelectedWindows(int32_t id, VdxParValue value,
                               const std::function<bool(int32_t, VdxParValue)>& unknown = nullptr);

  VdxTagBaseC* GetWindowSelector() const { return m_selector; }
  SEMI_CRIT_SECT& GetCallbackLock() { return m_callbackLock; }
  const std::vector<TagInfo>& GetTagList() const { return m_tags; }

 private:
  struct NoTags {};
  explicit CVdxSetting(NoTags);
  void ForIdOrAll(int32_t id, void (VdxTagBaseC::*op)());
  static void ForEach(VdxTagBaseC* const* tags, int32_t count, void (VdxTagBaseC::*op)());
  void BuildFromTable(const VdxTagDesc* table, size_t count);
  VdxTagBaseC* FindTagOfType(int32_t id, int32_t type) const;
  // The tag of a record's id when the record may set it; else false with the last error (27 for
  // an id no tag carries, 5 for a null record or another kind of parameter).
  bool CanTakeValue(const CVdxVal* value, bool (*fits)(VdxTagBaseC&, const CVdxVal&));
  // The id of list entry `index` of the public ids, or 0.
  int32_t PublicIdAt(int32_t index) const;
  int32_t PublicIdCount() const;
  // A 32-bit fact of parameter `id` (`of` reads it from its tag), or `forList` for id 0, the list
  // of public ids. False with the last error for a null `out` (5) or an id no tag carries (27).
  template <typename Of>
  bool QueryTag(int32_t id, int32_t* out, int32_t forList, Of of) const;

  std::vector<TagInfo> m_tags;
  std::vector<std::unique_ptr<VdxTagBaseC>> m_owned;
  VdxTagBaseC* m_selector = nullptr;
  bool m_iniExists = false;
  CStr m_iniFileName;
  CRIT_SECT m_iniNameLock;
  VdxLongC m_pageLimit = 0;
  CRat m_ratEffectiveMaxWidth, m_ratEffectiveMaxLength;
  CRat m_ratDeviceMaxWidth, m_ratDeviceMaxLength;
  SEMI_CRIT_SECT m_callbackLock;
};

// The window selector (VDXP_WINDOW): legal values −B..F step 1 default 0, where F and B are the
// largest legal counts of front and back windows; its value is read and written under its own
// re-entrant lock.
class CVdxSetting::lWindowC : public VdxCatalogLongC {
 public:
  using VdxCatalogLongC::VdxCatalogLongC;

  CChoicePtr GetFullChoice() override;
  VdxLongC GetRawLong(int32_t iIndex) override;
  void SetRawLong(VdxLongC lValue, int32_t iIndex) override;
  CRIT_SECT* GetTagLock() override { return &m_lock; }

 private:
  VdxTagBaseC* CountTag(std::atomic<VdxTagBaseC*>& cache, const char* name);

  CRIT_SECT m_lock;
  std::atomic<VdxTagBaseC*> m_front{nullptr};
  std::atomic<VdxTagBaseC*> m_back{nullptr};
};

// The switch of the container's callback lock: reads 1 while the lock is on; a write turns it
// on (non-zero) or off. Its cell is not used.
class CVdxSetting::bBlockCallbackC : public VdxCatalogLongC {
 public:
  using VdxCatalogLongC::VdxCatalogLongC;

  VdxLongC GetRawLong(int32_t iIndex) override;
  void SetRawLong(VdxLongC lValue, int32_t iIndex) override;
};
