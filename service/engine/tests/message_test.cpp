// The command error's texts and accessors, the byte buffer and the message queue.
#include "message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "msg_queue.h"

namespace {

// Checks how command errors turn into text, how the byte buffer reads and writes at its edges, and
// who takes and frees messages in the queue. The errors are built from an 80-byte request image
// with the status at byte 1 and the sense data from byte 64, so the key is at 66 and the two
// additional codes at 76 and 77. The queue tests post messages made with new; whoever takes one
// out must delete it, and what is left over belongs to an owning queue.
std::string TextFor(uint8_t status, uint8_t key, uint8_t asc, uint8_t ascq) {
  uint8_t request[80] = {};
  request[1] = status;
  request[64 + 2] = key;
  request[64 + 12] = asc;
  request[64 + 13] = ascq;
  return CCmdError(request).GetErrorMessage();
}

TEST(CmdError, SenseTexts) {
  struct Case {
    uint8_t status, key, asc, ascq;
    const char* text;
  } cases[] = {
      {4, 3, 0x3A, 0x00, "No page was found in the feeder."},
      {4, 3, 0x60, 0x00, "Lamp was over."},
      {4, 3, 0x80, 0x00, "Paper jammed in scanner; clear paper and continue."},
      {4, 3, 0x80, 0x01, "Scanner cover is open."},
      {4, 3, 0x80, 0x02, "Paper jammed in scanner; clear paper and continue."},
      {4, 4, 0x80, 0x04, "Scanner hardware problem."},
      {1, 4, 0x12, 0x34, "Scanner hardware problem."},
      {4, 5, 0x1A, 0x00, "Paramater list length error."},
      {4, 5, 0x20, 0x00, "Invalid operation code"},
      {4, 5, 0x24, 0x00, "Invalid cdb"},
      {4, 5, 0x26, 0x00, "Invalid field in parameter list."},
      {4, 5, 0x2C, 0x00, "Command sequence error."},
      {4, 5, 0x2C, 0x01, "Too many Windows specified."},
      {4, 5, 0x3A, 0x00, "No page was found in the feeder."},
      {4, 5, 0x2C, 0x02, "Unknown error. 5-44-2"},
      {4, 3, 0x80, 0x03, "Unknown error. 3-128-3"},
      {4, 6, 0x29, 0x00, "Unknown error."},
      {2, 5, 0x24, 0x00, "Unknown error."},
      {0, 3, 0x3A, 0x00, "Unknown error."},
  };
  // Status is looked at before the sense data: 5/24/00 has a text under status 4 but not under
  // status 2. Key 4 gives the hardware text for both code pairs tried. Unmatched codes under keys
  // 3 and 5 are appended in decimal, so 0x2C shows as 44 and 0x80 as 128; key 6 gets no numbers.
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, TextFor(c.status, c.key, c.asc, c.ascq))
        << int(c.status) << " " << int(c.key) << " " << int(c.asc) << " " << int(c.ascq);
  }
}

TEST(CmdError, TextCodeAndDetail) {
  CCmdError text("Adjustment failed.");
  // The detail is joined to the text with " - ", and the same happens below when the text comes
  // from sense data.
  text.SetDetailText("Main Motor Error");
  EXPECT_EQ("Adjustment failed. - Main Motor Error", text.GetErrorMessage());
  EXPECT_FALSE(text.IsRequestImage());
  EXPECT_EQ(4, text.GetMessageType());

  EXPECT_EQ("Unknown error.", CCmdError(std::string()).GetErrorMessage());
  // The cast selects the constructor for a numeric code, which stores 4 bytes. There is no sense
  // data in it, so the key reads as 0.
  CCmdError code(uint32_t(0x1234));
  EXPECT_EQ(4u, code.GetSize());
  EXPECT_EQ(0x1234u, code.GetCode());
  EXPECT_EQ(0, code.GetSenseKey());
  EXPECT_EQ("Unknown error.", code.GetErrorMessage());

  uint8_t request[80] = {};
  request[1] = 4;
  request[66] = 4;
  request[76] = 0x80;
  request[77] = 0x04;
  CCmdError hardware(request);
  hardware.SetDetailText("1234");
  EXPECT_EQ("Scanner hardware problem. - 1234", hardware.GetErrorMessage());
}

