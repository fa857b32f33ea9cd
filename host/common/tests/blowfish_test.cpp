/*
 * Checks BlowfishCipher and its buffer helpers against published vectors, against its own length
 * and chaining rules, and against the openssl program. EcbHex turns one encryption into hex text,
 * and LengthMessage turns a thrown length error into text, so both can be compared with plain
 * literals. The tests share no state, but several reuse one cipher object for many calls, which
 * works only because each call starts again from the initial vector.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>

#include "blowfish_cipher.h"
#include "test_util.h"

using hc_test::FromHex;
using hc_test::ToHex;

namespace {

std::string EcbHex(const std::vector<uint8_t>& key, const std::string& plainHex) {
  BlowfishCipher c(key.data(), key.size());
  std::vector<uint8_t> b = FromHex(plainHex);
  c.Encrypt(b.data(), b.size(), BlowfishCipher::ECB);
  return ToHex(b.data(), b.size());
}

// Catches std::length_error alone; an exception of another type passes through and fails the test,
// and a call that does not throw gives a text that no expected message equals.
std::string LengthMessage(std::function<void()> f) {
  try {
    f();
  } catch (const std::length_error& e) {
    return e.what();
  }
  return "(no length error)";
}

}  // namespace

// The published ECB vectors (key, plain, cipher).
TEST(Blowfish, PublishedEcbVectors) {
  struct Case { const char* key; const char* plain; const char* cipher; };
  const Case cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.cipher, EcbHex(FromHex(c.key), c.plain)) << c.key;
    // The constructor reads the key from a temporary vector that is gone after this statement, so
    // the cipher must have finished with those bytes by then.
    BlowfishCipher bf(FromHex(c.key).data(), 8);
    std::vector<uint8_t> b = FromHex(c.cipher);
    bf.Decrypt(b.data(), 8, BlowfishCipher::ECB);
    EXPECT_EQ(c.plain, ToHex(b.data(), 8));
  }
}

// The published set of keys of 1 to 24 bytes (prefixes of one key) on one plain block.
TEST(Blowfish, PublishedKeyLengths) {
  const std::vector<uint8_t> key = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  const char* expected[24] = {
      "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
      "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
      "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
      "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
      "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080"};
  // Each length n takes the first n key bytes and compares with entry n - 1, so one byte of key
  // belongs to expected[0].
  for (size_t n = 1; n <= 24; ++n)
    EXPECT_EQ(expected[n - 1], EcbHex(std::vector<uint8_t>(key.begin(), key.begin() + n), "FEDCBA9876543210")) << n;
}

// The published chaining example: "7654321 Now is the time for " with its closing zero, padded.
TEST(Blowfish, PublishedCbcAndCfbExample) {
  const std::vector<uint8_t> key = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
  const char text[] = "7654321 Now is the time for ";  // 28 characters + the zero = 29 bytes
  uint8_t plain[32] = {};
  memcpy(plain, text, sizeof text);
  // The two words are the halves of the initial vector, and they serve both the CBC and the CFB
  // calls below.
  BlowfishCipher c(key.data(), key.size(), 0xFEDCBA98u, 0x76543210u);
  uint8_t b[32];
  c.Encrypt(plain, b, 32, BlowfishCipher::CBC);
  EXPECT_EQ("6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC", ToHex(b, 32));
  // Decrypting with the same object succeeds because the encryption before it did not carry its
  // chain over.
  c.Decrypt(b, 32, BlowfishCipher::CBC);
  EXPECT_EQ(0, memcmp(plain, b, 32));
  c.Encrypt(plain, b, 32, BlowfishCipher::CFB);
  // Only the 29 message bytes are compared, as the example ends there; the three zero bytes of
  // padding also go through the cipher but have no expected value.
  EXPECT_EQ("E73214A2822139CAF26ECF6D2EB9E76E3DA3DE04D1517200519D57A6C3", ToHex(b, 29));
  c.Decrypt(b, 32, BlowfishCipher::CFB);
  EXPECT_EQ(0, memcmp(plain, b, 32));
}

TEST(Blowfish, LengthErrorsAndLongKeys) {
  const uint8_t key[57] = {1, 2, 3};
  EXPECT_EQ("Incorrect key length", LengthMessage([&] { BlowfishCipher c(key, 0); }));
  BlowfishCipher c(key, 8);
  uint8_t b[16] = {};
  // The refused lengths are 0 and those that are no multiple of 8, and the message ends with the
  // length. The three calls also use a different mode each, 0, 1 and 2.
  EXPECT_EQ("Incorrect buffer length-12", LengthMessage([&] { c.Encrypt(b, 12, 0); }));
  EXPECT_EQ("Incorrect buffer length-0", LengthMessage([&] { c.Decrypt(b, 0, 1); }));
  EXPECT_EQ("Incorrect buffer length-9", LengthMessage([&] { c.Decrypt(b, b, 9, 2); }));

  uint8_t k57[57], a[8] = {}, z[8] = {};
  for (int i = 0; i < 57; ++i) k57[i] = uint8_t(i * 7 + 1);
  // A 57-byte key must act like its first 56 bytes. The last byte is 56 * 7 + 1 = 393, stored as
  // 137, so it would change the result if it were used.
  BlowfishCipher(k57, 57).Encrypt(a, 8, 0);
  BlowfishCipher(k57, 56).Encrypt(z, 8, 0);
  EXPECT_EQ(0, memcmp(a, z, 8));
}

TEST(Blowfish, ByteBuffersAndChainRestart) {
  const uint8_t key[] = "TulvaQen";
  // Length 8 takes the eight letters and leaves out the literal's closing zero.
  BlowfishCipher c(key, 8);
  Zor::Util::ByteBuffer six("abcdef", 6), eight("abcdef\0\0", 8);
  // Six bytes are filled up with zeros to a block of 8, so they must encrypt like the buffer that
  // holds those zeros already. Decryption does not take the zeros off again.
  EXPECT_TRUE(EncryptByteBuffer(c, six));
  EXPECT_TRUE(EncryptByteBuffer(c, eight));
  ASSERT_EQ(8u, six.Size());
  EXPECT_EQ(0, memcmp(six.Data(), eight.Data(), 8));
  EXPECT_TRUE(DecryptByteBuffer(c, six));
  EXPECT_EQ(0, memcmp(six.Data(), "abcdef\0\0", 8));

  Zor::Util::ByteBuffer twelve("0123456789ab", 12);
  // Twelve bytes are no whole number of blocks: the helper answers false and leaves the data as it
  // was, whereas an empty buffer makes both helpers throw.
  EXPECT_FALSE(DecryptByteBuffer(c, twelve));
  EXPECT_EQ(0, memcmp(twelve.Data(), "0123456789ab", 12));
  Zor::Util::ByteBuffer empty;
  EXPECT_THROW(EncryptByteBuffer(c, empty), std::length_error);
  EXPECT_THROW(DecryptByteBuffer(c, empty), std::length_error);

  // In CBC and CFB the second block depends on the first cipher block. Two calls of 8 bytes
  // restart the chain, so their first block equals that of the 16-byte call and their second
  // differs.
  for (int mode : {1, 2}) {
    uint8_t whole[16], split[16];
    for (int i = 0; i < 16; ++i) whole[i] = split[i] = uint8_t(i);
    c.Encrypt(whole, 16, mode);
    c.Encrypt(split, 8, mode);
    c.Encrypt(split + 8, 8, mode);
    EXPECT_EQ(0, memcmp(whole, split, 8)) << mode;
    EXPECT_NE(0, memcmp(whole + 8, split + 8, 8)) << mode;
  }
  // A mode number outside the three works as ECB.
  uint8_t e1[8] = {9}, e2[8] = {9};
  c.Encrypt(e1, 8, 0);
  c.Encrypt(e2, 8, 7);
  EXPECT_EQ(0, memcmp(e1, e2, 8));
}

TEST(Blowfish, PassText) {
  Zor::Util::ByteBuffer b("secret settings", 15);
  // Without a pass text the call is refused and the buffer keeps its 15 bytes; with one it grows
  // to 16.
  EXPECT_FALSE(CryptWithPassText("", b, true));
  EXPECT_EQ(15u, b.Size());
  ASSERT_TRUE(CryptWithPassText("pw", b, true));
  ASSERT_EQ(16u, b.Size());
  EXPECT_NE(0, memcmp(b.Data(), "secret settings", 15));
  // Cutting the encrypted data to 15 bytes breaks the block size, so decryption must answer false
  // even with the right pass text.
  Zor::Util::ByteBuffer wrong(b.Data(), 15);
  EXPECT_FALSE(CryptWithPassText("pw", wrong, false));
  ASSERT_TRUE(CryptWithPassText("pw", b, false));
  EXPECT_EQ(0, memcmp(b.Data(), "secret settings\0", 16));
}

// Random data and 16-byte keys in all three modes, against openssl's Blowfish.
TEST(Blowfish, AgreesWithOpenssl) {
  if (!hc_test::HaveOpenssl()) GTEST_SKIP() << "openssl is not installed here";
  const std::string dir = hc_test::TempDir(L"bf");
  // The fixed seed makes every run use the same keys and data, so a failure can be repeated.
  std::mt19937 rng(38);
  // The index is the mode number given to the cipher, so the order must stay ECB, CBC, CFB.
  const char* names[3] = {"bf-ecb", "bf-cbc", "bf-cfb"};
  for (int round = 0; round < 3; ++round) {
    uint8_t key[16];
    for (auto& k : key) k = uint8_t(rng());
    const uint32_t ivl = rng(), ivr = rng();
    // The size is a multiple of 8 from 8 to 1600 bytes, because openssl is run with -nopad and the
    // cipher refuses partial blocks.
    std::string data(8 * (1 + rng() % 200), '\0');
    for (auto& ch : data) ch = char(rng());
    ASSERT_TRUE(hc_test::WriteFileBytes(dir + "plain.bin", data));
    BlowfishCipher c(key, sizeof key, ivl, ivr);
    for (int mode = 0; mode < 3; ++mode) {
      std::string mine = data;
      c.Encrypt(reinterpret_cast<uint8_t*>(&mine[0]), mine.size(), mode);
      uint8_t iv[8];
      for (int i = 0; i < 4; ++i) {
        // The words are written highest byte first, so 0x01020304 becomes 01 02 03 04, the byte
        // order in which openssl takes the vector.
        iv[i] = uint8_t(ivl >> (24 - 8 * i));
        iv[4 + i] = uint8_t(ivr >> (24 - 8 * i));
      }
      std::string cmd = std::string("openssl enc -provider legacy -provider default -") + names[mode] +
                        " -nopad -K " + ToHex(key, 16) + (mode ? " -iv " + ToHex(iv, 8) : std::string()) + " -in '" +
                        hc_test::HostPath(dir + "plain.bin") + "' -out '" + hc_test::HostPath(dir + "out.bin") + "'";
      std::string out;
      ASSERT_EQ(0, kt_test::RunHost(cmd + " 2>&1", &out)) << out;
      EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t*>(hc_test::ReadFileBytes(dir + "out.bin").data()), data.size()),
                ToHex(reinterpret_cast<const uint8_t*>(mine.data()), mine.size()))
          << names[mode];
      std::string back = mine;
      c.Decrypt(reinterpret_cast<uint8_t*>(&back[0]), back.size(), mode);
      EXPECT_TRUE(back == data) << names[mode];
    }
  }
}
