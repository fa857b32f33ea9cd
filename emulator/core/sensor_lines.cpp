#include "sensor_lines.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "device.h"
#include "state_txn.h"

namespace kt_emu {

double SensorResponse::Dark(const SensorPixel& p) const {
  const int s = static_cast<int>(p.side);
  return 160 + ((p.column * 37 + s * 11) % 48 + 48) % 48;
}

double SensorResponse::White(const SensorPixel& p) const {
  const int s = static_cast<int>(p.side);
  return 3500 + ((p.column * 53 + s * 17 + p.plane * 29) % 400 + 400) % 400;
}

uint16_t SensorResponse::Level(const SensorPixel& p, uint8_t value) const {
  const double dark = Dark(p), white = White(p);
  const double level = std::floor(dark + (white - dark) * value / 255.0 + 0.5);
  return static_cast<uint16_t>(std::min(std::max(level, 0.0), 4095.0));
}

const SensorResponse& DefaultSensorResponse() {
  static const SensorResponse response;
  return response;
}

size_t RawLineBytes(const RawScan& scan) {
  const size_t samples = static_cast<size_t>(std::max(scan.width, 0)) * (scan.duplex ? 2 : 1);
  return ((samples * static_cast<size_t>(scan.bits) + 15) / 8) & ~size_t{1};
}

namespace {

// The raw lines into `out` (its memory reused). A sample's level depends on its head, plane,
// column and value only, and a column mostly meets the value it met on the line before: each
// sample keeps its last value and level, and the response is asked only when the value changes.
template <class Value>
bool FillRawLines(const RawScan& scan, const SensorResponse& response, const Value& value, std::vector<uint8_t>& out) {
  out.clear();
  if ((scan.bits != 8 && scan.bits != 12) || scan.width <= 0 || scan.lines <= 0 || scan.planes < 1) return false;
  const size_t lineBytes = RawLineBytes(scan);
  const int samples = scan.width * (scan.duplex ? 2 : 1);
  out.assign(lineBytes * scan.planes * static_cast<size_t>(scan.lines), 0);
  std::vector<uint16_t> levels(samples);
  std::vector<int16_t> lastValue(static_cast<size_t>(samples) * scan.planes, -1);
  std::vector<uint16_t> lastLevel(static_cast<size_t>(samples) * scan.planes, 0);
  for (int y = 0; y < scan.lines; ++y) {
    for (int p = 0; p < scan.planes; ++p) {
      SensorPixel px;
      px.plane = p;
      px.grey = scan.planes == 1;
      px.xResolution = scan.xResolution;
      int16_t* seen = &lastValue[static_cast<size_t>(p) * samples];
      uint16_t* known = &lastLevel[static_cast<size_t>(p) * samples];
      auto level = [&](int sample, Side side, int pixel) {
        const uint8_t v = value(side, p, y, pixel);
        if (seen[sample] != v) {
          px.side = side;
          px.column = (scan.duplex && side == Side::Back ? scan.backFirstColumn : scan.firstColumn) + pixel;
          seen[sample] = v;
          known[sample] = response.Level(px, v);
        }
        return known[sample];
      };
      if (scan.duplex) {
        for (int k = 0; k < scan.width; ++k) {
          levels[2 * k] = level(2 * k, Side::Front, k);
          levels[2 * k + 1] = level(2 * k + 1, Side::Back, scan.width - 1 - k);
        }
      } else {
        for (int k = 0; k < scan.width; ++k) levels[k] = level(k, scan.side, k);
      }
      uint8_t* line = &out[(static_cast<size_t>(y) * scan.planes + p) * lineBytes];
      if (scan.bits == 8) {
        for (int i = 0; i < samples; ++i) line[i] = static_cast<uint8_t>(levels[i] >> 4);
        continue;
      }
      for (int i = 0; i + 1 < samples; i += 2, line += 3) {
        line[0] = static_cast<uint8_t>(levels[i]);
        line[1] = static_cast<uint8_t>((levels[i] >> 8) | (levels[i + 1] & 0x0F) << 4);
        line[2] = static_cast<uint8_t>(levels[i + 1] >> 4);
      }
      if (samples & 1) {
        line[0] = static_cast<uint8_t>(levels[samples - 1]);
        line[1] = static_cast<uint8_t>(levels[samples - 1] >> 8);
      }
    }
  }
  return true;
}

}  // namespace

std::vector<uint8_t> RawSensorLines(const RawScan& scan, const SensorResponse& response, const PixelValue& value) {
  std::vector<uint8_t> out;
  FillRawLines(scan, response, value, out);
  return out;
}

// ---- The device's side ----

bool ScannerDevice::RawLinesWanted(const WindowDescriptor& w) const {
  return profile_.product != "KT-S1" && w.raw.size() > 29 && ((w.raw[29] >> 4) & 0x07) == 1;
}

bool ScannerDevice::RawDuplex() const {
  const std::vector<uint8_t>& mode = PageOf(0x32);
  return mode.size() > 6 && (mode[6] == 2 || mode[6] == 3);
}

bool ScannerDevice::RawWindowLines(const WindowDescriptor& w, Side side, std::vector<uint8_t>& out) {
  RawScan scan;
  scan.width = w.PixelWidth(divisor_);
  scan.planes = w.composition == 5 ? 3 : 1;
  scan.bits = w.bitsPerPixel == 12 ? 12 : 8;
  scan.duplex = RawDuplex();
  scan.side = side;
  scan.xResolution = w.xResolution;
  scan.firstColumn = RawFirstColumn(w);
  // Each head reads at its own window: the back window (of the front's width, as one duplex line
  // holds both) may lie elsewhere across the path.
  WindowDescriptor backWindow = w;
  auto bw = windows_.find(1);
  if (scan.duplex && bw != windows_.end() && bw->second.PixelWidth(divisor_) == scan.width) backWindow.x = bw->second.x;
  scan.backFirstColumn = RawFirstColumn(backWindow);
  const int64_t lead = scan.duplex ? HeadLeadLines(w.yResolution) : 0;
  int64_t lines = w.PixelLength(divisor_) + (lead < 0 ? -lead : lead);
  // A loaded sheet scanned with page 0x32 byte 10 bit 5: the registration values and the unit's
  // registration errors (600-dpi lines) decide the backdrop before the sheet (leading error -
  // value 2) and after it (trailing error + value 1; negative amounts cut into the sheet); the
  // page then ends, shorter than the window.
  int64_t firstLine = 0;
  const std::vector<uint8_t>& modePage = PageOf(0x32);
  double widthInch = 0, heightInch = 0;
  if (!scan.duplex && sensorModel_ && doc_ && modePage.size() > 10 && (modePage[10] & 0x20) &&
      DocumentSize(doc_->spec, widthInch, heightInch)) {
    int16_t off = 0, on = 0;
    {
      StateTxn t(*this);
      const uint8_t* pair = t.s().resist.data();
      off = static_cast<int16_t>(pair[0] << 8 | pair[1]);
      on = static_cast<int16_t>(pair[2] << 8 | pair[3]);
    }
    auto lines600 = [&](int64_t n) {
      const int64_t v = n * w.yResolution;
      return v >= 0 ? v / 600 : -((-v + 599) / 600);
    };
    const SensorUnit& unit = sensorModel_->unit;
    const int64_t before = lines600(unit.leadingError - on);
    const int64_t after = lines600(unit.trailingError + off);
    const int64_t sheet = static_cast<int64_t>(widthInch * w.yResolution + 0.5);
    firstLine = -before;
    lines = std::max<int64_t>(0, std::min<int64_t>(before + sheet + after, lines));
  }
  if (scan.width <= 0 || lines <= 0 ||
      static_cast<uint64_t>(lines) * scan.planes * RawLineBytes(scan) > (256u << 20))
    return false;
  scan.lines = static_cast<int>(lines);
  // The rendered sides: per line the grey samples, or the three planes one after the other.
  std::vector<uint8_t>& front = frontSamples_;
  std::vector<uint8_t>& back = backSamples_;
  const Side first = scan.duplex ? Side::Front : side;
  if (!FeedPathSamples(w, first, front, scan.firstColumn, scan.duplex && lead < 0 ? lead : firstLine, scan.lines))
    return false;
  if (scan.duplex && !FeedPathSamples(backWindow, Side::Back, back, scan.backFirstColumn, lead > 0 ? -lead : 0, scan.lines))
    return false;
  const size_t pw = static_cast<size_t>(scan.width);
  auto value = [&](Side s, int plane, int line, int pixel) -> uint8_t {
    const std::vector<uint8_t>& rows = scan.duplex && s == Side::Back ? back : front;
    return rows[(static_cast<size_t>(line) * scan.planes + plane) * pw + pixel];
  };
  const SensorResponse& response = sensor_ ? *sensor_ : modelResponse_ ? *modelResponse_ : DefaultSensorResponse();
  return FillRawLines(scan, response, value, out) && !out.empty();
}

int ScannerDevice::RawFirstColumn(const WindowDescriptor& w) const {
  if (!divisor_ || !profile_.basicXResolution) return 0;
  // The sensor's pixels at the window's resolution; the window's pixels from the far edge.
  const int64_t sensor = int64_t(profile_.windowWidth) * w.xResolution / profile_.basicXResolution;
  const int64_t fromFarEdge = int64_t(w.x) * w.xResolution / divisor_;
  return static_cast<int>(sensor - w.PixelWidth(divisor_) - fromFarEdge);
}

void ScannerDevice::SetSensorResponse(std::shared_ptr<const SensorResponse> response) {
  std::lock_guard<std::mutex> lock(mutex_);
  sensor_ = std::move(response);
}

}  // namespace kt_emu
