// The layer's trace log: line format, dumps, rotation, raw scan dumps and the registry switch.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "qel_cdb_data.h"
#include "qel_msg.h"
#include "qel_reg_util.h"
#include "qel_trace.h"

using namespace vsl;

namespace {

// GetTempPathA ends the folder with a backslash, so the name is simply appended. The logs are
// opened by bare name and looked for here, so both must agree on this folder.
std::string Temp(const std::string& name) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + name;
}

// Sharing for reading and writing lets a file be read while another handle is still writing to it.
// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Read(const std::string& path) {
  std::string s;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return s;
  s.resize(GetFileSize(h, nullptr));
  DWORD got = 0;
  ReadFile(h, &s[0], static_cast<DWORD>(s.size()), &got, nullptr);
  CloseHandle(h);
  return s;
}

// CREATE_ALWAYS drops any earlier content, so a test can give a log or dump an exact starting
// size.
void Write(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(h);
}

// Only text ended by CR LF counts as a line; a last piece without it is dropped. The line counts
// in the tests therefore also check that every entry was terminated.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::string s = Read(path);
  size_t at = 0, end;
  while ((end = s.find("\r\n", at)) != std::string::npos) {
    lines.push_back(s.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// The text of a line after its header.
std::string Text(const std::string& line) {
  // The first "]  " closes the header's tag and thread number; the 3 skips the bracket and its two
  // spaces. A line without a header comes back whole.
  size_t at = line.find("]  ");
  return at == std::string::npos ? line : line.substr(at + 3);
}

// A log of its own in the temporary folder, removed with its rotated files.
struct TestLog {
  explicit TestLog(const std::string& n) : name(n) {
    // Files left by an interrupted run would add lines or shift the rotation numbers, so they go
    // before the log is opened.
    Clean();
    EXPECT_TRUE(log.Open(name.c_str()));
  }
  ~TestLog() { Clean(); }
  void Clean() {
    DeleteFileA(Temp(name).c_str());
    std::string stem = name.substr(0, name.rfind('.'));
    // Rotated files carry their number before the extension: vscan_rot.log becomes vscan_rot0.log
    // up to vscan_rot9.log.
    for (int k = 0; k < 10; ++k) DeleteFileA(Temp(stem + std::to_string(k) + ".log").c_str());
  }
  std::string name;
  CQelTraceLog log;
};

}  // namespace

TEST(TraceLog, OffWritesNothing) {
  CQelTraceLog log;
  EXPECT_FALSE(log.Trace("x %d", 1));
  EXPECT_FALSE(log.WriteLine("x"));
  EXPECT_FALSE(log.DumpData("d", "ab", 2));
  EXPECT_FALSE(log.DumpMessage("Pop", nullptr));
  EXPECT_FALSE(QelTrace("nothing"));  // the process's log is off unless "WriteLog" is set
}

TEST(TraceLog, LineHeaderAndThreadTags) {
  TestLog t("vscan_tags.log");
  // The tag belongs to the calling thread. It is freed after one line so that later tests on this
  // thread start untagged.
  CQelTraceLog::SetThreadTag("KELSAN");
  EXPECT_TRUE(t.log.Trace("value %d", 42));
  CQelTraceLog::FreeThreadTag();
  // A new thread has no tag of its own, so its line shows the default VOLA. The join makes sure
  // the line is written before the file is read.
  std::thread untagged([&] { t.log.WriteLine("from a thread"); });
  untagged.join();
  std::vector<std::string> lines = Lines(Temp(t.name));
  ASSERT_EQ(2u, lines.size());
  // The tag is padded to eight characters and the thread number is eight lower-case hex digits, so
  // the text starts at a fixed column.
  std::regex header(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}  \[(.{8}):[0-9a-f]{8}\]  (.*)$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, header)) << lines[0];
  EXPECT_EQ("KELSAN  ", m[1].str());
  EXPECT_EQ("value 42", m[2].str());
  ASSERT_TRUE(std::regex_match(lines[1], m, header)) << lines[1];
  EXPECT_EQ("VOLA    ", m[1].str());
}

