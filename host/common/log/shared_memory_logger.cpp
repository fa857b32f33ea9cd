/*
 * Joins a log segment and its lock word to a logger, numbers the entries and writes text lines
 * with the thread's call depth. Open maps both segments, then either initializes or attaches the
 * logger, depending on who made the log segment. A line goes out through the logger's context,
 * which is set up on demand if it is still null.
 */
#include "shared_memory_logger.h"

#include "log_seams.h"

using Zor::Logging::LogObjectName;
using Zor::Logging::MemoryLogger;

SharedMemoryLogger::SharedMemoryLogger(bool encrypted)
    : m_Logger(encrypted ? static_cast<MemoryLogger*>(new Zor::Logging::EncryptedMemoryLogger) : new MemoryLogger) {}

bool SharedMemoryLogger::Open(const std::string& name, uint32_t recordCount, uint32_t recordLength, bool useGlobal) {
  const uint32_t size = MemoryLogger::GetSizeOfMemoryRequired(recordCount, recordLength);
  if (size == 0) return false;  // a geometry beyond 32 bits is refused
  m_Segment.Create(LogObjectName((useGlobal ? "Global\\" : "") + name), size);
  m_LockName = "Global\\" + name + "Lk";
  if (!m_LockSegment.GetData()) {
    m_LockSegment.Create(LogObjectName(m_LockName), 4);
    if (m_LockSegment.GetData() && m_LockSegment.GetDataSize() >= 4)
      m_Logger->SetLockWord(static_cast<volatile LONG*>(m_LockSegment.GetData()));
  }
  if (!m_Segment.GetData()) return false;
  volatile LONG* lockWord = m_LockSegment.GetDataSize() >= 4 ? static_cast<volatile LONG*>(m_LockSegment.GetData()) : nullptr;
  // Only the creator writes the log header; everyone else attaches, which keeps the records
  // already there.
  if (m_Segment.WasCreated())
    return m_Logger->Initialize(m_Segment.GetData(), m_Segment.GetDataSize(), recordCount, recordLength, lockWord);
  return m_Logger->Attach(m_Segment.GetData(), m_Segment.GetDataSize(), lockWord);
}

void LogEntryIdCounter::OpenOnce() {
  std::call_once(m_Once, [this] {
    m_Handle.Create(LogObjectName("Global\\ZorLogEntryId"), 4);
    // If this plain name fails too, the handle stays empty and Next counts in m_Local.
    if (m_Handle.GetDataSize() == 0) m_Handle.Create(LogObjectName("ZorLogEntryId"), 4);
  });
}

uint32_t LogEntryIdCounter::Next() {
  OpenOnce();
  // The exchange returns the value before the addition, and a new mapping is zero-filled, so the
  // first id is 0.
  if (m_Handle.GetData() && m_Handle.GetDataSize() >= 4)
    return uint32_t(InterlockedExchangeAdd(static_cast<volatile LONG*>(m_Handle.GetData()), 1));
  return uint32_t(InterlockedExchangeAdd(&m_Local, 1));
}

bool LogEntryIdCounter::IsGlobal() {
  OpenOnce();
  return m_Handle.GetDataSize() >= 4 && m_Handle.GetName().find("Global\\") == 0;
}

int32_t& LogCallDepth(LogGroup group) {
  thread_local int32_t plugin = 0, executor = 0;
  return group == LogGroup::Executor ? executor : plugin;
}

bool Logger::WriteText(int64_t time, uint32_t entryId, uint32_t threadId, const std::string& text) {
  SharedMemoryLogger* context = m_Context.load();
  if (!context) {
    RunPendingLogSetUps();
    context = m_Context.load();
    if (!context) return false;
  }
  const uint16_t depth = uint16_t(uint32_t(LogCallDepth(m_Group)) & 0xFFFF);
  return context->GetLogger().WriteRecord(time, entryId, threadId, depth, text.c_str());
}

FunctionTrace::~FunctionTrace() noexcept {
  // Lowered before logging, because the constructor logged the entry line before raising it: both
  // lines carry the same depth.
  --LogCallDepth(m_Logger->Group());
  // An exception leaving a noexcept destructor would end the process, so a failed exit line is
  // dropped.
  try {
    m_Logger->Log(m_ExitLine);
  } catch (...) {
  }
}
