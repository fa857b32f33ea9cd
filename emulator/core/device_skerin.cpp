// The KT-S1's own face: what the device does with the preset commands its layer sends before
// every scan (43 SET WINDOW and SET PARAMETER records, each alone and then all as one stream
// under the vendor command 0xF0), its SCAN with the windows 0x10 (front), 0x11 (back) and 0x30
// (UV), the picture of one window after RESCAN, DISCARD of a window and of the document, and
// the reads after the front window: the magnetic waveform of the code line, the thickness and
// double-feed data, the imprinted string and the double-feed status. Written from the device's
// side of the layouts.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>

#include "device.h"
#include "state_txn.h"

namespace kt_emu {

namespace {

const Sense kBadCdb = Sense::Make(kIllegalRequest, 0x24, 0x00);
const Sense kBadData = Sense::Make(kIllegalRequest, 0x26, 0x00);
const Sense kOutOfSequence = Sense::Make(kIllegalRequest, 0x2C, 0x00);
const Sense kShortData = Sense::Make(kIllegalRequest, 0x1A, 0x00);
const Sense kDeviceFault = Sense::Make(kHardwareError, 0x00, 0x00);
const Sense kNoPaper = Sense::Make(kIllegalRequest, 0x3A, 0x00);
constexpr uint8_t kDark = 16;
constexpr uint32_t kTablePageBytes = 38422;  // SET PARAMETER page 0x36 of the preset records

bool IsWindowId(uint8_t id) {
  return id == 0x00 || id == 0x01 || id == 0x10 || id == 0x11 || id == 0x20 || id == 0x21 || id == 0x30;
}

// One preset window as the device keeps it.
struct PresetWindow {
  uint16_t xResolution = 0, yResolution = 0;
  uint32_t width = 0, length = 0;  // in the measurement unit (MODE SELECT), like every window
  uint8_t composition = 2;
  uint8_t quality = 90;
};

}  // namespace

struct ScannerDevice::PresetState {
  std::map<uint8_t, PresetWindow> windows;
  std::map<std::pair<uint8_t, uint8_t>, std::vector<uint8_t>> pages;  // (page, window) -> data
  std::vector<std::vector<uint8_t>> stream;                          // the last stream accepted
  size_t refused = 0;
  bool streamAccepted = false;
  bool scanning = false;
  int windowsPerDocument = 2;
  bool doubleFeed = false;  // the document in the device came with another
};

ScannerDevice::PresetState& ScannerDevice::Preset() {
  if (!preset_) preset_ = std::make_shared<PresetState>();
  return *preset_;
}

std::vector<std::vector<uint8_t>> ScannerDevice::PresetStream() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return preset_ ? preset_->stream : std::vector<std::vector<uint8_t>>();
}

size_t ScannerDevice::RefusedPresetRecords() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return preset_ ? preset_->refused : 0;
}

bool ScannerDevice::IsPresetCommand(const uint8_t* cdb, const uint8_t* buf, size_t size) const {
  if (profile_.product != "KT-S1") return false;
  const bool scanning = preset_ && preset_->scanning;
  switch (cdb[0]) {
    case 0x24: return GetBE(cdb + 6, 3) == 64;
    case 0xE4: return cdb[2] == 0x34;
    case 0xE5: {
      const uint8_t page = cdb[2];
      // Page 0x36 is also the driver's imprinter bitmap (sub-code 0x10 too, as long as the
      // bitmap): only the table's length makes it a preset record.
      return page <= 0x07 || page == 0x34 || (page == 0x36 && GetBE(cdb + 6, 3) == kTablePageBytes);
    }
    case 0xF0: return true;
    case 0xFD: return !(cdb[1] == 0 && cdb[2] == 0xCF && cdb[3] == 0x02);  // not the parameter records
    case 0x1B: return buf && size >= 1 && cdb[4] >= 1 && buf[0] >= 0x10;
    case 0xC3:
    case 0xC4: return scanning;
    case 0x28: {
      const uint8_t type = cdb[2];
      return type == 0xA1 || (scanning && (type == 0x86 || type == 0x8E || type == 0x99));
    }
    default: return false;
  }
}

