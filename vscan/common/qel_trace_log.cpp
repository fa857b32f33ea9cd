/*
 * Writes the layer's text log and its raw image dumps. A message goes from QelTrace or Trace
 * through TraceV to WriteLine, which takes the log's lock, rotates a file grown too big and
 * appends header, text and line end; the text dumps build their line first and end in WriteLine
 * too. The one log object sits in g_log and stays off until Open has named its file. That file is
 * opened anew for each line, so the size check and the rotation work by path.
 */
#include <windows.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device_commands.h"
#include "layer_file.h"
#include "qel_cdb_data.h"
#include "qel_msg.h"
#include "qel_trace.h"

namespace vsl {

namespace {

// Captured when the library is loaded: log times are the load time plus the counter's advance.
struct TimeBase {
  SYSTEMTIME local;
  LARGE_INTEGER counter, frequency;
  TimeBase() {
    GetLocalTime(&local);
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
  }
};
const TimeBase g_timeBase;

// The thread's tag. A plain pointer: a thread-local object with a destructor would tie the
// layer library to the threads that touched it, and a library unloaded and loaded again then
// fails to start. The layer frees a thread's tag when the thread ends (thread detach).
struct ThreadTag {
  // Owned array made by SetThreadTag and freed with delete[]; null stands for the default tag.
  char* text;
};
thread_local ThreadTag t_tag = {nullptr};

// Creation and deletion take g_logLock, while the trace calls only load the pointer, hence the
// atomic.
std::atomic<CQelTraceLog*> g_log{nullptr};
std::mutex g_logLock;

void FormatHeader(char* out, size_t size) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // A frequency of 0 would make the division below fault, so 1 takes its place.
  int64_t freq = g_timeBase.frequency.QuadPart > 0 ? g_timeBase.frequency.QuadPart : 1;
  int64_t ms = (now.QuadPart - g_timeBase.counter.QuadPart) * 1000 / freq;
  const SYSTEMTIME& t = g_timeBase.local;
  // The elapsed time is carried upwards unit by unit. A load at 10:59:59.900 plus 250 ms gives
  // 1150, so 150 ms remain and the carry turns the second and the minute to 0 and the hour to 11.
  int64_t total = t.wMilliseconds + ms;
  int milli = static_cast<int>(total % 1000);
  total = t.wSecond + total / 1000;
  int second = static_cast<int>(total % 60);
  total = t.wMinute + total / 60;
  int minute = static_cast<int>(total % 60);
  int hour = static_cast<int>((t.wHour + total / 60) % 24);
  std::snprintf(out, size, "%04d/%02d/%02d %02d:%02d:%02d.%03d  [%-8s:%08lx]  ", t.wYear, t.wMonth, t.wDay, hour,
                minute, second, milli, CQelTraceLog::ThreadTag(), static_cast<unsigned long>(GetCurrentThreadId()));
}

// Takes the size from the file's attributes without opening it. A file that does not exist yet
// gives false, which WriteLine reads as nothing to rotate.
bool FileSize(const std::string& path, uint64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
  *size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

}  // namespace

void CQelTraceLog::SetThreadTag(const char* name) {
  if (!name) return;
  size_t n = std::strlen(name);
  // The copy is made before the old tag is freed, so a failed allocation keeps the old tag, and
  // name may even point to the current tag.
  char* copy = new (std::nothrow) char[n + 1];
  if (!copy) return;
  std::memcpy(copy, name, n + 1);
  delete[] t_tag.text;
  t_tag.text = copy;
}

void CQelTraceLog::FreeThreadTag() {
  delete[] t_tag.text;
  t_tag.text = nullptr;
}

const char* CQelTraceLog::ThreadTag() { return t_tag.text ? t_tag.text : "VOLA"; }

bool CQelTraceLog::Open(const char* name) {
  if (!name) return false;
  char folder[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, folder);
  // When the buffer is too small the call returns the size it needs, so a value this large means
  // the folder was not filled in.
  if (n == 0 || n >= MAX_PATH) return false;
  std::lock_guard<std::mutex> hold(m_lock);
  m_fileName = std::string(folder) + name;
  // Switched on only once the name is stored, because other threads test m_enabled without the
  // lock.
  m_enabled = true;
  return true;
}

bool CQelTraceLog::Trace(const char* format, ...) {
  if (!m_enabled) return false;
  va_list args;
  va_start(args, format);
  bool ok = TraceV(format, args);
  va_end(args);
  return ok;
}

bool CQelTraceLog::TraceV(const char* format, va_list args) {
  if (!m_enabled || !format) return false;
  char text[1024];
  // Longer text is cut to 1023 characters and still terminated.
  std::vsnprintf(text, sizeof text, format, args);
  return WriteLine(text);
}

// Runs with m_lock held by WriteLine. Failed deletes and moves are ignored, as a file missing from
// the series is normal.
void CQelTraceLog::Rotate() {
  // Names are joined, not printed through a format: the path may hold a '%'.
  size_t slash = m_fileName.find_last_of('\\');
  size_t dot = m_fileName.find_last_of('.');
  // The digit goes before the extension only when the last dot belongs to the file name.
  // "trace.log" becomes "trace0.log", but "a.b\trace" becomes "a.b\trace0".
  bool insert = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  auto name = [&](int k) {
    std::string digit = std::to_string(k);
    return insert ? m_fileName.substr(0, dot) + digit + m_fileName.substr(dot) : m_fileName + digit;
  };
  // Works from the oldest file down, so each name is free before its newer neighbour moves in: 9
  // is deleted, 8 becomes 9, and finally 0 becomes 1. The live file then takes 0, which keeps up
  // to ten old files.
  for (int k = 9; k >= 1; --k) {
    DeleteFileA(name(k).c_str());
    MoveFileA(name(k - 1).c_str(), name(k).c_str());
  }
  DeleteFileA(name(0).c_str());
  MoveFileA(m_fileName.c_str(), name(0).c_str());
}

bool CQelTraceLog::WriteLine(const char* text) {
  if (!m_enabled || !text) return false;
  std::lock_guard<std::mutex> hold(m_lock);
  uint64_t size = 0;
  // The size is checked before the line is written, so a file may pass 0x80000 (524288) bytes by
  // its last line and is moved aside at the next one.
  if (FileSize(m_fileName, &size) && (size > kMaxSize || size >= 0x100000000ull)) Rotate();
  CQelFile file;
  if (!file.Open(m_fileName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL)) return false;
  // OPEN_ALWAYS keeps the lines already there, so the position must go to the end before writing.
  file.Seek(0, 2);
  char header[128];
  FormatHeader(header, sizeof header);
  DWORD headerLength = static_cast<DWORD>(std::strlen(header));
  bool ok = file.Write(header, headerLength) == headerLength;
  if (ok) {
    file.Write(text, static_cast<DWORD>(std::strlen(text)));
    file.Write("\r\n", 2);
  }
  return ok;
}

bool CQelTraceLog::DumpData(const char* label, const void* data, size_t length) {
  if (!m_enabled) return false;
  std::string line = label ? label : "";
  line += "   ";
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  auto hex = [&](size_t from, size_t to) {
    // Room for two digits, the blank and the terminator.
    char two[4];
    for (size_t i = from; i < to; ++i) {
      std::snprintf(two, sizeof two, "%02X ", bytes[i]);
      line += two;
    }
  };
  if (bytes) {
    // At 64 bytes the two halves would cover everything; at 65 exactly one byte is left out.
    if (length >= 65) {
      hex(0, 32);
      line += "... ";
      hex(length - 32, length);
    } else {
      hex(0, length);
    }
  }
  return WriteLine(line.c_str());
}

bool CQelTraceLog::DumpCommand(const char* label, const uint8_t* cdb, const void* data, size_t length) {
  if (!m_enabled || !cdb) return false;
  std::string text = label ? std::string(label) + ": " : std::string();
  text += QelCommandName(*m_edition, cdb[0]);
  // The opcode decides how many bytes are read, so cdb must hold the full length CdbLength gives
  // for it. The data line follows only when the command line was written.
  if (!DumpData(text.c_str(), cdb, CdbLength(*m_edition, cdb[0]))) return false;
  if (data) return DumpData((text + ": Data").c_str(), data, length);
  return true;
}

namespace {
std::string Printf(const char* format, ...) KT_PRINTF_FORMAT(1, 2);
std::string Printf(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string ImageText(const char* prefix, const CQelImageRaster* image) {
  if (!image) return std::string();
  const QELIMAGEINFO& i = image->Info();
  return Printf(" %sw=%d,h=%d,dpi=%d", prefix, i.lWidth, i.lHeight, i.lXResolution);
}
}  // namespace

bool CQelTraceLog::DumpMessage(const char* label, const CQelMsg* message) {
  if (!m_enabled) return false;
  std::string text;
  if (message) {
    int type = message->GetType();
    text = QelMessageName(*m_edition, type);
    // The image and long-tag fields live in the derived classes, so the object's real class picks
    // the branch. ImageText adds nothing for a null image.
    if (auto img = dynamic_cast<const CQelImgMsg*>(message)) {
      text += ImageText("", img->image.Ptr());
    } else if (auto imgs = dynamic_cast<const CQelImgsMsg*>(message)) {
      text += ImageText("front:", imgs->front.Ptr()) + ImageText("back:", imgs->back.Ptr()) +
              ImageText("uv:", imgs->uv.Ptr());
    } else if (auto tagLong = dynamic_cast<const CQelTagLongMsg*>(message)) {
      text += Printf(" %s(%d)=%d", QelTagName(tagLong->tagId), tagLong->tagId, tagLong->value);
    } else if (type == QEL_MSG_TAG_POINTER) {
      auto tag = static_cast<const CQelTagMsg*>(message);
      int id = tag->GetTagId();
      // These ids run from QEL_FILTER_OBJECT to QEL_DETECT_OUTLINE_RESULT in the name table. A tag
      // whose payload is not a CQelReadData gets its name and no values.
      if (id >= 3 && id <= 12) {
        text += std::string(" tagID :") + QelTagName(id);
        auto result = dynamic_cast<const CQelTagPtrMsg<CQelReadData>*>(message);
        CQelReadData* r = result ? result->payload.Ptr() : nullptr;
        // A record too short for a field throws, and logging must not pass that on to its caller.
        // The values are read before anything is appended, so only the note below is added.
        try {
          if (r && id == QEL_AUTO_SIZE_RESULT)
            text += Printf(" ulx=0x%x, uly=0x%x, w=0x%x, len=0x%x", r->GetValue(ReadData::AutoSizeUpperLeftX),
                           r->GetValue(ReadData::AutoSizeUpperLeftY), r->GetValue(ReadData::AutoSizeWidth),
                           r->GetValue(ReadData::AutoSizeLength));
          if (r && id == QEL_MARGIN_RESULT)
            text += Printf(" left=0x%x, top=0x%x, right=0x%x, bottom=0x%x", r->GetValue(ReadData::MarginLeft),
                           r->GetValue(ReadData::MarginTop), r->GetValue(ReadData::MarginRight),
                           r->GetValue(ReadData::MarginBottom));
        } catch (const std::out_of_range&) {
          text += " (short record)";
        }
      }
    }
  }
  std::string line = Printf("%s,(pMsg=0x%p)%s", label ? label : "", static_cast<const void*>(message), text.c_str());
  bool ok = WriteLine(line.c_str());
  if (auto error = dynamic_cast<const CQelErrorMsg*>(message)) {
    auto& sense = const_cast<CQelRequestSenseData&>(error->sense);
    DumpData("Error Sense Data", sense.Data(), std::min<size_t>(sense.GetSize(), 14));
  }
  return ok;
}

bool CQelTraceLog::AppendRawScanImage(const char* fileName, CQelImageRaster& raster) {
  if (!m_enabled || !fileName || raster.GetSize() == 0) return false;
  // The backslash is kept. Without one, npos + 1 wraps to 0 and the folder is empty.
  std::string folder = m_fileName.substr(0, m_fileName.find_last_of('\\') + 1);
  CQelFile file;
  if (!file.Open((folder + fileName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL))
    return false;
  // The height written so far; anything but "height=" and a number that fits counts as 0.
  char first[15] = {};
  int previous = 0;
  // More than 7 bytes means something follows "height=". The digit test keeps out the blanks and
  // signs strtol would accept, and the 15th byte of the buffer stays zero to end the string.
  if (file.Read(first, 14) > 7 && std::strncmp(first, "height=", 7) == 0 && first[7] >= '0' && first[7] <= '9') {
    char* end = nullptr;
    long value = std::strtol(first + 7, &end, 10);
    // The bound keeps the sum written into the header below from overflowing an int.
    if (value >= 0 && value <= INT32_MAX - raster.Info().lHeight) previous = static_cast<int>(value);
  }
  const QELIMAGEINFO& info = raster.Info();
  char header[256] = {};
  // The header always fills 256 bytes, padded with zeros, so it can be rewritten in place while
  // the image data stays where it is. A file of 100 lines that gets a piece of 50 changes to
  // height=150.
  std::snprintf(header, sizeof header,
                "height=%d\r\nwidth=%d\r\nsync=%d\r\nbps=%d\r\nspp=%d\r\nbpp=%d\r\ndpi=%d\r\n\r\nData:",
                previous + info.lHeight, info.lWidth, static_cast<int>(raster.LineStride()), info.lBps, info.lSpp,
                info.lBps * info.lSpp, info.lXResolution);
  if (file.Seek(0, 0) != 0 || file.Write(header, sizeof header) != sizeof header) return false;
  // The new bytes go after the earlier pieces, or right after the header in a new file.
  if (file.Seek(0, 2) < 0) return false;
  // The piece is read from its first byte whatever its position was, and rewound after the loop
  // for the next reader.
  raster.Seek(0, 0);
  uint8_t chunk[65536];
  size_t got;
  while ((got = raster.Read(chunk, sizeof chunk)) > 0)
    if (file.Write(chunk, static_cast<DWORD>(got)) != got) return false;
  raster.Seek(0, 0);
  return true;
}

CQelTraceLog* GetTraceLog() {
  // The lock keeps two first callers from each making a log.
  std::lock_guard<std::mutex> hold(g_logLock);
  if (!g_log) g_log = new (std::nothrow) CQelTraceLog;
  return g_log;
}

void DeleteTraceLog() {
  std::lock_guard<std::mutex> hold(g_logLock);
  // The pointer is cleared before the object is deleted, so a later call finds null.
  delete g_log.exchange(nullptr);
}

bool QelTraceEnabled() {
  // Loaded once, so the null test and the use see the same pointer.
  CQelTraceLog* log = g_log;
  return log && log->IsEnabled();
}

bool QelTrace(const char* format, ...) {
  CQelTraceLog* log = g_log;
  if (!log || !log->IsEnabled()) return false;
  va_list args;
  va_start(args, format);
  // The arguments are already a va_list here, which TraceV takes and Trace cannot.
  bool ok = log->TraceV(format, args);
  va_end(args);
  return ok;
}

// ---- Name tables ----

const char* QelMessageName(int type) {
  // Indexed by message type, so the order must follow the QEL_MSG values, and an added name needs
  // the bound of 17 raised.
  static const char* const kNames[] = {
      "QEL_MSG_ABORT",       "QEL_MSG_BATCH_START", "QEL_MSG_IMAGE_START", "QEL_MSG_IMAGE",
      "QEL_MSG_IMAGES",      "QEL_MSG_IMAGE_DONE",  "QEL_MSG_NEXT_INFORMATION", "QEL_MSG_DOC_DONE",
      "QEL_MSG_NEXT_PAGE",   "QEL_MSG_BATCH_DONE",  "QEL_MSG_ERROR",       "QEL_MSG_TAG_LONG",
      "QEL_MSG_TAG_ASCII",   "QEL_MSG_TAG_RAT",     "QEL_MSG_TAG_POINTER", "QEL_MSG_TAG_RASTER",
      "QEL_MSG_SEMAPHORE"};
  return type >= 0 && type < 17 ? kNames[type] : "Unknown";
}

const char* QelTagName(int tag) {
  // Indexed by tag id in the same way, with 13 names.
  static const char* const kNames[] = {
      "QEL_SCANSIDE",           "QEL_GAMMA_TABLE",      "QEL_SHADING_DATA",
      "QEL_FILTER_OBJECT",      "QEL_AUTO_SIZE_RESULT", "QEL_MARGIN_RESULT",
      "QEL_MICR_RESULT",        "QEL_DOCUMENT_THICKNESS", "QEL_IMPRINTED_STRING",
      "QEL_DETECT_COLOR_OR_GRAY_RESULT", "QEL_DETECT_SLANT_RESULT", "QEL_DETECT_PAPER_SIZE_RESULT",
      "QEL_DETECT_OUTLINE_RESULT"};
  return tag >= 0 && tag < 13 ? kNames[tag] : "Unknown";
}

const char* QelCommandName(uint8_t opcode) {
  // Opcodes are looked up by value, so the order of the pairs does not matter.
  static const struct {
    uint8_t code;
    const char* name;
  } kNames[] = {{devcmd::kOpTestUnitReady, "TestUnitReady"},        {devcmd::kOpRequestSense, "RequestSense"},
                {devcmd::kOpInquiry, "Inquiry"},                    {devcmd::kOpModeSelect, "ModeSelect"},
                {devcmd::kOpReserveUnit, "ReserveUnit"},            {devcmd::kOpReleaseUnit, "ReleaseUnit"},
                {devcmd::kOpModeSense, "ModeSense"},                {devcmd::kOpScan, "Scan"},
                {devcmd::kOpReceiveDiagnostic, "ReceiveDiagnostic"}, {devcmd::kOpSendDiagnostic, "SendDiagnostic"},
                {devcmd::kOpSetWindow, "SetWindow"},                {devcmd::kOpGetWindow, "GetWindow"},
                {devcmd::kOpRead, "Read"},                          {devcmd::kOpSend, "Send"},
                {devcmd::kOpObjectPosition, "ObjectPosition"},      {devcmd::kOpReScan, "Rescan"},
                {devcmd::kOpDiscard, "Discard"},                    {devcmd::kOpGetScanMode, "GetScanMode"},
                {devcmd::kOpDefineScanMode, "DefineScanMode"},      {devcmd::kOpStopBatch, "StopBatch"},
                {devcmd::kOpSleepControl, "SleepControl"},          {devcmd::kOpGetAdjustData, "GetAdjustData"},
                {devcmd::kOpSetAdjustData, "SetAdjustData"},        {devcmd::kOpGetImprinter, "GetParameter"},
                {devcmd::kOpSetImprinter, "SetParameter"}};
  for (const auto& n : kNames)
    if (n.code == opcode) return n.name;
  return "UnknownCommand";
}

const char* QelMessageName(const QelEdition& edition, int type) {
  // Editions are told apart by address, so a copy of kEditionOsprin would get the full table.
  // QelCommandName below compares in the same way.
  if (&edition != &kEditionOsprin) return QelMessageName(type);
  if (type < 0 || type > QEL_MSG_SEMAPHORE || type == QEL_MSG_IMAGES || type == QEL_MSG_DOC_DONE) return "UnKnownMessage";
  return QelMessageName(type);
}

const char* QelCommandName(const QelEdition& edition, uint8_t opcode) {
  if (&edition == &kEditionOsprin && (opcode == devcmd::kOpGetImprinter || opcode == devcmd::kOpSetImprinter))
    return "UnknownCommand";
  return QelCommandName(opcode);
}

}  // namespace vsl
