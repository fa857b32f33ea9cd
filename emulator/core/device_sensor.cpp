// The KT-40/KT-70's commands around its sensor: the 32-byte adjustment page and the calibration
// scans.
#include <algorithm>
#include <cstring>

#include "device.h"

namespace kt_emu {

namespace {

const Sense kBadField = Sense::Make(kIllegalRequest, 0x24, 0x00);
const Sense kNoWindow = Sense::Make(kIllegalRequest, 0x2C, 0x00);

}  // namespace

ExecResult ScannerDevice::SensorAdjustPage(const uint8_t* buf, size_t size) {
  ExecResult fail;
  if (!DataOut(32, buf, size, fail)) return fail;
  sensorModel_->SetAdjustPage(buf);
  return ExecResult();
}

// SCAN with {0xFF} or {0xFE} (one head) or the id twice (both heads): the lines of window 0 at
// 12 bits with the LEDs off (0xFF) or on (0xFE). No document moves. Each head reads the path
// columns of the window it scans documents with: both window 0's in a duplex scan, the back
// head window 1's when page 0x32 asks for the back only.
ExecResult ScannerDevice::CalibrationScan(const uint8_t* ids, uint32_t count) {
  for (uint32_t i = 1; i < count; ++i)
    if (ids[i] != ids[0]) return Fail(kBadField);
  auto wi = windows_.find(0);
  if (wi == windows_.end()) return Fail(kNoWindow);
  const WindowDescriptor& w = wi->second;
  const int width = w.PixelWidth(divisor_);
  const int offset = RawFirstColumn(w);
  const std::vector<uint8_t>& mode = PageOf(0x32);
  auto back = windows_.find(1);
  // The back head at its own window: in a back-only scan, and in a duplex one when the back window
  // has the front's width (one line holds both heads).
  const bool backOwn = back != windows_.end() && mode.size() > 6 &&
                       (mode[6] == 1 || ((mode[6] == 2 || mode[6] == 3) && back->second.PixelWidth(divisor_) == width));
  const int backOffset = backOwn ? RawFirstColumn(back->second) : offset;
  const int lines = sensorModel_->faults.calibrationLines >= 0 ? sensorModel_->faults.calibrationLines : w.PixelLength(divisor_);
  Image img;
  img.windowId = 0;
  img.data = sensorModel_->CalibrationImage(ids[0] == 0xFE, count == 2, w.composition == 5, width, lines, offset, backOffset);
  images_.clear();
  current_.reset();
  images_.push_back(std::move(img));
  calibrationScanned_ = true;
  return ExecResult();
}

bool ScannerDevice::EndCalibrationScan() {
  if (!calibrationScanned_) return false;
  calibrationScanned_ = false;
  images_.clear();
  current_.reset();
  return true;
}

}  // namespace kt_emu