namespace {

// Checks one record (CDB and data) the way the device does; the sense of a refusal, or none.
bool CheckRecord(const uint8_t* cdb, const uint8_t* data, uint32_t n, const ModelProfile& profile, Sense& why) {
  if (cdb[0] == 0x24) {
    if (GetBE(cdb + 1, 5) != 0 || n != 64) return why = kBadCdb, false;
    const uint8_t* d = data + 8;
    const uint16_t xr = static_cast<uint16_t>(GetBE(d + 2, 2)), yr = static_cast<uint16_t>(GetBE(d + 4, 2));
    auto resolutionOk = [&](uint16_t r) { return r >= profile.minResolution && r <= profile.maxResolution; };
    const bool ok = GetBE(data + 6, 2) == 0x2C && IsWindowId(d[0]) && resolutionOk(xr) && resolutionOk(yr) &&
                    GetBE(d + 14, 4) > 0 && GetBE(d + 18, 4) > 0 && (d[25] == 2 || d[25] == 5) && d[26] == 8 &&
                    d[32] == 0x80 && d[33] >= 1 && d[33] <= 100;
    if (!ok) why = kBadData;
    return ok;
  }
  if (cdb[0] != 0xE5) return why = kBadCdb, false;
  const uint8_t page = cdb[2], sub = cdb[4], window = cdb[5];
  bool ok;
  switch (page) {
    case 0x34: ok = n == 626 && window == 0 && sub == 0; break;
    case 0x36: ok = n == kTablePageBytes && window == 0 && sub == 0x10; break;
    case 0x01: case 0x07: ok = n == 16 && window == 0 && sub == 0; break;
    case 0x00: case 0x02: case 0x03: case 0x04: case 0x06:
      ok = n == 16 && sub == 0 && IsWindowId(window);
      break;
    default: ok = false; break;
  }
  if (!ok) return why = kBadCdb, false;
  if (page == 0x07) {  // the device's clock
    const bool date = data[4] >= 1 && data[4] <= 12 && data[5] >= 1 && data[5] <= 31 && data[6] < 24 &&
                      data[7] < 60 && data[8] < 60;
    if (!date) return why = kBadData, false;
  }
  return true;
}

}  // namespace

