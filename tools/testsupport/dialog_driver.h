// Drives the framework layer's dialogs from a test as a user would: a UI thread that runs the
// dialog, finding its windows and controls, clicks, typing, selections and keys, the message and
// file boxes answered through the layer's seam, and a window captured as PNG.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "appframe.h"
#include "test_wait.h"

namespace kt_test {

// A thread that runs `body` (typically a modal dialog) and ends when it returns.
class UiThread {
 public:
  explicit UiThread(std::function<void()> body);
  ~UiThread();  // joins (bounded by the hang guard)
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;
  DWORD Id() const { return m_id; }
  HANDLE Handle() const { return m_thread; }
  testing::AssertionResult Joined();

 private:
  static DWORD WINAPI Entry(LPVOID self);
  std::function<void()> m_body;
  HANDLE m_thread = nullptr;
  DWORD m_id = 0;
};

// The visible top-level window of the thread (or of the process, thread 0) with this title
// (any title when empty), once it exists.
testing::AssertionResult AwaitedWindow(DWORD threadId, const std::string& title, HWND* window);
// The same for a window of another process.
testing::AssertionResult AwaitedProcessWindow(DWORD processId, const std::string& title, HWND* window);
// Until the window is gone.
testing::AssertionResult AwaitedGone(HWND window, const std::string& what);

HWND Control(HWND dialog, int id);
std::string Text(HWND window);
std::string Text(HWND dialog, int id);
// A button press (posted, so a dialog it opens does not block the test).
void Click(HWND dialog, int id);
// A user's click on a control: it must be shown and enabled, as must the windows it sits in;
// otherwise nothing is pressed and the result says why. Posted, as Click.
testing::AssertionResult ClickAsUser(HWND control);
testing::AssertionResult ClickAsUser(HWND dialog, int id);
// A mouse click on the close box of a visible top-level window: the messages the mouse makes,
// at the point where the window says its close box is.
testing::AssertionResult ClickCloseBox(HWND window);
// Replaces a control's text (the control notifies its parent as when the user edits it).
void SetText(HWND dialog, int id, const std::string& text);
// Characters typed into a control.
void Type(HWND control, const std::string& text);
// Selects an item of a combo or list box and notifies the parent.
void Select(HWND dialog, int id, int index);
// A key pressed and released on a window (its thread's queue sees WM_KEYDOWN, WM_KEYUP).
void Key(HWND window, UINT virtualKey);
// A key pressed and released with Alt held down (such as Alt+F4) on a window.
void AltKey(HWND window, UINT virtualKey);
// A key pressed and released on a dialog's control that has the focus when the dialog manager
// handles the key: a focus lost meanwhile (another program's window activated on the shared
// display) does not send the key elsewhere. Returns once the dialog manager has the key.
testing::AssertionResult KeyOnFocused(HWND control, UINT virtualKey);
// The window that has the focus in the thread of `window`.
HWND Focus(HWND window);
// The checked state of a button.
int Checked(HWND dialog, int id);

// Captures what the window shows on the screen into <working folder>/screenshots/<name>.png
// (for a person's look, not an assertion).
bool CapturePng(HWND window, const std::string& name);

// Answers the layer's message and file boxes from a script, recording what they asked. Installed
// while it lives. A request with no answer left is answered with IDCANCEL and recorded as such.
class ScriptedDialogs : public DialogSeam {
 public:
  struct Request {
    bool messageBox;
    HWND owner;
    std::string text;     // message text, or the file dialog's initial name
    std::string caption;  // caption, or the filter
    UINT type;            // box type, or the OFN flags
    std::string defaultExtension;
    bool open;
    bool unscripted;
  };
  ScriptedDialogs();
  ~ScriptedDialogs() override;

  void AnswerMessageBox(int button);
  // A path for the next file dialog (empty: Cancel).
  void AnswerFileDialog(const std::string& path);
  std::vector<Request> Requests();
  testing::AssertionResult AwaitRequests(size_t count);

  int MessageBoxRequest(HWND owner, const char* text, const char* caption, UINT type) override;
  int FileDialogRequest(const ::FileDialogRequest& request, AString* chosenPath) override;

 private:
  Monitor m_monitor;
  std::deque<int> m_boxAnswers;
  std::deque<std::string> m_fileAnswers;
  std::vector<Request> m_requests;
  DialogSeam* m_previous;
};

}  // namespace kt_test
