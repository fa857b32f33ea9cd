// Status texts, the sense table of the error object, and the pure rules of the command layer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "aspi_records.h"
#include "cdb_length.h"
#include "command_trace.h"
#include "log_text.h"
#include "sti_command_block.h"
#include "vdx_error.h"
#include "vdx_exports.h"
#include "vdx_status_text.h"

namespace {

// Checks the driver's rule functions and small objects against fixed tables and worked examples:
// codes to texts and statuses, sense data to codes, command lengths, trace lines, packed command
// blocks, transfer sizes, log text and line reading. The tests are independent of each other.
// Sense builds the 14-byte sense data that the error and trace tests share: the key goes into byte
// 2, together with the incorrect-length bit 0x20 on request, and the code and its qualifier into
// bytes 12 and 13.
std::vector<uint8_t> Sense(uint8_t key, uint8_t asc, uint8_t ascq, bool ili = false) {
  std::vector<uint8_t> s(14, 0);
  // 0xF0 is the SCSI response code 0x70, a current error in fixed format, plus the valid bit 0x80
  // for the information field in bytes 3 to 6.
  s[0] = 0xF0;
  s[2] = uint8_t(key | (ili ? 0x20 : 0));
  // The additional length: six bytes follow byte 7, which makes 14 in all.
  s[7] = 6;
  s[12] = asc;
  s[13] = ascq;
  return s;
}

}  // namespace

TEST(StatusText, TableOfCodes) {
  struct Case {
    int code;
    const char* text;  // null: no text
  } cases[] = {
      {0, "OK"},
      {2, "No Devices Found."},
      {14, "User cancelled operation."},
      {29, "User cancelled operation."},
      {18, "Driver is not started."},
      {100, "Command sequence error."},
      {101, "Paramater list length error."},
      {102, "Invalid cdb"},
      {103, "Invalid field in parameter list."},
      {104, "Invalid Operation Code"},
      {20, "A double paper-feed has occured. Please check the document and the scanned image on the display and "
           "scan the document again."},
      {34, "Eject Pocket becomes full.\nPlease take the documents away from the pocket."},
      {1001, "A required .DLL file was not found."},
      {1002, "Driver busy."},
      {1, nullptr},
      {105, nullptr},
      {40, nullptr},
      {-1, nullptr},
  };
  for (const Case& c : cases) {
    const char* text = VdxFindStatusText(c.code);
    if (c.text) {
      ASSERT_NE(text, nullptr) << c.code;
      EXPECT_STREQ(text, c.text) << c.code;
    } else {
      // A code without a text gives null, not an empty string, so a caller has to check before
      // printing.
      EXPECT_EQ(text, nullptr) << c.code;
    }
  }
}

// What an export hands its caller: the API's statuses unchanged; a layer's internal code, a
// system error number or an exception's raw value becomes a status, also as the last error.
TEST(VdxGuard, OnlyStatusesLeaveAnExport) {
  // The rows sit on both sides of the edges: 40 passes and 41 does not, 105 passes and 106 does
  // not, 1002 passes and 1003 does not. Positive codes that do not pass become 27, negative ones
  // 1000.
  struct Case {
    int code;
    int status;
  } cases[] = {{0, 0},        {2, 2},       {27, 27},     {40, 40},       {100, 100},   {105, 105},
               {1000, 1000},  {1002, 1002}, {-4700, 1000}, {-4996, 1000}, {-4999, 1000}, {-1, 1000},
               {41, 27},      {99, 27},     {106, 27},    {1003, 27},     {1168, 27}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(VdxExportCode(c.code), c.status);
    // The same code takes each way out of an export: returned, thrown as an int, and thrown as a
    // pointer to an error object. All must end in the same status.
    EXPECT_EQ(VdxGuard([&] { return c.code; }), c.status);
    if (c.code) {
      EXPECT_EQ(VdxGuard([&]() -> int { throw c.code; }), c.status);
    }
    EXPECT_EQ(VdxGuard([&]() -> int { throw new CVdxError(c.code); }), c.status);
    // The last error is checked only where the status replaced the code, for example 41 turned
    // into 27.
    if (c.status != c.code) {
      EXPECT_EQ(VdxGetLastError(), c.status);
    }
  }
}

