/*
 * Checks the bit and byte line routines in two ways: by small buffers with results worked out by
 * hand, and by comparing runs, copies, counts and shifts with a reference that handles one bit at
 * a time. The reference rests on Bit and Put, which number bits from the most significant bit of
 * the first byte; the routines must use the same numbering to agree. Its random buffers come from
 * fixed seeds, and set, clear and copy results are compared as whole buffers, so bits changed
 * outside the requested range also fail. The tests share no state and can run in any order.
 */
#include "bit_lines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Bit 9, for example, is in byte 1 under the mask 0x40. The index is not checked, so callers keep
// it below eight times the buffer size.
bool Bit(const Bytes& b, uint32_t i) { return (b[i / 8] >> (7 - i % 8)) & 1; }
void Put(Bytes& b, uint32_t i, bool on) {
  if (on)
    b[i / 8] |= uint8_t(0x80 >> (i % 8));
  else
    b[i / 8] &= uint8_t(~(0x80 >> (i % 8)));
}

Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = uint8_t(rng());
  return b;
}

TEST(BitLines, ExamplesFromUse) {
  Bytes counted = {0xFF, 0x0F};
  EXPECT_EQ(CountBits(counted.data(), 12), 8u);
  EXPECT_EQ(CountBits(counted.data(), 16), 12u);
  EXPECT_EQ(CountBits(nullptr, 8), 0u);

  Bytes line = {0x80, 0x00};
  // A positive count moves bits towards higher indexes: bit 0 lands at bit 9, the 0x40 of byte 1.
  // A negative count moves them back.
  ShiftBits(line.data(), 9, 2);
  EXPECT_EQ(line, (Bytes{0x00, 0x40}));
  ShiftBits(line.data(), -9, 2);
  EXPECT_EQ(line, (Bytes{0x80, 0x00}));
  line = {0xFF, 0x00};
  ShiftBits(line.data(), 3, 2);
  EXPECT_EQ(line, (Bytes{0x1F, 0xE0}));

  Bytes mirror = {0xC0, 0x01};
  MirrorBits(mirror.data(), 2);
  EXPECT_EQ(mirror, (Bytes{0x80, 0x03}));
  Bytes lines = {0xC0, 0x01, 0x80, 0x00};
  // Lines are mirrored one by one; mirroring the four bytes as one run would give 00 01 80 03
  // instead.
  MirrorBitLines(lines.data(), 4, 2);
  EXPECT_EQ(lines, (Bytes{0x80, 0x03, 0x00, 0x01}));
}

TEST(BitLines, ByteOrderUtilities) {
  Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Whole three-byte pixels change places while the bytes inside each keep their order; the tenth
  // byte belongs to no whole pixel and stays.
  ReversePixels24(pixels.data(), 10);
  EXPECT_EQ(pixels, (Bytes{7, 8, 9, 4, 5, 6, 1, 2, 3, 10}));
  Bytes elements = {1, 2, 3, 4, 5, 6, 7};
  ReverseElements(elements.data(), 7, 2);
  EXPECT_EQ(elements, (Bytes{2, 1, 4, 3, 6, 5, 7}));
  Bytes words = {1, 2, 3};
  Swap16(words.data(), 3);
  EXPECT_EQ(words, (Bytes{2, 1, 3}));
  Bytes run = {1, 2, 3};
  ReverseBytes(run.data(), 3);
  EXPECT_EQ(run, (Bytes{3, 2, 1}));
  SwapBytes(&run[0], &run[2]);
  EXPECT_EQ(run, (Bytes{1, 2, 3}));
}

TEST(BitLines, InvertAndCombine) {
  Bytes b = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  InvertBytes(b.data() + 1, 7);  // unaligned, words then the rest
  EXPECT_EQ(b, (Bytes{0, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 8}));
  Bytes copy(9);
  CopyInvertBytes(copy.data(), b.data(), 9);
  EXPECT_EQ(copy[1], 1);
  EXPECT_EQ(copy[8], 0xF7);
  uint32_t w[2] = {0, 0xF0F0F0F0u}, out[2];
  CopyInvertWords(w, out, 2);
  EXPECT_EQ(out[0], 0xFFFFFFFFu);
  InvertWords(out, 2);
  EXPECT_EQ(out[1], 0xF0F0F0F0u);

  Bytes t = {0xF0, 0xF0}, s = {0x3C, 0xFF};
  AndBytes(t.data(), s.data(), 2);
  EXPECT_EQ(t, (Bytes{0x30, 0xF0}));
  OrBytes(t.data(), s.data(), 1);
  EXPECT_EQ(t, (Bytes{0x3C, 0xF0}));
  XorBytes(t.data(), s.data(), 2);
  EXPECT_EQ(t, (Bytes{0x00, 0x0F}));

  Bytes grey(10, 9);
  Bytes mask = {0xA0, 0x40};
  // A set mask bit clears its byte: 0xA0 covers bytes 0 and 2, and 0x40 in the second mask byte
  // covers byte 9.
  ClearMaskedBytes(grey.data(), mask.data(), 10);
  EXPECT_EQ(grey, (Bytes{0, 9, 0, 9, 9, 9, 9, 9, 9, 0}));
}

