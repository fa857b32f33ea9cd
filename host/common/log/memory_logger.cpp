/*
 * Keeps log records in a ring of equal slots inside a memory area supplied by the caller, and
 * saves them to text files before the ring overwrites them. Initialize or Attach must succeed
 * before records can be written or read. WriteRecord claims a slot, fills it, and calls AutoDump
 * when the slot is the one named by the trigger word in the header. AutoDump copies the whole area
 * and passes the copy to a thread, where a clone attaches to it and writes the file. Readers
 * address records by position, with 0 as the oldest slot.
 */
#include "memory_logger.h"

#include <share.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "log_seams.h"
#include "log_text.h"
#include "log_time.h"

namespace Zor {
namespace Logging {
namespace {

// Byte offsets of the header fields. Attach tells layouts apart by version and header size, so a
// moved field needs a new kLogVersion.
enum : uint32_t {
  kOffVersion = 0,
  kOffLength = 4,
  kOffCount = 8,
  kOffFirst = 12,
  kOffLast = 16,
  kOffTrigger = 20,
  kOffWritten = 24,
  kOffFlag = 28,
};
// No slot can have this index, so the comparison in WriteRecord never matches while automatic
// dumps are off.
const uint32_t kNoTrigger = 0xFFFFFFFFu;

// ScheduleNextAutoDump computes m_Count - 101, so kMinRecordCount must not drop below 101.
uint32_t ClampCount(uint32_t count) { return std::min<uint32_t>(std::max<uint32_t>(count, kMinRecordCount), kMaxRecordCount); }

inline uint32_t Load(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Exchanging 0 for 0 changes nothing and returns the current value with a full barrier. It still
// counts as a write access, so the area must be mapped writable.
inline LONG AtomicRead(volatile LONG* p) { return InterlockedCompareExchange(p, 0, 0); }

}  // namespace

// All that the dump thread needs. The strings are copies, so a SetAutoDump during the dump does
// not affect it.
struct MemoryLogger::DumpJob {
  std::unique_ptr<MemoryLogger> clone;
  std::unique_ptr<Util::ByteBuffer> snapshot;
  std::atomic<bool>* finished;
  std::string logName, dumpFolder;
  int64_t time;
  uint32_t entryId, slot;
  HMODULE module;
  MemoryLogger* owner;  // outlives the job: its destructor waits for the finished flag
};

MemoryLogger::MemoryLogger() = default;

// The copy shares the area and the lock word. Running dumps and the spare snapshot stay with the
// original.
MemoryLogger::MemoryLogger(const MemoryLogger& other)
    : m_Address(other.m_Address),
      m_Size(other.m_Size),
      m_Count(other.m_Count),
      m_Length(other.m_Length),
      m_DumpFolder(other.m_DumpFolder),
      m_LogName(other.m_LogName),
      m_LockWord(other.m_LockWord) {}

MemoryLogger::~MemoryLogger() {
  // Holding this mutex while waiting cannot block the dump threads: they take only m_SpareMutex.
  std::lock_guard<std::mutex> lock(m_DumpMutex);
  for (auto& d : m_RunningDumps) {
    // A dump thread that the system ended (process exit) never sets its flag; its handle tells.
    while (!d->finished.load() && !(d->thread && WaitForSingleObject(d->thread, 0) == WAIT_OBJECT_0)) SwitchToThread();
    if (d->thread) CloseHandle(d->thread);
  }
  m_RunningDumps.clear();
}

// Returns 0 when the size does not fit 32 bits, which Initialize and Attach treat as a refusal.
// The product is formed in 64 bits so that it cannot wrap first.
uint32_t MemoryLogger::GetSizeOfMemoryRequired(uint32_t recordCount, uint32_t recordLength) {
  const uint64_t slot = recordLength == 0 ? 21 : uint64_t(recordLength) + kSlotHeadSize;
  const uint64_t size = uint64_t(ClampCount(recordCount)) * slot + kLogHeaderSize;
  return size > 0xFFFFFFF0ull ? 0 : uint32_t(size);
}

bool MemoryLogger::Initialize(void* logArea, uint32_t size, uint32_t recordCount, uint32_t recordLength,
                              volatile LONG* lockWord) {
  const uint32_t required = GetSizeOfMemoryRequired(recordCount, recordLength);
  // The record slots are left as they are. A slot whose first 8 bytes are not zero reads as used.
  if (!logArea || required == 0 || size < required) return false;
  uint8_t* a = static_cast<uint8_t*>(logArea);
  const uint32_t count = ClampCount(recordCount), length = std::max<uint32_t>(recordLength, 1);
  uint32_t words[4] = {kLogVersion, length, count, kLogHeaderSize};
  memcpy(a, words, sizeof words);
  m_Address = a;
  m_Size = size;
  m_Count = count;
  m_Length = length;
  m_LockWord = lockWord;
  // Starting at the last slot makes the first NextRecordIndex wrap to slot 0.
  InterlockedExchange(HeaderWord(kOffLast), LONG(count - 1));
  InterlockedExchange(HeaderWord(kOffTrigger), LONG(kNoTrigger));
  InterlockedExchange(HeaderWord(kOffWritten), 1);  // last: openers wait for it
  return true;
}

bool MemoryLogger::Attach(void* logArea, uint32_t size, volatile LONG* lockWord) {
  // Cleared first, so that a failed attach leaves the logger without an area instead of with the
  // previous one.
  m_Address = nullptr;
  m_LockWord = lockWord;
  if (!logArea || size < kLogHeaderSize) return false;
  uint8_t* a = static_cast<uint8_t*>(logArea);
  // A creator still writing the header: wait for it, within the bound.
  volatile LONG* written = reinterpret_cast<volatile LONG*>(a + kOffWritten);
  const ULONGLONG start = GetTickCount64(), bound = GetLogSeams().lockWaitMs;
  while (AtomicRead(written) != 1 && GetTickCount64() - start < bound) SwitchToThread();
  // Read only after the wait, since a creator may have been filling these words until then. Count
  // and length come from the header, not from the caller.
  const uint32_t version = Load(a + kOffVersion), length = Load(a + kOffLength), count = Load(a + kOffCount),
                 first = Load(a + kOffFirst);
  if (AtomicRead(written) != 1 || version != kLogVersion || first != kLogHeaderSize || length == 0 ||
      count < kMinRecordCount || count > kMaxRecordCount)
    return false;
  // The header may describe more records than the mapping holds. The fields are taken over only
  // after this check, because the address arithmetic relies on them.
  const uint32_t required = GetSizeOfMemoryRequired(count, length);
  if (required == 0 || required > size) return false;
  m_Address = a;
  m_Size = size;
  m_Count = count;
  m_Length = length;
  return true;
}

uint32_t MemoryLogger::NextRecordIndex() {
  volatile LONG* last = HeaderWord(kOffLast);
  for (;;) {
    const LONG l = AtomicRead(last);
    const uint32_t next = uint32_t(l) + 1 >= m_Count ? 0 : uint32_t(l) + 1;
    // If another writer moved the word since it was read, the exchange fails and the loop starts
    // again, so each step is claimed by one writer. With 10000 records, 9999 is followed by 0.
    if (InterlockedCompareExchange(last, LONG(next), l) == l) return next;
  }
}

// Position 0 is the slot after the last one written. With 10000 records and last = 41, position 0
// is slot 42 and position 9999 is slot 41. The modulo keeps a header value that is out of range
// inside the ring.
uint32_t MemoryLogger::Slot(uint32_t position) const {
  const uint32_t last = uint32_t(AtomicRead(HeaderWord(kOffLast))) % m_Count;
  return uint32_t((uint64_t(last) + 1 + position) % m_Count);
}

// Positions are relative to the last written slot, so the same position means another record once
// a writer has moved on.
uint8_t* MemoryLogger::GetRecordAddress(uint32_t position) const {
  if (!m_Address || position >= m_Count) return nullptr;
  return m_Address + kLogHeaderSize + size_t(Slot(position)) * (m_Length + kSlotHeadSize);
}

bool MemoryLogger::IsRecordUsed(uint32_t position) const {
  const uint8_t* r = GetRecordAddress(position);
  if (!r) return false;
  int64_t time;
  memcpy(&time, r, 8);
  // A time of 0 marks a slot as empty.
  return time != 0;
}

// Takes no lock. A position outside the ring gives a default record.
LogRecord MemoryLogger::GetRecord(uint32_t position) const {
  LogRecord rec;
  const uint8_t* r = GetRecordAddress(position);
  if (!r) return rec;
  memcpy(&rec.time, r, 8);
  memcpy(&rec.entryId, r + 8, 4);
  memcpy(&rec.threadId, r + 12, 4);
  memcpy(&rec.depth, r + 16, 2);
  const char* text = reinterpret_cast<const char*>(r + kSlotHeadSize);
  rec.text.assign(text, strnlen(text, m_Length));
  return rec;
}

bool MemoryLogger::WriteRecord(int64_t time, uint32_t entryId, uint32_t threadId, uint16_t depth, const char* text) {
  if (!m_Address) return false;
  WriteLock lock(m_LockWord);
  if (!lock.Held()) return false;
  const uint32_t slot = NextRecordIndex();
  // The image lives on the stack for the usual record lengths. (No thread_local object: one with
  // a destructor would pin the module that holds it in memory.)
  const size_t imageSize = size_t(m_Length) + kSlotHeadSize;
  uint8_t small[1044];
  std::vector<uint8_t> large;
  uint8_t* im = small;
  if (imageSize > sizeof small) {
    large.resize(imageSize);
    im = large.data();
  }
  // Clears the rest of the text as well, so nothing of a longer earlier record remains in the
  // slot.
  memset(im, 0, imageSize);
  memcpy(im, &time, 8);
  memcpy(im + 8, &entryId, 4);
  memcpy(im + 12, &threadId, 4);
  memcpy(im + 16, &depth, 2);
  if (!text) text = "(null)";
  // The last text byte always stays 0. With a length of 256, a text of 300 characters keeps its
  // first 255, and one of 5 is copied with its NUL.
  const size_t n = std::min<size_t>(strlen(text) + 1, m_Length - 1);
  memcpy(im + kSlotHeadSize, text, n);
  // Works on the private image, so its changes reach the area only through the copies below.
  PrepareRecord(im);
  uint8_t* dest = m_Address + kLogHeaderSize + size_t(slot) * (m_Length + kSlotHeadSize);
  // These 10 bytes are entry id, thread id and depth; the time in front of them is held back.
  memcpy(dest + 8, im + 8, 10);
  memcpy(dest + kSlotHeadSize, im + kSlotHeadSize, m_Length);
  // The time goes last: a reader never takes a slot for used before its text is there.
  MemoryBarrier();
  memcpy(dest, im, 8);
  // Still under the write lock, which AutoDump counts on. Only the writer that claimed the trigger
  // slot gets here.
  if (slot == uint32_t(AtomicRead(HeaderWord(kOffTrigger)))) AutoDump(dest, slot);
  return true;
}

void MemoryLogger::AutoDump(const uint8_t* record, uint32_t slot) {
  PurgeFinishedDumps();
  // Copied out while the caller's lock still holds. Once it is given up below, another writer may
  // reuse the slot.
  int64_t time;
  uint32_t entryId;
  memcpy(&time, record, 8);
  memcpy(&entryId, record + 8, 4);
  // WriteRecord still counts in the lock word. Its own count is taken off so that the exclusive
  // lock does not wait for it, and is put back at the end for the WriteLock to release.
  if (m_LockWord) InterlockedDecrement(m_LockWord);
  {
    ExclusiveLock exclusive(m_LockWord);
    if (exclusive.Held()) {
      try {
        std::unique_ptr<Util::ByteBuffer> snapshot;
        {
          // Moving the spare buffer out saves an allocation while all writers are held off.
          std::lock_guard<std::mutex> spare(m_SpareMutex);
          snapshot = std::move(m_SpareSnapshot);
        }
        if (!snapshot) snapshot.reset(new Util::ByteBuffer);
        // Writers wait only for this copy; the file is written from it later, on the dump thread.
        snapshot->Assign(m_Address, m_Size);
        StartDump(Clone(), std::move(snapshot), time, entryId, slot);
      } catch (...) {
        // Out of memory: this dump is lost, logging goes on.
      }
      // Runs even if the snapshot failed, so that a later dump still comes.
      ScheduleNextAutoDump();
    }
    if (m_LockWord) InterlockedIncrement(m_LockWord);
  }
}

void MemoryLogger::ScheduleNextAutoDump() {
  if (!m_Address) return;
  volatile LONG* trigger = HeaderWord(kOffTrigger);
  uint32_t next;
  if (uint32_t(AtomicRead(trigger)) == kNoTrigger) {
    // With 10000 records the first trigger is slot 9899, reached after 9900 records if the ring
    // starts at slot 0. The 100 slots left over give writers room before undumped records are
    // overwritten.
    next = m_Count - 101;
  } else {
    const int64_t last = uint32_t(AtomicRead(HeaderWord(kOffLast))) % m_Count;
    // The next trigger lies 100 slots behind the last one written: last = 9899 gives 9799, which
    // is 9900 records ahead. The second modulo brings negative results back into the ring, so last
    // = 50 gives 9950.
    next = uint32_t(((last - 100) % m_Count + m_Count) % m_Count);
  }
  InterlockedExchange(trigger, LONG(next));
}

// Writes what has come in since the last dump, on the caller's thread. Nothing new counts as
// success; no folder, no trigger, no lock or no memory gives false.
bool MemoryLogger::DumpHeldRecords() {
  if (!m_Address || m_DumpFolder.empty()) return false;
  std::unique_ptr<Util::ByteBuffer> snapshot;
  int64_t time = 0;
  uint32_t entryId = 0, held = 0;
  try {
    ExclusiveLock exclusive(m_LockWord);
    if (!exclusive.Held()) return false;
    const uint32_t trigger = uint32_t(AtomicRead(HeaderWord(kOffTrigger)));
    if (trigger == kNoTrigger) return false;
    // The trigger lies 100 slots before the end of the last dump (see ScheduleNextAutoDump).
    const uint32_t last = uint32_t(AtomicRead(HeaderWord(kOffLast))) % m_Count;
    // With 10000 records, trigger 9799 and last 250, the previous dump ended at slot 9899. Held
    // are slots 9900 to 9999 and 0 to 250, which is 351 records.
    const uint32_t dumpedUpTo = uint32_t((uint64_t(trigger) + 100) % m_Count);
    held = uint32_t((uint64_t(last) + m_Count - dumpedUpTo) % m_Count);
    if (held == 0) return true;
    {
      std::lock_guard<std::mutex> spare(m_SpareMutex);
      snapshot = std::move(m_SpareSnapshot);
    }
    if (!snapshot) snapshot.reset(new Util::ByteBuffer);
    snapshot->Assign(m_Address, m_Size);
    const uint8_t* record = m_Address + kLogHeaderSize + size_t(last) * (m_Length + kSlotHeadSize);
    memcpy(&time, record, 8);
    memcpy(&entryId, record + 8, 4);
    // Done under the same exclusive lock as the copy, so records written from now on count as held
    // for the next dump.
    ScheduleNextAutoDump();
  } catch (...) {
    return false;  // no memory for the snapshot: logging goes on
  }
  std::unique_ptr<MemoryLogger> clone = Clone();
  bool written = false;
  if (clone->Attach(snapshot->Data(), uint32_t(snapshot->Size()), nullptr)) {
    char id[16];
    snprintf(id, sizeof id, "%010u", unsigned(entryId));
    const std::string path = GetDumpFolder() + m_LogName + "-" + FormatDateCompact(time) + "-" + FormatTimeCompact(time) +
                             "-" + id + ".log";
    // The newest records have the highest positions, so the last held positions are exactly those
    // not dumped yet.
    written = clone->WriteRecordsToFile(path, m_Count - held, m_Count);
  }
  // The clone points into the snapshot, so it goes before the buffer becomes the spare that
  // another dump may take.
  clone.reset();
  std::lock_guard<std::mutex> spare(m_SpareMutex);
  if (!m_SpareSnapshot) m_SpareSnapshot = std::move(snapshot);
  return written;
}

void MemoryLogger::SetAutoDump(const char* folder, const char* name) {
  // A name with path separators would put the files elsewhere: no automatic dumps for it.
  const bool usable = folder && name && !strpbrk(name, "\\/");
  if (usable) {
    m_DumpFolder = folder;
    m_LogName = name;
    ScheduleNextAutoDump();
    PrepareSnapshotBuffer();
    return;
  }
  // Without an area there is no trigger word to switch off.
  if (!m_Address) return;
  InterlockedExchange(HeaderWord(kOffTrigger), LONG(kNoTrigger));
  m_DumpFolder.clear();
  m_LogName.clear();
}

// Allocates ahead of time, so that the first dump need not do it while it holds the exclusive
// lock.
void MemoryLogger::PrepareSnapshotBuffer() {
  if (!m_Address) return;
  std::lock_guard<std::mutex> spare(m_SpareMutex);
  if (m_SpareSnapshot) return;
  try {
    std::unique_ptr<Util::ByteBuffer> buffer(new Util::ByteBuffer);
    buffer->Resize(m_Size);
    m_SpareSnapshot = std::move(buffer);
  } catch (...) {
    // No memory now: the first dump makes its own buffer.
  }
}

bool MemoryLogger::IsSnapshotBufferReady() {
  std::lock_guard<std::mutex> spare(m_SpareMutex);
  // Also false while a dump has the buffer; the dump puts it back when it ends.
  return m_SpareSnapshot && m_SpareSnapshot->Size() >= m_Size;
}

std::string MemoryLogger::GetDumpFolder() const {
  std::string f = m_DumpFolder;
  if (!f.empty() && f.back() != '\\' && f.back() != '/') f += '\\';
  return f;
}

void MemoryLogger::PurgeFinishedDumps() {
  std::lock_guard<std::mutex> lock(m_DumpMutex);
  // The predicate also closes the handle. That works because remove_if calls it exactly once for
  // each element.
  auto keep = std::remove_if(m_RunningDumps.begin(), m_RunningDumps.end(), [](const std::unique_ptr<RunningDump>& d) {
    if (!d->finished.load()) return false;
    if (d->thread) CloseHandle(d->thread);
    return true;
  });
  m_RunningDumps.erase(keep, m_RunningDumps.end());
}

size_t MemoryLogger::RunningDumpCount() {
  std::lock_guard<std::mutex> lock(m_DumpMutex);
  return m_RunningDumps.size();
}

bool MemoryLogger::StartDump(std::unique_ptr<MemoryLogger> clone, std::unique_ptr<Util::ByteBuffer> snapshot,
                             int64_t time, uint32_t entryId, uint32_t slot) {
  // Held until the thread handle is stored, so neither a purge nor the destructor sees a
  // half-filled entry.
  std::lock_guard<std::mutex> lock(m_DumpMutex);
  m_RunningDumps.emplace_back(new RunningDump);
  RunningDump& running = *m_RunningDumps.back();
  // The pointer to the finished flag stays valid when the vector grows, since each RunningDump is
  // a heap object of its own.
  std::unique_ptr<DumpJob> job(new DumpJob{std::move(clone), std::move(snapshot), &running.finished, m_LogName,
                                           GetDumpFolder(), time, entryId, slot, nullptr, this});
  // The thread holds the module that contains its code until it has ended, so an unload during
  // a dump waits for the dump instead of pulling the code from under it.
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&MemoryLogger::DumpThread),
                     &job->module);
  running.thread = CreateThread(nullptr, 0, &MemoryLogger::DumpThread, job.get(), 0, nullptr);
  if (!running.thread) {
    if (job->module) FreeLibrary(job->module);
    // No thread will set the flag, so it is set here; otherwise the destructor would wait for
    // ever.
    running.finished = true;
    return false;
  }
  // The thread owns the job by now and may already have deleted it. release only drops the pointer
  // without touching the job.
  job.release();
  return true;
}

DWORD WINAPI MemoryLogger::DumpThread(void* p) {
  std::unique_ptr<DumpJob> job(static_cast<DumpJob*>(p));
  // Copied out because the job is gone by the time the module is released.
  HMODULE module = job->module;
  try {
    MemoryLogger& clone = *job->clone;
    if (clone.Attach(job->snapshot->Data(), uint32_t(job->snapshot->Size()), nullptr)) {
      char id[16];
      snprintf(id, sizeof id, "%010u", unsigned(job->entryId));
      const std::string path = job->dumpFolder + job->logName + "-" + FormatDateCompact(job->time) + "-" +
                               FormatTimeCompact(job->time) + "-" + id + ".log";
      const int64_t count = clone.m_Count;
      const int64_t last = uint32_t(AtomicRead(clone.HeaderWord(kOffLast))) % clone.m_Count;
      // Finds the position just after the end of the previous dump. With slot = last = 9899 of
      // 10000 it is 100, which is slot 0. If three more records came in before the snapshot, last
      // is 9902 and the position 97, again slot 0, so nothing is skipped or repeated.
      const uint32_t first = uint32_t(((int64_t(job->slot) - last + 100) % count + count) % count);
      clone.WriteRecordsToFile(path, first, clone.m_Count);
    }
  } catch (...) {
    // Nothing leaves a dump thread.
  }
  std::atomic<bool>* finished = job->finished;
  MemoryLogger* owner = job->owner;
  // Ends before its buffer is handed back, as in DumpHeldRecords.
  job->clone.reset();
  {
    std::lock_guard<std::mutex> spare(owner->m_SpareMutex);
    if (!owner->m_SpareSnapshot) owner->m_SpareSnapshot = std::move(job->snapshot);
  }
  job.reset();
  // The owner may be destroyed as soon as this is set, so neither it nor the flag is touched
  // afterwards.
  finished->store(true);
  // Releases the module and ends the thread in one call, since returning into an unloaded module
  // would crash. It never returns and runs no destructors of locals, which is why the job is reset
  // by hand above.
  if (module) FreeLibraryAndExitThread(module, 0);
  return 0;
}

std::string MemoryLogger::BaseFormatRecord(const uint8_t* r) const {
  int64_t time;
  uint32_t entryId, threadId;
  uint16_t depth;
  memcpy(&time, r, 8);
  memcpy(&entryId, r + 8, 4);
  memcpy(&threadId, r + 12, 4);
  memcpy(&depth, r + 16, 2);
  char id[16];
  snprintf(id, sizeof id, "%010u", unsigned(entryId));
  std::string line = FormatDate(time) + " " + FormatTimeWithMilliseconds(time) + " " + id + " " +
                     MakeLogString(LogThreadId{threadId}) + " ";
  // Two spaces of indent for each level of depth.
  line.append(size_t(depth) * 2, ' ');
  const char* text = reinterpret_cast<const char*>(r + kSlotHeadSize);
  line.append(text, strnlen(text, m_Length));
  line += '\n';
  return line;
}

std::string MemoryLogger::FormatRecord(const uint8_t* record) const { return BaseFormatRecord(record); }

// The new logger has no area; both dump paths attach it to their snapshot.
std::unique_ptr<MemoryLogger> MemoryLogger::Clone() const { return std::unique_ptr<MemoryLogger>(new MemoryLogger); }

bool MemoryLogger::WriteRecordsTo(const std::string& path, uint32_t first, uint32_t last, bool binary) {
  FILE* f = nullptr;
  for (uint32_t p = first; p < last; ++p) {
    if (!m_Address || !IsRecordUsed(p)) continue;
    // The file is opened at the first used record, so an empty range creates no file and still
    // returns true. _SH_DENYNO lets others open it during the writing.
    if (!f) {
      f = _fsopen(path.c_str(), binary ? "wb" : "wt", _SH_DENYNO);
      if (!f) return false;
    }
    const std::string line = FormatRecord(GetRecordAddress(p));
    fwrite(line.data(), 1, line.size(), f);
  }
  if (f) fclose(f);
  return true;
}

bool MemoryLogger::WriteRecordsToFile(const std::string& path, uint32_t first, uint32_t last) {
  return WriteRecordsTo(path, first, last, false);
}

bool MemoryLogger::WriteAllRecordsToFile(const std::string& path) {
  if (!m_Address) return false;
  return WriteRecordsToFile(path, 0, m_Count);
}

void MemoryLogger::WriteRecordToStream(std::ostream& stream, uint32_t position) {
  if (!IsRecordUsed(position)) return;
  const std::string line = FormatRecord(GetRecordAddress(position));
  stream.write(line.data(), std::streamsize(line.size()));
}

void MemoryLogger::WriteAllRecordsToStream(std::ostream& stream) {
  for (uint32_t p = 0; p < GetRecordCount(); ++p) WriteRecordToStream(stream, p);
}

bool MemoryLogger::Clear() {
  ReadLock lock(m_LockWord);
  if (!lock.Held() || !m_Address) return false;
  // Only the slots are cleared. The header keeps its last index and trigger, so writing goes on at
  // the next slot.
  memset(m_Address + kLogHeaderSize, 0, size_t(m_Count) * (m_Length + kSlotHeadSize));
  return true;
}

// Returns 0 when done, 1 without an area of its own, 2 when the other has none, and 3 when the
// layout versions differ.
int MemoryLogger::CopyFrom(MemoryLogger& other) {
  if (!m_Address) return 1;
  if (!other.m_Address) return 2;
  if (Load(m_Address + kOffVersion) != Load(other.m_Address + kOffVersion)) return 3;
  // Kept aside because copying the whole area below also overwrites the header with the other
  // log's flag.
  const uint8_t flag = m_Address[kOffFlag];
  m_Address[kOffFlag] = 0;
  if (m_Count == other.m_Count && m_Length == other.m_Length) {
    ExclusiveLock lock(m_LockWord);
    if (lock.Held()) memcpy(m_Address, other.m_Address, GetSizeOfMemoryRequired(m_Count, m_Length));
  } else {
    // A different shape is copied record by record, oldest first. If this ring is smaller, the
    // newest records remain, and texts are cut to its own length.
    for (uint32_t p = 0; p < other.m_Count; ++p) {
      LogRecord r = other.GetRecord(p);
      WriteRecord(r.time, r.entryId, r.threadId, r.depth, r.text.c_str());
    }
  }
  m_Address[kOffFlag] = flag;
  return 0;
}

}  // namespace Logging
}  // namespace Zor