// The qualifier takes part in the match: key 3 with 0x80 gives 7 for qualifiers 0 and 2, 8 for
// qualifier 1, and falls outside the table for 3.
TEST(VdxError, SenseToStatusTable) {
  struct Case {
    uint8_t key, asc, ascq;
    int code;  // 27 with `mapped` false: a pair outside the table
    bool mapped;
  } cases[] = {
      {2, 0x04, 0x01, 16, true},  {3, 0x36, 0x00, 30, true},   {3, 0x3A, 0x00, 6, true},
      {3, 0x60, 0x00, 17, true},  {3, 0x80, 0x00, 7, true},    {3, 0x80, 0x02, 7, true},
      {3, 0x80, 0x01, 8, true},   {3, 0x81, 0x01, 20, true},   {4, 0x00, 0x00, 17, true},
      {4, 0x44, 0x12, 17, true},  {5, 0x1A, 0x00, 101, true},  {5, 0x20, 0x00, 104, true},
      {5, 0x24, 0x00, 102, true}, {5, 0x26, 0x00, 103, true},  {5, 0x2C, 0x00, 100, true},
      {5, 0x3A, 0x00, 6, true},   {5, 0x55, 0x00, 26, true},   {5, 0x80, 0x00, 1000, true},
      {11, 0x00, 0x00, 105, true}, {2, 0x04, 0x00, 27, false}, {3, 0x80, 0x03, 27, false},
      {6, 0x29, 0x00, 27, false}, {11, 0x00, 0x01, 27, false}, {0, 0x00, 0x00, 27, false},
  };
  for (const Case& c : cases) {
    CVdxError error;
    std::vector<uint8_t> s = Sense(c.key, c.asc, c.ascq);
    error.SetSense(s.data(), int(s.size()));
    EXPECT_EQ(error.GetErrorCode(), c.code) << int(c.key) << "/" << int(c.asc) << " " << int(c.ascq);
    // A mapped pair turns the object into a code; an unmapped one stays sense data.
    EXPECT_EQ(error.GetKind(), c.mapped ? CVdxError::KIND_CODE : CVdxError::KIND_SENSE);
    // Asked a second time, because a converted object must give the same answer as the first call
    // did.
    EXPECT_EQ(error.GetErrorCode(), c.code);
  }
}

TEST(VdxError, KindsAndSenseQueries) {
  CVdxError none;
  // An object that was given neither a code nor sense data reports 27.
  EXPECT_EQ(none.GetErrorCode(), 27);
  CVdxError code(7);
  EXPECT_EQ(code.GetErrorCode(), 7);
  EXPECT_FALSE(code.IsIncorrectLength());

  std::vector<uint8_t> s = Sense(0, 0, 0, true);
  // Bytes 3 to 6 are read with the highest byte first: 00 01 02 03 becomes 0x00010203.
  s[3] = 0x00;
  s[4] = 0x01;
  s[5] = 0x02;
  s[6] = 0x03;
  CVdxError ili;
  ili.SetSense(s.data(), 14);
  EXPECT_TRUE(ili.IsIncorrectLength());
  EXPECT_EQ(ili.GetSenseInformation(), 0x00010203u);
  // GetSense is passed no size, so the buffer must have room for the sense data set above, here 14
  // bytes.
  uint8_t copy[14] = {};
  ili.GetSense(copy);
  EXPECT_EQ(0, std::memcmp(copy, s.data(), 14));

  // The sense queries want exactly 14 bytes.
  std::vector<uint8_t> paper = Sense(5, 0x3A, 0x00);
  CVdxError noPaper;
  noPaper.SetSense(paper.data(), 14);
  EXPECT_TRUE(noPaper.IsNoPaper());
  EXPECT_FALSE(noPaper.IsCommandSequenceError());
  // Growing to 18 keeps key and code and appends zeros. Only the length differs, and that alone
  // turns the no-paper answer to false.
  paper.resize(18);
  CVdxError longer;
  longer.SetSense(paper.data(), 18);
  EXPECT_FALSE(longer.IsNoPaper());
  std::vector<uint8_t> huge(100, 0xFF);
  CVdxError clipped;
  // Longer sense data is cut to 64 bytes rather than refused.
  clipped.SetSense(huge.data(), 100);
  EXPECT_EQ(clipped.GetSenseLength(), 64);
}

