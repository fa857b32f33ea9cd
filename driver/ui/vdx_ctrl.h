// The control objects of the settings dialogs: one per bound control window, of the class that
// fits its window class. Each keeps its control in step with its parameter tag and stores the
// user's input through the tag's validating setters, then refreshes the dialogs.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <string>

#include "rat.h"

class CVdxDialog;
class VdxTagBaseC;

// Owner of one image list.
class ChImageList {
 public:
  ChImageList() = default;
  virtual ~ChImageList();
  ChImageList(const ChImageList&) = delete;
  ChImageList& operator=(const ChImageList&) = delete;
  void SetHandle(HIMAGELIST list);
  HIMAGELIST GetHandle() const { return m_list; }

 private:
  HIMAGELIST m_list = nullptr;
};

class CVdxCtrl {
 public:
  CVdxCtrl() = default;
  virtual ~CVdxCtrl() = default;
  CVdxCtrl(const CVdxCtrl&) = delete;
  CVdxCtrl& operator=(const CVdxCtrl&) = delete;

  // Records the binding (before InitializeControl).
  void Bind(HWND window, VdxTagBaseC* tag, VdxTagBaseC* availability, CVdxDialog* dialog,
            const std::string& subDialog, FARPROC function, long number, bool showValue);

  virtual bool InitializeControl();
  virtual void UpdateControl();
  virtual LRESULT OnCommand(int code, int id);
  virtual LRESULT OnScroll(int code, int position);
  virtual LRESULT OnNotify(WPARAM wParam, NMHDR* header);
  virtual LRESULT OnDialogOK();
  virtual void SetText(const char* text);
  // Stores through the tag's validating setters; with both sides selected (selector 0) and a
  // tag of one value per window, in every window of its range. A refused value changes nothing.
  virtual void StoreLong(long value);
  virtual void StoreRat(const tagRATVAL& value);
  virtual void StoreAscii(const char* text);
  virtual void StoreText(const char* text);

  HWND GetWindow() const { return m_hWnd; }
  VdxTagBaseC* GetTag() const { return m_pTag; }
  VdxTagBaseC* GetAvailabilityTag() const { return m_pAvailTag; }
  CVdxDialog* GetDialog() const { return m_pDialog; }
  const std::string& GetSubDialog() const { return m_subDialog; }
  FARPROC GetFunction() const { return m_pFunction; }
  long GetNumber() const { return m_number; }
  bool IsInitiallyHidden() const { return m_initiallyHidden; }
  bool GetShowValue() const { return m_showValue; }

 protected:
  // Show or hide and enable by the availability tag, else the tag.
  void CommonUpdate();
  template <class Store>
  void StoreInWindows(Store store);

  HWND m_hWnd = nullptr;
  VdxTagBaseC* m_pTag = nullptr;
  VdxTagBaseC* m_pAvailTag = nullptr;
  CVdxDialog* m_pDialog = nullptr;
  LONG m_style = 0;
  std::string m_subDialog;
  FARPROC m_pFunction = nullptr;
  long m_number = 0;
  bool m_initiallyHidden = false;
  bool m_showValue = false;  // a Static showing its tag's value text
};

class CVdxCtrlStatic : public CVdxCtrl {
 public:
  void UpdateControl() override;
};

class CVdxCtrlButton : public CVdxCtrl {
 public:
  void UpdateControl() override;
  LRESULT OnCommand(int code, int id) override;
  // 1 check box, 2 radio button, 0 other.
  int Kind() const;
};

class CVdxCtrlEdit : public CVdxCtrl {
 public:
  void UpdateControl() override;
  LRESULT OnCommand(int code, int id) override;
  LRESULT OnDialogOK() override;
  virtual LRESULT CommitText();
};

class CVdxCtrlComboBox : public CVdxCtrl {
 public:
  void UpdateControl() override;
  LRESULT OnCommand(int code, int id) override;
};

class CVdxCtrlComboBoxEx32 : public CVdxCtrl {
 public:
  bool InitializeControl() override;
  void UpdateControl() override;
  LRESULT OnCommand(int code, int id) override;
  HIMAGELIST GetImageList() const { return m_images.GetHandle(); }

 private:
  ChImageList m_images;
};

class CVdxCtrlScrollBar : public CVdxCtrl {
 public:
  void UpdateControl() override;
  LRESULT OnScroll(int code, int position) override;
};

class CVdxCtrlTrackBar : public CVdxCtrl {
 public:
  void UpdateControl() override;
  LRESULT OnScroll(int code, int position) override;
};

class CVdxCtrlSpinBox : public CVdxCtrl {
 public:
  void UpdateControl() override;
  LRESULT OnNotify(WPARAM wParam, NMHDR* header) override;
};

// The object for a window class (compared without case), or null for a class without one.
CVdxCtrl* CreateControlObject(const char* className);
