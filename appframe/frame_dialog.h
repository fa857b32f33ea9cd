// CDialog (modal through the layer's own loop, modeless, child), data exchange, and
// CDialogTemplate (a dialog template in memory, with its font replaceable).
#pragma once
#include <windows.h>

#include <vector>

#include <oaidl.h>

#include "frame_wnd.h"

class CDialog;

// The direction and state of one data exchange between a dialog's controls and its members.
class KTAPPFRAME_API DataExchange {
 public:
  DataExchange(CDialog* dialog, bool save) : m_dialog(dialog), m_save(save) {}
  CDialog* Dialog() const { return m_dialog; }
  bool Saving() const { return m_save; }
  bool Failed() const { return m_failed; }
  // Marks the exchange failed: the focus goes to the control; later exchanges are skipped.
  void Fail(int controlId);

 private:
  CDialog* m_dialog;
  bool m_save;
  bool m_failed = false;
};

// Edit text to and from a string.
KTAPPFRAME_API void ExchangeText(DataExchange& dx, int id, AString& value);
// Edit text to and from a signed integer; a text that is no number fails the save with a message.
KTAPPFRAME_API void ExchangeInt(DataExchange& dx, int id, int& value);
KTAPPFRAME_API void ExchangeUInt(DataExchange& dx, int id, UINT& value);
// A check box's state (0, 1, 2).
KTAPPFRAME_API void ExchangeCheck(DataExchange& dx, int id, int& state);
// The index of the checked radio button in the group starting at `firstId` (-1: none).
KTAPPFRAME_API void ExchangeRadio(DataExchange& dx, int firstId, int& index);
// Binds a control to a window object (once, on the first exchange).
KTAPPFRAME_API void ExchangeControl(DataExchange& dx, int id, CWnd& control);

// A main dialog's paint while it is minimised: the background erased as for an icon and ICON
// drawn in the middle of the client area. False, with nothing painted, when WINDOW is not
// minimised.
KTAPPFRAME_API bool PaintMinimizedIcon(HWND window, HICON icon);

class KTAPPFRAME_API CDialog : public CWnd {
 public:
  CDialog();
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  // A template in memory in place of the resource (the caller keeps it alive while in use).
  void SetTemplate(const void* dialogTemplate);
  void SetTemplateId(UINT templateId) { m_templateId = templateId; }
  void SetParent(CWnd* parent) { m_parent = parent; }

  // Modal: runs the dialog in the layer's loop and returns the value given to EndDialog (-1 when
  // the dialog could not be made).
  INT_PTR DoModal();
  // Modeless (or a child, when the template has the child style).
  bool Create(UINT templateId, CWnd* parent = nullptr);
  bool CreateFromTemplate(const void* dialogTemplate, CWnd* parent = nullptr);
  // Ends a modal dialog with the result (a modeless one is destroyed).
  void EndDialog(INT_PTR result);
  bool IsModal() const { return m_modal; }
  // The hosted control with this id (see frame_control.h), or null.
  IDispatch* HostedDispatch(UINT id) const;

  virtual BOOL OnInitDialog();  // runs data exchange inward
  virtual void OnOK();          // data exchange outward, then ends with IDOK
  virtual void OnCancel();      // ends with IDCANCEL
  // Both directions of data exchange: the class's exchange calls.
  virtual void ExchangeData(DataExchange& dx);
  // true = controls into members (save), false = members into controls. False when a save failed.
  bool UpdateData(bool save = true);

  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG* msg) override;

  KT_DECLARE_MESSAGES()

 protected:
  static INT_PTR CALLBACK FrameDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  // Attaches the object to its new dialog window (first message of the dialog).
  void AttachDialog(HWND hwnd);
  // Start of the dialog: hosted controls, then OnInitDialog.
  BOOL StartDialog();
  const void* LoadTemplate();
  HWND MakeDialog(const void* dialogTemplate, HWND owner);

  UINT m_templateId = 0;
  const void* m_template = nullptr;
  CWnd* m_parent = nullptr;
  bool m_modal = false;
  bool m_ended = false;
  bool m_initDone = false;
  INT_PTR m_result = -1;
  class ControlHost* m_controlHost = nullptr;
};

// A dialog template in memory: loaded from a resource of the current module, its font face and
// size replaceable (DIALOG and DIALOGEX forms, with or without a font), runnable modally.
class KTAPPFRAME_API CDialogTemplate {
 public:
  CDialogTemplate();
  ~CDialogTemplate();
  CDialogTemplate(const CDialogTemplate&) = delete;
  CDialogTemplate& operator=(const CDialogTemplate&) = delete;

  bool Load(UINT templateId);
  bool SetFont(const char* face, WORD pointSize);
  // The template's font (false when it has none).
  bool GetFont(AString* face, WORD* pointSize) const;
  bool IsExtended() const;
  const void* Data() const;
  size_t Size() const;
  // Runs a dialog object on this template modally.
  INT_PTR DoModal(CDialog& dialog);

 private:
  struct Storage;
  Storage* m_storage;
};

// The layer's modal loop for a window: runs until `done` is set (PreTranslateMessage of the window
// tree, then IsDialogMessage of the message's dialog, then dispatch). WM_QUIT ends it and is posted
// again.
KTAPPFRAME_API void FrameRunModalLoop(HWND modalWindow, const bool& done);
// One message as the loops of the layer handle it (the same three steps).
KTAPPFRAME_API void FrameDispatchMessage(MSG* msg);