// The length does not follow from the SCSI group in the opcode's top three bits alone: 0x12 and
// 0x1E share group 0 but give 6 and 0. Zero means that the opcode has no known length.
TEST(CdbLength, TableOfTheLayerCallbacks) {
  struct Case {
    uint8_t op;
    unsigned length;
  } cases[] = {{0x00, 6},  {0x03, 6},  {0x12, 6},  {0x15, 6},  {0x1D, 6},  {0xC3, 6},  {0xC5, 6},  {0xD5, 6},
               {0xD9, 6},  {0x24, 10}, {0x25, 10}, {0x28, 10}, {0x2A, 10}, {0x31, 10}, {0x3B, 10}, {0x3C, 10},
               {0xE0, 10}, {0xE9, 10}, {0xFF, 10}, {0x0B, 0},  {0x1E, 0},  {0x2C, 10}, {0x2D, 10}, {0x2E, 10}, {0xC6, 0},  {0xD7, 0},
               {0xDF, 0}};
  // The cast prints the opcode as a number in a failure message; a uint8_t would print as a
  // character.
  for (const Case& c : cases) EXPECT_EQ(VsCdbLength(c.op), c.length) << std::hex << int(c.op);
}

TEST(CommandTrace, LinesOfCommands) {
  const uint8_t inquiry[6] = {0x12, 0, 0, 0, 0x24, 0};
  const uint8_t read10[10] = {0x28, 0, 0x8C, 0, 0, 1, 0, 0, 0x80, 0};
  const uint8_t cdb8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The bytes are padded to a fixed column of 30 characters, ten bytes at three each: six bytes
  // fill 18 and leave 12 spaces.
  EXPECT_EQ(TraceCdb(inquiry, 6), "12 00 00 00 24 00             ");
  EXPECT_EQ(TraceCdb(cdb8, 8), "01 02 03 04 05 06 07 08       ");
  EXPECT_EQ(TraceCdb(read10, 10), "28 00 8C 00 00 01 00 00 80 00 ");
  EXPECT_EQ(TraceCommandLines(inquiry, 6, false, nullptr, 0),
            "CDB : 12 00 00 00 24 00             \tStatus : 00\tData :  \n");
  const uint8_t data[3] = {0xAB, 0x00, 0x7F};
  EXPECT_EQ(TraceCommandLines(read10, 10, true, data, 3),
            "CDB : 28 00 8C 00 00 01 00 00 80 00 \tStatus : 00\n\tData :  AB 00 7F \n");
  std::vector<uint8_t> big(1000, 0x11);
  std::string lines = TraceCommandLines(read10, 10, true, big.data(), big.size());
  size_t dataAt = lines.find("\tData :  ");
  ASSERT_NE(dataAt, std::string::npos);
  // Taken off are the 9 characters of the "Data" label and the final line feed. The remaining 588
  // are 196 bytes at three characters each, although 1000 were passed.
  EXPECT_EQ(lines.size() - dataAt - 9 - 1, 196u * 3);  // exactly 196 bytes dumped
  std::vector<uint8_t> sense = Sense(3, 0x80, 0x00);
  // No length is passed for the sense data, yet 14 bytes are printed, so the pointer must lead to
  // at least that many. The status shown, 03, equals the key in byte 2.
  EXPECT_EQ(TraceErrorLines(inquiry, 6, true, data, 3, sense.data()),
            "CDB : 12 00 00 00 24 00             \tStatus : 03\n\tData :  AB 00 7F \n"
            "\tSense : F0 00 03 00 00 00 00 06 00 00 00 00 80 00 \n");
}

