// A logger on one log segment: a header and a ring of fixed-size records that any number of
// threads of any number of processes write at once, with dump files written from snapshots.
//
// Log area: version 2, recordLength, recordCount, first-record offset 32, last index, auto-dump
// trigger, header-written word, flag byte; then the slots, each an 8-byte time, entry id, thread
// id, 16-bit depth, 2 unused bytes and recordLength bytes of NUL-terminated text.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "log_locks.h"

namespace Zor {
namespace Logging {

struct LogRecord {
  int64_t time = 0;
  uint32_t entryId = 0;
  uint32_t threadId = 0;
  uint16_t depth = 0;
  std::string text;
};

// Offsets of the log header and of a slot.
enum : uint32_t {
  kLogVersion = 2,
  kLogHeaderSize = 32,
  kSlotHeadSize = 20,
  kMinRecordCount = 1000,
  kMaxRecordCount = 1000000,
};

class MemoryLogger {
 public:
  MemoryLogger();
  MemoryLogger(const MemoryLogger& other);
  MemoryLogger& operator=(const MemoryLogger&) = delete;
  // Waits for the dumps this logger started.
  virtual ~MemoryLogger();

  // Bytes of log area for a geometry (clamped as Initialize does); 0 when it does not fit 32 bits.
  static uint32_t GetSizeOfMemoryRequired(uint32_t recordCount, uint32_t recordLength);

  // Attaches to a fresh segment and writes its header; false when the size is too small.
  bool Initialize(void* logArea, uint32_t size, uint32_t recordCount, uint32_t recordLength, volatile LONG* lockWord);
  // Attaches to an existing segment; false (detached) when its header is not a valid one or does
  // not fit the size.
  bool Attach(void* logArea, uint32_t size, volatile LONG* lockWord);
  void SetLockWord(volatile LONG* lockWord) { m_LockWord = lockWord; }
  bool IsAttached() const { return m_Address != nullptr; }

  // False when nothing was written (detached, or the lock word could not be had within the bound).
  bool WriteRecord(int64_t time, uint32_t entryId, uint32_t threadId, uint16_t depth, const char* text);
  uint32_t NextRecordIndex();
  bool Clear();
  int CopyFrom(MemoryLogger& other);

  LogRecord GetRecord(uint32_t position) const;
  bool IsRecordUsed(uint32_t position) const;
  uint8_t* GetRecordAddress(uint32_t position) const;
  uint32_t GetRecordCount() const { return m_Address ? m_Count : 0; }
  uint32_t GetRecordLength() const { return m_Address ? m_Length : 0; }
  uint8_t* GetAddress() const { return m_Address; }
  uint32_t GetSize() const { return m_Size; }
  // A held read lock (Held() false when the bound passed).
  ReadLock LockForReading() { return ReadLock(m_LockWord); }

  // Automatic dumps (the trigger is shared by every process on the segment).
  void SetAutoDump(const char* folder, const char* name);
  void DisableAutoDump() { SetAutoDump(nullptr, nullptr); }
  std::string GetDumpFolder() const;
  bool IsAutoDumpSet() const { return !m_DumpFolder.empty(); }
  void ScheduleNextAutoDump();
  // Switching dumps on makes the snapshot buffer at once, outside any hold: the first dump's
  // snapshot then copies into memory already touched, as every later one does.
  bool IsSnapshotBufferReady();
  // Writes the records held since the last dump into a dump file at once, on the calling thread
  // (named as an automatic dump by the last record), and counts the next automatic dump from
  // them: consecutive dumps still hold every record once. False when automatic dumps are off,
  // the logger is detached or the segment's hold could not be had; true (no file) when no record
  // was written since the last dump.
  bool DumpHeldRecords();
  bool StartDump(std::unique_ptr<MemoryLogger> clone, std::unique_ptr<Util::ByteBuffer> snapshot, int64_t time,
                 uint32_t entryId, uint32_t slot);
  void PurgeFinishedDumps();
  size_t RunningDumpCount();

  virtual bool WriteRecordsToFile(const std::string& path, uint32_t first, uint32_t last);
  bool WriteAllRecordsToFile(const std::string& path);
  void WriteRecordToStream(std::ostream& stream, uint32_t position);
  void WriteAllRecordsToStream(std::ostream& stream);
  virtual void PrepareRecord(uint8_t* image) {}
  virtual std::string FormatRecord(const uint8_t* record) const;
  virtual std::unique_ptr<MemoryLogger> Clone() const;

 protected:
  uint32_t Slot(uint32_t position) const;
  std::string BaseFormatRecord(const uint8_t* record) const;
  bool WriteRecordsTo(const std::string& path, uint32_t first, uint32_t last, bool binary);
  volatile LONG* HeaderWord(uint32_t offset) const { return reinterpret_cast<volatile LONG*>(m_Address + offset); }

 private:
  struct RunningDump {
    std::atomic<bool> finished{false};
    HANDLE thread = nullptr;
  };
  struct DumpJob;
  static DWORD WINAPI DumpThread(void* job);
  void PrepareSnapshotBuffer();
  void AutoDump(const uint8_t* slotAddress, uint32_t slot);

  // m_Mem: the attached log area.
  uint8_t* m_Address = nullptr;
  uint32_t m_Size = 0;
  // The geometry, read once when attaching: a header that changes later never moves an access
  // outside the area.
  uint32_t m_Count = 0, m_Length = 0;
  std::string m_DumpFolder, m_LogName;
  volatile LONG* m_LockWord = nullptr;
  std::mutex m_DumpMutex;
  std::vector<std::unique_ptr<RunningDump>> m_RunningDumps;
  // A snapshot buffer a finished dump gave back: the next snapshot copies into memory that is
  // already in use instead of touching fresh pages under the exclusive hold.
  std::mutex m_SpareMutex;
  std::unique_ptr<Util::ByteBuffer> m_SpareSnapshot;
};

}  // namespace Logging
}  // namespace Zor
