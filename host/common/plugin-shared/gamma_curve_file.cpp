/*
 * Reads a gamma curve from a text file into a fixed table, after checking that its name cannot
 * lead out of the folder. The reader moves through title, size line and entries, and the first
 * step that fails decides the result. Once the file is open, every path runs on to the single
 * fclose.
 */
#include "gamma_curve_file.h"

#include <cstdio>
#include <cstring>

namespace kt_gamma {

namespace {

// The number at the start of a line (blanks skipped, an optional sign); 0 when there is none.
int32_t LeadingNumber(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    // The cap keeps the accumulator from overflowing, however many digits follow.
    if (value > 1LL << 32) value = 1LL << 32;
  }
  return int32_t(negative ? -value : value);
}

}  // namespace

bool NameStaysInFolder(const std::string& name) {
  if (name.empty() || name.find(':') != std::string::npos || name[0] == '\\' || name[0] == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string::npos) end = name.size();
    // Only a whole component of two dots is refused: "a\.." splits into "a" and "..", and fails,
    // while "a..b" is one component of four characters and passes.
    if (end - start == 2 && name.compare(start, 2, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

GammaFileResult ReadGammaCurveFile(const std::string& folder, const std::string& name,
                                   int32_t (&table)[kGammaEntries], int32_t* size) {
  if (!NameStaysInFolder(name)) return GammaFileResult::CannotOpen;
  const std::string path = folder + "\\" + name;
  FILE* file = fopen(path.c_str(), "r");
  if (!file) return GammaFileResult::CannotOpen;
  char line[100];
  GammaFileResult result = GammaFileResult::Loaded;
  if (!fgets(line, sizeof line, file)) {
    result = GammaFileResult::NoFirstLine;
  } else if (!fgets(line, sizeof line, file)) {
    result = GammaFileResult::NoSize;
  } else {
    const int32_t entriesAnnounced = LeadingNumber(line);
    if (size) *size = entriesAnnounced;
    if (entriesAnnounced != kGammaEntries) {
      result = GammaFileResult::BadSize;
    } else {
      // Cleared only once the size matches, so earlier failures leave the caller's table
      // untouched. The parameter is a reference to an array, so sizeof covers all 256 entries.
      memset(table, 0, sizeof table);
      int entries = 0;
      while (entries < kGammaEntries && fgets(line, sizeof line, file)) table[entries++] = LeadingNumber(line);
      if (entries < kGammaEntries) result = ferror(file) ? GammaFileResult::ReadError : GammaFileResult::NotEnoughData;
    }
  }
  fclose(file);
  return result;
}

}  // namespace kt_gamma
