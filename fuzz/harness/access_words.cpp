// The service tool INI's access-word lines ("Verifier1=LEVEL,ITERATIONS,SALTHEX,HASHHEX") as the
// tool reads them, one value a line: a verifier taken is whole (a known level, iterations, a
// 32-byte hash) and its text written back reads the same; with the other values of that INI
// (device id lists, numbers, the dialog font) and the log text the tool writes.
#include <cstdio>
#include <string>

#include "fuzz_input.h"
#include "tool_rules.h"

namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const size_t capacity = in.Word() % 2048;
  const std::string text(reinterpret_cast<const char*>(in.Rest()), in.RestSize());
  size_t pos = 0;
  for (int lines = 0; pos <= text.size() && lines < 32; ++lines) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    const size_t equals = line.find('=');
    if (equals != std::string::npos) line.erase(0, equals + 1);  // the key's value
    tool_rules::Verifier v;
    if (tool_rules::ParseVerifier(line, &v)) {
      FUZZ_CHECK(tool_rules::LevelLogName(v.level) && v.iterations > 0 && v.hash.size() == 32);
      const std::string back = std::to_string(v.level) + "," + std::to_string(v.iterations) + "," + Hex(v.salt) + "," +
                               Hex(v.hash);
      tool_rules::Verifier again;
      FUZZ_CHECK(tool_rules::ParseVerifier(back, &again));
      FUZZ_CHECK(again.level == v.level && again.iterations == v.iterations && again.salt == v.salt &&
                 again.hash == v.hash);
    }
    uint32_t number = 0;
    if (tool_rules::ParseUnsignedDecimal(line, &number)) {
      const size_t digits = line.find_first_not_of('0');
      FUZZ_CHECK(std::to_string(number) == (digits == std::string::npos ? std::string("0") : line.substr(digits)));
    }
    (void)tool_rules::ParseIdList(line);
    (void)tool_rules::FontFaceName(line);
    (void)tool_rules::FontPointSize(line);
  }
  // The log text fits its buffer with the terminating zero, its line ends made CR LF.
  const std::string log = tool_rules::LogText(text, capacity);
  FUZZ_CHECK(capacity == 0 ? log.empty() : log.size() < capacity);
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i] == '\n') FUZZ_CHECK(i > 0 && log[i - 1] == '\r');  // every line end a whole CR LF
  for (const std::string& d : tool_rules::DefaultVerifierTexts()) {
    tool_rules::Verifier v;
    FUZZ_CHECK(tool_rules::ParseVerifier(d, &v));
  }
  return 0;
}