TEST(StiCommandBlock, PackedSizesAndMarkers) {
  const uint8_t cdb[6] = {0x2A, 0, 0x8C, 0, 0, 1};
  std::vector<uint8_t> in;
  uint8_t three[3] = {1, 2, 3};
  // Data starts at offset 24 and the block is at least 28 bytes long: three data bytes would end
  // at 27 but give 28, while 100 give 124. Byte 14 holds the command length and byte 20 the low
  // byte of the data length.
  ASSERT_TRUE(StiBuildPackedInput(in, cdb, 6, true, three, 3));
  EXPECT_EQ(in.size(), 28u);
  EXPECT_EQ(in[0], 2);
  EXPECT_EQ(in[14], 6);
  EXPECT_EQ(in[20], 3);
  EXPECT_EQ(in[24], 1);
  EXPECT_EQ(in[26], 3);
  std::vector<uint8_t> hundred(100, 0x5A);
  ASSERT_TRUE(StiBuildPackedInput(in, cdb, 6, true, hundred.data(), 100));
  EXPECT_EQ(in.size(), 124u);
  EXPECT_EQ(in[123], 0x5A);
  // The vector is reused: the 124-byte block before it must leave nothing behind in size or type.
  ASSERT_TRUE(StiBuildPackedInput(in, cdb, 6, false, nullptr, 0));
  EXPECT_EQ(in.size(), 28u);
  EXPECT_EQ(in[0], 0);  // no data buffer

  std::vector<uint8_t> out;
  // The data area begins at offset 68, hence 668 bytes for 600.
  ASSERT_TRUE(StiBuildPackedOutput(out, 600));
  ASSERT_EQ(out.size(), 668u);
  const uint8_t* area = out.data() + 68;
  for (size_t i = 0; i < 600; ++i)
    EXPECT_EQ(area[i], (i == 0 || i == 256 || i == 599) ? 0x62 : 0) << i;
  // Between the first and last byte, marks start at 256 and go on in steps of 512 while below
  // length - 256. For 2000 that bound is 1744, so 1280 is marked and 1792 is not; for 600 it is
  // 344, which leaves only 256.
  ASSERT_TRUE(StiBuildPackedOutput(out, 2000));
  std::vector<size_t> marks;
  for (size_t i = 0; i < 2000; ++i)
    if (out[68 + i] == 0x62) marks.push_back(i);
  EXPECT_EQ(marks, (std::vector<size_t>{0, 256, 768, 1280, 1999}));
  ASSERT_TRUE(StiBuildPackedOutput(out, 511));
  for (size_t i = 68; i < out.size(); ++i) EXPECT_EQ(out[i], 0);  // markers only from 512 bytes
  ASSERT_TRUE(StiBuildPackedOutput(out, 512));  // 512 bytes: the first and the last, no 256 below length - 256
  marks.clear();
  for (size_t i = 0; i < 512; ++i)
    if (out[68 + i] == 0x62) marks.push_back(i);
  EXPECT_EQ(marks, (std::vector<size_t>{0, 511}));
  ASSERT_TRUE(StiBuildPackedOutput(out, 2));
  // The area takes four bytes even for two requested: 68 + 4 = 72.
  EXPECT_EQ(out.size(), 72u);
}

TEST(StiCommandBlock, ParsesPackedInputAndRefusesShortBlocks) {
  const uint8_t cdb[10] = {0x28, 0, 0x8C, 0, 0, 1, 0, 0, 0x80, 0};
  std::vector<uint8_t> in;
  std::vector<uint8_t> data(50, 7);
  // 24 + 50 gives a block of 74 bytes; the parser must return what the builder put in.
  ASSERT_TRUE(StiBuildPackedInput(in, cdb, 10, true, data.data(), 50));
  StiPackedCommand cmd;
  ASSERT_TRUE(StiParsePackedInput(in.data(), in.size(), &cmd));
  EXPECT_EQ(cmd.type, 2u);
  EXPECT_EQ(cmd.cdbLength, 10);
  EXPECT_EQ(cmd.dataLength, 50u);
  EXPECT_EQ(cmd.data[49], 7);
  EXPECT_FALSE(StiParsePackedInput(in.data(), in.size() - 1, &cmd));  // announces more than it holds
  // 27 is one below the smallest block the builder makes, so it is refused whatever the header
  // says.
  EXPECT_FALSE(StiParsePackedInput(in.data(), 27, &cmd));
  EXPECT_FALSE(StiParsePackedInput(nullptr, 100, &cmd));
}

