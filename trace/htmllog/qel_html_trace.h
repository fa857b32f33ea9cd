// The process-wide HTML debug log: when its program's registry switch is on, every entry is
// appended, time-stamped, to an HTML file that stays complete and readable after each entry.
#pragma once
#include <windows.h>

#include <string>

class CQelHtmlTrace {
 public:
  enum { kPathLength = 260, kEntryLength = 1024 };
  typedef void(WINAPI* LocalTimeSource)(SYSTEMTIME* time);

  // The instance, made on first use; null when it cannot be made. The first use happens on the
  // program's main thread before other threads start.
  static CQelHtmlTrace* GetInstance();
  // Deletes the instance (when there is one); the next GetInstance makes a new, disabled one.
  static void DestroyInstance();

  virtual ~CQelHtmlTrace();
  CQelHtmlTrace(const CQelHtmlTrace&) = delete;
  CQelHtmlTrace& operator=(const CQelHtmlTrace&) = delete;

  // Formats at most 1024 characters and writes one entry. Not enabled: 1, nothing done;
  // otherwise the result of Write.
  int Printf(const wchar_t* format, ...);
  int PrintfColor(const wchar_t* color, const wchar_t* format, ...);
  // One entry, in the colour given (none for null). 1 when written; 0 when not enabled or the
  // file could not be written (that entry is lost).
  int Write(const wchar_t* text, const wchar_t* color = nullptr);

  // Sets the file and turns the log on.
  void Enable(const wchar_t* path);
  bool IsEnabled() const { return m_enabled != 0; }
  const wchar_t* GetPath() const { return m_path; }

  // Where the entries' time comes from (the local clock by default; tests set a clock).
  void SetTimeSource(LocalTimeSource source) { m_timeSource = source ? source : &GetLocalTime; }

  // The switch of a program: reads the 32-bit value "WriteLog" of HKEY_CURRENT_USER\subKey
  // (created when missing); when it is read and not 0, the log's file becomes the user's
  // temporary folder followed by `fileName`, the log is turned on and `firstEntry` written.
  // True when the log was turned on.
  static bool SwitchOn(const wchar_t* subKey, const wchar_t* fileName, const wchar_t* firstEntry);

  // Text made safe for the body of the log: & < > and " as character references.
  static std::wstring Escape(const wchar_t* text);
  // "YYYY/MM/DD hh:mm:ss.mmm  [thread id]  ".
  static std::wstring Stamp(const SYSTEMTIME& time, DWORD threadId);

 private:
  CQelHtmlTrace();
  int VPrintf(const wchar_t* color, const wchar_t* format, va_list args);

  wchar_t m_path[kPathLength];
  int m_enabled;
  CRITICAL_SECTION m_lock;
  LocalTimeSource m_timeSource;
};
