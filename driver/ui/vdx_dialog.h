// The settings dialogs' framework: a dialog runs from a template of the driver module, and each
// control binds itself to a parameter of the container through its caption (a member name, a
// sub-dialog in double quotes, a button function exported by the driver, an availability
// parameter, a number). Event handlers are exports named after the template and the event.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

class CVdxSetting;
class VdxTagBaseC;
class CVdxCtrl;
class CVdxDialog;

// What a dialog is opened with.
struct tagDLGLAUNCHINFO {
  uint32_t size;  // 24, not read
  HWND parent;
  CVdxSetting* setting;
  intptr_t userValue;  // handed to the "OnInitDialog" handler
  CVdxDialog* parentDialog;
};

// A copy of a dialog template in fixed global memory, whose font can be replaced.
class CVdxDlgTemplate {
 public:
  CVdxDlgTemplate() = default;
  ~CVdxDlgTemplate() { Free(); }
  CVdxDlgTemplate(const CVdxDlgTemplate&) = delete;
  CVdxDlgTemplate& operator=(const CVdxDlgTemplate&) = delete;

  // Copies the RT_DIALOG resource `name` of `module`; false when there is none.
  bool Load(HMODULE module, const char* name);
  // Writes DS_SETFONT, the point size and the face name (at most 32 characters with the
  // terminator) and moves the items behind the new name.
  void SetFont(const char* face, int pointSize);
  // The localised "MS Sans Serif/8" split at its last "/"; nothing without one.
  void SetDialogFont();
  const DLGTEMPLATE* Get() const { return static_cast<const DLGTEMPLATE*>(m_block); }
  bool IsExtended() const;
  DWORD GetSize() const { return m_size; }
  void Free();

 private:
  void* m_block = nullptr;  // GlobalAlloc(GPTR)
  DWORD m_size = 0;
  DWORD m_capacity = 0;
  bool m_noFont = false;
};

// The localised dialog font: face and point size; false when the text has no "/".
bool GetDialogFont(std::string* face, int* pointSize);

class CVdxDialog {
 public:
  CVdxDialog();
  virtual ~CVdxDialog();
  CVdxDialog(const CVdxDialog&) = delete;
  CVdxDialog& operator=(const CVdxDialog&) = delete;

  // Runs the template modally; the dialog's result (0 when the template is missing, after the
  // message "Resource cannot find."). IDOK (and 6) keep the edits, anything else restores them.
  INT_PTR DoModal(HINSTANCE instance, const char* name, const tagDLGLAUNCHINFO* launch);
  INT_PTR OpenSubDialog(const char* name);
  // The handler of an event: true when there is none or it returned 0.
  bool CallDlgProc(const char* event, intptr_t extra1, intptr_t extra2);
  void CallButtonFunction(FARPROC function, HWND button);
  // Every control of this dialog from its tag, then the parent dialogs up the chain.
  void RefreshControls();

  LRESULT OnInitDialog(WPARAM wParam);
  LRESULT OnDestroy();
  LRESULT OnCommand(WPARAM wParam, HWND control);
  LRESULT OnHScroll(WPARAM wParam, HWND control);
  LRESULT OnNotify(WPARAM wParam, NMHDR* header);
  // Commits the focused control and asks the "OnOK" handler.
  bool OnOK();
  bool OnCancel();
  bool OnHelp();

  // The procedure of a dialog run from its template with this object as parameter.
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // The dispatch of the messages the framework handles (after the object is attached).
  INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
  // Attaches the object to its window (property "CVdxDialogPtr").
  void Attach(HWND window);
  void Detach() { m_hWnd = nullptr; }
  // Takes container, user value and parent dialog from a launch record.
  void Launch(HINSTANCE instance, const char* name, const tagDLGLAUNCHINFO* launch);

  CVdxSetting* GetSetting() const { return m_pSetting; }
  intptr_t GetUserValue() const { return m_userValue; }
  HINSTANCE GetInstance() const { return m_hInstance; }
  CVdxDialog* GetParentDialog() const { return m_pParent; }
  const std::string& GetTemplateName() const { return m_name; }
  HWND GetWindow() const { return m_hWnd; }
  VdxTagBaseC* GetWindowTag() const { return m_pWindowTag; }

 protected:
  // Creates the control object of one child window from its caption (binding state in
  // m_pCurrentTag).
  void CreateControl(HWND child);

  CVdxSetting* m_pSetting = nullptr;
  intptr_t m_userValue = 0;
  HINSTANCE m_hInstance = nullptr;
  CVdxDialog* m_pParent = nullptr;
  std::string m_name;
  HWND m_hWnd = nullptr;
  VdxTagBaseC* m_pWindowTag = nullptr;
  VdxTagBaseC* m_pCurrentTag = nullptr;
};

// The window properties of the framework.
CVdxDialog* GetDialogFromWindow(HWND window);
CVdxCtrl* GetControlFromWindow(HWND window);
// The child of `dialog` whose control edits `tag`, or null.
HWND FindControlWindow(HWND dialog, VdxTagBaseC* tag);
extern const char kDialogProperty[];   // "CVdxDialogPtr"
extern const char kControlProperty[];  // "CtrlPtr"

// An export of the driver module by its name, or null.
FARPROC FindDriverExport(const char* name);
// The localizer's translation of a dialog; without a localizer each caption loses its "~key".
void LocalizeDialogWindow(HWND window);

// The "VdxIcon" window class: registered while at least one user holds it.
void AddIconClassUse();
void ReleaseIconClassUse();
int GetIconClassUses();
bool IsIconClassRegistered();
