#include "log_writer.h"

#include <cstring>

#include "qel_exception.h"
#include "debug_log.h"
#include "trace_errors.h"

CLogWriter::CLogWriter() {
  InitializeCriticalSection(&m_lock);
  m_tchLogFilePath[0] = 0;
  wchar_t temp[MAX_PATH] = {};
  DWORD n = GetTempPathW(MAX_PATH, temp);
  std::wstring path = (n > 0 && n < MAX_PATH ? std::wstring(temp, n) : std::wstring()) + L"Ormiscan.log";
  if (path.size() < kPathLength) wcscpy(m_tchLogFilePath, path.c_str());
}

CLogWriter::~CLogWriter() {
  Close();
  DeleteCriticalSection(&m_lock);
}

void CLogWriter::Close() {
  EnterCriticalSection(&m_lock);
  WriteBlock();
  if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
  m_file = INVALID_HANDLE_VALUE;
  LeaveCriticalSection(&m_lock);
}

// The texts gathered since the last write go to the open file in one write (the lock held).
void CLogWriter::WriteBlock() {
  if (m_block.empty()) return;
  DWORD written = 0;
  if (m_file == INVALID_HANDLE_VALUE || !WriteFile(m_file, m_block.data(), DWORD(m_block.size()), &written, nullptr))
    TraceDebug(L"CLogWriter::WriteMain ::WriteFile(h, lpMessage->GetMessage(), strlen(lpMessage->GetMessage()), "
               L"&dw, NULL) == FALSE : %08x",
               unsigned(GetLastError()));
  m_size += written;
  m_block.clear();
}

bool CLogWriter::SetFilePath(const wchar_t* path) {
  if (!path)
    throw new CQelException(L"CLogWriter::SetFilePath lpFileName == NULL", kTraceErrorNoFilePath, __LINE__,
                            L".\\LogWriter");
  if (wcslen(path) >= kPathLength) return false;
  EnterCriticalSection(&m_lock);
  wcscpy(m_tchLogFilePath, path);
  LeaveCriticalSection(&m_lock);
  return true;
}

void CLogWriter::SetMaxFileSize(int32_t size) {
  EnterCriticalSection(&m_lock);
  m_maxFileSize = size;
  LeaveCriticalSection(&m_lock);
}

void CLogWriter::SetMaxFileIndex(int32_t count) {
  EnterCriticalSection(&m_lock);
  m_maxFileIndex = count;
  LeaveCriticalSection(&m_lock);
}

void CLogWriter::SetMode(uint32_t mode) {
  EnterCriticalSection(&m_lock);
  m_writeFile = (mode & 1) ? 1 : 0;
  m_writeDebugger = (mode & 2) ? 1 : 0;
  LeaveCriticalSection(&m_lock);
}

std::wstring CLogWriter::GetFilePath() {
  EnterCriticalSection(&m_lock);
  std::wstring path = m_tchLogFilePath;
  LeaveCriticalSection(&m_lock);
  return path;
}

// Stem and extension at the file name's last dot, which may be its first character (".log": the
// stem is the folder, the generations 0.log, 1.log ...); a file name without a dot is all stem, so
// the generations are the whole path followed by their number.
void CLogWriter::SplitPath(std::wstring* stem, std::wstring* extension) {
  const std::wstring path = m_tchLogFilePath;
  size_t name = path.find_last_of(L"\\/");
  name = name == std::wstring::npos ? 0 : name + 1;
  size_t dot = path.find_last_of(L'.');
  if (dot == std::wstring::npos || dot < name) {
    *stem = path;
    extension->clear();
    return;
  }
  *stem = path.substr(0, dot);
  *extension = path.substr(dot);
}

std::wstring CLogWriter::GenerationName(int generation) {
  EnterCriticalSection(&m_lock);
  std::wstring stem, extension;
  SplitPath(&stem, &extension);
  LeaveCriticalSection(&m_lock);
  if (generation < 0) return stem + extension;
  return stem + std::to_wstring(generation) + extension;
}

// Another program appending to the same file holds it for the moment of its write: an open
// refused for sharing is tried again for a while, so the message is not lost.
HANDLE CLogWriter::OpenShared(DWORD disposition) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    HANDLE file = CreateFileW(m_tchLogFilePath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) return file;
    if (GetTickCount64() - start >= kSharingWaitMs) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
    WaitForSharedFile();
  }
}

