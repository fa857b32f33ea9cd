// Pipeline messages: copies are deep and independent, copies that cannot be made are none, and
// values are copied out by kind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "block_allocator.h"
#include "vdx_error.h"
#include "vdx_message.h"
#include "vdx_status_codes.h"

namespace {

using Msg = std::unique_ptr<CVdxMessage>;

// Copies pipeline messages and checks that a copy has the type and content of its source but
// memory of its own, and that values are written out in the layout of their kind. Msg owns
// messages and copies, so they are freed when a test ends early. ThrownInt turns a status code
// thrown as an int into a return value, with 0 for no throw; exceptions of other types pass
// through and fail the test. One test makes large allocations fail for a single copy, and the last
// follows an event handle through copy and deletion.
int ThrownInt(const std::function<void()>& call) {
  try {
    call();
  } catch (int code) {
    return code;
  }
  return 0;
}

TEST(PipelineMessages, EveryKindCopiesAsItsOwnTypeWithItsContent) {
  std::vector<Msg> messages;
  messages.emplace_back(new CVdxMessageStart);
  messages.emplace_back(new CVdxMessageEnd);
  messages.emplace_back(new CVdxMessagePageStart);
  messages.emplace_back(new CVdxMessagePageEnd);
  messages.emplace_back(new CVdxMessageWindowStart);
  messages.emplace_back(new CVdxMessageWindowEnd);
  // The plain pointers data, buffer and image stay valid after the vector takes ownership, because
  // the messages live on the heap and do not move when it grows.
  auto* data = new CVdxMessageData;
  data->GetBuffer().Assign("raw bytes", 9);
  messages.emplace_back(data);
  messages.emplace_back(new CVdxMessageError(14));
  messages.emplace_back(new CVdxMessageValLong(183, -2));
  messages.emplace_back(new CVdxMessageValRat(6, 600, 2));
  auto* buffer = new CVdxMessageBuffer(249);
  // The length is given because the bytes are not text.
  buffer->Assign("\x01\x02\x03", 3);
  messages.emplace_back(buffer);
  auto* image = new CVdxMessageImage;
  ASSERT_TRUE(image->CreateSamples(9, 4, 8, 1));
  std::memset(image->GetImage(), 0x5A, image->GetImageSize());
  messages.emplace_back(image);
  messages.emplace_back(new CVdxMessageStr(133, "T123456789A"));
  messages.emplace_back(new CVdxMessageValRect(1018, CRectangle(1, 2, 30, 40)));
  messages.emplace_back(new CVdxMessageSetting);
  for (const Msg& m : messages) {
    SCOPED_TRACE(m->GetType());
    Msg copy(m->CreateCopy());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), m.get());
    EXPECT_EQ(m->GetType(), copy->GetType());
    // Markers and errors carry no value, so ids are compared only where there is one.
    if (m->GetVal()) {
      ASSERT_TRUE(copy->GetVal());
      EXPECT_EQ(m->GetVal()->GetId(), copy->GetVal()->GetId());
    }
  }
  Msg dataCopy(data->CreateCopy());
  const CBuffer& copied = static_cast<CVdxMessageData*>(dataCopy.get())->GetBuffer();
  ASSERT_EQ(9u, copied.GetSize());
  // Different addresses with equal bytes: the copy has its own buffer.
  EXPECT_NE(data->GetBuffer().GetData(), copied.GetData());
  EXPECT_EQ(0, std::memcmp("raw bytes", copied.GetData(), 9));
  Msg imageCopy(image->CreateCopy());
  CImage& im = *static_cast<CVdxMessageImage*>(imageCopy.get());
  EXPECT_NE(image->GetImage(), im.GetImage());
  EXPECT_TRUE(image->IsEqual(im));
  // Index 7 is the error message, after six markers and the data message. The temporary owner
  // lives until the end of the full expression, so the code is read before the copy is deleted.
  EXPECT_EQ(14, static_cast<CVdxMessageError*>(Msg(messages[7]->CreateCopy()).get())->GetCode());
}

TEST(PipelineMessages, CopyValueByKind) {
  uint8_t out[64];
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(1, CVdxMessageValLong(180, -7).CopyValue(out));
  int32_t word;
  std::memcpy(&word, out, 4);
  EXPECT_EQ(-7, word);

  // 4/6 is stored in lowest terms, so numerator 2 and denominator 3 come out.
  EXPECT_EQ(1, CVdxMessageValRat(6, 4, 6).CopyValue(out));  // 2/3, as its two words
  tagRATVAL rat;
  std::memcpy(&rat, out, sizeof rat);
  EXPECT_EQ(2, rat.numerator);
  EXPECT_EQ(3, rat.denominator);

  CVdxMessageBuffer buffer(250);
  buffer.Assign("abcde", 5);
  EXPECT_EQ(1, buffer.CopyValue(out));
  EXPECT_EQ(0, std::memcmp(out, "abcde", 5));

  EXPECT_EQ(1, CVdxMessageStr(216, "12").CopyValue(out));
  // The buffer still begins with "abcde" from the step before. Without a copied terminator this
  // would read "12cde", so the match shows that the zero is written too.
  EXPECT_STREQ("12", reinterpret_cast<char*>(out));

  EXPECT_EQ(1, CVdxMessageValRect(1018, CRectangle(5, 6, 7, 8)).CopyValue(out));
  int32_t rect[4];
  std::memcpy(rect, out, sizeof rect);
  // The first and last words fix the order of the four: the arguments are written as they were
  // given, 5 first and 8 last.
  EXPECT_EQ(5, rect[0]);
  EXPECT_EQ(8, rect[3]);

  // A setting writes nothing; a marker or an error has no value.
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(1, CVdxMessageSetting().CopyValue(out));
  EXPECT_EQ(0xEE, out[0]);
  EXPECT_EQ(VDX_UNKNOWN, ThrownInt([&] { CVdxMessagePageStart().CopyValue(out); }));
  EXPECT_EQ(VDX_UNKNOWN, ThrownInt([&] { CVdxMessageError(4).CopyValue(out); }));
  EXPECT_EQ(nullptr, CVdxMessageEnd().GetVal());
}