TEST(CmdError, FromSense) {
  // Incorrect length with a residue of 0x00010203, key 3, 3A 00.
  const uint8_t sense[14] = {0x70, 0, 0x23, 0x00, 0x01, 0x02, 0x03, 0, 0, 0, 0, 0, 0x3A, 0x00};
  // Byte 2 holds two things: 0x23 is the incorrect-length bit 0x20 plus key 3. Bytes 3 to 6 are
  // the residue, high byte first.
  CCmdError error(sense, sizeof sense);
  ASSERT_TRUE(error.IsRequestImage());
  // The sense block carries no status, so the constructor itself supplies the 4.
  EXPECT_EQ(4, error.GetRequestStatus());
  EXPECT_EQ(3, error.GetSenseKey());
  EXPECT_EQ(0x3A00, error.GetAscAscq());
  EXPECT_TRUE(error.IsSense(3, 0x3A, 0x00));
  // The cast selects the overload that takes both codes joined in one word.
  EXPECT_TRUE(error.IsSense(3, uint16_t(0x3A00)));
  EXPECT_FALSE(error.IsSense(5, 0x3A, 0x00));
  EXPECT_TRUE(error.IsIncorrectLength());
  EXPECT_EQ(0x00010203u, error.GetResidue());
  uint8_t copy[14];
  error.GetSense(copy);
  EXPECT_EQ(0, memcmp(copy, sense, 14));
  EXPECT_EQ(0, error.GetByte(48));

  // A longer sense block is cut at the end of the request image.
  uint8_t big[64];
  memset(big, 0x77, sizeof big);
  CCmdError clipped(big, sizeof big);
  // From byte 64 there is room for 80 - 64 = 16 bytes, so 48 of the 64 are dropped.
  EXPECT_EQ(80u, clipped.GetSize());

  CCmdError text("x");
  uint8_t none[14];
  // The array starts uninitialized, so the zeros show that GetSense fills all 14 bytes even for an
  // error made from text.
  text.GetSense(none);
  for (uint8_t b : none) EXPECT_EQ(0, b);
  EXPECT_FALSE(text.IsIncorrectLength());
}

TEST(MsgBuffer, BigEndianAccessAndSums) {
  CMsgBuffer b(10);
  b.Fill(0);
  // Only the low 8 bits are kept, 0x1FF becoming 0xFF. The four writes take 1 + 2 + 3 + 4 bytes
  // and fill the buffer exactly.
  b.SetByte(0, 0x1FF);
  b.SetWord(1, 0xABCD);
  b.SetTriple(3, 0x123456);
  b.SetDWord(6, 0xCAFEBABE);
  const uint8_t expected[10] = {0xFF, 0xAB, 0xCD, 0x12, 0x34, 0x56, 0xCA, 0xFE, 0xBA, 0xBE};
  EXPECT_EQ(0, memcmp(expected, b.GetData(), 10));
  EXPECT_EQ(0xABCD, b.GetWord(1));
  EXPECT_EQ(0xCAFEBABEu, b.GetDWord(6));
  EXPECT_EQ(0x12u, b.GetByte(3));
  uint32_t sum = 0;
  for (uint8_t x : expected) sum += x;
  EXPECT_EQ(sum, b.GetSum());
  // Past the end: reads 0, writes nothing.
  b.SetDWord(8, 0x11223344);
  // Of the four bytes written at 8 only 0x11 and 0x22 fit. The word read at 9 then has 0x22 as its
  // high byte and 0 for the missing low one.
  EXPECT_EQ(0x11u, b.GetByte(8));
  EXPECT_EQ(0x2200u, b.GetWord(9));

  // Bytes trade places within each pair: FF AB becomes AB FF.
  b.SwapBytes16();
  EXPECT_EQ(0xABFF, b.GetWord(0));

  CMsgBuffer tail(expected, 3);
  b.Append(tail);
  EXPECT_EQ(13u, b.GetSize());
  // The appended FF AB CD takes places 10 to 12.
  EXPECT_EQ(0xCD, b.GetByte(12));
}

