/*
 * Exercises the shared memory log from its byte layout up to its dump files. Tests open a
 * SharedMemoryLogger by name, store records with WriteRecord, and check them through GetRecord,
 * the raw mapping or the files written. A segment is a 32-byte header followed by a ring of slots,
 * each 20 bytes of fields plus the record length. GetRecord counts from the oldest slot, used or
 * not, so the newest record is at the last index, 999 in a ring of 1000. Loggers opened under one
 * name share the ring, its write position and its lock word.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "log_seams.h"
#include "shared_memory_logger.h"
#include "test_util.h"
#include "test_wait.h"

using Zor::Logging::LogSeams;
using Zor::Logging::MemoryLogger;

namespace {

// Every test gets named objects of its own.
struct Segment : testing::Test {
  // Taken when the fixture is constructed, before SetUp changes the seams, so TearDown can put
  // them back.
  LogSeams saved = Zor::Logging::GetLogSeams();
  void SetUp() override {
    static int n = 0;
    LogSeams s = saved;
    // The process id keeps parallel runs apart and the counter keeps the tests of one run apart; a
    // shared name would hand a test the records and geometry of another.
    s.objectPrefix = "kt-seg-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++n) + "-";
    // Bounds each wait for a stuck lock, so the tests that provoke one stay short.
    s.lockWaitMs = 300;
    Zor::Logging::SetLogSeams(s);
  }
  void TearDown() override { Zor::Logging::SetLogSeams(saved); }
};

// Splits at "\r\n". Text after the last break counts as a line, but a closing break adds no empty
// one: "a\r\nb" and "a\r\nb\r\n" both give a and b.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

std::string TextOf(const std::string& line) {
  // date time id thread, then the depth blanks and the text
  size_t p = 0;
  // Steps past one blank per field. With fewer than four blanks find returns npos, and adding 1
  // starts again at 0, so the line has to be complete.
  for (int i = 0; i < 4; ++i) p = line.find(' ', p) + 1;
  return line.substr(p);
}

}  // namespace

TEST_F(Segment, GeometryAndText) {
  // Counts are held to 1000..1000000 and a slot is 256 + 20 = 276 bytes, so 999 records are sized
  // as 1000 and 2000000 as 1000000.
  EXPECT_EQ(1000u * 276 + 32, MemoryLogger::GetSizeOfMemoryRequired(999, 256));
  EXPECT_EQ(1000000u * 276 + 32, MemoryLogger::GetSizeOfMemoryRequired(2000000, 256));
  EXPECT_EQ(2760032u, MemoryLogger::GetSizeOfMemoryRequired(10000, 256));
  // Length 0 counts as 1, giving slots of 21 bytes.
  EXPECT_EQ(1000u * 21 + 32, MemoryLogger::GetSizeOfMemoryRequired(1000, 0));
  // 0 reports a size that cannot be represented.
  EXPECT_EQ(0u, MemoryLogger::GetSizeOfMemoryRequired(1000000, 0xFFFFFFFFu));
  SharedMemoryLogger huge;
  // As 32 bits -5 is 4294967291, and adding the 20 field bytes would wrap to 15. Open has to fail
  // rather than map slots that small.
  EXPECT_FALSE(huge.Open("Huge", 1000000, uint32_t(-5), false));  // "LengthOfRecord" -5

  SharedMemoryLogger zero;
  ASSERT_TRUE(zero.Open("Zero", 999, 0, false));
  EXPECT_EQ(1000u, zero.GetLogger().GetRecordCount());
  EXPECT_EQ(1u, zero.GetLogger().GetRecordLength());
  // The single text byte holds only the NUL, so the write succeeds and the text reads back empty.
  EXPECT_TRUE(zero.GetLogger().WriteRecord(5, 1, 2, 3, "abc"));
  EXPECT_EQ("", zero.GetLogger().GetRecord(999).text);

  SharedMemoryLogger s;
  ASSERT_TRUE(s.Open("Text", 1000, 8, false));
  MemoryLogger& m = s.GetLogger();
  EXPECT_TRUE(m.WriteRecord(1, 1, 7, 2, "123456"));    // recordLength - 2: whole
  EXPECT_TRUE(m.WriteRecord(2, 2, 7, 2, "1234567"));   // recordLength - 1: whole, NUL in the last byte
  // Nine characters are cut to seven, which leaves the last of the eight bytes for the NUL.
  EXPECT_TRUE(m.WriteRecord(3, 3, 7, 2, "123456789"));
  // Three writes into a new ring of 1000 are found at 997, 998 and 999, oldest first.
  EXPECT_EQ("123456", m.GetRecord(997).text);
  EXPECT_EQ("1234567", m.GetRecord(998).text);
  EXPECT_EQ("1234567", m.GetRecord(999).text);
  Zor::Logging::LogRecord r = m.GetRecord(999);
  EXPECT_EQ(3, r.time);
  EXPECT_EQ(3u, r.entryId);
  EXPECT_EQ(7u, r.threadId);
  EXPECT_EQ(2u, r.depth);
}

TEST_F(Segment, RingOrderAndSecondOpener) {
  SharedMemoryLogger a, b;
  ASSERT_TRUE(a.Open("Ring", 1000, 64, false));
  ASSERT_TRUE(b.Open("Ring", 5000, 16, false));  // the creator's geometry holds
  EXPECT_FALSE(b.GetSegment().WasCreated());
  EXPECT_EQ(1000u, b.GetLogger().GetRecordCount());
  EXPECT_EQ(64u, b.GetLogger().GetRecordLength());
  uint8_t* base = static_cast<uint8_t*>(a.GetSegment().GetData());
  for (uint32_t i = 0; i < 1000; ++i) {
    const std::string t = "n" + std::to_string(i);
    // Odd numbers go through a and even ones through b. The order only comes out right when the
    // write position lives in the segment and not in each logger.
    ASSERT_TRUE((i % 2 ? a : b).GetLogger().WriteRecord(i + 1, i, 1, 0, t.c_str()));
  }
  EXPECT_STREQ("n0", reinterpret_cast<char*>(base + 32 + 20));
  // A slot is 64 + 20 = 84 bytes, so the text of the last one starts at 32 + 999 * 84 + 20.
  EXPECT_STREQ("n999", reinterpret_cast<char*>(base + 32 + 999 * 84 + 20));
  EXPECT_EQ("n0", b.GetLogger().GetRecord(0).text);
  // The 1001st write wraps round to the first slot and overwrites n0, which makes n1 the oldest
  // record.
  ASSERT_TRUE(a.GetLogger().WriteRecord(5000, 0, 1, 0, "again"));
  EXPECT_STREQ("again", reinterpret_cast<char*>(base + 32 + 20));
  EXPECT_EQ("n1", a.GetLogger().GetRecord(0).text);
  EXPECT_EQ("again", a.GetLogger().GetRecord(999).text);

  std::ostringstream out;
  a.GetLogger().WriteAllRecordsToStream(out);
  const std::string all = out.str();
  EXPECT_EQ(1000, std::count(all.begin(), all.end(), '\n'));
  EXPECT_TRUE(a.GetLogger().Clear());
  // Cleared through a, seen through b.
  EXPECT_FALSE(b.GetLogger().IsRecordUsed(999));
}

TEST_F(Segment, WithoutLockOrGlobalNames) {
  LogSeams s = Zor::Logging::GetLogSeams();
  // Makes names in the Global namespace fail, as the next open shows.
  s.globalFails = true;
  Zor::Logging::SetLogSeams(s);
  SharedMemoryLogger global;
  EXPECT_FALSE(global.Open("G", 1000, 64, true));
  SharedMemoryLogger plain;  // the lock segment's name is always global: no lock word
  ASSERT_TRUE(plain.Open("G", 1000, 64, false));
  // A missing lock word does not stop logging; the write goes ahead without a hold.
  EXPECT_TRUE(plain.GetLogger().WriteRecord(1, 1, 1, 0, "unlocked"));
  EXPECT_EQ("unlocked", plain.GetLogger().GetRecord(999).text);
  LogEntryIdCounter ids;
  EXPECT_FALSE(ids.IsGlobal());
  const uint32_t first = ids.Next();
  // Only the step of one is checked, as the start of a counter that is not global is not fixed
  // here.
  EXPECT_EQ(first + 1, ids.Next());
}

TEST_F(Segment, EntryIdsAreShared) {
  // Two counters draw from one sequence. It starts at 0 because the test's prefix is new.
  LogEntryIdCounter a, b;
  EXPECT_TRUE(a.IsGlobal());
  EXPECT_EQ(0u, a.Next());
  EXPECT_EQ(1u, b.Next());
  EXPECT_EQ(2u, a.Next());
}

TEST_F(Segment, CopyFrom) {
  SharedMemoryLogger a, b, c, detached;
  ASSERT_TRUE(a.Open("CopyA", 1000, 32, false));
  ASSERT_TRUE(b.Open("CopyB", 1000, 32, false));
  ASSERT_TRUE(c.Open("CopyC", 2000, 16, false));
  for (int i = 0; i < 10; ++i) a.GetLogger().WriteRecord(i + 1, i, 1, 1, ("r" + std::to_string(i)).c_str());
  // 1 means the target is detached, 2 that the source is, and 0 that the records were copied.
  EXPECT_EQ(1, detached.GetLogger().CopyFrom(a.GetLogger()));
  EXPECT_EQ(2, a.GetLogger().CopyFrom(detached.GetLogger()));
  EXPECT_EQ(0, b.GetLogger().CopyFrom(a.GetLogger()));
  EXPECT_EQ("r9", b.GetLogger().GetRecord(999).text);  // the ring position comes along
  // The target keeps its own geometry, 2000 records of 16 here, and the newest record still ends
  // up at its last index, 1999.
  EXPECT_EQ(0, c.GetLogger().CopyFrom(a.GetLogger()));
  EXPECT_EQ("r9", c.GetLogger().GetRecord(1999).text);
  EXPECT_EQ(1000u + 0, c.GetLogger().GetRecordCount() - 1000);
}

// A header any local account can write: forged ones leave the opener detached, without a crash.
TEST_F(Segment, ForgedHeaders) {
  struct Case { uint32_t offset, value; };
  // Each case overwrites four bytes of a valid header.
  const Case cases[] = {{0, 3}, {4, 0}, {4, 0x10000000}, {8, 999}, {8, 2000000}, {12, 40}, {24, 0}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "Forged" + std::to_string(n++);
    SharedMemoryLogger creator;
    // The creator stays open while the opener tries. Otherwise the mapping would vanish, and the
    // opener would succeed by making a new one.
    ASSERT_TRUE(creator.Open(name, 1000, 64, false));
    uint8_t* a = static_cast<uint8_t*>(creator.GetSegment().GetData());
    memcpy(a + c.offset, &c.value, 4);
    SharedMemoryLogger opener;
    EXPECT_FALSE(opener.Open(name, 1000, 64, false)) << c.offset;
    // A logger whose open failed refuses records instead of touching the mapping.
    EXPECT_FALSE(opener.GetLogger().WriteRecord(1, 1, 1, 0, "x"));
  }
  // A last index beyond the ring, written after attaching: the writer still stays inside.
  SharedMemoryLogger s;
  ASSERT_TRUE(s.Open("ForgedLast", 1000, 64, false));
  // Set after Open has checked the header, so the writer has to bound the index itself on each
  // write.
  uint32_t bad = 0x7FFFFFF0;
  memcpy(static_cast<uint8_t*>(s.GetSegment().GetData()) + 16, &bad, 4);
  EXPECT_TRUE(s.GetLogger().WriteRecord(1, 1, 1, 0, "inside"));
  EXPECT_EQ("inside", s.GetLogger().GetRecord(999).text);
  // A mapping whose own header claims more than its view.
  SharedMemoryHandle small(Zor::Logging::LogObjectName("ForgedMap"), 100);
  uint32_t claim = 1 << 30;
  // The handle keeps a header of its own in front of its data, and the field 8 bytes back holds
  // the size. It now claims 2^30 bytes for a mapping made for 100.
  memcpy(static_cast<uint8_t*>(small.GetData()) - 8, &claim, 4);
  SharedMemoryHandle other(Zor::Logging::LogObjectName("ForgedMap"), 100);
  EXPECT_EQ(nullptr, other.GetData());
}

// Holds left behind (by a process that died) cost a bounded wait, never a hang.
TEST_F(Segment, StuckHoldsEndAtTheBound) {
  SharedMemoryLogger s;
  ASSERT_TRUE(s.Open("Stuck", 1000, 64, false));
  // The lock word lives in a small segment of its own, named after the log with "Lk" added.
  // Opening it here lets the test plant holds that nobody will release.
  SharedMemoryHandle lock(Zor::Logging::LogObjectName("Global\\StuckLk"), 4);
  volatile LONG* word = static_cast<volatile LONG*>(lock.GetData());
  ASSERT_NE(nullptr, word);
  *word = 1;  // a writer inside
  // Clear needs the word to itself, so it gives up after the 300 ms set in SetUp.
  EXPECT_FALSE(s.GetLogger().Clear());
  // Writers count in the low part of the word and do not exclude each other.
  EXPECT_TRUE(s.GetLogger().WriteRecord(1, 1, 1, 0, "writers share"));
  *word = 0x10000;  // a reader
  // A reader counts in the upper half and keeps writers out; the record is dropped once the wait
  // ends.
  EXPECT_FALSE(s.GetLogger().WriteRecord(1, 1, 1, 0, "dropped"));
  *word = LONG(0x80000000u);  // an exclusive holder
  EXPECT_FALSE(s.GetLogger().WriteRecord(1, 1, 1, 0, "dropped"));
  EXPECT_FALSE(s.GetLogger().Clear());
  EXPECT_EQ(LONG(0x80000000u), *word);  // given up without leaving a count behind
  *word = 0;
  EXPECT_TRUE(s.GetLogger().WriteRecord(1, 1, 1, 0, "free"));
  // The write took its count and gave it back.
  EXPECT_EQ(0, *word);
}

// 1000 slots: the first dump holds records 1..900, the next exactly 901..1800.
TEST_F(Segment, AutomaticDumps) {
  const std::string dir = hc_test::TempDir(L"dumps");
  SharedMemoryLogger s, other;
  ASSERT_TRUE(s.Open("Dumped", 1000, 64, false));
  ASSERT_TRUE(other.Open("Dumped", 1000, 64, false));
  EXPECT_FALSE(s.GetLogger().IsSnapshotBufferReady());
  s.GetLogger().SetAutoDump(dir.c_str(), "Dumped");
  MemoryLogger& m = s.GetLogger();
  EXPECT_TRUE(m.IsSnapshotBufferReady());  // made before the first dump, not under its hold
  auto dumps = [&] {
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "*.log").c_str(), &fd);
    // No match means no dump yet, so the list is empty.
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      names.push_back(fd.cFileName);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    // The search promises no order. The record number in a name is padded with zeros, so sorting
    // puts the files in the order of their records.
    std::sort(names.begin(), names.end());
    return names;
  };
  // One time for every record, so the stamp in the file names can be foretold.
  const int64_t now = Zor::Logging::CurrentLogTime();
  for (uint32_t i = 1; i <= 1800; ++i) {
    ASSERT_TRUE(m.WriteRecord(now, i, 0x1a2c, 2, ("seq " + std::to_string(i)).c_str()));
    // The dump starts at 900 of 1000 slots, so one record earlier there must be no file. The 100
    // spare slots take new records while it runs.
    if (i == 899) {
      EXPECT_TRUE(dumps().empty());
    }
  }
  // Dumps are written on threads of their own. Finished ones are purged on every poll, before the
  // count is read.
  ASSERT_TRUE(kt_test::AwaitedState([&] {
    m.PurgeFinishedDumps();
    return m.RunningDumpCount() == 0;
  }, "the dump threads"));
  std::vector<std::string> names = dumps();
  ASSERT_EQ(2u, names.size());
  const std::string stamp = "Dumped-" + Zor::Logging::FormatDateCompact(now) + "-" + Zor::Logging::FormatTimeCompact(now);
  EXPECT_EQ(stamp + "-0000000900.log", names[0]);
  EXPECT_EQ(stamp + "-0000001800.log", names[1]);
  for (int d = 0; d < 2; ++d) {
    const std::string bytes = hc_test::ReadFileBytes(dir + names[d]);
    ASSERT_EQ("\r\n", bytes.substr(bytes.size() - 2));
    std::vector<std::string> lines = Lines(bytes.substr(0, bytes.size() - 2));
    ASSERT_EQ(900u, lines.size());
    for (int i = 0; i < 900; ++i) {
      // Depth 2 indents by four blanks. The second file, d = 1, starts with record 900 + 0 + 1 =
      // 901.
      const std::string want = "    seq " + std::to_string(d * 900 + i + 1);
      ASSERT_EQ(want, TextOf(lines[i])) << names[d] << " line " << i;
    }
    char head[64];
    snprintf(head, sizeof head, " %010d 0x00001a2c ", d * 900 + 1);
    // Date and time take 23 characters and the id and thread fields another 23, hence the 46
    // compared.
    EXPECT_EQ(Zor::Logging::FormatDate(now) + " " + Zor::Logging::FormatTimeWithMilliseconds(now) + head,
              lines[0].substr(0, 46));
  }
  // Off in one logger of the segment: off for all.
  other.GetLogger().DisableAutoDump();
  // 2000 records would pass the threshold of 900 twice if dumps were still on.
  for (uint32_t i = 0; i < 2000; ++i) ASSERT_TRUE(m.WriteRecord(now, i, 1, 0, "quiet"));
  EXPECT_EQ(0u, m.RunningDumpCount());
  EXPECT_EQ(2u, dumps().size());
  // A name with path separators gets no automatic dumps.
  m.SetAutoDump(dir.c_str(), "..\\elsewhere");
  EXPECT_FALSE(m.IsAutoDumpSet());
}

// The records held since the last dump are written at once on request; the automatic dumps go
// on after them, so the files hold every record once: 1..300 at the request, 301..1200 by the
// next automatic dump, 1201..1250 at the next request, none at a request with nothing new.
TEST_F(Segment, HeldRecordsDumpedOnRequest) {
  const std::string dir = hc_test::TempDir(L"helddumps");
  SharedMemoryLogger s;
  ASSERT_TRUE(s.Open("Held", 1000, 64, false));
  MemoryLogger& m = s.GetLogger();
  m.WriteRecord(Zor::Logging::CurrentLogTime(), 1, 1, 0, "before");
  EXPECT_FALSE(m.DumpHeldRecords());  // automatic dumps off: nothing to count from
  // Empties the ring so that the record written above is not counted with the held ones.
  ASSERT_TRUE(m.Clear());
  m.SetAutoDump(dir.c_str(), "Held");
  const int64_t now = Zor::Logging::CurrentLogTime();
  uint32_t n = 0;
  // n runs on between calls, so each call continues the numbering up to its argument.
  auto write = [&](uint32_t upTo) {
    while (n < upTo) {
      ++n;
      ASSERT_TRUE(m.WriteRecord(now, n, 7, 0, ("seq " + std::to_string(n)).c_str()));
    }
  };
  write(300);
  EXPECT_TRUE(m.DumpHeldRecords());
  // Passes 1200, which is 900 after the requested dump at 300, so an automatic dump starts on the
  // way and 50 records are left over.
  write(1250);
  // The automatic dump has to finish before the next request, so that its file is complete when
  // the files are read.
  ASSERT_TRUE(kt_test::AwaitedState([&] {
    m.PurgeFinishedDumps();
    return m.RunningDumpCount() == 0;
  }, "the dump thread"));
  EXPECT_TRUE(m.DumpHeldRecords());
  EXPECT_TRUE(m.DumpHeldRecords());  // nothing new: no file
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "*.log").c_str(), &fd);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  do {
    names.push_back(fd.cFileName);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  std::sort(names.begin(), names.end());
  const std::string stamp = "Held-" + Zor::Logging::FormatDateCompact(now) + "-" + Zor::Logging::FormatTimeCompact(now);
  ASSERT_EQ(std::vector<std::string>({stamp + "-0000000300.log", stamp + "-0000001200.log", stamp + "-0000001250.log"}),
            names);
  // The ranges join without gap or overlap: 300 + 900 + 50 = 1250 records.
  const uint32_t firsts[] = {1, 301, 1201}, lasts[] = {300, 1200, 1250};
  for (size_t d = 0; d < names.size(); ++d) {
    const std::string bytes = hc_test::ReadFileBytes(dir + names[d]);
    const std::vector<std::string> lines = Lines(bytes.substr(0, bytes.size() - 2));
    ASSERT_EQ(size_t(lasts[d] - firsts[d] + 1), lines.size()) << names[d];
    EXPECT_EQ("seq " + std::to_string(firsts[d]), TextOf(lines.front())) << names[d];
    EXPECT_EQ("seq " + std::to_string(lasts[d]), TextOf(lines.back())) << names[d];
  }
  m.DisableAutoDump();
}

TEST_F(Segment, DumpFilesOnRequest) {
  const std::string dir = hc_test::TempDir(L"reqdump");
  SharedMemoryLogger s;
  ASSERT_TRUE(s.Open("Req", 1000, 64, false));
  MemoryLogger& m = s.GetLogger();
  // An empty log is a success, but no file is made for it.
  EXPECT_TRUE(m.WriteAllRecordsToFile(dir + "empty.log"));
  EXPECT_FALSE(hc_test::FileExists(dir + "empty.log"));
  MemoryLogger detached;
  EXPECT_FALSE(detached.WriteAllRecordsToFile(dir + "d.log"));
  EXPECT_TRUE(detached.WriteRecordsToFile(dir + "d.log", 0, 10));
  m.WriteRecord(Zor::Logging::CurrentLogTime(), 42, 0x1a2c, 2, "two deep");
  EXPECT_TRUE(m.WriteAllRecordsToFile(dir + "one.log"));
  const std::string line = hc_test::ReadFileBytes(dir + "one.log");
  // The first 23 characters are the date and time, which vary from run to run.
  EXPECT_EQ(" 0000000042 0x00001a2c     two deep\r\n", line.substr(23));
  // The folder is missing and is not created, so the write reports failure.
  EXPECT_FALSE(m.WriteAllRecordsToFile(dir + "missing\\x.log"));
}

TEST_F(Segment, EncipheredRecords) {
  SharedMemoryLogger s(true);
  ASSERT_TRUE(s.Open("Enc", 1000, 1024, false));
  MemoryLogger& m = s.GetLogger();
  struct Case { size_t chars; uint16_t n; };
  // n is the text plus its NUL, rounded up to Blowfish's blocks of 8: 7 + 1 gives 8, and 8 + 1
  // gives 16. Two bytes of the 1024 hold n, and the largest multiple of 8 in the other 1022 is
  // 1016, so a text of 1016 characters loses its last one.
  const Case cases[] = {{0, 8}, {7, 8}, {8, 16}, {1015, 1016}, {1016, 1016}};
  uint32_t id = 100;
  for (const Case& c : cases) {
    ASSERT_TRUE(m.WriteRecord(77, id, 9, 1, std::string(c.chars, 'e').c_str()));
    const uint8_t* r = m.GetRecordAddress(999);
    // n is stored right after the 20 field bytes, and the enciphered text follows at 22. Time and
    // id stay readable in front of them.
    uint16_t n;
    memcpy(&n, r + 20, 2);
    EXPECT_EQ(c.n, n) << c.chars;
    int64_t time;
    uint32_t entry;
    memcpy(&time, r, 8);
    memcpy(&entry, r + 8, 4);
    EXPECT_EQ(77, time);
    EXPECT_EQ(id++, entry);
    EXPECT_EQ(nullptr, memchr(r + 22, 'e', 8));  // enciphered
  }
  // The dump deciphers to the plain lines.
  const std::string dir = hc_test::TempDir(L"encdump");
  ASSERT_TRUE(m.WriteAllRecordsToFile(dir + "enc.log"));
  const std::string bytes = hc_test::ReadFileBytes(dir + "enc.log");
  BlowfishCipher cipher = Zor::Logging::MakeRecordCipher();
  size_t pos = 0;
  std::vector<std::string> lines;
  // Each dumped record is a two-byte length, that many enciphered bytes and a plain '\n'.
  while (pos + 2 <= bytes.size()) {
    uint16_t n;
    memcpy(&n, bytes.data() + pos, 2);
    ASSERT_EQ(0u, n % 8);
    std::string block = bytes.substr(pos + 2, n);
    cipher.Decrypt(reinterpret_cast<uint8_t*>(&block[0]), n, 0);
    // The block is padded after the text, so the line ends at the first NUL.
    lines.push_back(block.substr(0, block.find('\0')));
    ASSERT_EQ('\n', bytes[pos + 2 + n]);
    // Two length bytes, n bytes of text and the '\n' make 3 + n.
    pos += 3 + n;
  }
  ASSERT_EQ(5u, lines.size());
  // An empty text at depth 1 leaves only the two blanks of its indent and the line break inside
  // the block.
  EXPECT_EQ("  \n", lines[0].substr(lines[0].size() - 3));
  EXPECT_EQ(std::string(1015, 'e') + "\n", lines[4].substr(lines[4].size() - 1016));

  // Records of a plain writer on a segment read as enciphered ones: the error text.
  SharedMemoryLogger plain;
  ASSERT_TRUE(plain.Open("Enc", 1000, 1024, false));
  plain.GetLogger().WriteRecord(78, 1, 9, 0, "plain text!");
  // The reader takes the first two characters as the length: "pl" is 0x6C70, or 27760, far more
  // than the record holds, so the error text takes the record's place.
  std::string line = m.FormatRecord(m.GetRecordAddress(999));
  // Drops the two length bytes in front and the '\n' at the end.
  std::string block = line.substr(2, line.size() - 3);
  cipher.Decrypt(reinterpret_cast<uint8_t*>(&block[0]), block.size(), 0);
  EXPECT_NE(std::string::npos, block.find("Error: encrypting string.\n"));

  // Below 10 bytes per record nothing fits: n = 0, read as the error text.
  SharedMemoryLogger tiny(true);
  // Two of the nine bytes go to the length, and the seven left cannot hold a block of eight.
  ASSERT_TRUE(tiny.Open("EncTiny", 1000, 9, false));
  ASSERT_TRUE(tiny.GetLogger().WriteRecord(79, 1, 9, 0, "abc"));
  EXPECT_EQ(0, memcmp(tiny.GetLogger().GetRecordAddress(999) + 20, "\0\0", 2));
}