ExecResult ScannerDevice::PresetCommand(const uint8_t* cdb, Direction dir, uint8_t* buf, size_t size) {
  PresetState& p = Preset();
  ExecResult fail;
  switch (cdb[0]) {
    case 0x24:
    case 0xE5: {
      const uint32_t n = GetBE(cdb + 6, 3);
      if (!DataOut(n, buf, size, fail)) return fail;
      Sense why;
      if (!CheckRecord(cdb, buf, n, profile_, why)) {
        ++p.refused;
        return Fail(why);
      }
      if (cdb[0] == 0x24) {
        const uint8_t* d = buf + 8;
        PresetWindow w;
        w.xResolution = static_cast<uint16_t>(GetBE(d + 2, 2));
        w.yResolution = static_cast<uint16_t>(GetBE(d + 4, 2));
        w.width = GetBE(d + 14, 4);
        w.length = GetBE(d + 18, 4);
        w.composition = d[25];
        w.quality = d[33];
        p.windows[d[0]] = w;
      } else {
        p.pages[{cdb[2], cdb[5]}].assign(buf, buf + n);
        if (cdb[2] == 0x34) {  // the imprinter text: control bytes and the print text
          StateTxn t(*this);
          std::memcpy(t.s().layer.data(), buf, 10);
          std::memcpy(&t.s().layer[223], buf + 45, 96);
        }
      }
      return ExecResult();
    }
    case 0xE4: {
      const uint32_t n = GetBE(cdb + 6, 3);
      if (n != 626) return Fail(kBadCdb);
      std::vector<uint8_t> page(626, 0);
      auto it = p.pages.find({0x34, 0});
      if (it != p.pages.end()) page = it->second;
      return DataIn(page.data(), page.size(), n, true, buf, size);
    }
    case 0xF0: {
      // The whole stream is checked before any of it is taken.
      const uint32_t total = GetBE(cdb + 6, 3);
      if (!DataOut(total, buf, size, fail)) return fail;
      std::vector<std::vector<uint8_t>> records;
      size_t at = 0;
      while (at < total) {
        if (total - at < 10) return ++p.refused, Fail(kShortData);
        const uint8_t* rc = buf + at;
        const uint32_t n = GetBE(rc + 6, 3);
        if (n > total - at - 10) return ++p.refused, Fail(kShortData);
        Sense why;
        if (!CheckRecord(rc, rc + 10, n, profile_, why)) return ++p.refused, Fail(why);
        records.emplace_back(rc, rc + 10 + n);
        at += 10 + n;
      }
      if (records.size() != 43) return ++p.refused, Fail(kBadData);
      for (const auto& r : records) {
        ExecResult ignored = PresetCommand(r.data(), Direction::Out, const_cast<uint8_t*>(r.data() + 10),
                                           r.size() - 10);
        (void)ignored;
      }
      p.stream = std::move(records);
      p.streamAccepted = true;
      return ExecResult();
    }
    case 0xFD:
      return Vendor(cdb, buf, size);
    case 0x1B: {
      const uint32_t n = cdb[4];
      if (!DataOut(n, buf, size, fail)) return fail;
      if (n < 2 || n > 3 || buf[0] != 0x10 || buf[1] != 0x11 || (n == 3 && buf[2] != 0x30)) return Fail(kBadData);
      if (!p.streamAccepted) return Fail(kOutOfSequence);  // the device has not been configured
      for (uint32_t i = 0; i < n; ++i)
        if (!p.windows.count(buf[i])) return Fail(kBadData);
      p.scanning = true;
      p.windowsPerDocument = static_cast<int>(n);
      scanIssued_ = true;
      readAhead_ = false;
      stopRequested_ = false;
      images_.clear();
      current_.reset();
      return ExecResult();
    }
    case 0xC3: {
      if (cdb[4] != 1) return Fail(kBadCdb);
      if (!DataOut(1, buf, size, fail)) return fail;
      const uint8_t id = buf[0];
      if (id != 0x10 && id != 0x11 && id != 0x30) return Fail(kBadData);
      if (id == 0x30 && p.windowsPerDocument < 3) return Fail(kBadData);
      if (!doc_) {
        if (!staged_) return Fail(kOutOfSequence);
        doc_.reset(new LoadedDocument(&spares_));
        doc_->spec = *staged_;
        staged_.reset();
      }
      DropImages();
      Image img;
      img.windowId = id;
      img.data = spares_.Take();
      if (!PresetPicture(id, img.data)) return Fail(kDeviceFault);
      images_.push_back(std::move(img));
      return ExecResult();
    }
    case 0xC4: {
      if (cdb[4] != 1) return Fail(kBadCdb);
      if (!DataOut(1, buf, size, fail)) return fail;
      const uint8_t id = buf[0];
      if (id == 0x10 || id == 0x11 || id == 0x30) {
        DropImages();
        return ExecResult();
      }
      if (id == 0x00) return ExecResult();
      if (id == 0x01) {  // the document leaves the device
        doc_.reset();
        p.doubleFeed = false;
        return ExecResult();
      }
      return Fail(kBadData);
    }
    case 0x28: {
      (void)dir;
      return PresetRead(cdb[2], static_cast<uint16_t>(GetBE(cdb + 4, 2)), GetBE(cdb + 6, 3), buf, size);
    }
    default:
      return Fail(Sense::Make(kIllegalRequest, 0x20, 0x00));
  }
}

// OBJECT POSITION load while the KT-S1 scans: the next document comes into the device (a double
// feed is fed too: the device reports it by its status after the front window); after STOP BATCH
// no more paper comes. False when the ordinary load applies.
bool ScannerDevice::PresetLoad(ExecResult& fail) {
  if (!preset_ || !preset_->scanning) return false;
  fail = ExecResult();
  if (doc_ || staged_) return true;
  if (stopRequested_) {  // STOP BATCH: the document in the device was the last one
    fail = Fail(kNoPaper);
    return true;
  }
  bool doubleFeed = false;
  if (!hopper_.empty() && !noPaperFault_ && hopper_.front().doubleFeed) {
    doubleFeed = true;
    hopper_.front().doubleFeed = false;
  }
  if (!Feed(fail)) return true;
  preset_->doubleFeed = doubleFeed;
  if (doubleFeed) {
    StateTxn t(*this);
    t.s().AddServiceValue(DeviceState::kDoubleFeeds, 1);
  }
  return true;
}