// True makes an allocation fail. The limit lies between the small message objects, which must
// still be allocated, and the 200000 bytes of the data.
bool FailLargeAllocations(size_t bytes) { return bytes > 100000; }
void NoPause(uint32_t) {}

TEST(PipelineMessages, ACopyThatCannotBeMadeWhole_IsNone) {
  CVdxMessageData data;
  // Must come before the seams are set, or this allocation would fail instead of the copy's.
  ASSERT_TRUE(data.GetBuffer().SetSize(200000));
  SetAllocationSeams(&NoPause, &FailLargeAllocations);
  CVdxMessage* copy = data.CreateCopy();
  // Reset before the result is checked, so that no later allocation in the process meets the
  // failing seam.
  SetAllocationSeams(nullptr, nullptr);
  EXPECT_EQ(nullptr, copy);
  delete copy;

  // Result records too short for their layout copy as none.
  CVdxSkewResult skew;
  skew.Assign("12345678901234567890123", 23);
  EXPECT_EQ(nullptr, skew.CreateCopy());
  CVdxOutlineResult outline;
  outline.SetSize(47);
  EXPECT_EQ(nullptr, outline.CreateCopy());
}

TEST(PipelineMessages, ErrorFromADeviceErrorAndFromNone) {
  EXPECT_EQ(VDX_UNKNOWN, CVdxMessageError(static_cast<CVdxError*>(nullptr)).GetCode());
  EXPECT_EQ(VDX_JAM, CVdxMessageError(new CVdxError(VDX_JAM)).GetCode());
}

TEST(PipelineMessages, SettingAndOutlineCopiesAreIndependent) {
  CVdxMessageSetting setting;
  int32_t before = -1;
  ASSERT_TRUE(setting.Get(109, &before));
  Msg copy(setting.CreateCopy());
  ASSERT_TRUE(copy);
  auto* copied = static_cast<CVdxMessageSetting*>(copy.get());
  // Changed in the copy only: the source must still return the value read before, whatever the
  // default is.
  CVdxValLong quality(109, 40);
  ASSERT_TRUE(copied->SetValue(&quality));
  int32_t a = 0, b = 0;
  ASSERT_TRUE(setting.Get(109, &a));
  ASSERT_TRUE(copied->Get(109, &b));
  EXPECT_EQ(before, a);
  EXPECT_EQ(40, b);

  // An outline of exactly its header, and one with lists: the copy's pointers point into it.
  for (int32_t firstCount : {0, 2}) {
    CVdxOutlineResult outline;
    // Room for the header, eight bytes per entry of the first list and eight more for the second.
    // With two entries that is the header plus 24 bytes.
    ASSERT_TRUE(outline.SetSize(CVdxOutlineResult::kHeaderSize + 8u * uint32_t(firstCount) + 8));
    outline.ZeroFill();
    VDXOUTLINEHEADER header{};
    header.firstCount = firstCount;
    std::memcpy(outline.GetData(), &header, sizeof header);
    // The header must be in place first, since the second list's position depends on firstCount:
    // 16 bytes after the first list for two entries.
    outline.PointIntoSelf();
    Msg c(outline.CreateCopy());
    ASSERT_TRUE(c);
    auto* o = static_cast<CVdxOutlineResult*>(c.get());
    VDXOUTLINEHEADER h;
    std::memcpy(&h, o->GetData(), sizeof h);
    // The pointers must lead into the copy's own block. A plain byte copy would leave them
    // pointing into outline, which dangles once that is gone.
    EXPECT_EQ(o->GetData() + CVdxOutlineResult::kHeaderSize, h.firstList);
    EXPECT_EQ(o->GetData() + CVdxOutlineResult::kHeaderSize + 8 * firstCount, h.secondList);
  }
}

TEST(PipelineMessages, EventHandleIsSignalledWhenItsMessageGoes) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE mine = nullptr;
  // A second handle to the same event lets the test watch it after the message has taken the first
  // one.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &mine, 0, FALSE, DUPLICATE_SAME_ACCESS));
  auto* message = new VdxMessageEventHandle(event);
  Msg copy(message->CreateCopy());
  ASSERT_NE(nullptr, static_cast<VdxMessageEventHandle*>(copy.get())->GetHandle());
  // A timeout of 0 only polls: making the copy must not have signalled the event.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(mine, 0));
  // Deleting the source signals the event even though the copy still exists.
  delete message;
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mine, 0));
  CloseHandle(mine);
  // Without a handle it copies as a message without one.
  Msg none(VdxMessageEventHandle(nullptr).CreateCopy());
  EXPECT_EQ(nullptr, static_cast<VdxMessageEventHandle*>(none.get())->GetHandle());
}

}  // namespace