TEST(TraceLog, DataAndCommandDumps) {
  TestLog t("vscan_dump.log");
  std::vector<uint8_t> bytes(70);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  auto hex = [&](size_t from, size_t to) {
    std::string s;
    char two[4];
    for (size_t i = from; i < to; ++i) {
      snprintf(two, sizeof two, "%02X ", bytes[i]);
      s += two;
    }
    return s;
  };
  t.log.DumpData("sixty-four", bytes.data(), 64);
  // Up to 64 bytes are dumped whole. Beyond that only the first 32 and the last 32 appear with
  // dots between: of 65 bytes, 0 to 31 and 33 to 64 are shown and byte 32 is left out.
  t.log.DumpData("sixty-five", bytes.data(), 65);
  uint8_t unknown[10] = {0x40, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  uint8_t vendor[10] = {0x3B, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  uint8_t read[10] = {0x28, 0, 0x80, 0, 0, 1, 0, 0, 0x10, 0};
  // 0x40 and 0x3B get the same name, but only 0x3B has its ten bytes listed, so the name does not
  // tell whether bytes follow.
  t.log.DumpCommand("lbl", unknown, nullptr, 0);
  t.log.DumpCommand("lbl", vendor, nullptr, 0);
  // Without a label the "label: " prefix disappears, and a data buffer adds a second line. That
  // makes six lines from five calls.
  t.log.DumpCommand(nullptr, read, "\xAB\xCD", 2);
  std::vector<std::string> lines = Lines(Temp(t.name));
  ASSERT_EQ(6u, lines.size());
  EXPECT_EQ("sixty-four   " + hex(0, 64), Text(lines[0]));
  EXPECT_EQ("sixty-five   " + hex(0, 32) + "... " + hex(33, 65), Text(lines[1]));
  EXPECT_EQ("lbl: UnknownCommand   ", Text(lines[2]));
  EXPECT_EQ("lbl: UnknownCommand   3B 01 02 03 04 05 06 07 08 09 ", Text(lines[3]));
  EXPECT_EQ("Read   28 00 80 00 00 01 00 00 10 00 ", Text(lines[4]));
  EXPECT_EQ("Read: Data   AB CD ", Text(lines[5]));

  // The earlier edition does not know the vendor stream codes.
  CQelTraceLog older(kEditionOsprin);
  // This opens the same file as the first log and adds to its end, which is why only the last line
  // is looked at.
  ASSERT_TRUE(older.Open(t.name.c_str()));
  uint8_t f0[10] = {0xF0};
  older.DumpCommand("x", f0, nullptr, 0);
  EXPECT_EQ("x: UnknownCommand   ", Text(Lines(Temp(t.name)).back()));
}

TEST(TraceLog, MessageDumps) {
  TestLog t("vscan_msg.log");
  auto* size = new CQelReadData;
  // Four big-endian 32-bit numbers: left 1, top 2, width 0x1000 and length 0x2000, printed in hex
  // in the expected line.
  uint8_t record[16] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0x10, 0, 0, 0, 0x20, 0};
  size->SetData(record, sizeof record);
  CQelTagPtrMsg<CQelReadData> autoSize(QEL_AUTO_SIZE_RESULT, size);
  CQelTagLongMsg side(QEL_SCANSIDE, 1);
  auto* image = new CQelImageRaster;
  image->Create(100, 20, 8, 0);
  image->SetXResolution(200);
  CQelImgMsg imageMsg(QEL_MSG_IMAGE, image);
  CQelErrorMsg error;
  // In the 14-byte dump, sense key 7 lands in byte 2, and the additional code 1 and its qualifier
  // 0 in bytes 12 and 13, as in SCSI fixed-format sense data.
  error.sense.SetSense(7, 1, 0);
  CQelTagPtrMsg<CQelReadData> doubleFeed(13, nullptr);
  t.log.DumpMessage("Push", &autoSize);
  t.log.DumpMessage("Push", &side);
  t.log.DumpMessage("Pop", &imageMsg);
  t.log.DumpMessage("Pop", &error);
  t.log.DumpMessage("Pop", &doubleFeed);
  t.log.DumpMessage("Pop", nullptr);
  std::vector<std::string> lines = Lines(Temp(t.name));
  // Six messages give seven lines, because an error writes its sense data on a line of its own.
  ASSERT_EQ(7u, lines.size());
  // The message's address differs from run to run, so the comparison starts after the first
  // closing bracket. Later brackets, as in QEL_SCANSIDE(0), stay in the text.
  auto after = [](const std::string& s) { return s.substr(s.find(')') + 1); };
  EXPECT_EQ("QEL_MSG_TAG_POINTER tagID :QEL_AUTO_SIZE_RESULT ulx=0x1, uly=0x2, w=0x1000, len=0x2000",
            after(Text(lines[0])));
  EXPECT_EQ("QEL_MSG_TAG_LONG QEL_SCANSIDE(0)=1", after(Text(lines[1])));
  EXPECT_EQ("QEL_MSG_IMAGE w=100,h=20,dpi=200", after(Text(lines[2])));
  EXPECT_EQ("QEL_MSG_ERROR", after(Text(lines[3])));
  EXPECT_EQ("Error Sense Data   F0 00 07 00 00 00 00 00 00 00 00 00 01 00 ", Text(lines[4]));
  EXPECT_EQ("QEL_MSG_TAG_POINTER", after(Text(lines[5])));  // tag 13 has no name to show
  // A null message still gets a line, with just the call's name and the pointer.
  EXPECT_EQ(0u, Text(lines[6]).find("Pop,(pMsg=0x"));
  EXPECT_STREQ("Unknown", QelMessageName(17));
  EXPECT_STREQ("Unknown", QelTagName(14));
  EXPECT_STREQ("SetParameter", QelCommandName(0xE5));
}

TEST(TraceLog, RotatesPastHalfAMegabyte) {
  TestLog t("vscan_rot.log");
  // The size is checked before a line is written. At exactly 0x80000 bytes the first line still
  // goes into this file and pushes it past the limit; the second line then moves the file away and
  // starts a new one.
  Write(Temp(t.name), std::string(0x80000, 'a'));
  Write(Temp("vscan_rot0.log"), "older");
  t.log.WriteLine("stays");  // exactly the limit: no rotation
  EXPECT_EQ("older", Read(Temp("vscan_rot0.log")));
  t.log.WriteLine("moves");  // now past it
  // More than 0x80000 bytes shows that "stays" went along with the old file.
  EXPECT_GT(Read(Temp("vscan_rot0.log")).size(), 0x80000u);
  EXPECT_EQ("older", Read(Temp("vscan_rot1.log")));
  std::vector<std::string> fresh = Lines(Temp(t.name));
  ASSERT_EQ(1u, fresh.size());
  EXPECT_EQ("moves", Text(fresh[0]));

  // A name without an extension gets the number at its end; ten older files at most.
  CQelTraceLog plain;
  ASSERT_TRUE(plain.Open("vscan_plain"));
  for (int k = 0; k < 12; ++k) {
    // Each pass starts one byte past the limit, so all twelve writes rotate, two more than the
    // number of files kept.
    Write(Temp("vscan_plain"), std::string(0x80001, 'b'));
    plain.WriteLine("x");
  }
  int kept = 0;
  // Looking past number 9 catches a file that should have been dropped. The files are deleted here
  // because TestLog's cleanup expects a .log extension.
  for (int k = 0; k < 12; ++k) {
    std::string name = Temp("vscan_plain" + std::to_string(k));
    if (GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES) ++kept;
    DeleteFileA(name.c_str());
  }
  DeleteFileA(Temp("vscan_plain").c_str());
  EXPECT_EQ(10, kept);
}

TEST(TraceLog, RawScanImageKeepsTheSummedHeight) {
  TestLog t("vscan_raw.log");
  std::string dump = "vscan_raw.dat";
  // Pieces are appended to whatever the file already holds, so an old dump would raise both the
  // height and the size.
  DeleteFileA(Temp(dump).c_str());
  size_t bytes = 0;
  // The heights differ on purpose: the header must hold the sum, 100 + 100 + 40 = 240, not the
  // last piece's height.
  for (int lines : {100, 100, 40}) {
    CQelImageRaster piece;
    ASSERT_TRUE(piece.Create(16, lines, 24, 1));
    piece.SetXResolution(300);
    bytes += piece.GetSize();
    ASSERT_TRUE(t.log.AppendRawScanImage(dump.c_str(), piece));
  }
  std::string file = Read(Temp(dump));
  // There is one 256-byte header however many pieces follow; the pixels start right after it.
  ASSERT_EQ(256 + bytes, file.size());
  // c_str() ends the comparison at the first zero byte, so only the header's text is compared, not
  // its padding or the pixels.
  EXPECT_EQ("height=240\r\nwidth=16\r\nsync=48\r\nbps=8\r\nspp=3\r\nbpp=24\r\ndpi=300\r\n\r\nData:",
            std::string(file.c_str()));
  CQelImageRaster empty;
  EXPECT_FALSE(t.log.AppendRawScanImage(dump.c_str(), empty));
  DeleteFileA(Temp(dump).c_str());

  // A dump file that is not one of ours, or a header that lies, starts the count again.
  struct Case {
    std::string existing;
    const char* header;
  } cases[] = {
      {"", "height=10\r\n"},
      {"garbage, not a header", "height=10\r\n"},
      {"height=-5\r\n", "height=10\r\n"},
      {"height=99999999999", "height=10000009\r\n"},  // only the first 14 bytes count
      {"height=7", "height=17\r\n"},
      {"height=", "height=10\r\n"},
  };
  for (const Case& c : cases) {
    Write(Temp(dump), c.existing);
    CQelImageRaster piece;
    ASSERT_TRUE(piece.Create(4, 10, 8, 0));
    // The height found is added to the piece's 10 lines. Of "height=99999999999" the first 14
    // bytes hold seven digits, so the sum is 9999999 + 10 = 10000009; a negative or absent number
    // counts as 0.
    ASSERT_TRUE(t.log.AppendRawScanImage(dump.c_str(), piece));
    std::string file = Read(Temp(dump));
    EXPECT_EQ(0u, file.find(c.header)) << c.existing;
    // The piece is 4 * 10 = 40 bytes and goes behind a full header even when the file was shorter,
    // so each of these cases ends at 296 bytes.
    EXPECT_EQ(256u + 40u + (c.existing.size() > 256 ? c.existing.size() - 256 : 0), file.size()) << c.existing;
    DeleteFileA(Temp(dump).c_str());
  }
}

TEST(LayerRegistry, WriteLogSwitchStartsTheProcessLog) {
  // The running program's title names both the registry key and the log file, so the test works on
  // the same places as StartLayerTrace.
  std::string title = CQelRegUtil::ModuleTitle(nullptr);
  CQelRegUtil reg(title.c_str());
  EXPECT_EQ("Software\\Brenvik Electronics Inc.\\QelVScan\\" + title + "\\Filter", reg.KeyName(kFilterKey));
  std::string log = Temp(title + ".log");
  DeleteFileA(log.c_str());
  CRegistryKey root;
  ASSERT_EQ(ERROR_SUCCESS, root.CreateCurrentUser("Software\\Brenvik Electronics Inc.\\QelVScan"));
  // The expectations below need the key to be missing. The result is ignored, since there may be
  // nothing to delete.
  root.DeleteTree(title.c_str());

  EXPECT_FALSE(StartLayerTrace(nullptr, kEditionSkerin));  // missing key: off, no file
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(log.c_str()));
  // With no key present ReadSwitch gives each switch's own default, which need not be 0.
  EXPECT_EQ(4030u, reg.ReadSwitch("ShadingTarget.Feeder.Gray"));
  EXPECT_EQ(1024u, reg.ReadSwitch("FeederSRGB11"));
  EXPECT_EQ(0u, reg.ReadSwitch("RawImage"));

  ASSERT_EQ(ERROR_SUCCESS, reg.Write(kFilterKey, "RawImage", 5));
  // Taking the counter returns the stored value and stores the next one: 5 is handed out and 6 is
  // left for the next dump.
  EXPECT_EQ(5u, reg.TakeDumpCounter(kFilterKey, "RawImage"));
  EXPECT_EQ(6u, reg.ReadSwitch("RawImage"));
  ASSERT_EQ(ERROR_SUCCESS, reg.Write(kLayerKey, "WriteLog", 1));
  ASSERT_TRUE(StartLayerTrace(nullptr, kEditionSkerin));
  EXPECT_TRUE(QelTrace("after start %d", 1));
  std::vector<std::string> lines = Lines(log);
  // Starting the log writes three lines itself, a rule, the file's name and the module, so the
  // first traced text is the fourth.
  ASSERT_EQ(4u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("[APPLI   :"));
  EXPECT_EQ("-----------------------------------------------", Text(lines[0]));
  EXPECT_EQ("Name = " + title + ".log", Text(lines[1]));
  EXPECT_EQ(0u, Text(lines[2]).find("Module = "));
  EXPECT_EQ("after start 1", Text(lines[3]));
  // Stopping also takes the APPLI tag off this thread, which is why ThreadTag is back to VOLA.
  StopLayerTrace();
  EXPECT_FALSE(QelTrace("gone"));
  EXPECT_STREQ("VOLA", CQelTraceLog::ThreadTag());
  // If WriteLog stayed set, a later run would find the process's log switched on.
  root.DeleteTree(title.c_str());
  DeleteFileA(log.c_str());
}

