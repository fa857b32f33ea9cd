// The interface that every parameter tag shares, with its neutral default bodies.
//
// Value access has three layers per value type (integer, rational, text):
//  - raw (GetRawLong ...): the parameter's own value before validation; the stored cell unless a
//    class replaces it by a value rule;
//  - cell (GetCellLong ...): the stored cell of the current window; never replaced by a class;
//  - window (WindowGetLong ...): the cell of a window the caller names.
// The public reads (GetLong, GetAscii, GetRat) are the validated reads on top of the raw layer;
// the public writes (SetLong, SetAscii, SetRat) are the raw writes (no validation).
//
// Rationals returned as `CRat` are normalised; `tagRATVAL` results are fractions as stored.
// Texts are returned as `CStr` values, each the caller's own (no shared buffers).
#pragma once

#include <cstdint>

#include "choice.h"
#include "tag_desc.h"
#include "VdxParamIds.h"
#include "rat.h"
#include "str.h"

class CVdxSetting;
class CRIT_SECT;
struct VdxWindowMap;


class VdxTagBaseC {
 public:
  VdxTagBaseC() = default;
  VdxTagBaseC(const VdxTagBaseC&) = delete;
  VdxTagBaseC& operator=(const VdxTagBaseC&) = delete;
  virtual ~VdxTagBaseC();

  // Called once when the container registers the tag.
  virtual void Init();
  virtual CVdxSetting* GetOwner() const;
  virtual int32_t GetType() const = 0;
  virtual int32_t GetId() const;

  // Flags.
  virtual bool IsPersistent() const;
  virtual bool IsUsable() const;
  virtual bool IsAvailable();
  virtual bool IsEnabled();
  virtual bool IsVisible();
  virtual bool IsStrict() const;
  virtual bool HasChoiceImages() const;
  virtual bool IsBoolean() const;
  virtual bool CanSetNow();
  virtual bool IsReadOnly() const;

  // Value stack.
  virtual void SaveValue();
  virtual void RestoreValue();
  virtual void RestoreDone();
  virtual void ClampToChoice();
  virtual void FlushValue();

  // Legal values. GetChoice answers the unavailable choice while the tag is not available, else
  // the class's own choice (GetFullChoice).
  virtual CChoicePtr GetChoice();
  virtual CChoicePtr GetUnavailableChoice() = 0;
  virtual CChoicePtr GetFullChoice() = 0;

  // Integers.
  virtual VdxLongC GetLong(int32_t iIndex);
  virtual void SetLong(VdxLongC lValue, int32_t iIndex);
  virtual VdxLongC GetValidatedLong(int32_t iIndex);
  virtual void ValidateAndSet(VdxLongC lValue, int32_t iIndex);
  virtual VdxLongC GetUnavailableLong();
  virtual VdxLongC GetDefaultLong();
  virtual VdxLongC GetRawLong(int32_t iIndex);
  virtual void SetRawLong(VdxLongC lValue, int32_t iIndex);
  virtual VdxLongC GetCellLong(int32_t iIndex);
  virtual void SetCellLong(VdxLongC lValue, int32_t iIndex);
  virtual VdxLongC WindowGetLong(int32_t iWindow, int32_t iIndex);
  virtual void WindowSetLong(VdxLongC lValue, int32_t iWindow, int32_t iIndex);

  // Texts.
  virtual CStr GetAscii();
  virtual void SetAscii(const char* text);
  virtual CStr GetValidatedAscii();
  virtual void ValidateAndSetAscii(const char* text);
  virtual CStr GetUnavailableAscii();
  // Copies the default text, at most maxLength − 1 characters and a terminator.
  virtual void GetDefaultAscii(int32_t maxLength, char* buffer);
  virtual CStr GetRawAscii();
  virtual void SetRawAscii(const char* text);
  virtual CStr GetCellAscii();
  virtual void SetCellAscii(const char* text);
  virtual CStr WindowGetAscii(int32_t iWindow);
  virtual void WindowSetAscii(const char* text, int32_t iWindow);
  virtual int32_t GetTextLimit();