void ScannerDevice::EndPresetScan() {
  if (!preset_) return;
  preset_->scanning = false;
  preset_->doubleFeed = false;  // the document left with its status
}

void ScannerDevice::HoldFeeds(bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  holdFeeds_ = hold;
  if (!hold) feedsLetIn_ = feedsEnded_ = 0;
  feedGate_.notify_all();
}

bool ScannerDevice::AwaitHeldFeed(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return feedGate_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return feedWaiting_; });
}

void ScannerDevice::LetHeldFeedIn() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++feedsLetIn_;
  feedGate_.notify_all();
}

void ScannerDevice::EndHeldFeed() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++feedsEnded_;
  feedGate_.notify_all();
}

bool ScannerDevice::PassFeedGate(const uint8_t* cdb, std::unique_lock<std::mutex>& lock) {
  // Any load that takes a document from the hopper: also the one that only draws it in to wait
  // (the driver's paper check before a batch), whose document the layer's first load then finds.
  const bool newDocument = cdb[0] == 0x31 && (cdb[1] & 0x07) == 1 && !DocumentPresent() && !staged_ &&
                           !hopper_.empty();
  if (!holdFeeds_ || !newDocument) return true;
  auto free = [&] { return !holdFeeds_ || stopRequested_ || gone_ || feedsLetIn_ > 0 || feedsEnded_ > 0; };
  if (!free()) {
    feedWaiting_ = true;
    feedGate_.notify_all();
    feedGate_.wait(lock, free);
    feedWaiting_ = false;
  }
  if (!holdFeeds_ || stopRequested_ || gone_) return true;  // the load itself answers the stop
  if (feedsEnded_ > 0) {
    --feedsEnded_;
    return false;
  }
  --feedsLetIn_;
  return true;
}

ExecResult ScannerDevice::PresetRead(uint8_t type, uint16_t q, uint32_t length, uint8_t* buf, size_t size) {
  PresetState& p = Preset();
  const DocumentSpec* doc = doc_ ? &doc_->spec : nullptr;
  std::vector<uint8_t> page;
  switch (type) {
    case 0xA1:  // double-feed status
      if (!doc) return Fail(kOutOfSequence);
      page.assign(2, 0);
      page[0] = p.doubleFeed ? 0x80 : 0x00;
      break;
    case 0x86:  // the waveform as 4-byte samples, read on in pieces; a short one ends with ILI
      if (!doc) return Fail(kOutOfSequence);
      if (q != 0 || !MicrNext(*doc, true, q, length, page)) return Fail(kBadCdb);
      break;
    case 0x99:  // thickness (q 0: now, largest, smallest in micrometres) and the sensor's data (q 1)
      if (!doc) return Fail(kOutOfSequence);
      if (q == 0) {
        page.assign(16, 0);
        const uint32_t base = static_cast<uint32_t>(doc->thickness);  // as the batch gives it
        PutBE(&page[1], 2, base);
        PutBE(&page[3], 2, base + 10);
        PutBE(&page[5], 2, base - 10);
      } else if (q == 1) {
        page.assign(4096, 0);
        for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>((i * 7 + doc->number) & 0xFF);
      } else {
        return Fail(kBadCdb);
      }
      break;
    case 0x8E: {  // the imprinted string: the print text when the imprinter layer is on
      if (!doc) return Fail(kOutOfSequence);
      page.assign(98, 0);
      auto it = p.pages.find({0x34, 0});
      if (it != p.pages.end() && it->second.size() >= 141 && it->second[0] == 1) {
        size_t n = 0;
        while (n < 96 && it->second[45 + n]) ++n;
        PutBE(&page[0], 2, static_cast<uint32_t>(n));
        std::memcpy(&page[2], &it->second[45], n);
      }
      break;
    }
    default:
      return Fail(kBadCdb);
  }
  return DataIn(page.data(), page.size(), length, true, buf, size);
}

