/*
 * Turns text settings and typed entries into checked values, and builds the strings and words that
 * get stored, logged or launched. Everything here is a free function without shared mutable state,
 * so calls may come in any order. The parsers return false on bad input and write their output
 * only once the whole text has passed. Verifier parsing and the id list rest on the same hex
 * parser, while the verifier's numbers and the sleep entry share the decimal one. The launch
 * functions first settle which program is meant, then make its path absolute, then quote it.
 */
#include "tool_rules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tool_rules {

// Doubles as the validity test for levels: ParseVerifier refuses a level that gets null here, such
// as 0 or 3, so a case added here also widens what it accepts.
const char* LevelLogName(int level) {
  switch (level) {
    case kLevelCustomer: return "USER_CUSTOMER";
    case kLevelService: return "SERVICE";
    case kLevelFactory: return "FACTORY";
    case kLevelAdmin: return "ADMIN";
    default: return nullptr;
  }
}

// Takes two digits per byte in either case, so "1aF0" gives 0x1A, 0xF0. Empty text and an odd
// number of digits fail.
bool ParseHex(const std::string& text, std::vector<uint8_t>* bytes) {
  if (text.empty() || text.size() % 2) return false;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    int v = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = text[j];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      v = v * 16 + d;
    }
    out.push_back(uint8_t(v));
  }
  *bytes = out;
  return true;
}

namespace {
// Keeps empty parts, so a trailing separator yields one more part; ParseVerifier's count of four
// relies on this to refuse an extra comma.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}
std::string Trimmed(const std::string& text) {
  const size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return text.substr(b, text.find_last_not_of(" \t") - b + 1);
}
}  // namespace

bool ParseVerifier(const std::string& text, Verifier* verifier) {
  const std::vector<std::string> parts = Split(text, ',');
  if (parts.size() != 4) return false;
  uint32_t level = 0, iterations = 0;
  Verifier v;
  // A number too large for int is also refused, because no case in LevelLogName matches it.
  if (!ParseUnsignedDecimal(Trimmed(parts[0]), &level) || !LevelLogName(int(level))) return false;
  if (!ParseUnsignedDecimal(Trimmed(parts[1]), &iterations) || iterations == 0) return false;
  // The salt may have any length but not zero, since ParseHex refuses empty text; the hash must be
  // 32 bytes, the size of a SHA-256 result.
  if (!ParseHex(Trimmed(parts[2]), &v.salt) || !ParseHex(Trimmed(parts[3]), &v.hash) || v.hash.size() != 32) return false;
  v.level = int(level);
  v.iterations = iterations;
  *verifier = v;
  return true;
}

const std::vector<std::string>& DefaultVerifierTexts() {
  // Each entry has the text form ParseVerifier reads. Several entries open the same level, each
  // with its own salt, so a level does not identify an entry.
  static const std::vector<std::string> texts = {
      "1,10000,fac9cb35ea3c17f495b0ba71587946d3,5306a06b0553292156f42d963a38b39a3c5e77eb4bccb0ce0fde6e98e3f4bba1",
      "2,10000,8c08938c8e4ba415e312f1ac1936ec82,bac6d7204c3154b0e9bd050d514bfe2c9e8843c7b6daa5be08fdb184f089f980",
      "2,10000,26703a8a9fb18c48759f6c28d27e9a60,eb012f93a9463cbadedb26af90899d3c3600b9970135c5aaf0e19312e01a98f8",
      "2,10000,3577964645d6df9ab4b2e3d7860ac1ee,d91e9531518e0e74d08f4790e0a88948128796056b37795125a0790a0f2ac407",
      "4,10000,cf00437d99ab587a4e144f3c614e999d,9e8940c5d55099014b9573d39a3a3d8cc628f01ea22b2193d5777f5792f7f4e3",
      "5,10000,402c298ffafafbfd07adfe2465325a43,e1f47dfd5bbfcc361c76ee253828c93a20defad4c595a3def8b363dc181a8e54",
  };
  return texts;
}

void UpperCase(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
}

