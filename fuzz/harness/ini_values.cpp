// The value texts of the driver INI file and of the parameter model over fuzzed text: numbers,
// rationals, array lengths and items, text escapes, ".SDKAPI" lines and message-file number
// formats. The first byte picks the reader, the rest is the text (cut at its first zero).
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "ini_text.h"
#include "value_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  unsigned which = in.Byte();
  // Ranges from -1000 to 64535, so the cases below see negative values as well, and -arg cannot
  // overflow.
  int32_t arg = int32_t(in.Word()) - 1000;
  std::string text(reinterpret_cast<const char*>(in.Rest()), in.RestSize());
  text = text.c_str();
  const char* t = text.c_str();
  switch (which % 8) {
    case 0: {
      int32_t v = 77;
      // 77 is a marker: a refused text must leave the output variable untouched.
      if (!VdxIniParseLong(t, &v)) FUZZ_CHECK(v == 77);
      (void)VdxParseLong(t);
      int32_t w = 77;
      if (!VdxParseLeadingLong(t, &w)) FUZZ_CHECK(w == 77);
      break;
    }
    case 1: {
      CRat r;
      if (VdxIniParseRat(t, &r)) {
        CRat copy(r);
        FUZZ_CHECK(copy.denominator > 0);
        CStr back = VdxIniFormatRat(copy);
        CRat again;
        FUZZ_CHECK(VdxIniParseRat(back, &again));
        CRat a(again);
        // Numerator and denominator are compared separately, so 2/4 coming back as 1/2 would fail
        // although the values are equal.
        FUZZ_CHECK(a.numerator == copy.numerator && a.denominator == copy.denominator);
      }
      break;
    }
    case 2: {
      // A negative arg becomes 0, which keeps the range check below satisfiable: with -5 the
      // length must be 0.
      int32_t size = arg < 0 ? 0 : arg;
      int32_t n = VdxIniParseLength(t, size);
      FUZZ_CHECK(n >= 0 && n <= size);
      break;
    }
    case 3: {
      int32_t maxItems = arg < 0 ? 0 : arg;
      std::vector<int32_t> items = VdxIniParseArray(t, maxItems);
      FUZZ_CHECK(int32_t(items.size()) <= maxItems);
      CStr back = VdxIniFormatArray(items.data(), int32_t(items.size()));
      // The same limit is used again, so the formatted items must all fit and return in the same
      // order.
      std::vector<int32_t> again = VdxIniParseArray(back, maxItems);
      FUZZ_CHECK(again == items);
      break;
    }
    case 4: {
      CStr encoded = VdxIniEncodeText(t);
      // The encoded text must stay on one line, so no line break may survive in it.
      FUZZ_CHECK(std::strchr(encoded, '\r') == nullptr && std::strchr(encoded, '\n') == nullptr);
      CStr decoded = VdxIniDecodeText(encoded);
      FUZZ_CHECK(std::strchr(decoded, '\xFF') == nullptr);
      (void)VdxIniDecodeText(t);
      break;
    }
    case 5: {
      CStr name, value;
      VdxSdkApiLine kind = VdxParseSdkApiLine(t, &name, &value);
      FUZZ_CHECK(kind == VDX_SDKAPI_SKIP || kind == VDX_SDKAPI_MESSAGEBOX || kind == VDX_SDKAPI_SET);
      // Name and value are promised only for a SET line; the other two kinds leave them unchecked.
      if (kind == VDX_SDKAPI_SET) FUZZ_CHECK(name.GetLength() > 0 && value.GetLength() > 0);
      break;
    }
    case 6: {
      int32_t values[4] = {arg, -arg, 0x7FFFFFFF, int32_t(0x80000000u)};
      // The count comes from the bits above the selector and stays within 0 to 4, the size of the
      // array: 38 picks case 6 and gives 38 >> 3 = 4.
      CStr out = VdxFormatNumbers(t, values, int(which >> 3) % 5);
      (void)out;
      (void)VdxIniNameFromModulePath(t);
      break;
    }
    default: {
      CStr a = VdxFormatLong(arg);
      // Formatting and parsing must be exact inverses for each arg, negative ones included.
      FUZZ_CHECK(VdxParseLong(a) == arg);
      (void)VdxFormatDouble(double(VdxParseLong(t)) / 7.0);
      break;
    }
  }
  return 0;
}