// The picture of one window of the document in the device, as the document lies in the feed
// path (feed_path.cpp): the head's samples across the sensor over the window's width (5100 in the
// preset table: the sensor's 4.25 inch), its lines along the feed from the leading edge to the
// document's trailing edge, JPEG at the window's quality. The KT-S1 always detects the document's
// length: the window's length (7176, 5.98 inch) does not cut the picture; only the device's
// largest length (its vendor inquiry page) does. The head that reaches the document later reads
// the service page's head distance before it, so the picture is that much longer. The back head
// faces the other way and reads each line from the far end. The UV window is the front under the
// UV lamp.
bool ScannerDevice::PresetPicture(uint8_t id, std::vector<uint8_t>& out) {
  PresetState& p = Preset();
  auto wi = p.windows.find(id);
  if (wi == p.windows.end() || !doc_) return false;
  const PresetWindow& pw = wi->second;
  // The head that reaches the document later reads the head distance of backdrop first: whole
  // lines at the window's Y resolution (the layer cuts the same count), placed at the start of the
  // picture in the host's unit.
  int64_t leadLines = 0;
  {
    StateTxn t(*this);
    const int32_t micrometres = static_cast<int32_t>(t.s().ServiceValue(DeviceState::kFrontBackOffset));
    leadLines = static_cast<int64_t>(micrometres) * pw.yResolution / 25400;
  }
  double wInch = 0, hInch = 0;
  if (!DocumentSize(doc_->spec, wInch, hInch)) return false;
  const Side side = id == 0x11 ? Side::Back : id == 0x30 ? Side::Uv : Side::Front;
  const bool lags = (side == Side::Back && leadLines > 0) || (side != Side::Back && leadLines < 0);
  const int64_t beforeLines = lags ? (leadLines < 0 ? -leadLines : leadLines) : 0;
  // The largest Y in the host's unit that still starts the document `beforeLines` lines in.
  const int64_t before = pw.yResolution ? beforeLines * divisor_ / pw.yResolution : 0;
  WindowDescriptor w;
  w.id = id;
  w.xResolution = pw.xResolution;
  w.yResolution = pw.yResolution;
  w.width = static_cast<int32_t>(pw.width);
  // A document lying turned reaches the heads with a corner first: the picture runs from its
  // first corner to its last.
  const double turn = doc_->spec.skew * 3.14159265358979323846 / 180;
  const double along = wInch * std::cos(turn) + hInch * std::abs(std::sin(turn));
  const int64_t overhang = static_cast<int64_t>((along - wInch) / 2 * divisor_ + 0.5);
  const int64_t docLength = static_cast<int64_t>(wInch * divisor_ + 0.5) + 2 * overhang;  // fed along its long edge
  const int64_t maxLength =
      profile_.basicYResolution ? int64_t(profile_.windowLength) * divisor_ / profile_.basicYResolution : docLength;
  w.y = static_cast<int32_t>(-before - overhang);
  w.length = static_cast<int32_t>(std::min(docLength, maxLength) + before);
  w.composition = pw.composition;
  w.bitsPerPixel = 8;
  const int width = w.PixelWidth(divisor_), lines = w.PixelLength(divisor_), planes = w.composition == 5 ? 3 : 1;
  if (width <= 0 || lines <= 0 || static_cast<uint64_t>(lines) * width * planes > (256u << 20)) return false;
  std::vector<uint8_t>& samples = frontSamples_;
  if (!FeedPathImage(w, side, samples)) return false;
  const size_t lineBytes = PaddedPlaneBytes(width, 8) * planes;
  Raster picture(width, lines, planes, kDark, spares_.Take());
  for (int y = 0; y < lines; ++y) {
    const uint8_t* line = &samples[lineBytes * static_cast<size_t>(y)];
    uint8_t* row = picture.Row(y);
    if (side != Side::Back) {
      std::memcpy(row, line, static_cast<size_t>(width) * planes);
      continue;
    }
    for (int x = 0; x < width; ++x)  // the back head faces the other way: its lines start at the far end
      std::memcpy(row + static_cast<size_t>(width - 1 - x) * planes, line + static_cast<size_t>(x) * planes, planes);
  }
  picture.dpiX = pw.xResolution;
  picture.dpiY = pw.yResolution;
  const bool written = WriteJpeg(picture, pw.quality, false, out);
  spares_.Give(std::move(picture.pixels));
  if (!written || out.empty()) return false;
  if (corruptImageFault_ || (id == 0x10 && doc_->spec.corruptFront)) {
    corruptImageFault_ = false;
    out[0] = out[1] = 0;  // no start-of-image marker
  }
  return true;
}

}  // namespace kt_emu
