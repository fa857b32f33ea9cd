/*
 * Shows message boxes and file dialogs, or hands the request to the installed seam instead. The
 * seam is one atomic pointer for the process, read once per request, so the null test and the call
 * see the same value. A FileDialog gathers its request in the constructor, DoModal fills the path,
 * and the name getters split that path, so they give empty strings until a dialog has ended with
 * IDOK.
 */
#include "frame_ui.h"

#include <commdlg.h>

#include <atomic>
#include <vector>

#include "frame_app.h"
#include "frame_wnd.h"

namespace {
std::atomic<DialogSeam*> g_seam{nullptr};

HWND MessageBoxOwner() {
  FrameApp* app = FrameApp::Current();
  const HWND main = app && app->m_mainWnd ? app->m_mainWnd->m_hWnd : nullptr;
  // With a dialog already open over the main window, that dialog has to own the new one, or it
  // would stay usable behind it.
  if (main && IsWindow(main)) return GetLastActivePopup(main);
  return GetActiveWindow();
}

int RealFileDialog(const FileDialogRequest& request, AString* chosen) {
  // "text|pattern||" -> "text\0pattern\0\0"
  std::vector<char> filter;
  for (int i = 0; i < request.filter.GetLength(); ++i) filter.push_back(request.filter[i] == '|' ? '\0' : request.filter[i]);
  // Two terminators close the list even for a filter without its closing bars.
  filter.push_back('\0');
  filter.push_back('\0');
  char path[MAX_PATH * 4] = {};
  lstrcpynA(path, request.fileName, sizeof path);
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = request.owner;
  ofn.lpstrFilter = request.filter.IsEmpty() ? nullptr : filter.data();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path;
  ofn.nMaxFile = sizeof path;
  ofn.lpstrDefExt = request.defaultExtension.IsEmpty() ? nullptr : request.defaultExtension.c_str();
  ofn.Flags = request.flags | OFN_EXPLORER;
  const BOOL ok = request.open ? GetOpenFileNameA(&ofn) : GetSaveFileNameA(&ofn);
  if (!ok) return IDCANCEL;
  *chosen = path;
  return IDOK;
}
}  // namespace

DialogSeam::~DialogSeam() = default;

DialogSeam* SetDialogSeam(DialogSeam* seam) { return g_seam.exchange(seam); }

int FrameMessageBox(const char* text, const char* caption, UINT type) {
  FrameApp* app = FrameApp::Current();
  AString title = caption ? AString(caption) : app ? app->Name() : AString();
  const HWND owner = MessageBoxOwner();
  if (DialogSeam* seam = g_seam.load()) return seam->MessageBoxRequest(owner, text ? text : "", title, type);
  return MessageBoxA(owner, text ? text : "", title, type);
}

FileDialog::FileDialog(bool open, const char* defaultExtension, const char* fileName, DWORD flags, const char* filter,
                       CWnd* parent) {
  m_request.open = open;
  m_request.defaultExtension = defaultExtension;
  m_request.fileName = fileName;
  m_request.flags = flags;
  m_request.filter = filter;
  m_request.owner = parent ? parent->m_hWnd : MessageBoxOwner();
}

INT_PTR FileDialog::DoModal() {
  AString chosen;
  DialogSeam* seam = g_seam.load();
  const int r = seam ? seam->FileDialogRequest(m_request, &chosen) : RealFileDialog(m_request, &chosen);
  if (r != IDOK) return IDCANCEL;
  m_path = chosen;
  const int slash = m_path.ReverseFind('\\') > m_path.ReverseFind('/') ? m_path.ReverseFind('\\') : m_path.ReverseFind('/');
  // For C:\a.txt the separator is at 2 and three characters are kept, because C: alone means the
  // drive's current folder and not its root.
  if (slash > 0) SetCurrentDirectoryA(m_path.Left(slash == 2 && m_path[1] == ':' ? 3 : slash));
  return IDOK;
}

AString FileDialog::GetFileName() const {
  const int slash = m_path.ReverseFind('\\') > m_path.ReverseFind('/') ? m_path.ReverseFind('\\') : m_path.ReverseFind('/');
  return m_path.Mid(slash + 1);
}

AString FileDialog::GetFileExt() const {
  // The folder is cut off first, so a dot in it does not count: D:\v1.2\readme has no extension.
  const AString name = GetFileName();
  const int dot = name.ReverseFind('.');
  return dot < 0 ? AString() : name.Mid(dot + 1);
}
