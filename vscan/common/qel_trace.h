// The layer's trace log as its classes see it: one process-wide log object, the name tables of
// message types, tag ids and operation codes, and the dump helpers. Nothing is formatted while
// the log is off.
#pragma once
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "printf_format.h"
#include "qel_edition.h"

namespace vsl {

class CQelMsg;
class CQelImageRaster;

class CQelTraceLog {
 public:
  static const uint32_t kMaxSize = 0x80000;

  explicit CQelTraceLog(const QelEdition& edition = kEditionSkerin) : m_edition(&edition) {}
  CQelTraceLog(const CQelTraceLog&) = delete;
  CQelTraceLog& operator=(const CQelTraceLog&) = delete;

  // The log file becomes the temporary folder followed by `name`; the log is then on.
  bool Open(const char* name);
  bool IsEnabled() const { return m_enabled; }
  const std::string& FileName() const { return m_fileName; }
  void SetEdition(const QelEdition& edition) { m_edition = &edition; }

  // The calling thread's tag ("VOLA" when it has none). SetThreadTag replaces a tag the thread
  // still holds; a thread's tag is freed when the thread ends.
  static void SetThreadTag(const char* name);
  static void FreeThreadTag();
  static const char* ThreadTag();

  bool Trace(const char* format, ...) KT_PRINTF_FORMAT(2, 3);
  bool TraceV(const char* format, va_list args);
  // One line with its header; the file is rotated first when it has grown past kMaxSize.
  bool WriteLine(const char* text);
  // The label, three blanks, then each byte as two hex digits and a blank (the first and last
  // 32 bytes around "... " from 65 bytes on).
  bool DumpData(const char* label, const void* data, size_t length);
  bool DumpCommand(const char* label, const uint8_t* cdb, const void* data, size_t length);
  bool DumpMessage(const char* label, const CQelMsg* message);
  // Appends a raster's bytes to a raw dump file in the log's folder, updating its header.
  bool AppendRawScanImage(const char* fileName, CQelImageRaster& raster);

 private:
  void Rotate();

  std::atomic<bool> m_enabled{false};
  std::string m_fileName;
  const QelEdition* m_edition;
  std::mutex m_lock;
};

// The process's log object, created on first use (null when it cannot be made). It lives until
// DeleteTraceLog at library unload, when no other thread of the layer runs any more.
CQelTraceLog* GetTraceLog();
// Deletes the process's log object (library unload).
void DeleteTraceLog();
// True when the process's log is on; callers use it to skip work that only feeds the log.
bool QelTraceEnabled();
// Trace through the process's log; false (and no formatting) while the log is off.
bool QelTrace(const char* format, ...) KT_PRINTF_FORMAT(1, 2);

const char* QelMessageName(int type);
const char* QelTagName(int tag);
const char* QelCommandName(uint8_t opcode);
// The names as an edition's layer writes them: the earlier edition has no IMAGES and DOC_DONE
// messages ("UnKnownMessage" for those and for any type it does not know) and no parameter
// commands 0xE4 and 0xE5.
const char* QelMessageName(const QelEdition& edition, int type);
const char* QelCommandName(const QelEdition& edition, uint8_t opcode);

}  // namespace vsl
