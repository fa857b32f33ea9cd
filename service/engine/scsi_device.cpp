/*
 * Matches a wanted device name, stripped of its transport prefix, against the start of a device's
 * text.
 */
#include "scsi_device.h"

#include <cstring>

bool CScsiDevice::MatchName(const std::string& wanted, const char* prefix, const std::string& text,
                            std::string* rest) {
  const size_t n = std::strlen(prefix);
  if (wanted.compare(0, n, prefix) != 0) return false;
  // A name consisting of the prefix alone leaves an empty tail, which matches any text.
  const std::string tail = wanted.substr(n);
  if (text.compare(0, tail.size(), tail) != 0) return false;
  if (rest) *rest = tail;
  return true;
}
