// The gamma curve files of the scanner plug-ins: a text file whose first line is a title, whose
// second line holds the number of entries (256), followed by one entry a line. A curve is named by
// a file name below the plug-in's gamma folder; a name that would leave that folder is refused.
#pragma once
#include <cstdint>
#include <string>

namespace kt_gamma {

const int kGammaEntries = 256;

enum class GammaFileResult {
  Loaded,
  CannotOpen,     // missing, unreadable, or a name leaving the folder
  NoFirstLine,
  NoSize,
  BadSize,        // `size` holds the number read
  NotEnoughData,  // the file ended before the 256th entry
  ReadError,      // reading failed before the 256th entry
};

// True when `name` is a relative path without ".." components (no drive, no leading separator).
bool NameStaysInFolder(const std::string& name);

// Reads the curve `name` below `folder` (joined with one backslash) into `table` (zeros beyond the
// entries read). `size` receives the size line's number when there is one.
GammaFileResult ReadGammaCurveFile(const std::string& folder, const std::string& name,
                                   int32_t (&table)[kGammaEntries], int32_t* size = nullptr);

}  // namespace kt_gamma