  // Rationals.
  virtual CRat GetRat(int32_t iIndex);
  virtual void SetRat(const tagRATVAL& value, int32_t iIndex);
  virtual CRat GetValidatedRat(int32_t iIndex);
  virtual void ValidateAndSetRat(const tagRATVAL& value, int32_t iIndex);
  virtual CRat GetUnavailableRat();
  virtual CRat GetDefaultRat();
  virtual CRat GetRawRat(int32_t iIndex);
  virtual void SetRawRat(const tagRATVAL& value, int32_t iIndex);
  virtual CRat GetCellRat(int32_t iIndex);
  virtual void SetCellRat(const tagRATVAL& value, int32_t iIndex);
  virtual tagRATVAL WindowGetRat(int32_t iWindow, int32_t iIndex);
  virtual void WindowSetRat(const tagRATVAL& value, int32_t iWindow, int32_t iIndex);
  virtual CRat WindowGetValidatedRat(int32_t iWindow, int32_t iIndex);
  virtual void WindowValidateAndSetRat(const tagRATVAL& value, int32_t iWindow, int32_t iIndex);
  virtual CRat WindowGetRawRat(int32_t iWindow, int32_t iIndex);
  virtual void WindowSetRawRat(const tagRATVAL& value, int32_t iWindow, int32_t iIndex);

  // Defaults.
  virtual void SetDefault();
  virtual void SetDefaultAllWindows();

  // Names and texts of the settings dialogs.
  virtual const char* GetMemberName() const = 0;
  virtual const char* GetIdName() const;
  virtual CStr GetChoiceText(int32_t i);
  virtual CStr GetValueText();
  virtual const char* GetCaption();
  virtual void SetFromText(const char* text);

  // Integer arrays.
  virtual bool IsArray() const;
  virtual int32_t GetArraySize() const;
  virtual int32_t GetArrayLength();
  virtual void SetArrayLength(int32_t n);
  // Copy GetArrayLength() elements of the current window's cell out / in.
  virtual void GetArray(VdxLongC* destination);
  virtual void SetArray(const VdxLongC* source);

  // Driver INI file: the keys of this parameter (one per window of a per-window tag), written
  // from and read into the stored cells without validation. SaveToIni answers false when a write
  // failed.
  virtual bool SaveToIni(const char* section, const char* file);
  virtual void LoadFromIni(const char* section, const char* file);

  // Makes the stored cells (every window, every element) equal to those of a tag of the same
  // value type in another container; no value rule runs.
  virtual void CopyCellsFrom(VdxTagBaseC& source);

  // Windows.
  virtual bool IsPerWindow() const;
  // Cell index of the current window / of a window; −1 for a window that has no cell.
  virtual int32_t GetWindowIndex();
  virtual int32_t GetWindowMap(int32_t iWindow);
  // The window map of a tag that keeps one cell per window, else null.
  virtual const VdxWindowMap* GetWindowMapRecord() const;
  virtual VdxTagBaseC* FindTag(int32_t id);

  // Pictures of a combo box.
  virtual bool GetChoiceImageList(CStr* name, int32_t* width);
  virtual int32_t GetChoiceImageIndex(VdxLongC value);
  virtual bool GetImageListFlag();

  // The tag's own lock (only the window selector has one).
  virtual CRIT_SECT* GetTagLock();

  void SetOwner(CVdxSetting* owner) { m_owner = owner; }

 protected:
  CVdxSetting* m_owner = nullptr;
};

// Steps the window selector through windows: holds the selector's lock for the whole walk and
// puts the selection back when it ends (also when an exception passes).
class CVdxWindowWalk {
 public:
  explicit CVdxWindowWalk(VdxTagBaseC* selector);
  ~CVdxWindowWalk();
  CVdxWindowWalk(const CVdxWindowWalk&) = delete;
  CVdxWindowWalk& operator=(const CVdxWindowWalk&) = delete;

  void Select(int32_t window);
  int32_t GetSaved() const { return m_saved; }

 private:
  VdxTagBaseC* m_selector;
  CRIT_SECT* m_lock;
  int32_t m_saved = 0;
};
