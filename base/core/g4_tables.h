// Code tables of the CCITT facsimile coder and decoder (modified Huffman run codes, extended
// make-up codes, two-dimensional mode codes, EOL). Built once, at first use, from the code list
// in g4tables.cpp; nothing here is typed twice.
#pragma once
#include <cstdint>

namespace g4 {

// Longest line either direction handles, in pixels (2500 bytes).
const long kMaxWidth = 20000;

// One code word for the coder, right-aligned in `bits`.
struct Code {
  uint32_t bits;
  uint8_t length;
};

// Decoder entry for a look-ahead index.
enum EntryKind : uint8_t {
  kInvalid = 0,
  kTerminating,  // run value ends the run
  kMakeUp,       // run value, more codes follow
  kEol,          // 000000000001
  kUncompressed, // one-dimensional uncompressed-mode entry 000000001111
};

struct RunEntry {
  uint16_t value;
  uint8_t length;
  uint8_t kind;
};

enum ModeKind : uint8_t {
  kModeInvalid = 0,
  kModePass,
  kModeHorizontal,
  kModeVertical,   // delta in `delta`
  kModeExtension,  // 0000001 followed by three bits
};

struct ModeEntry {
  uint8_t kind;
  uint8_t length;
  int8_t delta;
};

const int kWhiteLookahead = 12;
const int kBlackLookahead = 13;
const int kModeLookahead = 7;

struct Tables {
  // Coder: terminating codes 0..63, make-up codes for n × 64 (index n, 1..40: 1..27 per colour,
  // 28..40 the shared extended codes 1792..2560).
  Code terminating[2][64];
  Code makeUp[2][41];
  Code pass, horizontal, vertical[7];  // vertical[3 + delta]
  Code eol;

  // Decoder: run codes by 12-bit (white) and 13-bit (black) look-ahead, mode codes by 7 bits.
  RunEntry white[1 << kWhiteLookahead];
  RunEntry black[1 << kBlackLookahead];
  ModeEntry mode[1 << kModeLookahead];
};

// The tables, built on the first call (thread-safe).
const Tables& GetTables();

}  // namespace g4