TEST(BitLines, ShiftLines) {
  Bytes two = {0x0F, 0xF0, 0xAA, 0x0F, 0xF0, 0xAA};
  ShiftLinesLeftBits(two.data(), 4, 3, 2);
  EXPECT_EQ(two, (Bytes{0xFF, 0x0A, 0xA0, 0xFF, 0x0A, 0xA0}));
  Bytes one = {0x0F, 0xF0, 0xAA};
  ShiftLinesLeftBits(one.data(), 12, 3, 1);
  // The first 12 bits are the old bits 12..23; the vacated last byte keeps its content.
  EXPECT_EQ(one[0], 0x0A);
  EXPECT_EQ(one[1] & 0xF0, 0xA0);
  EXPECT_EQ(one[2], 0xAA);

  Bytes bytes = {1, 2, 3, 4, 5, 6};
  // The vacated byte at the end of a line keeps its old value here, whereas ShiftBytes below fills
  // with zeros.
  ShiftLinesLeftBytes(bytes.data(), 1, 3, 2);
  EXPECT_EQ(bytes, (Bytes{2, 3, 3, 5, 6, 6}));
  Bytes run = {1, 2, 3, 4};
  ShiftBytes(run.data(), 1, 4);
  EXPECT_EQ(run, (Bytes{0, 1, 2, 3}));
  ShiftBytes(run.data(), -2, 4);
  EXPECT_EQ(run, (Bytes{2, 3, 0, 0}));
  ShiftBytes(run.data(), 9, 4);
  EXPECT_EQ(run, (Bytes{0, 0, 0, 0}));
}

TEST(BitLines, ColumnsAndGuards) {
  Bytes image(6, 0);
  SetBitColumn(image.data(), 9, 2, 3);
  EXPECT_EQ(image, (Bytes{0, 0x40, 0, 0x40, 0, 0x40}));
  ClearBitColumn(image.data(), 9, 2, 2);
  EXPECT_EQ(image, (Bytes{0, 0, 0, 0, 0, 0x40}));
  SetBitColumn(image.data(), 16, 2, 3);  // outside the line: nothing
  EXPECT_EQ(image[5], 0x40);
  // Null pointers and zero counts do nothing.
  SetBitRun(nullptr, 0, 5);
  CopyBitsAt(nullptr, 0, image.data(), 0, 5);
  ShiftBits(nullptr, 3, 4);
  MirrorBitLines(image.data(), 6, 0);
  InvertBytes(nullptr, 4);
}

// Bit runs, copies and shifts against a one-bit-at-a-time reference, over unaligned positions.
TEST(BitLines, BitOperationsMatchAReference) {
  // The largest run ends before bit 19 + 39 = 58 and the largest source range before 13 + 39 = 52,
  // both inside the 64 bits of the buffers.
  for (uint32_t first = 0; first < 20; ++first) {
    for (uint32_t count = 0; count < 40; count += 3) {
      Bytes got = RandomBytes(8, first * 100 + count), want = got;
      SetBitRun(got.data(), first, count);
      for (uint32_t i = 0; i < count; ++i) Put(want, first + i, true);
      EXPECT_EQ(got, want) << "set " << first << "+" << count;
      ClearBitRun(got.data(), first, count);
      for (uint32_t i = 0; i < count; ++i) Put(want, first + i, false);
      EXPECT_EQ(got, want) << "clear " << first << "+" << count;

      const Bytes source = RandomBytes(8, count);
      for (uint32_t sourceBit : {0u, 3u, 8u, 13u}) {
        Bytes target = RandomBytes(8, first), expect = target;
        CopyBitsAt(target.data(), first, source.data(), sourceBit, count);
        for (uint32_t i = 0; i < count; ++i) Put(expect, first + i, Bit(source, sourceBit + i));
        EXPECT_EQ(target, expect) << "copy " << first << "<-" << sourceBit << "+" << count;

        Bytes ored = RandomBytes(8, first + 7), expectOr = ored;
        // OrBits takes a start bit for the source only; the target starts at bit 0, and bits
        // already set there stay set.
        OrBits(ored.data(), source.data(), sourceBit, count);
        for (uint32_t i = 0; i < count; ++i)
          if (Bit(source, sourceBit + i)) Put(expectOr, i, true);
        EXPECT_EQ(ored, expectOr);
      }
      uint32_t ones = 0;
      for (uint32_t i = 0; i < count; ++i) ones += Bit(source, i);
      EXPECT_EQ(CountBits(source.data(), count), ones);
    }
  }
  Bytes plain = RandomBytes(4, 1), target(4, 0);
  CopyBits(target.data(), plain.data(), 32);
  EXPECT_EQ(target, plain);
  CopyBits(target.data(), 4, plain.data(), 8);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(Bit(target, 4 + i), Bit(plain, i));

  for (int n = -20; n <= 20; ++n) {
    Bytes line = RandomBytes(3, 40 + n), want(3, 0);
    // Places whose source would lie outside the 24 bits stay 0 in the wanted line, so bits shifted
    // in must be zeros.
    for (int i = 0; i < 24; ++i) {
      int from = i - n;
      if (from >= 0 && from < 24) Put(want, i, Bit(line, from));
    }
    ShiftBits(line.data(), n, 3);
    EXPECT_EQ(line, want) << "shift " << n;
  }
}

}  // namespace
