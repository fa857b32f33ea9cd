// The device query and service pages filled from fuzzed bytes, as a command's data phase fills
// them: each page's log dump and the fields the driver reads. A text field never runs past its
// place in the page.
#include <cstring>
#include <vector>

#include "device_commands.h"
#include "device_pages.h"
#include "fuzz_input.h"

namespace {
// Copies the input into the page's own buffer, dumps it and returns the same page. GetData() must
// give room for kSize bytes. Input beyond kSize is ignored; with less, the tail of the page stays
// as its constructor left it.
template <class Page>
Page& Fill(Page& page, const FuzzInput& in) {
  size_t n = in.RestSize() < Page::kSize ? in.RestSize() : size_t(Page::kSize);
  std::memcpy(page.GetData(), in.Rest(), n);
  page.Dump();
  return page;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  unsigned which = in.Byte();
  // Selectors below 240 are 16 x 15 values, so each of the 15 page cases gets exactly 16 of them;
  // 240 to 255 come here.
  if (which >= 240) {
    // The sense bytes and the device names the driver makes from the inquiry text.
    std::vector<uint8_t> bytes(in.Rest(), in.Rest() + in.RestSize());
    // ParseSense gets a bare pointer with no length, so short input, even empty, is padded with
    // zeros to kSenseSize. Longer input keeps its length for the name functions.
    bytes.resize(bytes.size() < devcmd::kSenseSize ? devcmd::kSenseSize : bytes.size(), 0);
    devcmd::SenseFields sense = devcmd::ParseSense(bytes.data());
    FUZZ_CHECK(sense.key < 16);
    std::string collapsed = devcmd::CollapseDeviceName(bytes.data(), unsigned(bytes.size()));
    FUZZ_CHECK(collapsed.size() <= 24);
    std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    (void)devcmd::ShortDriverName(text);
    (void)devcmd::ShortScannerName(text);
    return 0;
  }
  switch (which % 15) {
    case 0: {
      InquiryDataLong p;
      Fill(p, in);
      // These texts have fixed widths whatever the bytes hold, and 8 + 16 + 4 gives the 28 of
      // DeviceNameText.
      FUZZ_CHECK(p.Vendor().size() == 8 && p.Product().size() == 16 && p.Revision().size() == 4);
      FUZZ_CHECK(p.DeviceNameText().size() == 28);
      break;
    }
    case 1: {
      InquiryExData p;
      Fill(p, in);
      (void)p.BasicXResolution(), (void)p.BasicYResolution(), (void)p.WindowWidth(), (void)p.WindowLength();
      (void)p.UvSensor();
      break;
    }
    case 2: {
      ReadUserData p;
      Fill(p, in);
      (void)p.Field32(ReadUserData::kPowerOffTime);
      break;
    }
    case 3: {
      ReadServiceData p;
      Fill(p, in);
      // Only an upper limit, unlike the inquiry texts: the serial may come back shorter than its
      // field.
      FUZZ_CHECK(p.Serial().size() <= ReadServiceData::kSerialLength);
      // Offsets go from 0 to 136 in steps of four, 35 reads in all.
      for (unsigned off = 0; off < 140; off += 4) (void)p.Value(off);
      break;
    }
    case 4: { ReadFeatureData p; Fill(p, in); break; }
    case 5: {
      ReadCartridgeInfoData p;
      Fill(p, in);
      (void)p.CartridgeType(), (void)p.InkWarning(), (void)p.InkRemain();
      break;
    }
    case 6: { ReadImprinterInfoData p; Fill(p, in); (void)p.AbsorbRate(); break; }
    case 7: { ReadJoggerStatus p; Fill(p, in); break; }
    case 8: { ReadKeyStatusData p; Fill(p, in); break; }
    case 9: { ReadFeederStatusData p; Fill(p, in); break; }
    case 10: { ReceiveDiagnosticData p; Fill(p, in); (void)p.ErrorCode(); break; }
    case 11: { GetScannerStatusPage p; Fill(p, in); (void)p.FullAndEmpty(); break; }
    case 12: {
      ImprinterPageLayer p;
      Fill(p, in);
      FUZZ_CHECK(p.String().size() <= ImprinterPageLayer::kStringLength);
      break;
    }
    case 13: {
      // A page built from a caller's text, then dumped.
      std::string text(reinterpret_cast<const char*>(in.Rest()), in.RestSize() < 200 ? in.RestSize() : 200);
      // The casts keep the low 16 bits: a size of 65537 gives 1 and 8192. c_str() also ends the
      // text at its first zero byte, while SetString below is handed the whole string, zeros
      // included.
      ImprinterPage p(text.c_str(), uint16_t(size), uint16_t(size >> 3));
      p.Dump();
      ImprinterPageLayer layer;
      layer.SetString(text);
      FUZZ_CHECK(layer.String().size() <= ImprinterPageLayer::kStringLength);
      ReadServiceData service;
      service.SetSerial(text.c_str());
      FUZZ_CHECK(service.Serial().size() <= ReadServiceData::kSerialLength);
      break;
    }
    // Remainder 14 lands here. The braces matter: with parentheses the line would declare a
    // function named p instead of a page.
    default: { ModeSelectData p{uint16_t(size)}; Fill(p, in); break; }
  }
  return 0;
}
