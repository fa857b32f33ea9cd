/*
 * Pins the exact text that log values turn into: strings, numbers, bools, null pointers, thread
 * ids, hex words, addresses and enumeration values. The tables pair produced text with expected
 * text, and a loop then compares the pairs without stopping at a mismatch. MakeLogString puts its
 * arguments side by side with nothing between them, while JoinLogValues sets its first argument
 * between the others.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "log_text.h"

TEST(LogText, ValuesByType) {
  char buffer[256] = {};
  memcpy(buffer, "abc", 3);
  // An array loses its trailing zero bytes but keeps one between characters: these 8 bytes give
  // the 4 characters a, b, zero, c, and the 256-byte buffer gives just abc.
  char inner[8] = {'a', 'b', '\0', 'c'};
  const char* pointer = "xyz";
  const char* null = nullptr;
  char* mutablePointer = buffer;
  // Printed as a number, not as a character. In the mixed case below it follows -1LL, so the
  // expected text ends in -1200, which is -1 and then 200.
  unsigned char byte = 200;
  bool two;
  memset(&two, 2, 1);
  struct Case { std::string got, want; };
  const Case cases[] = {
      {MakeLogString("lone"), "lone"},
      {MakeLogString(""), ""},
      {MakeLogString(buffer), "abc"},
      {MakeLogString(inner), std::string("ab\0c", 4)},
      {MakeLogString(pointer), "xyz"},
      {MakeLogString(mutablePointer), "abc"},
      {MakeLogString(null), "(null)"},
      {MakeLogString(std::string("a\0b", 3)), std::string("a\0b", 3)},
      {MakeLogString(false, "/", two), "false/true"},
      {MakeLogString(-1, INT_MIN, 4294967295u, -1LL, byte), "-1-21474836484294967295-1200"},
      {MakeLogString(short(-7)), "-7"},
      {MakeLogString(nullptr), "(nullptr)"},
      {MakeLogString("This Thread: [", LogThreadId{26}, "] Execute Thread: [", LogThreadId{26}, "]"),
       "This Thread: [0x0000001a] Execute Thread: [0x0000001a]"},
      {MakeLogString(HexWord{0x2a}, " ", HexWord{0x12345}, " ", HexWord{0xFFFFFFFFu}), "0x002a 0x12345 0xffffffff"},
      {JoinLogValues(", ", 1, 2, 3), "1, 2, 3"},
      {JoinLogValues(", ", "alone"), "alone"},
      {JoinLogValues("", 1, "a", 2), "1a2"},
      {JoinLogValues(", ", std::string("s"), 4, TransportExceptionJam, TransportExceptionDevicePocket, pointer, -2,
                     std::string(""), std::string("t")),
       "s, 4, TransportExceptionJam, TransportExceptionDevicePocket, xyz, -2, , t"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, c.got);
  // A long text comes out whole.
  EXPECT_EQ(600u, MakeLogString(std::string(600, 'x')).size());
}

TEST(LogText, PointersHaveTheFullWidth) {
  // Two hex digits for each byte of a pointer: 8 zeros in a 32-bit build, 16 in a 64-bit one.
  const std::string zeros(sizeof(void*) * 2, '0');
  EXPECT_EQ("0x" + zeros, MakeLogString(static_cast<const void*>(nullptr)));
  std::string addr = zeros;
  addr.replace(addr.size() - 4, 4, "1000");
  EXPECT_EQ("0x" + addr, MakeLogString(reinterpret_cast<const void*>(uintptr_t(4096))));
  addr = zeros;
  // Addresses use capital digits, unlike the thread ids and hex words above, which are expected in
  // lower case.
  addr.replace(addr.size() - 3, 3, "ABF");
  int* p = reinterpret_cast<int*>(uintptr_t(0xabf));
  EXPECT_EQ("0x" + addr, MakeLogString(p));
  EXPECT_EQ(sizeof(void*) == 4 ? 10u : 18u, MakeLogString(p).size());
}

TEST(LogText, EnumerationNames) {
  struct Case { std::string got, want; };
  // Whether -1 has a name depends on the enumeration: FeedSource gives FeedSourceUnknown,
  // DeviceState the fallback with the number.
  const Case cases[] = {
      {MakeLogString(isFalse, isTrue, IsTrueValue(2)), "isFalseisTrueUnknown value : 2"},
      {MakeLogString(FeedSource(-1)), "FeedSourceUnknown"},
      {MakeLogString(FeedSourceCardMSR), "FeedSourceCardMSR"},
      {MakeLogString(FeedSource(6)), "Unknown value : 6"},
      {MakeLogString(FeedingStoppedReason(-1), ExceptionDetected), "UnknownFeedingStoppedReasonExceptionDetected"},
      {MakeLogString(ButtonType_Unknown, ButtonType_StartStop), "ButtonType_UnknownButtonType_StartStop"},
      {MakeLogString(DeviceState(-1)), "Unknown value : -1"},
      {MakeLogString(DeviceState(9)), "Unknown value : 9"},
      {MakeLogString(DeviceState_HandlingException), "DeviceState_HandlingException"},
      {MakeLogString(ImageColorTypeUnknown, ImageColorTypeGrayscaleUV), "ImageColorTypeUnknownImageColorTypeGrayscaleUV"},
      {MakeLogString(TransportRear, TransportSide(2)), "TransportRearUnknown value : 2"},
      {MakeLogString(DeviceStatusUnknown, DeviceStatusAttached), "DeviceStatusUnknownDeviceStatusAttached"},
      {MakeLogString(TransportExceptionCoverClosed, TransportException(33)),
       "TransportExceptionCoverClosedUnknown value : 33"},
      {MakeLogString(TransportExceptionDeviceUnknown, TransportExceptionDeviceImageFileSet),
       "TransportExceptionDeviceUnknownTransportExceptionDeviceImageFileSet"},
      {MakeLogString(TransportExceptionDevice(INT_MIN)), "Unknown value : -2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, c.got);
  EXPECT_STREQ("TransportExceptionPrinterInkLow", LogEnumName(LogEnum::TransportException, 20));
  // The plain lookup gives null for a value without a name, not the fallback text.
  EXPECT_EQ(nullptr, LogEnumName(LogEnum::ButtonType, -1));
}