TEST(MsgBuffer, ColumnAverages) {
  // Three rows of 3: columns (1,2,2) -> 5/3 rounds to 2, (0,0,1) -> 0, (255,255,254) -> 255.
  const uint8_t rows[] = {1, 0, 255, 2, 0, 255, 2, 1, 254, 9};  // a partial row is left out
  CMsgBuffer data(rows, sizeof rows);
  CMsgBuffer row(3);
  row.Fill(0x55);
  // The size of the output row sets the number of columns: 10 bytes over 3 make 3 rows with one
  // byte left. The 0x55 fill equals no expected average, so an unwritten column would show.
  data.GetColumnAverages(row);
  EXPECT_EQ(2, row[0]);
  EXPECT_EQ(0, row[1]);
  EXPECT_EQ(255, row[2]);
}

TEST(MsgQueue, GetDataJoinsDataAndDropsOthers) {
  CMsgQueue queue;
  const uint8_t a[] = {1, 2, 3}, b[] = {4, 5};
  queue.Post(new CMsgBuffer(a, 3));
  queue.PostText("Progress");
  queue.Post(new CCmdError("not data"));
  queue.Post(new CMsgBuffer(b, 2));
  queue.Post(new CEndMessage);
  // The size counts data messages only, 3 + 2; the error between them has bytes of its own but is
  // not added.
  EXPECT_EQ(5u, queue.GetDataSize());
  CMsgBuffer all;
  // The text and the error ahead of the second data message are removed on the way, so afterwards
  // only the end message is left.
  EXPECT_EQ(1, queue.GetData(all));
  ASSERT_EQ(5u, all.GetSize());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(i + 1, all[i]);
  // The end message stays.
  CMessage* rest = queue.Get(false);
  ASSERT_NE(nullptr, rest);
  EXPECT_EQ(kMsgEnd, rest->GetMessageType());
  delete rest;
  EXPECT_EQ(nullptr, queue.Get(false));
}

TEST(MsgQueue, WaitingGetWakesOnPost) {
  CMsgQueue queue;
  std::atomic<int> seen{-1};
  // The test holds whether the thread waits first or the posts come first. Get returns one
  // message, and WaitForType then discards the text and takes the end message too, which leaves
  // the count at 0.
  std::thread taker([&] {
    CMessage* m = queue.Get(true);
    seen = m->GetMessageType();
    delete m;
    queue.WaitForType(kMsgEnd);
  });
  queue.Post(new CParamMessage(7, 9));
  queue.PostText("ignored");
  queue.Post(new CEndMessage);
  // Joining first makes sure that the thread has finished with the queue before it is inspected
  // and destroyed.
  taker.join();
  EXPECT_EQ(kMsgParam, seen.load());
  EXPECT_EQ(0u, queue.GetCount());
}

TEST(MsgQueue, OwnershipAtDestruction) {
  // Counts its living objects through constructor and destructor, so a message that is leaked or
  // freed shows in the number.
  struct Counted : CMessage {
    std::atomic<int>* alive;
    explicit Counted(std::atomic<int>* a) : alive(a) { ++*alive; }
    ~Counted() override { --*alive; }
    int GetMessageType() const override { return 0; }
  };
  std::atomic<int> alive{0};
  Counted* kept = nullptr;
  {
    // The inner block destroys the queue before the count is read; the two messages never taken
    // out must go with it.
    CMsgQueue owning(true);
    owning.Post(new Counted(&alive));
    owning.Post(new Counted(&alive));
  }
  EXPECT_EQ(0, alive.load());
  {
    CMsgQueue borrowing(false);
    kept = new Counted(&alive);
    // A queue made with false leaves its messages alone, so the pointer is kept outside the block
    // and deleted by hand.
    borrowing.Post(kept);
  }
  EXPECT_EQ(1, alive.load());
  delete kept;

  CTextMessage text("Scanning", 56);
  // Reads the id through the base class, as code that handles messages by id would.
  EXPECT_EQ(56u, static_cast<CIdMessage&>(text).GetId());
  CParamMessage param(12, 34);
  EXPECT_EQ(12u, param.GetId());
  EXPECT_EQ(34u, param.GetValue());
}

}  // namespace
