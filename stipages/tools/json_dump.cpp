// Prints the trees KTS1CPL's JSON reader builds, one line per text, for comparing the reader with
// another. Pure C++, built natively by json_compare.py.
//
//   json_dump FILE...        each file's whole content as one text
//   json_dump --cases FILE   a file of texts, each a 4-byte little-endian length and its bytes
//
// A text is read as the page reads it: up to its first zero byte. The line is "fail", or "ok "
// and the tree: {name:value,...} and [value,...] with names and strings as hex of their bytes
// (as written, escapes kept) after "s", integers as "i" and their decimal, doubles as "d" and
// their hexadecimal form, "t", "f" and "n".
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "json_reader.h"

namespace {

void Hex(const std::string& bytes, std::string& out) {
  static const char digits[] = "0123456789abcdef";
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
}

void Print(const CJsonBase& v, std::string& out) {
  char number[64];
  switch (v.GetType()) {
    case kJsonObject: {
      out += '{';
      bool first = true;
      for (const auto& m : static_cast<const CJsonObject&>(v).m_members) {
        if (!first) out += ',';
        first = false;
        Hex(m->m_name, out);
        out += ':';
        Print(*m, out);
      }
      out += '}';
      break;
    }
    case kJsonArray: {
      out += '[';
      bool first = true;
      for (const auto& e : static_cast<const CJsonArrayObject&>(v).m_elements) {
        if (!first) out += ',';
        first = false;
        Print(*e, out);
      }
      out += ']';
      break;
    }
    case kJsonString:
      out += 's';
      Hex(static_cast<const CJsonStringObject&>(v).m_value, out);
      break;
    case kJsonLong:
      std::snprintf(number, sizeof number, "i%" PRId32, static_cast<const CJsonLongObject&>(v).m_value);
      out += number;
      break;
    case kJsonDouble:
      std::snprintf(number, sizeof number, "d%a", static_cast<const CJsonDoubleObject&>(v).m_value);
      out += number;
      break;
    case kJsonBool:
      out += static_cast<const CJsonBoolObject&>(v).m_value ? 't' : 'f';
      break;
    default:
      out += 'n';
      break;
  }
}

void Dump(std::string text) {
  text.push_back('\0');
  std::unique_ptr<CJsonBase> root = ParseJsonText(text.c_str());
  std::string line = root ? "ok " : "fail";
  if (root) Print(*root, line);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
}

bool ReadAll(const char* path, std::string* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: json_dump FILE... | json_dump --cases FILE\n");
    return 2;
  }
  if (std::strcmp(argv[1], "--cases") == 0) {
    std::string all;
    if (argc < 3 || !ReadAll(argv[2], &all)) return 1;
    size_t at = 0;
    while (at + 4 <= all.size()) {
      const auto* p = reinterpret_cast<const unsigned char*>(all.data() + at);
      const size_t length = size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16 | size_t(p[3]) << 24;
      at += 4;
      if (length > all.size() - at) return 1;
      Dump(all.substr(at, length));
      at += length;
    }
    return at == all.size() ? 0 : 1;
  }
  for (int i = 1; i < argc; ++i) {
    std::string text;
    if (!ReadAll(argv[i], &text)) return 1;
    Dump(text);
  }
  return 0;
}
