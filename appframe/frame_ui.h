// Message boxes and file dialogs of the layer. Both go through one seam, which a test replaces
// to answer them; without a seam the real dialogs show.
#pragma once
#include <windows.h>
#include <commdlg.h>

#include "frame_api.h"
#include "frame_string.h"

class CWnd;

struct FileDialogRequest {
  bool open = true;       // open (true) or save (false)
  HWND owner = nullptr;
  AString defaultExtension;
  AString fileName;       // initial name
  AString filter;         // "text|pattern|text|pattern||"
  DWORD flags = 0;        // OFN_ flags (OFN_OVERWRITEPROMPT, OFN_HIDEREADONLY, ...)
};

class KTAPPFRAME_API DialogSeam {
 public:
  virtual ~DialogSeam();
  // The button id the user pressed.
  virtual int MessageBoxRequest(HWND owner, const char* text, const char* caption, UINT type) = 0;
  // IDOK with the chosen path, or IDCANCEL.
  virtual int FileDialogRequest(const ::FileDialogRequest& request, AString* chosenPath) = 0;
};

// Sets the seam for the whole process (null: the real dialogs); returns the previous one.
KTAPPFRAME_API DialogSeam* SetDialogSeam(DialogSeam* seam);

// A message box owned by the main window's last active popup; the caption is the application's
// name unless one is given.
KTAPPFRAME_API int FrameMessageBox(const char* text, const char* caption = nullptr, UINT type = MB_OK);

// An open or save dialog. The current folder becomes the chosen file's folder.
class KTAPPFRAME_API FileDialog {
 public:
  FileDialog(bool open, const char* defaultExtension = nullptr, const char* fileName = nullptr,
             DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* filter = nullptr, CWnd* parent = nullptr);
  // IDOK or IDCANCEL.
  INT_PTR DoModal();
  AString GetPathName() const { return m_path; }
  AString GetFileName() const;
  AString GetFileExt() const;
  FileDialogRequest m_request;

 private:
  AString m_path;
};