TEST(TraceLog, NamesOfTheEarlierEdition) {
  struct Case {
    int type;
    const char* skerin;
    const char* osprin;
  } messages[] = {{QEL_MSG_ABORT, "QEL_MSG_ABORT", "QEL_MSG_ABORT"},
                  {QEL_MSG_IMAGES, "QEL_MSG_IMAGES", "UnKnownMessage"},
                  {QEL_MSG_DOC_DONE, "QEL_MSG_DOC_DONE", "UnKnownMessage"},
                  {QEL_MSG_SEMAPHORE, "QEL_MSG_SEMAPHORE", "QEL_MSG_SEMAPHORE"},
                  {17, "Unknown", "UnKnownMessage"}};
  for (const Case& c : messages) {
    // The fallback name depends on the edition, down to the capital K in "UnKnownMessage"; the
    // texts are compared exactly.
    EXPECT_STREQ(c.skerin, QelMessageName(kEditionSkerin, c.type)) << c.type;
    EXPECT_STREQ(c.osprin, QelMessageName(kEditionOsprin, c.type)) << c.type;
  }
  EXPECT_STREQ("SetParameter", QelCommandName(kEditionSkerin, 0xE5));
  EXPECT_STREQ("UnknownCommand", QelCommandName(kEditionOsprin, 0xE5));
  EXPECT_STREQ("SetAdjustData", QelCommandName(kEditionOsprin, 0xE1));
  // A log of the earlier edition writes them so.
  TestLog t("vscan_older.log");
  // The edition may be changed on a log that is already open and applies to the lines written
  // after it.
  t.log.SetEdition(kEditionOsprin);
  CQelMsg images(QEL_MSG_IMAGES);
  const uint8_t cdb[10] = {0xE4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  t.log.DumpMessage("Pop", &images);
  t.log.DumpCommand("Exec", cdb, nullptr, 0);
  std::vector<std::string> lines = Lines(Temp(t.name));
  ASSERT_EQ(2u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find(")UnKnownMessage"));
  EXPECT_EQ("Exec: UnknownCommand   E4 00 00 00 00 00 00 00 00 00 ", Text(lines[1]));
}