// The count matters only with the newer flag: 100 gives 99 x 4096 = 405504, cut to 65536, while 17
// without the flag leaves 0x8000 as it is. A count of 0 must not enter the subtraction, which
// would wrap in uint32_t.
TEST(AspiRecords, MaximumTransferSize) {
  struct Case {
    uint32_t haMax, count;
    bool newer;
    uint32_t size;
  } cases[] = {
      {0x20000, 17, true, 65536},   // 4.60: (17 - 1) x 4096
      {0x20000, 9, true, 32768},    // (9 - 1) x 4096
      {0x20000, 100, true, 65536},  // capped
      {0x8000, 17, false, 0x8000},  // "4.50" or older: the adapter's own length
      {0x20000, 17, false, 65536},  // capped
      {0x80000000u, 0, false, 65536},  // top bit set counts as 65536
      {0x4000, 0, true, 0x4000},    // no count: the adapter's length stays
  };
  for (const Case& c : cases) EXPECT_EQ(AspiMaxTransferSize(c.haMax, c.count, c.newer), c.size);
}

TEST(LogText, FileNamesCallbackTextAndLineEnds) {
  // The slash is replaced as well, but the colon and the backslashes stay, because the argument is
  // a whole path.
  EXPECT_EQ(SanitizeLogFileName("C:\\a|b*c/d\"e<f>g.log"), "C:\\a_b_c_d_e_f_g.log");
  // 259 characters and the terminating null fill a MAX_PATH buffer of 260.
  EXPECT_EQ(SanitizeLogFileName(std::string(300, 'x')).size(), 259u);
  EXPECT_EQ(LogCallbackText("VdxProbe\n"), "VdxProbe");
  EXPECT_EQ(LogCallbackText("two\r\n\n"), "two");
  EXPECT_EQ(LogCallbackText("two\n\r"), "two\n");  // line feeds first, then returns
  EXPECT_EQ(LogCallbackText("a\r\r"), "a");
  // A line feed that already follows a return is left alone, so "b" does not end in two returns.
  EXPECT_EQ(ExpandLineFeeds("a\nb\r\nc\n"), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(ExpandLineFeeds("\n"), "\r\n");
}

#include <cstdio>

#include "qel_stdio_text_file.h"
#include "host_tools.h"

TEST(QelStdioTextFile, ReadsLinesWithoutTheirEnds) {
  std::wstring dir = kt_test::MakeTempDir(L"textfile");
  char path[MAX_PATH];
  WideCharToMultiByte(CP_ACP, 0, (dir + L"\\lines.txt").c_str(), -1, path, MAX_PATH, nullptr, nullptr);
  {
    CQelStdioTextFile out;
    out.SetAccessWrite();
    ASSERT_NE(out.Open(path), INVALID_HANDLE_VALUE);
    std::fputs("S00600004844521B\r\n\nlast", out.GetStream());
  }
  CQelStdioTextFile in;
  in.SetAccessRead();
  ASSERT_NE(in.Open(path), INVALID_HANDLE_VALUE);
  CStr line;
  // The result is the line's length without its CR LF.
  EXPECT_EQ(in.ReadLine(line), 16);
  EXPECT_STREQ(static_cast<const char*>(line), "S00600004844521B");
  EXPECT_EQ(in.ReadLine(line), 0);  // an empty line
  EXPECT_EQ(in.ReadLine(line), 4);
  EXPECT_STREQ(static_cast<const char*>(line), "last");
  // An empty line and the end of the file both return 0, so the length alone cannot tell a caller
  // to stop.
  EXPECT_EQ(in.ReadLine(line), 0);  // the end
  CQelStdioTextFile missing;
  missing.SetAccessRead();
  EXPECT_EQ(missing.Open((std::string(path) + ".none").c_str()), INVALID_HANDLE_VALUE);
}
