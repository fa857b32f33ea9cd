// The escape blocks of one command and the sense request after a failure, seen by a device that
// records every escape call.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "escape_block.h"
#include "page_device.h"

namespace {

// One recorded escape call. The request is copied because CPageDevice::Escape wipes and frees its
// block as soon as the call returns.
struct EscapeCall {
  DWORD code;
  std::vector<uint8_t> in;
  DWORD outSize;
};

// A still-image device in memory. Its Escape stores the request, then writes an answer with a
// chosen status and one repeated data byte. The tests keep it on the stack, so Release just counts
// down and deletes nothing.
class RecordingDevice final : public IStiDeviceW {
 public:
  std::vector<EscapeCall> calls;
  std::vector<bool> results;  // per call; missing entries succeed
  uint8_t readByte = 0x5A;
  ULONG refs = 1;

  HRESULT __stdcall QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG __stdcall AddRef() override { return ++refs; }
  ULONG __stdcall Release() override { return --refs; }
  HRESULT __stdcall Initialize(HINSTANCE, LPCWSTR, DWORD, DWORD) override { return S_OK; }
  HRESULT __stdcall GetCapabilities(void*) override { return E_NOTIMPL; }
  HRESULT __stdcall GetStatus(void*) override { return E_NOTIMPL; }
  HRESULT __stdcall DeviceReset() override { return E_NOTIMPL; }
  HRESULT __stdcall Diagnostic(void*) override { return E_NOTIMPL; }
  HRESULT __stdcall Escape(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD actual) override {
    const uint8_t* bytes = static_cast<const uint8_t*>(in);
    calls.push_back({code, std::vector<uint8_t>(bytes, bytes + inSize), outSize});
    // The call was stored just above, so calls.size() is its number counted from 1. With results
    // {false, true}, call 1 reads results[0] and fails, call 2 reads results[1] and succeeds, and
    // a call 3 would lie past the end and succeed.
    bool ok = calls.size() > results.size() || results[calls.size() - 1];
    uint8_t* answer = static_cast<uint8_t*>(out);
    // Just the low byte is written; the other three status bytes keep the zeros the caller put
    // there, so the 32-bit status is 1 or 2.
    answer[0] = ok ? 1 : 2;
    // The subtraction is unsigned and needs outSize to be at least 68. The 72-byte minimum gives
    // that, and then 4 bytes are filled.
    std::memset(answer + 68, readByte, outSize - 68);
    if (actual) *actual = outSize;
    // A refused command still returns S_OK: the escape call itself worked, and the failure shows
    // in the status alone. This makes the tests depend on the status check in CPageDevice::Escape.
    return S_OK;
  }
  HRESULT __stdcall GetLastError(LPDWORD) override { return E_NOTIMPL; }
  HRESULT __stdcall LockDevice(DWORD) override { return S_OK; }
  HRESULT __stdcall UnLockDevice() override { return S_OK; }
  HRESULT __stdcall RawReadData(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  HRESULT __stdcall RawWriteData(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  HRESULT __stdcall RawReadCommand(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  HRESULT __stdcall RawWriteCommand(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  HRESULT __stdcall Subscribe(void*) override { return E_NOTIMPL; }
  HRESULT __stdcall GetLastNotificationData(void*) override { return E_NOTIMPL; }
  HRESULT __stdcall UnSubscribe() override { return E_NOTIMPL; }
  HRESULT __stdcall GetLastErrorInfo(void*) override { return E_NOTIMPL; }
};

// The cases sit on both sides of the 4-byte limit. A read of 4 needs 68 + 4 = 72, the minimum
// itself, and a read of 5 needs 73; a write of 4 needs 24 + 4 = 28 and a write of 5 needs 29. A
// read leaves the request at 28, and a write leaves the answer at 72.
TEST(EscapeBlock, SizesFollowDirectionAndLength) {
  struct Case {
    uint32_t direction, length;
    size_t in, out;
  } cases[] = {
      {stipage::kNoData, 0, 28, 72},       {stipage::kDataIn, 3, 28, 72},    {stipage::kDataIn, 4, 28, 72},
      {stipage::kDataIn, 5, 28, 73},       {stipage::kDataIn, 128, 28, 196}, {stipage::kDataIn, 32768, 28, 32836},
      {stipage::kDataOut, 4, 28, 72},      {stipage::kDataOut, 5, 29, 72},   {stipage::kDataOut, 128, 152, 72},
      {stipage::kDataOut, 0, 28, 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "direction " << c.direction << ", length " << c.length);
    EXPECT_EQ(stipage::EscapeInputSize(c.direction, c.length), c.in);
    EXPECT_EQ(stipage::EscapeOutputSize(c.direction, c.length), c.out);
  }
}

TEST(EscapeBlock, WriteRequestLaysOutTheFields) {
  const uint8_t cdb[10] = {0x2A, 0, 0x96, 0, 0, 0, 0, 0, 0x10, 0};
  uint8_t data[16];
  for (int i = 0; i < 16; ++i) data[i] = uint8_t(0xA0 + i);
  // The 0xEE fill shows that the builder clears the block, since a byte it failed to set would not
  // compare as 0.
  std::vector<uint8_t> block(stipage::EscapeInputSize(stipage::kDataOut, 16), 0xEE);
  stipage::BuildEscapeInput(block.data(), stipage::kDataOut, cdb, 10, data, 16);
  // Offsets: direction at 0, CDB at 4, CDB length at 14, reserved at 16, data length at 20, data
  // from 24. Hence 24 + 16 = 40 bytes.
  const uint8_t expected[40] = {2,    0,    0,    0,    0x2A, 0,    0x96, 0,    0,    0,    0,    0,    0x10, 0,
                                10,   0,    0,    0,    0,    0,    16,   0,    0,    0,    0xA0, 0xA1, 0xA2, 0xA3,
                                0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
  ASSERT_EQ(block.size(), sizeof expected);
  EXPECT_EQ(0, std::memcmp(block.data(), expected, sizeof expected));

  // A six-byte CDB leaves the rest of the field zero even when the caller's buffer holds more.
  const uint8_t tur[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The 40-byte block still holds the write request. Bytes 24 to 27 were 0xA0 to 0xA3 and must now
  // be 0, so this also checks the clearing; the 12 bytes after the 28 of this request are not
  // compared.
  stipage::BuildEscapeInput(block.data(), stipage::kNoData, tur, 6, nullptr, 0);
  const uint8_t expectedTur[28] = {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(block.data(), expectedTur, sizeof expectedTur));
}

// READ(10) and SEND(10): data type, qualifier and the 24-bit transfer length, all big-endian.
TEST(PageDevice, ReadAndSendBlocksCarryTypeQualifierAndLength) {
  // The qualifier goes to bytes 4 and 5 and the length to bytes 6 to 8: 0x0103 becomes 01 03, and
  // 0x012345 becomes 01 23 45. The length 0x10000 needs the highest of its three bytes.
  struct Case {
    bool send;
    uint8_t type;
    uint16_t qualifier;
    uint32_t length;
    std::vector<uint8_t> cdb;
  } cases[] = {
      {false, 0x86, 0x0103, 0x012345, {0x28, 0, 0x86, 0, 0x01, 0x03, 0x01, 0x23, 0x45, 0}},
      {true, 0x96, 0x0000, 128, {0x2A, 0, 0x96, 0, 0, 0, 0, 0, 0x80, 0}},
      {false, 0x00, 0x0000, 0x10000, {0x28, 0, 0, 0, 0, 0, 0x01, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    uint8_t cdb[10];
    std::memset(cdb, 0xEE, sizeof cdb);
    (c.send ? stipage::SendCdb : stipage::ReadCdb)(cdb, c.type, c.qualifier, c.length);
    EXPECT_EQ(c.cdb, std::vector<uint8_t>(cdb, cdb + 10)) << "length " << c.length;
  }
}

TEST(PageDevice, SmallTransfersStillUseTheMinimumBlocks) {
  RecordingDevice device;
  stipage::CPageDevice page;
  page.AttachDevice(&device);
  uint8_t cdb[10];
  uint8_t three[3] = {};
  stipage::ReadCdb(cdb, 0x96, 0, 3);
  // The answer carries 4 data bytes here, but Escape copies just the 3 asked for, so the small
  // buffer is not overrun.
  ASSERT_TRUE(page.Run(cdb, 10, three, 3, stipage::kDataIn));
  uint8_t four[4] = {1, 2, 3, 4};
  stipage::SendCdb(cdb, 0x96, 0, 4);
  ASSERT_TRUE(page.Run(cdb, 10, four, 4, stipage::kDataOut));
  ASSERT_EQ(device.calls.size(), 2u);
  EXPECT_EQ(device.calls[0].code, 1u);
  EXPECT_EQ(device.calls[0].in.size(), 28u);
  EXPECT_EQ(device.calls[0].outSize, 72u);
  EXPECT_EQ(three[0], 0x5A);  // read from the answer's offset 68
  EXPECT_EQ(three[2], 0x5A);
  EXPECT_EQ(device.calls[1].in.size(), 28u);
  EXPECT_EQ(0, std::memcmp(device.calls[1].in.data() + 24, four, 4));
  // With the device detached, Close in the page's destructor has nothing to unlock or release.
  page.AttachDevice(nullptr);
}

TEST(PageDevice, FailureFetchesTheSenseOnceAndKeepsIt) {
  RecordingDevice device;
  device.readByte = 0x33;
  // The read is refused and the sense request that follows is accepted.
  device.results = {false, true};
  stipage::CPageDevice page;
  page.AttachDevice(&device);
  uint8_t page8c[128] = {};
  uint8_t cdb[10];
  stipage::ReadCdb(cdb, 0x8C, 1, 128);
  EXPECT_FALSE(page.Run(cdb, 10, page8c, 128, stipage::kDataIn));
  ASSERT_EQ(device.calls.size(), 2u);
  // 0x0E is the allocation length, 14, the same as the size of the sense buffer and the data
  // length expected at byte 20 of the request.
  const uint8_t requestSense[6] = {0x03, 0, 0, 0, 0x0E, 0};
  EXPECT_EQ(device.calls[1].in[0], 1u);  // data in
  EXPECT_EQ(0, std::memcmp(device.calls[1].in.data() + 4, requestSense, 6));
  EXPECT_EQ(device.calls[1].in[14], 6u);
  EXPECT_EQ(device.calls[1].in[20], 14u);
  EXPECT_EQ(device.calls[1].outSize, 82u);
  EXPECT_EQ(page.Sense()[0], 0x33);
  EXPECT_EQ(page.Sense()[13], 0x33);
  EXPECT_EQ(page8c[0], 0u);  // a failed read leaves the caller's buffer alone

  // A sense request that fails itself is not followed by another one; the sense is cleared.
  device.calls.clear();
  device.results = {false, false};
  EXPECT_FALSE(page.Run(stipage::kTestUnitReady, 6, nullptr, 0, stipage::kNoData));
  // TEST UNIT READY and one sense request. The sense held 0x33 from the first part, so the zero
  // below proves that it was cleared.
  EXPECT_EQ(device.calls.size(), 2u);
  EXPECT_EQ(page.Sense()[0], 0u);
  page.AttachDevice(nullptr);
}

// The sense request made after the failure meets the same null check in Escape, so Run simply
// returns false.
TEST(PageDevice, WithoutADeviceNothingIsSent) {
  stipage::CPageDevice page;
  EXPECT_FALSE(page.Run(stipage::kTestUnitReady, 6, nullptr, 0, stipage::kNoData));
  EXPECT_EQ(page.Lock(), E_FAIL);
}

}  // namespace
