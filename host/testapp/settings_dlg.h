// The settings sheet "KT-40/KT-70 Setup" and its four pages: imaging, endorsing, OCR, MICR and
// double-feed detection. Each page reads the host's options when it is first shown and writes them
// on OK, in a fixed order.
#pragma once
#include <string>

#include "varrow.h"
#include "appframe.h"

// Holds the host as a plain pointer, so the CVarrow object must outlive the pages; the four pages
// read and write their options through the two pairs of helpers below.
class CSettingsPage : public SheetPage {
 public:
  CSettingsPage(UINT templateId, CVarrow* varrow) : SheetPage(templateId), m_varrow(varrow) {}

 protected:
  AString Gen(const char* section, const char* key) { return m_varrow->GetGenericOption(section, key); }
  AString Drv(const char* section, const char* key) { return m_varrow->GetDriverOption(section, key); }
  // A write; a failure is shown with the host's explanation. The result of the write.
  bool WriteGen(const char* section, const char* key, const char* value);
  bool WriteDrv(const char* section, const char* key, const char* value);
  // Case does not matter, so "TRUE" in an option file counts as set; an empty or any other value
  // reads as false.
  static bool IsTrue(const AString& value) { return value.CompareNoCase("true") == 0; }
  void Check(int id, bool on) { CheckDlgButton(m_hWnd, id, on ? BST_CHECKED : BST_UNCHECKED); }
  bool Checked(int id) const { return IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; }
  void EnableItem(int id, bool on) { EnableWindow(Item(id), on); }
  CVarrow* m_varrow;
};

class CImagingSettings : public CSettingsPage {
 public:
  explicit CImagingSettings(CVarrow* varrow);
  BOOL OnInitDialog() override;
  void OnOK() override;

  struct ImageRecord {
    const char* name;
    int kind;  // 0 bitonal, 1 grayscale, 2 colour
    bool enabled;
    int resolution;
    AString mode;
    int brightness;
  };
  // Two sides times three kinds; the tests expect them written bitonal, grayscale, colour, with
  // the front before the rear in each kind.
  ImageRecord m_records[6];

 private:
  void Defaults();
  void FillList();
  void ShowRecord();
  int SelectedRecord() const;
  void ApplyBrightnessRule();
  void OnListSelect();
  void OnEnabled();
  void OnResolution();
  void OnBitonalMode();
  void OnGrayMode();
  void OnUseDefaults();
  void OnHScroll(UINT code, UINT position, HWND bar);
  void SetSlider(int slider, int edit, int low, int high, int value);
  KT_DECLARE_MESSAGES()
};

class CEndorserSettings : public CSettingsPage {
 public:
  explicit CEndorserSettings(CVarrow* varrow) : CSettingsPage(109, varrow) {}
  BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  // The tests pin the rule by example: an offset of 200 stays on the leading edge and falls to 80
  // on the trailing edge.
  void ApplyPositionRule();
  void EnableControls();
  void OnPosition();
  void OnSpecial();
  // Handles the popup's commands; id 32790, for example, puts "<DMY>" at the selection in the
  // endorsement text.
  void OnToken(UINT id);
  KT_DECLARE_MESSAGES()
};

class COcrSettings : public CSettingsPage {
 public:
  explicit COcrSettings(CVarrow* varrow) : CSettingsPage(106, varrow) {}
  BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  void EnableControls();
  KT_DECLARE_MESSAGES()
};

class CMicrSettings : public CSettingsPage {
 public:
  explicit CMicrSettings(CVarrow* varrow) : CSettingsPage(108, varrow) {}
  BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  bool m_sensitivity = false;
};

// The pages are held by value and so live as long as the sheet. Their indexes are 0 imaging, 1
// endorsing, 2 OCR and 3 MICR, and OK writes in that order, skipping pages that were not opened.
class CSettingsDlg : public PageSheet {
 public:
  CSettingsDlg(CVarrow* varrow, CWnd* parent);
  CImagingSettings m_imaging;
  CEndorserSettings m_endorsing;
  COcrSettings m_ocr;
  CMicrSettings m_micr;
};