void Wipe(std::string& text) {
  // Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead
  // stores. It has to precede clear(), which sets the size the loop depends on to zero.
  volatile char* p = text.empty() ? nullptr : &text[0];
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

bool ParseUnsignedDecimal(const std::string& text, uint32_t* value) {
  // Ten digits are enough for 4294967295, and the cap keeps the 64-bit sum from overflowing before
  // the range check below. Leading zeros count towards the ten.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  *value = uint32_t(v);
  return true;
}

uint32_t PowerOffValue(bool valid, int minutes) {
  if (!valid) return 0;
  // Three minutes give 180000 ms, or 0x2BF20, stored as 0x8002BF20. Minutes must lie between 0 and
  // 35791, or the product runs into bit 31. Zero valid minutes still differ from the invalid word
  // 0.
  return kPowerOffValid | (uint32_t(minutes) * 60000u);
}

uint32_t PowerOffMinutes(uint32_t stored) { return (stored & 0x7FFFFFFFu) / 60000u; }

bool SleepTimeFromEntry(const std::string& text, uint32_t* milliseconds) {
  uint32_t seconds = 0;
  // The largest entry is 86400 seconds, one day, which as 86400000 ms still fits 32 bits. An entry
  // of 10 is the exception to the plain factor and becomes 10001 ms.
  if (!ParseUnsignedDecimal(text, &seconds) || seconds >= 86401) return false;
  *milliseconds = seconds == 10 ? 10001u : seconds * 1000u;
  return true;
}

bool LotPowerOffTime(const std::string& lot, const std::string& serial, uint32_t* value) {
  // An empty lot must leave here, because the prefix comparison below would match every serial
  // number.
  if (lot.empty()) return false;
  // The lot is compared with the start of the serial number, so lot "AB1" matches "AB10023". This
  // test precedes "OFF", so a serial starting with "OFF" gets four hours.
  if (lot == "VARNE" || serial.compare(0, lot.size(), lot) == 0) {
    *value = kPowerOffFourHours;
    return true;
  }
  if (lot == "OFF") {
    *value = kPowerOffValid;
    return true;
  }
  return false;
}

bool IsKnownDevice(const std::string& interfaceName, const std::vector<uint16_t>& vendorIds,
                   const std::vector<uint16_t>& productIds) {
  // Vendor and product are matched independently, so any listed vendor goes with any listed
  // product. If either list is empty, no device matches.
  bool vendor = false;
  for (uint16_t id : vendorIds) {
    char text[16];
    std::snprintf(text, sizeof text, "Vid_%04x", unsigned(id));
    if (interfaceName.find(text) != std::string::npos) vendor = true;
  }
  if (!vendor) return false;
  for (uint16_t id : productIds) {
    char text[16];
    std::snprintf(text, sizeof text, "Pid_%04x", unsigned(id));
    if (interfaceName.find(text) != std::string::npos) return true;
  }
  return false;
}

std::vector<uint16_t> ParseIdList(const std::string& text) {
  std::vector<uint16_t> ids;
  std::string item;
  auto flush = [&]() {
    std::vector<uint8_t> bytes;
    // The length test guarantees two bytes, joined high byte first: "1a2b" becomes 0x1A2B. It also
    // drops the empty items that neighbouring separators leave.
    if (item.size() == 4 && ParseHex(item, &bytes)) ids.push_back(uint16_t(bytes[0] << 8 | bytes[1]));
    item.clear();
  };
  for (char c : text) {
    if (c == ',' || c == ' ' || c == '\t') flush();
    else item += c;
  }
  // The last id has no separator after it and would be lost without this call.
  flush();
  return ids;
}

std::string StoredApplication(const std::string& pathWithoutExtension) {
  return "\"" + pathWithoutExtension + "\"";
}

namespace {
bool HasExeExtension(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  UpperCase(tail);
  return tail == ".EXE";
}
std::string WithExe(const std::string& path) { return HasExeExtension(path) ? path : path + ".exe"; }
bool IsAbsolute(const std::string& path) {
  return (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
         (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/'));
}
std::string Resolved(const std::string& name, const std::string& toolFolder) {
  // Absolute means a drive with a slash, as in "C:\x", or two leading slashes, as in a network
  // path.
  if (IsAbsolute(name)) return name;
  std::string rest = name;
  // A drive-relative or root-relative name ("C:x", "\x") is not taken beside the tool either:
  // it is made relative to the tool's folder by its bare part.
  if (rest.size() >= 2 && rest[1] == ':') rest = rest.substr(2);
  while (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) rest = rest.substr(1);
  return toolFolder + "\\" + rest;
}
}  // namespace

// A stored "view" /s, quotes included, with tool folder C:\T gives the program C:\T\view.exe and
// the command line "C:\T\view.exe" /s. The quotes around the program keep a path with blanks in
// one piece.
LaunchCommand MakeLaunchCommand(const std::string& stored, const std::string& toolFolder,
                                bool (*exists)(const std::string& path)) {
  LaunchCommand command;
  std::string value = Trimmed(stored);
  std::string name, arguments;
  if (!value.empty() && value[0] == '"') {
    const size_t close = value.find('"', 1);
    if (close == std::string::npos) {
      // Without a closing quote the whole rest is the name and there are no arguments.
      name = value.substr(1);
    } else {
      name = value.substr(1, close - 1);
      arguments = Trimmed(value.substr(close + 1));
    }
  } else if (!value.empty()) {
    // An older unquoted value: all of it when it names a program, else up to the first blank.
    if (exists && exists(WithExe(Resolved(value, toolFolder)))) {
      name = value;
    } else {
      // With a null `exists` the value is always cut here. When there is no blank, substr gets
      // npos and takes the whole value.
      const size_t blank = value.find(' ');
      name = value.substr(0, blank);
      if (blank != std::string::npos) arguments = Trimmed(value.substr(blank + 1));
    }
  }
  if (name.empty()) return command;
  command.program = WithExe(Resolved(name, toolFolder));
  command.commandLine = "\"" + command.program + "\"";
  if (!arguments.empty()) command.commandLine += " " + arguments;
  return command;
}

std::string LogText(const std::string& formatted, size_t capacity) {
  std::string out;
  // Capacity 0 has no room even for the terminating zero, and the subtraction below would wrap
  // around.
  if (capacity == 0) return out;
  const size_t limit = capacity - 1;
  for (size_t i = 0; i < formatted.size(); ++i) {
    const char c = formatted[i];
    const bool pair = c == '\r' && i + 1 < formatted.size() && formatted[i + 1] == '\n';
    if (pair || c == '\n') {
      // The pair goes in whole or the text ends here: with capacity 4, "ab" and a line feed give
      // just "ab", as only one of the three bytes is left.
      if (out.size() + 2 > limit) break;
      out += "\r\n";
      if (pair) ++i;
    } else {
      if (out.size() + 1 > limit) break;
      out += c;
    }
  }
  return out;
}

std::string FontFaceName(const std::string& spec) { return spec.substr(0, spec.find('/')); }

int FontPointSize(const std::string& spec) {
  const size_t slash = spec.find('/');
  if (slash == std::string::npos) return 8;
  // atoi gives 0 when no digits follow the slash; the default of 8 covers only a missing slash.
  return std::atoi(spec.c_str() + slash + 1);
}

}  // namespace tool_rules
