// The reader behind the MICR engine: an E-13B or CMC-7 code line read from the three-track
// magnetic waveform by matching each character position against the characters' expected
// signals, with the cut-out of the code line's image as a check for characters without magnetic
// ink.
// Pure C++.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mocr {

// An 8-bit grey image of the document turned a quarter clockwise (its lines run along the
// document, the last line at its right edge; column 0 at its bottom edge), and the rectangle
// of it to look at.
struct ReaderImage {
  const uint8_t* pixels = nullptr;
  int32_t width = 0, height = 0, stride = 0, resolution = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct ReaderInput {
  const uint8_t* planes = nullptr;  // `channels` planes of `length / channels` samples
  size_t length = 0;
  int32_t channels = 0;
  int32_t micrometresPerSample = 0;
  const ReaderImage* image = nullptr;  // optional
  bool spaces = false;                 // blank positions inside the line are kept as ' '
  int font = 13;                       // 13 E-13B, 7 CMC-7
};

// Candidate 0 is the decision, candidate 1 the runner-up; both have a character and a confidence
// (0 to 100) per position. A position read with confidence below kAccept is the reject symbol in
// candidate 0.
struct ReaderResult {
  std::string text[2];
  std::vector<int32_t> confidence[2];
};

const int kAccept = 60;
const char kReject = '?';

enum ReaderError { kReadOk = 0, kReadBadInput = 1, kReadBadFont = 2 };

// The E-13B symbols come out as ':' (transit), ';' (amount), '<' (on-us) and '=' (dash), the
// CMC-7 symbols S1 to S5 as ':', ';', '<', '=' and '>'. A line without any signal is empty; a
// position no character fits is the reject symbol.
int ReadCodeLine(const ReaderInput& in, ReaderResult& out);

}  // namespace mocr
