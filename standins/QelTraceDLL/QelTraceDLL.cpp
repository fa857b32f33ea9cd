// The trace client library: a client object that appends each line it is given to a log file,
// starting a new file when the current one would grow past its size limit and keeping a fixed
// number of files (name, name.1, name.2, ...; the highest is dropped).
#include <windows.h>

#include <mutex>
#include <string>

#include "QelTraceClient.h"

namespace {

class CTraceClient final : public IQelTraceClient {
 public:
  long __stdcall Open() override { return 0; }

  void __stdcall SetNumber(unsigned long id, unsigned long value) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (id == QEL_TRACE_ID_MAXFILESIZE) m_maxSize = value ? value : 1;
    else if (id == QEL_TRACE_ID_MAXFILEINDEX) m_maxFiles = value ? value : 1;
    else if (id == QEL_TRACE_ID_FLAGS) m_flags = value;
  }

  void __stdcall SetText(unsigned long id, const char* text) override {
    if (id != QEL_TRACE_ID_FILEPATHW || !text) return;
    wchar_t wide[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide, MAX_PATH);
    wide[MAX_PATH - 1] = 0;
    SetWideText(id, wide);
  }

  void __stdcall SetWideText(unsigned long id, const wchar_t* text) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (id == QEL_TRACE_ID_FILEPATHW) m_path = text ? text : L"";
  }

  void __stdcall Write(unsigned long, const char* text) override {
    if (!text) return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_path.empty() || (m_flags & 3) == 0) return;
    size_t length = strlen(text);
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (GetFileAttributesExW(m_path.c_str(), GetFileExInfoStandard, &info)) {
      unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
      if (size > 0 && size + length > m_maxSize) Rotate();
    }
    HANDLE file = CreateFileW(m_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text, DWORD(length), &written, nullptr);
    CloseHandle(file);
  }

  void __stdcall Flush() override {}

  void __stdcall Release() override { delete this; }

 private:
  std::wstring Numbered(unsigned long index) const {
    return index == 0 ? m_path : m_path + L"." + std::to_wstring(index);
  }

  void Rotate() {
    if (m_maxFiles <= 1) {
      DeleteFileW(m_path.c_str());
      return;
    }
    DeleteFileW(Numbered(m_maxFiles - 1).c_str());
    for (unsigned long i = m_maxFiles - 1; i > 0; --i) MoveFileW(Numbered(i - 1).c_str(), Numbered(i).c_str());
  }

  std::mutex m_lock;
  std::wstring m_path;
  unsigned long m_maxSize = 1048576;
  unsigned long m_maxFiles = 10;
  unsigned long m_flags = 1;
};

}  // namespace

extern "C" __declspec(dllexport) IQelTraceClient* __stdcall CreateQelTraceInstance(void) {
  try {
    return new CTraceClient;
  } catch (...) {
    return nullptr;
  }
}