void CLogWriter::OpenLogFile() {
  m_file = OpenShared(CREATE_NEW);
  if (m_file != INVALID_HANDLE_VALUE) return Opened();
  TraceDebug(L"::CreateFile(this->m_tchLogFilePath, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW, "
             L"FILE_ATTRIBUTE_NORMAL, NULL) failed : %08x",
             unsigned(GetLastError()));
  m_file = OpenShared(OPEN_EXISTING);
  if (m_file != INVALID_HANDLE_VALUE) return Opened();
  TraceDebug(L"CLogWriter::OpenLogFile h==INVALID_HANDLE_VALUE : %08x", unsigned(GetLastError()));
  throw new CQelException(L"CLogWriter::OpenLogFile h==INVALID_HANDLE_VALUE", kTraceErrorFileOpen, __LINE__,
                          L".\\LogWriter");
}

// The size and the end of a file just opened. Nobody else writes it while it is open (it is
// shared for reading only), so from here the size is counted and every write lands at the end.
void CLogWriter::Opened() {
  const DWORD size = GetFileSize(m_file, nullptr);
  m_sizeKnown = size != INVALID_FILE_SIZE;
  m_size = m_sizeKnown ? size : 0;
  if (SetFilePointer(m_file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER)
    TraceDebug(L"CLogWriter::WriteLog ::SetFilePointer(h, 0, 0, FILE_END) == INVALID_SET_FILE_POINTER : %08x",
               unsigned(GetLastError()));
}

void CLogWriter::EvaluateFiles() {
  std::wstring stem, extension;
  SplitPath(&stem, &extension);
  const int generations = m_maxFileIndex;
  for (int i = 0; i < generations; ++i) {
    std::wstring source, target;
    if (i < generations - 1) {
      source = stem + std::to_wstring(generations - i - 2) + extension;
      target = stem + std::to_wstring(generations - i - 1) + extension;
    } else {
      source = stem + extension;
      target = stem + L"0" + extension;
    }
    if (MoveFileW(source.c_str(), target.c_str())) continue;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) continue;
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      if (!DeleteFileW(target.c_str())) {
        TraceDebug(L"CLogWriter::EvaluateFiles ::DeleteFile(tchPathDst) == FALSE : %08x", unsigned(GetLastError()));
        throw new CQelException(L"CLogWriter::EvaluateFiles ::DeleteFile(tchPathDst) == FALSE ",
                                kTraceErrorFileRotation, __LINE__, L".\\LogWriter");
      }
      if (!MoveFileW(source.c_str(), target.c_str())) {
        TraceDebug(L"CLogWriter::EvaluateFiles ::MoveFile(tchPathSrc, tchPathDst) == FALSE : %08x",
                   unsigned(GetLastError()));
        throw new CQelException(L"CLogWriter::EvaluateFiles ::MoveFile(tchPathSrc, tchPathDst) == FALSE",
                                kTraceErrorFileRotation, __LINE__, L".\\LogWriter");
      }
      continue;
    }
    TraceDebug(L"CLogWriter::EvaluateFiles default : %08x", unsigned(error));
  }
}

// The text joins the block that the next write puts into the file: messages arriving together
// cost one write (the block is written when it is large, before a rotation and at every close).
void CLogWriter::WriteMain(CLogMessage* message) {
  m_block += message->GetMessage();
  if (m_block.size() >= kBlockSize) WriteBlock();
}

void CLogWriter::WriteLog(CLogMessage* message) {
  if (!message || !message->GetMessage()) {
    TraceDebug(L"CLogWriter::WriteLog lpMessage == NULL ignore");
    return;
  }
  EnterCriticalSection(&m_lock);
  try {
    if (m_writeFile == 1) {
      if (m_file == INVALID_HANDLE_VALUE) OpenLogFile();
      // The file's size before this text: what it held plus the texts not yet written.
      const uint64_t size = m_size + m_block.size();
      if (m_sizeKnown && int64_t(uint32_t(size)) > int64_t(m_maxFileSize)) {
        WriteBlock();
        CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
        EvaluateFiles();
        OpenLogFile();
      }
      WriteMain(message);
    }
    if (m_writeDebugger == 1) OutputDebugStringA(message->GetMessage());
  } catch (CQelException* error) {
    TraceDebug(L"CLogWriter::WriteLog CQelException! : %08x", unsigned(error->GetErrorNumber()));
    delete error;
  }
  LeaveCriticalSection(&m_lock);
}
