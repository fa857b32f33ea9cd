// The host's shared-memory log segments as another process left them: the input's first 32 bytes
// are the header, then a size adjustment, then bytes that fill the record slots over and over.
// Attached (plain and enciphered logger) when the header says a segment that fits; then every
// record read and formatted, records written and read back, and the segment cleared.
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "encrypted_memory_logger.h"
#include "fuzz_input.h"
#include "log_seams.h"
#include "memory_logger.h"

using namespace Zor::Logging;

namespace {

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// `whole`: every read the plain logger offers; else the few the enciphered one adds to them (its
// cipher rounds cost far more than the reads).
void Exercise(MemoryLogger& log, std::vector<uint8_t>& area, uint32_t size, uint32_t writes, const std::string& text,
              bool whole) {
  volatile LONG lockWord = 0;
  if (!log.Attach(area.data(), size, &lockWord)) return;
  const uint32_t count = log.GetRecordCount(), length = log.GetRecordLength();
  FUZZ_CHECK(count > 0 && length > 0 && MemoryLogger::GetSizeOfMemoryRequired(count, length) <= size);
  for (uint32_t position : {0u, 1u, count - 1, count, count + 7, 0xFFFFFFFFu}) {
    if (!whole && position != 0 && position != count - 1) continue;
    const LogRecord r = log.GetRecord(position);
    FUZZ_CHECK(r.text.size() <= length);
    if (const uint8_t* slot = log.GetRecordAddress(position)) {
      FUZZ_CHECK(slot >= area.data() && slot + length + kSlotHeadSize <= area.data() + size);
      // The enciphered logger's first record is formatted once, by the stream below: a record
      // formats to up to 64 KiB, enciphered whole.
      if (whole || position != 0) (void)log.FormatRecord(slot);
    }
    (void)log.IsRecordUsed(position);
  }
  for (uint32_t i = 0; i < writes; ++i) {
    if (!log.WriteRecord(int64_t(i), i, 7, uint16_t(i), text.c_str())) break;
  }
  // The lines go to a stream that drops them: kept, four lines of up to 128 KiB (a depth of 65535
  // is as many blanks) cost more than writing them.
  struct : std::streambuf {
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int overflow(int c) override { return traits_type::not_eof(c); }
  } dropped;
  std::ostream out(&dropped);
  for (uint32_t p = 0; p < (whole ? 4u : 1u); ++p) log.WriteRecordToStream(out, p);
  log.Clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool seams = [] {
    LogSeams s = GetLogSeams();
    s.lockWaitMs = 0;  // a header never completed is not waited for
    SetLogSeams(s);
    return true;
  }();
  (void)seams;
  if (size < kLogHeaderSize + 2) return 0;
  FuzzInput in(data, size);
  uint8_t header[kLogHeaderSize];
  for (uint8_t& b : header) b = in.Byte();
  const int delta = int(int8_t(in.Byte()));
  const uint32_t writes = in.Byte() % 8;
  const uint32_t required = MemoryLogger::GetSizeOfMemoryRequired(Load32(header + 8), Load32(header + 4));
  // Segments up to 256 KiB: the header decides the size, the adjustment moves it a little.
  const int64_t areaSize = int64_t(required ? required : kLogHeaderSize) + delta;
  if (areaSize < int64_t(kLogHeaderSize) || areaSize > (256 << 10)) return 0;
  // Exactly the segment's size: a read past it is the sanitizer's finding.
  std::vector<uint8_t> area(size_t(areaSize), 0);
  std::memcpy(area.data(), header, kLogHeaderSize);
  const uint8_t* fill = in.Rest();
  const size_t fillSize = in.RestSize();
  for (size_t at = kLogHeaderSize; fillSize && at < area.size(); at += fillSize)
    std::memcpy(&area[at], fill, std::min(fillSize, area.size() - at));
  const std::string text(reinterpret_cast<const char*>(fill), strnlen(reinterpret_cast<const char*>(fill), std::min<size_t>(fillSize, 300)));

  std::vector<uint8_t> copy = area;
  MemoryLogger plain;
  Exercise(plain, area, uint32_t(area.size()), writes, text, true);
  EncryptedMemoryLogger enciphered;
  Exercise(enciphered, copy, uint32_t(copy.size()), writes, text, false);
  return 0;
}
