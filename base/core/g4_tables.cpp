/*
 * Turns the code words, kept as strings of '0' and '1', into the lookup tables for both
 * directions. Build makes right-aligned bit patterns for the coder and, through Fill, expands each
 * word over all look-ahead indexes that begin with it, so a decoder can find a code with one array
 * access. GetTables runs Build on its first call and hands out the same tables from then on.
 */
#include "g4_tables.h"

#include <cstdlib>
#include <cstring>

namespace g4 {
namespace {

// The code words, written as in the recommendations (most significant bit first).
const char* const kWhiteTerminating[64] = {
  "00110101", "000111", "0111", "1000", "1011", "1100", "1110", "1111",
  "10011", "10100", "00111", "01000", "001000", "000011", "110100", "110101",
  "101010", "101011", "0100111", "0001100", "0001000", "0010111", "0000011", "0000100",
  "0101000", "0101011", "0010011", "0100100", "0011000", "00000010", "00000011", "00011010",
  "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
  "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
  "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
  "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
};

const char* const kBlackTerminating[64] = {
  "0000110111", "010", "11", "10", "011", "0011", "0010", "00011",
  "000101", "000100", "0000100", "0000101", "0000111", "00000100", "00000111", "000011000",
  "0000010111", "0000011000", "0000001000", "00001100111", "00001101000", "00001101100",
  "00000110111", "00000101000", "00000010111", "00000011000", "000011001010", "000011001011",
  "000011001100", "000011001101", "000001101000", "000001101001", "000001101010", "000001101011",
  "000011010010", "000011010011", "000011010100", "000011010101", "000011010110", "000011010111",
  "000001101100", "000001101101", "000011011010", "000011011011", "000001010100", "000001010101",
  "000001010110", "000001010111", "000001100100", "000001100101", "000001010010", "000001010011",
  "000000100100", "000000110111", "000000111000", "000000100111", "000000101000", "000001011000",
  "000001011001", "000000101011", "000000101100", "000001011010", "000001100110", "000001100111",
};

// Make-up codes for 64 .. 1728, index n for n × 64.
const char* const kWhiteMakeUp[28] = {
  nullptr, "11011", "10010", "010111", "0110111", "00110110", "00110111", "01100100",
  "01100101", "01101000", "01100111", "011001100", "011001101", "011010010", "011010011",
  "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
  "011011011", "010011000", "010011001", "010011010", "011000", "010011011",
};

// The longest words here have 13 bits, which is why the black look-ahead is one bit wider than the
// white one.
const char* const kBlackMakeUp[28] = {
  nullptr, "0000001111", "000011001000", "000011001001", "000001011011", "000000110011",
  "000000110100", "000000110101", "0000001101100", "0000001101101", "0000001001010",
  "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
  "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
  "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
  "0000001100100", "0000001100101",
};

// Extended make-up codes 1792 .. 2560, shared by both colours.
const char* const kExtendedMakeUp[13] = {
  "00000001000", "00000001100", "00000001101", "000000010010", "000000010011",
  "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
  "000000011101", "000000011110", "000000011111",
};

const char* const kEolCode = "000000000001";
const char* const kUncompressed1D = "000000001111";
const char* const kPass = "0001";
const char* const kHorizontal = "001";
// Index i stands for a delta of i - 3, so the one-bit code in the middle is delta 0.
const char* const kVertical[7] = {"0000010", "000010", "010", "1", "011", "000011", "0000011"};
const char* const kExtension2D = "0000001";

// Leading zeros survive only in the length: "0001" becomes bits 1, length 4.
Code MakeCode(const char* text) {
  Code c{0, 0};
  for (const char* p = text; *p; ++p) {
    c.bits = (c.bits << 1) | (*p == '1' ? 1u : 0u);
    ++c.length;
  }
  return c;
}

// Fills every look-ahead index that starts with `text`. A slot already taken means the code
// list is not prefix-free, which is a mistake in this file.
template <typename Entry>
void Fill(Entry* table, int lookahead, const char* text, Entry entry) {
  // The bits behind the code word are free, so it owns a block of 1 << free neighbouring slots.
  // For "0001" in the 7-bit mode table, free is 3 and first is 8, and slots 8 to 15 get the entry.
  Code c = MakeCode(text);
  entry.length = c.length;
  int free = lookahead - c.length;
  uint32_t first = c.bits << free;
  for (uint32_t i = 0; i < (1u << free); ++i) {
    Entry& slot = table[first + i];
    // This test needs a table zeroed beforehand, since length 0 marks an empty slot.
    if (slot.length != 0) std::abort();
    slot = entry;
  }
}

// Fills one colour's run table. The length given as 0 in each entry is a placeholder that Fill
// replaces with the length of the word.
void FillRuns(RunEntry* table, int lookahead, const char* const* terminating,
              const char* const* makeUp) {
  for (int i = 0; i < 64; ++i) Fill(table, lookahead, terminating[i], RunEntry{uint16_t(i), 0, kTerminating});
  // Starts at 1 because index 0 of the make-up lists is nullptr; a run below 64 has no make-up
  // code.
  for (int i = 1; i < 28; ++i) Fill(table, lookahead, makeUp[i], RunEntry{uint16_t(i * 64), 0, kMakeUp});
  for (int i = 0; i < 13; ++i) Fill(table, lookahead, kExtendedMakeUp[i], RunEntry{uint16_t(1792 + i * 64), 0, kMakeUp});
  Fill(table, lookahead, kEolCode, RunEntry{0, 0, kEol});
  Fill(table, lookahead, kUncompressed1D, RunEntry{0, 0, kUncompressed});
}

Tables* Build() {
  Tables* t = new Tables;
  // Zero is also kInvalid and kModeInvalid, so an index that no code word claims reads as an
  // invalid entry with length 0.
  std::memset(t, 0, sizeof(*t));
  for (int i = 0; i < 64; ++i) {
    t->terminating[0][i] = MakeCode(kWhiteTerminating[i]);
    t->terminating[1][i] = MakeCode(kBlackTerminating[i]);
  }
  for (int i = 1; i < 28; ++i) {
    t->makeUp[0][i] = MakeCode(kWhiteMakeUp[i]);
    t->makeUp[1][i] = MakeCode(kBlackMakeUp[i]);
  }
  for (int i = 0; i < 13; ++i) {
    // 1792 / 64 is 28, so the shared codes continue the index right after 1728 and run / 64
    // selects the code for either colour, up to index 40 for 2560.
    t->makeUp[0][28 + i] = t->makeUp[1][28 + i] = MakeCode(kExtendedMakeUp[i]);
  }
  t->pass = MakeCode(kPass);
  t->horizontal = MakeCode(kHorizontal);
  for (int i = 0; i < 7; ++i) t->vertical[i] = MakeCode(kVertical[i]);
  t->eol = MakeCode(kEolCode);

  FillRuns(t->white, kWhiteLookahead, kWhiteTerminating, kWhiteMakeUp);
  FillRuns(t->black, kBlackLookahead, kBlackTerminating, kBlackMakeUp);

  Fill(t->mode, kModeLookahead, kPass, ModeEntry{kModePass, 0, 0});
  Fill(t->mode, kModeLookahead, kHorizontal, ModeEntry{kModeHorizontal, 0, 0});
  for (int i = 0; i < 7; ++i) Fill(t->mode, kModeLookahead, kVertical[i], ModeEntry{kModeVertical, 0, int8_t(i - 3)});
  // These seven bits are just the prefix of an extension; the three bits that follow it lie
  // outside the look-ahead.
  Fill(t->mode, kModeLookahead, kExtension2D, ModeEntry{kModeExtension, 0, 0});
  return t;
}

}  // namespace

const Tables& GetTables() {
  // The tables are held by pointer and not deleted, so references to them stay valid while other
  // static objects are destroyed at exit.
  static const Tables* tables = Build();
  return *tables;
}

}  // namespace g4
