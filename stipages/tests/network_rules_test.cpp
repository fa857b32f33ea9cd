// The KT-S1 network record's rules and layouts, and the password digest.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "network_rules.h"
#include "password_hash.h"
#include "host_tools.h"

namespace {

uint32_t Ip(int a, int b, int c, int d) { return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d); }

// Fifteen characters pass and sixteen fail. A leading digit or hyphen, a trailing hyphen, an
// underscore, a space and the byte 0xE4 are all refused.
TEST(NetworkRules, DeviceNames) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {{"a", true},          {"Scanner-01", true},  {"abcdefghijklmno", true}, {"abcdefghijklmnop", false},
               {"1scanner", false},  {"-scanner", false},   {"scanner-", false},       {"scan_ner", false},
               {"", false},          {"scan ner", false},   {"Z9", true},              {"sc\xE4nner", false}};
  for (const Case& c : cases) EXPECT_EQ(IsValidDeviceName(c.name), c.valid) << c.name;
}

TEST(NetworkRules, AddressesAndMasks) {
  struct Case {
    uint32_t value;
    bool host, mask;
  } cases[] = {
      {Ip(127, 0, 0, 1), false, false},       {Ip(0, 1, 2, 3), false, false},       {Ip(224, 0, 0, 1), false, false},
      {Ip(126, 1, 1, 1), true, false},        {Ip(223, 255, 255, 254), true, false}, {Ip(128, 0, 0, 1), true, false},
      {Ip(255, 255, 255, 255), false, false}, {0, false, false},                    {Ip(255, 255, 255, 254), false, true},
      {Ip(255, 0, 255, 0), false, false},     {Ip(255, 255, 255, 0), false, true},   {Ip(128, 0, 0, 0), true, true},
      {Ip(192, 168, 1, 20), true, false},     {Ip(255, 255, 0, 0), false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidHostAddress(c.value), c.host) << std::hex << c.value;
    EXPECT_EQ(IsValidSubnetMask(c.value), c.mask) << std::hex << c.value;
  }
}

// Colons may be left out or stand between groups of two or four digits, but a leading, trailing or
// doubled one fails, as do the all-zero and all-FF addresses.
TEST(NetworkRules, MacAddresses) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"00:1a:2B:3c:4D:5e", true}, {"001a2b3c4d5e", true},        {"001a:2b3c:4d5e", true},
               {"00:1a:2b:3c:4d", false},   {"00:1a:2b:3c:4d:5e:", false}, {":00:1a:2b:3c:4d:5e", false},
               {"00::1a:2b:3c:4d:5e", false}, {"00-1a-2b-3c-4d-5e", false}, {"00:00:00:00:00:00", false},
               {"FF:ff:FF:ff:FF:ff", false}, {"0g:1a:2b:3c:4d:5e", false},  {"", false}};
  for (const Case& c : cases) {
    uint8_t mac[6];
    EXPECT_EQ(ParseMacAddress(c.text, mac), c.valid) << c.text;
  }
  uint8_t mac[6];
  ASSERT_TRUE(ParseMacAddress("001A:2b3C:4d5E", mac));
  EXPECT_EQ(FormatMacAddress(mac), "00:1a:2b:3c:4d:5e");
}

TEST(NetworkRules, RecordLayouts) {
  uint8_t record[kNetworkRecordSize];
  // With no terminator to find, a parser that ran past a field's end would return more than 16 or
  // 33 characters.
  for (size_t i = 0; i < sizeof record; ++i) record[i] = uint8_t(0x41 + i % 26);  // no zero bytes anywhere
  NetworkSettings s = ParseNetworkRecord(record);
  EXPECT_EQ(s.name.size(), 16u);     // read within its field
  EXPECT_EQ(s.digest.size(), 33u);
  s.name = "kts1";
  s.digest = "0123456789abcdef0123456789abcdef";
  s.dhcp = false;
  s.ip = Ip(192, 168, 1, 20);
  s.mask = Ip(255, 255, 255, 0);
  s.gateway = Ip(192, 168, 1, 1);
  s.macFilter = true;
  s.mdns = true;
  s.macs = {};
  // Slot 0 stays empty, so this address must land at 64 + 6 = 70: an empty slot keeps its place.
  s.macs[1] = {0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  BuildNetworkRecord(s, record);
  // Bytes not set here are zero, while the record still held the letters from above, so the
  // comparison also shows that the builder clears unused space.
  uint8_t expected[kNetworkRecordSize] = {'k', 't', 's', '1'};
  std::memcpy(expected + 16, "0123456789abcdef0123456789abcdef", 32);
  // Offset 49 follows 16 name bytes and 33 digest bytes. These 15 bytes end at 64, where the MAC
  // slots begin.
  const uint8_t tail[] = {0, 192, 168, 1, 20, 255, 255, 255, 0, 192, 168, 1, 1, 1, 1};
  std::memcpy(expected + 49, tail, sizeof tail);
  const uint8_t mac[] = {0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  std::memcpy(expected + 70, mac, 6);
  EXPECT_EQ(0, std::memcmp(record, expected, sizeof expected));
  EXPECT_TRUE(SameNetworkSettings(ParseNetworkRecord(record), s));
  NetworkSettings upper = s;
  upper.digest = "0123456789ABCDEF0123456789ABCDEF";
  EXPECT_TRUE(SameNetworkSettings(upper, s));

  uint8_t init[kNetworkInitSize];
  BuildNetworkInitRecord(init);
  for (size_t i = 0; i < 94; ++i) ASSERT_EQ(init[i], 0) << i;
  EXPECT_EQ(init[94], 1);

  uint8_t parameter[kParameterRecordSize];
  std::memset(parameter, 'x', sizeof parameter);
  std::memcpy(parameter, "ethaddr\0", 8);
  std::string name, value;
  ParseParameterRecord(parameter, &name, &value);
  EXPECT_EQ(name, "ethaddr");
  EXPECT_EQ(value, std::string(64, 'x'));  // no zero byte: ends with the field
}

TEST(NetworkRules, CertificateRecord) {
  std::vector<uint8_t> file = {1, 2, 3};
  std::vector<uint8_t> r = BuildCertificateRecord(file, "pw");
  // Both lengths are big-endian, and the second counts the password's closing zero, so two letters
  // give 3.
  EXPECT_EQ(r, (std::vector<uint8_t>{0, 0, 0, 3, 1, 2, 3, 0, 0, 0, 3, 'p', 'w', 0}));
  EXPECT_TRUE(BuildCertificateRecord({}, "pw").empty());
  EXPECT_EQ(BuildCertificateRecord(std::vector<uint8_t>(32768, 7), "").size(), 4u + 32768 + 4 + 1);
  EXPECT_TRUE(BuildCertificateRecord(std::vector<uint8_t>(32769, 7), "").empty());
}

TEST(PasswordDigest, Rfc1321SuiteAndOpenssl) {
  struct Case {
    std::string text, digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) EXPECT_EQ(HashPassword(c.text), c.digest) << c.text;
  // A password of 32 characters against the host's own tool.
  const std::string password = "Kt-S1 p4ssw0rd with 32 chars !!!";
  ASSERT_EQ(password.size(), 32u);
  std::string output;
  // printf adds no newline, which would change the digest. The single quotes work only while the
  // password contains none. With -r the digest is printed first, hence the first 32 characters
  // below.
  ASSERT_EQ(kt_test::RunHost("printf '%s' '" + password + "' | openssl dgst -md5 -r", &output), 0) << output;
  EXPECT_EQ(output.substr(0, 32), HashPassword(password));
}

}  // namespace
