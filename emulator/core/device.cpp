/*
 * Plays a document scanner driven by command blocks. Execute takes each command under mutex_,
 * applies injected faults and the unit attention, and passes it to Dispatch. MODE SELECT, SET
 * WINDOW and the scan mode pages set up a batch; SCAN, RESCAN or a read-ahead READ calls Feed,
 * which brings a document from the hopper into doc_, and QueueImage puts its pictures into
 * images_. READ hands these out in pieces through current_. A failed command leaves its sense in
 * pendingSense_ for REQUEST SENSE, and the counters and pages held in DeviceState are reached
 * through StateTxn.
 */
#include "device.h"
#include "state_txn.h"

#include "e13b.h"
#include "imprint_print.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

namespace kt_emu {

namespace {

constexpr uint8_t kBackdrop = 16;            // the dark feed-path background around a document
constexpr size_t kMaxImageBytes = 256u << 20;  // a larger window is refused at SET WINDOW

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

const Sense kInvalidOpcode = Sense::Make(kIllegalRequest, 0x20, 0x00);
const Sense kInvalidCdb = Sense::Make(kIllegalRequest, 0x24, 0x00);
const Sense kInvalidParameter = Sense::Make(kIllegalRequest, 0x26, 0x00);
const Sense kParameterLength = Sense::Make(kIllegalRequest, 0x1A, 0x00);
const Sense kSequence = Sense::Make(kIllegalRequest, 0x2C, 0x00);
const Sense kNoPaper = Sense::Make(kIllegalRequest, 0x3A, 0x00);
const Sense kJam = Sense::Make(kMediumError, 0x80, 0x00);
const Sense kDoubleFeed = Sense::Make(kMediumError, 0x81, 0x01);
const Sense kCoverOpen = Sense::Make(kMediumError, 0x80, 0x01);
// The sensor word's door (26) and sensor cover (2) bits: with either open nothing is fed.
constexpr uint32_t kCoverBits = 1u << 26 | 1u << 2;
const Sense kPowerOn = Sense::Make(kUnitAttention, 0x29, 0x00);
const Sense kLoaderNotReady = Sense::Make(kNotReady, 0x04, 0x01);
const Sense kHardware = Sense::Make(kHardwareError, 0x00, 0x00);

}  // namespace

// A target byte of 0 means that none is set, and 0x80 applies.
uint8_t DfdTargetInForce(const DeviceState& s) { return s.dfd[7] ? s.dfd[7] : 0x80; }

// With the target at 0x80 the reading equals the thickness. A thickness of 100 against a target of
// 0x90 gives (200 + 128 - 144) / 2 = 92, and a negative result is held at 0.
int DfdThicknessReading(int thickness, int target) { return std::max(2 * thickness + 0x80 - target, 0) / 2; }

// The divisor is the number of measurement units per inch: a width of 10200 at 300 dpi with
// divisor 1200 gives 2550 pixels. The product is formed in 64 bits because it can pass the 32-bit
// range before the division.
int WindowDescriptor::PixelWidth(uint16_t divisor) const {
  return divisor ? static_cast<int>(static_cast<int64_t>(width) * xResolution / divisor) : 0;
}
int WindowDescriptor::PixelLength(uint16_t divisor) const {
  return divisor ? static_cast<int>(static_cast<int64_t>(length) * yResolution / divisor) : 0;
}
// One-bit lines are rounded up to whole bytes, so 2550 pixels take 319 bytes. Composition 5 takes
// three bytes per pixel, 7650 for the same line.
size_t WindowDescriptor::LineBytes(uint16_t divisor) const {
  size_t w = static_cast<size_t>(std::max(PixelWidth(divisor), 0));
  if (bitsPerPixel == 1) return (w + 7) / 8;
  return composition == 5 ? 3 * w : w;
}

// Starts with a clock that stands still until someone moves it or SetClock replaces it. The sensor
// model exists for the KT-40 and KT-70 only, and later code tests sensorModel_ to recognise these
// two. It is made before the response object, which is built on a reference to it.
ScannerDevice::ScannerDevice(const ModelProfile& profile)
    : profile_(profile),
      clock_(std::make_shared<ManualClock>()),
      state_(DeviceState::Defaults(profile)),
      revision_(profile.revision) {
  pendingSense_ = Sense::None();
  std::vector<DocumentSpec> docs = DefaultBatch();
  hopper_.assign(docs.begin(), docs.end());
  if (profile.product == "KT-40" || profile.product == "KT-70") {
    sensorModel_.reset(new SensorModel);
    modelResponse_.reset(new SensorModelResponse(*sensorModel_));
  }
}

ScannerDevice::~ScannerDevice() = default;

ExecResult ScannerDevice::Fail(const Sense& s) {
  ExecResult r;
  r.status = ExecStatus::CheckCondition;
  r.sense = s;
  return r;
}

// Sends the smaller of what there is and what was asked for. With iliOnShort a short answer
// becomes a check condition that still carries its data: 100 bytes for a request of 256 report a
// difference of 156. The copy is also held to the caller's buffer, but that does not count as
// short.
ExecResult ScannerDevice::DataIn(const uint8_t* src, size_t avail, uint32_t requested, bool iliOnShort,
                                 uint8_t* buf, size_t size) {
  size_t n = std::min<size_t>(avail, requested);
  size_t copy = buf ? std::min(n, size) : 0;
  if (copy) std::memcpy(buf, src, copy);
  ExecResult r;
  if (iliOnShort && n < requested) r = Fail(Sense::IncorrectLength(static_cast<uint32_t>(requested - n)));
  // Set after Fail, which starts a fresh result and would drop the count.
  r.transferred = static_cast<uint32_t>(copy);
  return r;
}

// A need of 0 passes even without a buffer, so a handler that looks at bytes must first insist on
// a minimum length itself.
bool ScannerDevice::DataOut(uint32_t need, const uint8_t* buf, size_t size, ExecResult& fail) {
  if (need == 0) return true;
  if (!buf || size < need) {
    fail = Fail(kParameterLength);
    return false;
  }
  return true;
}

ExecResult ScannerDevice::Execute(const uint8_t* cdb, size_t cdbLength, Direction dir, uint8_t* buffer,
                                  size_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  RecordedCommand rec;
  // Numbers run from 1 and count refused commands too, so a fault can be set for a command number
  // in advance.
  rec.index = ++counters_.commands;
  rec.timeMs = clock_->NowMs();
  rec.direction = dir;
  rec.length = static_cast<uint32_t>(size);
  size_t need = cdb ? CdbLengthOf(cdb[0]) : 0;
  // A CDB given without a length is recorded with its opcode's length, or as a single byte when
  // the opcode is unknown.
  if (cdb) rec.cdb.assign(cdb, cdb + (cdbLength ? std::min(cdbLength, size_t{16}) : (need ? need : 1)));
  if (dir == Direction::Out && buffer && size) rec.dataOut.assign(buffer, buffer + size);

  ExecResult r;
  if (gone_) {
    // Not a check condition, so the pending sense stays as it was, and no injected fault is used
    // up.
    r.status = ExecStatus::NoDevice;
  } else if (!cdb) {
    r = Fail(kInvalidCdb);
  } else if (need == 0) {
    r = Fail(kInvalidOpcode);
  } else if (cdbLength != 0 && cdbLength < need) {
    r = Fail(kInvalidCdb);
  } else {
    auto cf = commandFaults_.find(rec.index);
    auto of = std::find_if(opcodeFaults_.begin(), opcodeFaults_.end(), [&](const OpcodeFault& f) {
      return f.opcode == cdb[0] && (f.dataType < 0 || f.dataType == cdb[2]);
    });
    // Injected faults come before the unit attention, which therefore stays pending behind them. A
    // fault for a command number fires once. A fault for an opcode fires as often as its count
    // says: with 2, the second hit brings it to 0 and removes it.
    if (cf != commandFaults_.end()) {
      r = Fail(cf->second);
      commandFaults_.erase(cf);
    } else if (of != opcodeFaults_.end()) {
      r = Fail(of->sense);
      if (--of->times <= 0) opcodeFaults_.erase(of);
    } else if (unitAttention_ && cdb[0] != 0x12 && cdb[0] != 0x03) {
      // Reported once and then cleared. INQUIRY (0x12) passes without touching it, and REQUEST
      // SENSE (0x03) reports and clears it by itself.
      unitAttention_ = false;
      r = Fail(kPowerOn);
    } else if (loader_ && cdb[0] != 0x00 && cdb[0] != 0x03 && cdb[0] != 0x12 && cdb[0] != 0xFF &&
               (cdb[0] < 0x2C || cdb[0] > 0x2E)) {
      // In the loader only opcodes 0x00, 0x03, 0x12, 0xFF and the flash group 0x2C to 0x2E go on
      // to Dispatch.
      r = Fail(kLoaderNotReady);
    } else {
      // Nothing but a status leaves the device: a window too large for memory is the device's
      // lack of resources, anything else an internal failure.
      try {
        // The gate gets the held lock, and when it answers false the command ends as no paper
        // without reaching its handler.
        r = PassFeedGate(cdb, lock) ? Dispatch(cdb, dir, buffer, size) : Fail(kNoPaper);
      } catch (const std::bad_alloc&) {
        r = Fail(Sense::Make(kIllegalRequest, 0x55, 0x00));
      } catch (...) {
        r = Fail(Sense::Make(kHardwareError, 0x44, 0x00));
      }
    }
  }
  if (mutating_ && r.Good() && dir == Direction::In && buffer && size && cdb &&
      (mutation_.opcode < 0 || mutation_.opcode == cdb[0]) &&
      (mutation_.dataType < 0 || mutation_.dataType == cdb[2])) {
    // Done before the command is recorded, so that the record shows the changed length. An answer
    // that already ended in a check condition, such as a short read, is left as it is.
    MutateAnswer(buffer, size, r);
  }
  if (r.status == ExecStatus::CheckCondition) {
    // A later command that succeeds does not clear this; the sense waits until REQUEST SENSE
    // fetches it, another failure replaces it or the device restarts.
    pendingSense_ = r.sense;
    ++counters_.checkConditions;
  }
  rec.dataIn = dir == Direction::In ? r.transferred : 0;
  rec.status = r.status;
  rec.sense = r.sense;
  recorder_.Add(std::move(rec));
  // Refused commands take their time as well.
  commandTimeMs_ += kCommandMs;
  return r;
}

ExecResult ScannerDevice::Dispatch(const uint8_t* cdb, Direction dir, uint8_t* buf, size_t size) {
  // Asked first, because a preset command may share its opcode with one of the cases below.
  if (IsPresetCommand(cdb, buf, size)) return PresetCommand(cdb, dir, buf, size);
  switch (cdb[0]) {
    case 0x00:
      return ExecResult();
    case 0x03:
      return RequestSense(cdb, buf, size);
    case 0x12:
      return Inquiry(cdb, buf, size);
    case 0x16:  // RESERVE UNIT
    case 0x17:  // RELEASE UNIT
      return ExecResult();
    case 0x15:
      return ModeSelect(cdb, buf, size);
    case 0x1B:
      return Scan(cdb, buf, size);
    case 0x1C: {
      StateTxn t(*this);
      // Byte 3 counts the four diagnostic characters that follow the header.
      uint8_t page[8] = {0x80, 0, 0, 4};
      std::memcpy(page + 4, t.s().diagnostic.data(), 4);
      return DataIn(page, sizeof page, cdb[4], false, buf, size);
    }
    case 0x24:
      return SetWindow(cdb, buf, size);
    case 0x28:
      return Read(cdb, buf, size);
    case 0x2A:
      return Send(cdb, buf, size);
    case 0x31:
      return ObjectPosition(cdb);
    case 0xC3:
      return Rescan(cdb, buf, size);
    case 0xC4:
      return Discard(cdb, buf, size);
    case 0xC5: {
      uint8_t page[8] = {};
      page[0] = DeviceTimeMs() < movingUntil_ ? 0x01 : 0x00;  // moving: a feed takes the rated time
      page[3] = hopper_.empty() && !staged_ ? 0x01 : 0x00;     // hopper empty
      return DataIn(page, sizeof page, cdb[4], false, buf, size);
    }
    case 0xD5:
      return GetScanMode(cdb, buf, size);
    case 0xD6:
      return DefineScanMode(cdb, buf, size);
    case 0xD8:
      // Ends read-ahead: ReadAheadCanFeed stays false until the next SCAN clears the flag.
      // Documents already fed and pictures already queued stay readable.
      stopRequested_ = true;
      feedGate_.notify_all();  // a held feed ends: no more paper comes
      return ExecResult();
    case 0xE1: {
      uint32_t n = GetBE(cdb + 6, 3);
      ExecResult fail;
      // The same opcode carries two blocks told apart by length: 32 bytes are the sensor's adjust
      // page, on models that have the sensor model, and 64 bytes are a block that is just kept.
      if (sensorModel_ && n == 32) return SensorAdjustPage(buf, size);
      if (n != 64) return Fail(kInvalidCdb);
      if (!DataOut(n, buf, size, fail)) return fail;
      vendorBlocks_[0xE1].assign(buf, buf + n);
      return ExecResult();
    }
    case 0xE4:
    case 0xE5:
      return Imprinter(cdb, dir, buf, size);
    case 0xE9: {
      ExecResult fail;
      if (!DataOut(GetBE(cdb + 6, 3), buf, size, fail)) return fail;
      doc_.reset();  // the document is conveyed out
      images_.clear();
      current_.reset();
      return ExecResult();
    }
    case 0xFF:
      // The service inquiry (0xCF), the loader entry (0x65) and the reset (0xC7) work on all
      // models; the other types belong to the KT-40 and KT-70.
      if (sensorModel_ && cdb[2] != 0xCF && cdb[2] != 0x65 && cdb[2] != 0xC7) return ServiceVendor(cdb, dir, buf, size);
      return Vendor(cdb, buf, size);
    case 0xFD:
      return NetworkParameter(cdb, buf, size);
    case 0x3B:
    case 0x3C:
      return sensorModel_ ? Memory(cdb, dir, buf, size) : Fail(kInvalidOpcode);
    case 0x2C:
    case 0x2D:
    case 0x2E:
      return Flash(cdb, dir, buf, size);
    case 0xC2:
      return sensorModel_ ? ImprintTest() : Fail(kInvalidOpcode);
    case 0xE0: {  // GET ADJUST DATA: the 32-byte page the sensor works with
      if (!sensorModel_) return Fail(kInvalidOpcode);
      const std::vector<uint8_t>& page = sensorModel_->AdjustPage();
      return DataIn(page.data(), page.size(), GetBE(cdb + 6, 3), true, buf, size);
    }
    default:
      return Fail(kInvalidOpcode);
  }
}

// A pending unit attention goes before the stored sense, and one request clears both, so a second
// request in a row finds no sense. The answer is cut to the length asked for without an
// incorrect-length report.
ExecResult ScannerDevice::RequestSense(const uint8_t* cdb, uint8_t* buf, size_t size) {
  Sense s = pendingSense_;
  if (unitAttention_) {
    s = kPowerOn;
    unitAttention_ = false;
  }
  pendingSense_ = Sense::None();
  return DataIn(s.bytes.data(), s.bytes.size(), cdb[4], false, buf, size);
}

ExecResult ScannerDevice::Inquiry(const uint8_t* cdb, uint8_t* buf, size_t size) {
  bool evpd = cdb[1] & 1;
  uint8_t page = cdb[2];
  std::vector<uint8_t> d;
  if (!evpd) {
    // Without the EVPD bit a page code has no meaning and is refused.
    if (page != 0) return Fail(kInvalidCdb);
    d.assign(48, 0);
    d[0] = 0x06;  // scanner
    d[2] = 0x02;
    d[3] = 0x02;
    // Counts the bytes after this one: 48 - 5 = 43.
    d[4] = 48 - 5;
    std::memcpy(&d[8], kVendor, 8);
    // Blanks first, then the name over them: "KT-40" fills five of the sixteen places, and a
    // longer name is cut. The four places of the revision work the same way.
    std::memset(&d[16], ' ', 16);
    std::memcpy(&d[16], profile_.product.data(), std::min<size_t>(profile_.product.size(), 16));
    // The loader reports a revision beginning with "B".
    const std::string revision = loader_ ? std::string("BOOT") : revision_;
    std::memset(&d[32], ' ', 4);
    std::memcpy(&d[32], revision.data(), std::min<size_t>(revision.size(), 4));
  } else if (page == 0x00) {
    // The list of pages this device answers: two of them, 0x00 and 0xF0.
    d = {0x06, 0x00, 0x00, 2, 0x00, 0xF0};
  } else if (page == 0xF0) {
    if (loader_) return Fail(kLoaderNotReady);  // the loader has no vendor page
    d.assign(48, 0);
    d[0] = 0x06;
    d[1] = 0xF0;
    d[3] = 48 - 4;
    PutBE(&d[5], 2, profile_.basicXResolution);
    PutBE(&d[7], 2, profile_.basicYResolution);
    PutBE(&d[10], 2, profile_.maxResolution);
    PutBE(&d[12], 2, profile_.maxResolution);
    PutBE(&d[14], 2, profile_.minResolution);
    PutBE(&d[16], 2, profile_.minResolution);
    PutBE(&d[20], 4, profile_.windowWidth);
    PutBE(&d[24], 4, profile_.windowLength);
    d[28] = profile_.function;
    d[29] = profile_.options;
    d[30] = profile_.options2;
    d[31] = profile_.options3;
    d[32] = profile_.options4;
  } else {
    return Fail(kInvalidCdb);
  }
  return DataIn(d.data(), d.size(), cdb[4], false, buf, size);
}

// Expects exactly 12 bytes: a 4-byte header, then page 3 with length 6 and the divisor in bytes 8
// and 9. The top two bits of the page code are ignored. Windows keep their units and are converted
// when used, so a new divisor also changes the pixel size of windows already set.
ExecResult ScannerDevice::ModeSelect(const uint8_t* cdb, const uint8_t* buf, size_t size) {
  uint32_t n = cdb[4];
  ExecResult fail;
  if (n != 12) return Fail(kParameterLength);
  if (!DataOut(n, buf, size, fail)) return fail;
  if ((buf[4] & 0x3F) != 0x03 || buf[5] != 6) return Fail(kInvalidParameter);
  uint16_t divisor = static_cast<uint16_t>(GetBE(buf + 8, 2));
  // With a divisor of 0 each window would come out 0 pixels wide.
  if (divisor == 0) return Fail(kInvalidParameter);
  divisor_ = divisor;
  return ExecResult();
}

ExecResult ScannerDevice::SetWindow(const uint8_t* cdb, const uint8_t* buf, size_t size) {
  uint32_t n = GetBE(cdb + 6, 3);
  ExecResult fail;
  if (n < 8) return Fail(kParameterLength);
  if (!DataOut(n, buf, size, fail)) return fail;
  uint32_t descLength = GetBE(buf + 6, 2);
  if (descLength < 44) return Fail(kInvalidParameter);
  // Behind the 8-byte header there must be a whole number of descriptors and at least one: 96
  // bytes with descriptors of 44 make two windows.
  if ((n - 8) % descLength != 0 || n == 8) return Fail(kParameterLength);
  std::vector<WindowDescriptor> parsed;
  for (uint32_t at = 8; at < n; at += descLength) {
    const uint8_t* d = buf + at;
    WindowDescriptor w;
    w.id = d[0];
    w.xResolution = static_cast<uint16_t>(GetBE(d + 2, 2));
    w.yResolution = static_cast<uint16_t>(GetBE(d + 4, 2));
    w.x = static_cast<int32_t>(GetBE(d + 6, 4));
    w.y = static_cast<int32_t>(GetBE(d + 10, 4));
    w.width = static_cast<int32_t>(GetBE(d + 14, 4));
    w.length = static_cast<int32_t>(GetBE(d + 18, 4));
    w.brightness = d[22];
    w.threshold = d[23];
    w.contrast = d[24];
    w.composition = d[25];
    w.bitsPerPixel = d[26];
    w.grc = d[42];
    // The whole descriptor is kept because some of its bytes have no field here; the raw sensor
    // picture is chosen and its quality set from bytes 32 and 33.
    w.raw.assign(d, d + descLength);
    auto resolutionOk = [&](uint16_t r) { return r >= profile_.minResolution && r <= profile_.maxResolution; };
    // Eight bits go with all three compositions, one bit only with composition 0, and 12 bits only
    // with the other two and not on a KT-S1. The Y position is not tested, so a window may begin
    // above the document.
    bool ok = w.id <= 4 && resolutionOk(w.xResolution) && resolutionOk(w.yResolution) && w.x >= 0 &&
              w.width > 0 && w.length > 0 &&
              (w.composition == 0 || w.composition == 2 || w.composition == 5) &&
              (w.bitsPerPixel == 8 || (w.bitsPerPixel == 1 && w.composition == 0) ||
               (w.bitsPerPixel == 12 && w.composition != 0 && profile_.product != "KT-S1"));
    if (ok) {
      // Worked out only after the fields have passed. A colour window of 2550 by 4200 pixels takes
      // 32,130,000 bytes, well below the limit of 268,435,456.
      uint64_t bytes = static_cast<uint64_t>(w.LineBytes(divisor_)) * std::max(w.PixelLength(divisor_), 0);
      ok = w.PixelWidth(divisor_) > 0 && w.PixelLength(divisor_) > 0 && bytes <= kMaxImageBytes;
    }
    if (!ok) return Fail(kInvalidParameter);
    parsed.push_back(std::move(w));
  }
  // Stored only when all descriptors have passed, so a bad second one leaves the old windows in
  // force. Windows the command does not name stay, and of two descriptors with the same id the
  // last one counts.
  for (WindowDescriptor& w : parsed) windows_[w.id] = std::move(w);
  return ExecResult();
}

ExecResult ScannerDevice::DefineScanMode(const uint8_t* cdb, const uint8_t* buf, size_t size) {
  uint32_t n = cdb[4];
  ExecResult fail;
  if (n < 6) return Fail(kParameterLength);
  if (!DataOut(n, buf, size, fail)) return fail;
  // Byte 5 counts the bytes after itself: a block of 20 bytes holds 14 there.
  if (static_cast<uint32_t>(buf[5]) + 6 != n) return Fail(kParameterLength);
  uint8_t code = buf[4];
  switch (code) {
    case 0x30: case 0x31: case 0x32: case 0x34: case 0x36: case 0xB6: case 0x37: case 0x3A:
      break;
    default:
      return Fail(kInvalidParameter);
  }
  // Kept with its 4-byte header, so the option offsets used in SCAN, READ and Feed count from the
  // start of the block.
  scanPages_[code].assign(buf, buf + n);
  return ExecResult();
}

// GET SCAN MODE: the page as the host last defined it, or the page with no option set.
ExecResult ScannerDevice::GetScanMode(const uint8_t* cdb, uint8_t* buf, size_t size) {
  const uint8_t code = cdb[2] & 0x3F;
  switch (code) {
    case 0x30: case 0x31: case 0x32: case 0x34: case 0x36: case 0x37: case 0x3A:
      break;
    default:
      return Fail(kInvalidCdb);
  }
  std::vector<uint8_t> page = PageOf(code);
  if (page.empty()) {
    page.assign(20, 0);
    page[4] = code;
    // Follows the same length rule as DEFINE SCAN MODE: 20 - 6 = 14.
    page[5] = 14;
  }
  return DataIn(page.data(), page.size(), cdb[4], false, buf, size);
}

const std::vector<uint8_t>& ScannerDevice::PageOf(uint8_t code) const {
  // Shared by the lookups that find nothing, so callers get a reference in either case and must
  // test the size before they index it.
  static const std::vector<uint8_t> none;
  auto it = scanPages_.find(code);
  return it == scanPages_.end() ? none : it->second;
}

// The additional option page's Resampling bit: the host picks each window with RESCAN.
bool ScannerDevice::HostRescan() const {
  const std::vector<uint8_t>& options = PageOf(0x30);
  return options.size() > 9 && (options[9] & 0x08);
}

// Discarding the front side is what releases the document; discarding another side alone leaves it
// present.
bool ScannerDevice::DocumentPresent() const { return doc_ && !doc_->discarded[0]; }

// batchRemaining_ is -1 for a batch without limit, 0 when the batch is used up, and otherwise the
// number of documents still allowed, hence the test against 0 and not for a positive number.
bool ScannerDevice::ReadAheadCanFeed() const { return readAhead_ && !stopRequested_ && batchRemaining_ != 0; }

// Brings the next document into doc_ and drops the previous one with its pictures. A sheet drawn
// in earlier (staged_) goes before the hopper. On false, `fail` holds the answer and doc_ is
// empty.
bool ScannerDevice::Feed(ExecResult& fail) {
  images_.clear();
  current_.reset();
  doc_.reset();
  if (!staged_ && !hopper_.empty() && hopper_.front().coverOpens) {
    // The document opens the cover once. Its flag is cleared here, but the sensor bit stays, so
    // feeding goes on only after SetSensorBits has closed the cover again.
    hopper_.front().coverOpens = false;
    sensorBits_ |= 1u << 26;
  }
  if (sensorBits_ & kCoverBits) {  // the documents stay where they are, a drawn-in one too
    fail = Fail(kCoverOpen);
    return false;
  }
  DocumentSpec spec;
  if (staged_) {
    // Counters, feed time, jam and double feed were dealt with when this sheet was drawn in, so
    // they are skipped now.
    spec = *staged_;
    staged_.reset();
  } else {
    if (noPaperFault_ || hopper_.empty()) {
      // The injected fault lasts for one feed, and an empty hopper uses it up as well.
      noPaperFault_ = false;
      fail = Fail(kNoPaper);
      return false;
    }
    spec = hopper_.front();
    // Taken out before the faults are looked at: a document that jams, feeds double or takes the
    // device away is gone from the hopper, and the next feed goes on with the one behind it.
    hopper_.pop_front();
    // Sixty documents per minute keep the device moving for 1000 ms each.
    if (profile_.documentsPerMinute > 0) movingUntil_ = DeviceTimeMs() + 60000u / profile_.documentsPerMinute;
    StateTxn t(*this);
    ++counters_.documentsFed;
    t.s().AddServiceValue(DeviceState::kTotalScanningCount, 1);
    // An injected jam goes before the document's own code and is used up by it.
    std::string jam = !jamFault_.empty() ? jamFault_ : spec.jamCode;
    if (!jam.empty()) {
      jamFault_.clear();
      // Shorter codes are filled up with zeros on the right: "P1" becomes "P100".
      std::memset(t.s().diagnostic.data(), '0', 4);
      std::memcpy(t.s().diagnostic.data(), jam.data(), std::min<size_t>(jam.size(), 4));
      t.s().AddServiceValue(DeviceState::kFeedJams, 1);
      fail = Fail(kJam);
      return false;
    }
    if (spec.gone) {  // the device disappears with the document; coming back is a restart
      gone_ = true;
      fail = ExecResult();
      fail.status = ExecStatus::NoDevice;
      return false;
    }
    if (spec.doubleFeed) {
      t.s().AddServiceValue(DeviceState::kDoubleFeeds, 1);
      fail = Fail(kDoubleFeed);
      return false;
    }
  }
  // The imprinter prints as the document goes through to be scanned, not when it is only drawn in
  // to wait (OBJECT POSITION load): then with the layer the batch has set.
  const std::vector<uint8_t>& options = PageOf(0x30);
  // Text the document already carries is kept. The switch is bit 0 of byte 6 in the option page.
  if (!staging_ && spec.imprinted.empty() && options.size() > 6 && (options[6] & 0x01)) {
    StateTxn t(*this);
    spec.imprinted = PrintImprintLayer(t.s().layer, clock_->NowMs());
  }
  // Leaves -1 (no limit) and 0 (no read-ahead) as they are.
  if (batchRemaining_ > 0) --batchRemaining_;
  // The document gets the pool so that its rendered pixels go back there when it is dropped.
  doc_.reset(new LoadedDocument(&spares_));
  doc_->spec = std::move(spec);
  return true;
}

std::vector<uint8_t> ScannerDevice::SpareBlocks::Take() {
  // The largest: blocks only grow, so after the first documents each holds any side or window.
  if (blocks_.empty()) return std::vector<uint8_t>();
  auto largest = std::max_element(blocks_.begin(), blocks_.end(), [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return a.capacity() < b.capacity();
  });
  // The block keeps whatever size and contents it was given back with, so a user must resize and
  // fill it.
  std::vector<uint8_t> block = std::move(*largest);
  blocks_.erase(largest);
  return block;
}

// Gives the picture buffers back to the pool, where the next document's pictures can use them
// again without a new allocation.
void ScannerDevice::DropImages() {
  for (Image& img : images_) spares_.Give(std::move(img.data));
  images_.clear();
  if (current_) spares_.Give(std::move(current_->data));
  current_.reset();
}

void ScannerDevice::SpareBlocks::Give(std::vector<uint8_t>&& block) {
  const size_t kKept = 8;
  if (block.capacity() < (64u << 10)) return;  // small blocks cost nothing to make afresh
  // The pool holds eight blocks at most. When it is full, a new block replaces the smallest one
  // only if it is larger, so the pool drifts towards the sizes that cost most to allocate.
  if (blocks_.size() == kKept) {
    auto smallest = std::min_element(blocks_.begin(), blocks_.end(), [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
      return a.capacity() < b.capacity();
    });
    if (smallest->capacity() >= block.capacity()) return;
    blocks_.erase(smallest);
  }
  blocks_.push_back(std::move(block));
}

// Writes into the pool, so the pool must outlive the documents that point to it.
ScannerDevice::LoadedDocument::~LoadedDocument() {
  if (!spares) return;
  for (auto& r : renders) spares->Give(std::move(r.second.pixels));
}

// The samples of one side under a window: per line the grey samples, or the red, green and
// blue planes one after the other for colour (8 bits each).
bool ScannerDevice::WindowSamples(const WindowDescriptor& w, Side side, std::vector<uint8_t>& out,
                                  int64_t firstLine, int lines) {
  // Renders are kept per side and resolution, not per window: two windows on the same side at 300
  // dpi cut their parts from one render, and a second RESCAN of a side does not draw it again.
  auto key = std::make_pair(static_cast<int>(side), std::make_pair(static_cast<int>(w.xResolution),
                                                                     static_cast<int>(w.yResolution)));
  auto ri = doc_->renders.find(key);
  if (ri == doc_->renders.end()) {
    std::string error;
    Raster r = RenderSide(doc_->spec, side, w.xResolution, w.yResolution, &error, spares_.Take());
    if (r.Empty()) return false;
    ri = doc_->renders.emplace(key, std::move(r)).first;
  }
  const Raster& src = ri->second;
  // A negative `lines` means the window's own length. The raw sensor picture passes a longer one,
  // with a first line that can lie before the window.
  const int pw = w.PixelWidth(divisor_), ph = lines < 0 ? w.PixelLength(divisor_) : lines;
  const int planes = w.composition == 5 ? 3 : 1;
  // Window position in pixels: x = 600 at 300 dpi with divisor 1200 starts at column 150.
  const int64_t px0 = FloorDiv(static_cast<int64_t>(w.x) * w.xResolution, divisor_);
  const int64_t py0 = FloorDiv(static_cast<int64_t>(w.y) * w.yResolution, divisor_) + firstLine;
  out.assign(static_cast<size_t>(pw) * planes * ph, 0);
  for (int yy = 0; yy < ph; ++yy) {
    uint8_t* line = &out[static_cast<size_t>(pw) * planes * yy];
    int64_t sy = py0 + yy;
    // Lines above or below the document have no source row and keep the backdrop, as do columns
    // beside it.
    const uint8_t* srow = sy >= 0 && sy < src.height ? src.Row(static_cast<int>(sy)) : nullptr;
    for (int xx = 0; xx < pw; ++xx) {
      int64_t sx = px0 + xx;
      uint8_t rgb[3] = {kBackdrop, kBackdrop, kBackdrop};
      if (srow && sx >= 0 && sx < src.width) {
        const uint8_t* p = srow + sx * src.channels;
        if (src.channels == 3) std::memcpy(rgb, p, 3);
        else rgb[0] = rgb[1] = rgb[2] = p[0];
      }
      if (planes == 3) {
        // For a width of 4, red goes to bytes 0 to 3 of the line, green to 4 to 7 and blue to 8 to
        // 11.
        line[xx] = rgb[0];
        line[pw + xx] = rgb[1];
        line[2 * pw + xx] = rgb[2];
      } else {
        // The weights add up to 1000 and the 500 rounds to nearest, so a pixel with three equal
        // samples keeps its value exactly.
        line[xx] = static_cast<uint8_t>((rgb[0] * 299 + rgb[1] * 587 + rgb[2] * 114 + 500) / 1000);
      }
    }
  }
  return true;
}

// The KT-S1's own face: a window that asks for compression type 0x80 is delivered as the raw
// sensor picture, one JPEG (quality = the compression argument, colour not subsampled) of both
// heads in one raster at the window's width, without shading correction. Per line the front
// head's samples are at even positions and the back head's at odd ones. The back head faces
// the other way, so it reads across the path from the far end: back sample k is column k of
// the back side as it is seen (the back's columns run opposite to the front's), mirrored
// against the front head. The heads sit the service page's front/back offset apart along the
// path: the head that reaches the document later (the back for a positive offset) reads that
// many lines before the window starts, and the picture is as much longer, so that both heads
// cover the whole window.
int64_t ScannerDevice::HeadLeadLines(uint16_t yResolution) {
  // An inch is 25400 micrometres: an offset of 2540 at 300 lines per inch is 30 lines. The sign is
  // kept and tells which head is late.
  StateTxn t(*this);
  const int32_t micrometres = static_cast<int32_t>(t.s().ServiceValue(DeviceState::kFrontBackOffset));
  return static_cast<int64_t>(micrometres) * yResolution / 25400;
}

bool ScannerDevice::RawSensorJpeg(const WindowDescriptor& w, std::vector<uint8_t>& out) {
  const int64_t lead = HeadLeadLines(w.yResolution);
  const int pw = w.PixelWidth(divisor_), planes = w.composition == 5 ? 3 : 1;
  // An offset from a damaged state file must not make a picture past the device's memory.
  const int64_t lines = w.PixelLength(divisor_) + (lead < 0 ? -lead : lead);
  // Tested in 64 bits before the line count is narrowed to int and before memory is taken.
  if (static_cast<uint64_t>(lines) * 2 * pw * planes > kMaxImageBytes) return false;
  const int ph = static_cast<int>(lines);
  std::vector<uint8_t>& front = frontSamples_;
  std::vector<uint8_t>& back = backSamples_;
  if (!WindowSamples(w, Side::Front, front, lead < 0 ? lead : 0, ph) ||
      !WindowSamples(w, Side::Back, back, lead > 0 ? -lead : 0, ph))
    return false;
  Raster raw(2 * pw, ph, planes, 0, spares_.Take());
  for (int y = 0; y < ph; ++y) {
    uint8_t* row = raw.Row(y);
    for (int p = 0; p < planes; ++p) {
      // Goes from planes to interleaved pixels: plane p of line y begins at (y * planes + p) * pw.
      // In colour, the red of column k lands at byte 6k for the front and 6k + 3 for the back.
      const uint8_t* f = &front[(static_cast<size_t>(y) * planes + p) * pw];
      const uint8_t* b = &back[(static_cast<size_t>(y) * planes + p) * pw];
      for (int k = 0; k < pw; ++k) {
        row[(2 * k) * planes + p] = f[k];
        row[(2 * k + 1) * planes + p] = b[k];
      }
    }
  }
  raw.dpiX = w.xResolution;
  raw.dpiY = w.yResolution;
  // A missing or zero compression argument means quality 75.
  const int quality = w.raw.size() > 33 && w.raw[33] ? w.raw[33] : 75;
  const bool written = WriteJpeg(raw, quality, true, out);  // neighbouring samples are of different heads
  spares_.Give(std::move(raw.pixels));
  return written && !out.empty();
}

// Without a part clock this is DrawImage alone. With one, the time is added up, and drawings that
// failed count too.
bool ScannerDevice::QueueImage(int windowId, Side side, ExecResult& fail) {
  if (!partClock_) return DrawImage(windowId, side, fail);
  const double t0 = partClock_();
  const bool drawn = DrawImage(windowId, side, fail);
  parts_.drawing += partClock_() - t0;
  ++parts_.drawings;
  return drawn;
}

// Times the waveform in the same way. Both branches must pass the same arguments, or measuring
// would change the answer.
bool ScannerDevice::MicrNext(const DocumentSpec& doc, bool kts1, uint16_t q, uint32_t length,
                             std::vector<uint8_t>& out) {
  if (!partClock_) return micr_.Next(doc, counters_.documentsFed, kts1, q, length, out);
  const double t0 = partClock_();
  const bool known = micr_.Next(doc, counters_.documentsFed, kts1, q, length, out);
  parts_.waveform += partClock_() - t0;
  ++parts_.waveforms;
  return known;
}

// Takes the first of four ways that fits: the KT-S1's raw JPEG, raw sensor lines, the finished
// picture when the host rescans, and otherwise plain samples. Success leaves the picture at the
// end of images_, except where the front window's lines already carry the back. Failure sets
// `fail` and queues nothing.
bool ScannerDevice::DrawImage(int windowId, Side side, ExecResult& fail) {
  auto wi = windows_.find(windowId);
  if (wi == windows_.end() || !doc_) {
    // A window never set, or no document in the path, is an error in the order of commands.
    fail = Fail(kSequence);
    return false;
  }
  const WindowDescriptor& w = wi->second;
  Image img;
  img.windowId = windowId;
  img.data = spares_.Take();
  if (profile_.product == "KT-S1" && w.raw.size() > 32 && w.raw[32] == 0x80) {
    if (!RawSensorJpeg(w, img.data)) {
      fail = Fail(kHardware);
      return false;
    }
    if (corruptImageFault_) {
      // Cleared here so that one picture is damaged. The two bytes exist, since RawSensorJpeg
      // succeeds only with output.
      corruptImageFault_ = false;
      img.data[0] = img.data[1] = 0;  // no start-of-image marker
    }
    images_.push_back(std::move(img));
    return true;
  }
  if (RawLinesWanted(w)) {
    // Duplex: the front window's lines carry both heads.
    if (windowId == 1 && RawDuplex()) return true;
    if (!RawWindowLines(w, side, img.data)) {
      fail = Fail(kHardware);
      return false;
    }
    images_.push_back(std::move(img));
    return true;
  }
  if (HostRescan()) {  // the host picks each window: the finished picture of its window
    // Remembered before drawing: READ's slant and outline answers test feedWindow_ to report
    // corners in this picture's pixels.
    feedWindow_ = windowId;
    feedSide_ = side;
    if (!FeedPathImage(w, side, img.data)) {
      fail = Fail(kHardware);
      return false;
    }
    images_.push_back(std::move(img));
    return true;
  }
  std::vector<uint8_t> samples;
  if (!WindowSamples(w, side, samples)) {
    fail = Fail(kHardware);
    return false;
  }
  const int pw = w.PixelWidth(divisor_), ph = w.PixelLength(divisor_);
  const size_t lineBytes = w.LineBytes(divisor_);
  if (w.bitsPerPixel != 1) {
    img.data = std::move(samples);
  } else {
    // The pooled block must be zeroed, because the loop below only sets bits.
    img.data.assign(lineBytes * ph, 0);
    // A threshold of 0 means 128. Samples below it become 1 bits, leftmost pixel in the highest
    // bit: pixel 10 sets 0x20 in byte 1.
    const uint8_t threshold = w.threshold ? w.threshold : 128;
    for (int yy = 0; yy < ph; ++yy)
      for (int xx = 0; xx < pw; ++xx)
        if (samples[static_cast<size_t>(yy) * pw + xx] < threshold)
          img.data[lineBytes * yy + xx / 8] |= static_cast<uint8_t>(0x80 >> (xx % 8));
  }
  images_.push_back(std::move(img));
  return true;
}

ExecResult ScannerDevice::Scan(const uint8_t* cdb, const uint8_t* buf, size_t size) {
  uint32_t n = cdb[4];
  ExecResult fail;
  if (n == 0 || n > 2) return Fail(kInvalidCdb);
  if (!DataOut(n, buf, size, fail)) return fail;
  // On the KT-40 and KT-70 these two values in place of a window id start a calibration scan,
  // which takes its own path and feeds nothing here.
  if (sensorModel_ && (buf[0] == 0xFE || buf[0] == 0xFF)) return CalibrationScan(buf, n);
  calibrationScanned_ = false;
  std::vector<int> ids(buf, buf + n);
  for (int id : ids)
    if (id > 1 || !windows_.count(id)) return Fail(kInvalidParameter);
  const std::vector<uint8_t>& mode = PageOf(0x32);
  bool hostRescan = HostRescan();
  // Read-ahead is bit 0x40 of byte 10, and the document limit sits in bytes 12 and 13, so the page
  // must have at least 14 bytes.
  readAhead_ = mode.size() > 13 && (mode[10] & 0x40);
  if (readAhead_) {
    int maxDoc = static_cast<int>(GetBE(&mode[12], 2));
    // A limit of 0 means no limit and is kept as -1. A limit of 5 stands at 4 once the feed below
    // has succeeded.
    batchRemaining_ = maxDoc == 0 ? -1 : maxDoc;
  } else {
    batchRemaining_ = 0;
  }
  // Set before the feed, so that they hold even when it fails: a later READ or RESCAN in
  // read-ahead can then feed by itself.
  scanIssued_ = true;
  stopRequested_ = false;
  if (!Feed(fail)) return fail;
  // When the host picks its windows, SCAN only brings the document in and RESCAN draws the
  // pictures.
  if (!hostRescan)
    for (int id : ids)
      if (!QueueImage(id, id == 0 ? Side::Front : Side::Back, fail)) return fail;
  return ExecResult();
}

ExecResult ScannerDevice::Rescan(const uint8_t* cdb, const uint8_t* buf, size_t size) {
  ExecResult fail;
  if (cdb[4] != 1) return Fail(kInvalidCdb);
  if (!DataOut(1, buf, size, fail)) return fail;
  uint8_t which = buf[0];
  if (which > 2 || (which == 2 && !(profile_.options & 0x04))) return Fail(kInvalidParameter);  // UV needs the sensor
  // With no document, or after its front side was discarded, RESCAN itself feeds the next one, but
  // only inside a read-ahead batch that has not been stopped or used up.
  if (!DocumentPresent()) {
    if (!scanIssued_) return Fail(kSequence);
    if (!readAhead_) return Fail(kSequence);
    if (!ReadAheadCanFeed()) return Fail(kNoPaper);
    if (!Feed(fail)) return fail;
  }
  // Front and back prefer their own rescan windows 2 and 3 and fall back to the scan windows 0 and
  // 1; the third side uses window 4. A window that was never set is refused in DrawImage.
  int window = which == 0 ? (windows_.count(2) ? 2 : 0) : which == 1 ? (windows_.count(3) ? 3 : 1) : 4;
  // Unread parts of an earlier picture go, so the next READ begins with the one drawn now.
  images_.clear();
  current_.reset();
  if (!QueueImage(window, static_cast<Side>(which), fail)) return fail;
  return ExecResult();
}

ExecResult ScannerDevice::Discard(const uint8_t* cdb, const uint8_t* buf, size_t size) {
  ExecResult fail;
  if (cdb[4] != 1) return Fail(kInvalidCdb);
  if (!DataOut(1, buf, size, fail)) return fail;
  if (buf[0] > 2) return Fail(kInvalidParameter);
  // Only marks the side; doc_ stays, so READ can still fetch the document's results until the next
  // feed. Without a document the command succeeds and does nothing.
  if (doc_) doc_->discarded[buf[0]] = true;
  return ExecResult();
}

ExecResult ScannerDevice::ReadImage(uint32_t length, uint8_t* buf, size_t size) {
  // A picture partly read stays in current_ between commands. When it is used up, the next one in
  // images_ follows, and when that is empty a read-ahead batch feeds another document here.
  if (!current_) {
    if (images_.empty()) {
      if (!scanIssued_) return Fail(kSequence);
      if (readAhead_ && !HostRescan()) {
        if (!ReadAheadCanFeed()) return Fail(kNoPaper);
        ExecResult fail;
        if (!Feed(fail)) return fail;
        // The windows of the batch's SCAN: the front, and the back when the scan is duplex.
        const std::vector<uint8_t>& mode = PageOf(0x32);
        bool duplex = mode.size() > 6 && mode[6] == 2;
        if (!QueueImage(0, Side::Front, fail)) return fail;
        if (duplex && windows_.count(1) && !QueueImage(1, Side::Back, fail)) return fail;
      } else {
        // Nothing to read and nothing to feed: no paper when hopper and path are both empty,
        // otherwise a sequence error.
        return Fail(hopper_.empty() && !DocumentPresent() ? kNoPaper : kSequence);
      }
    }
    current_ = std::move(images_.front());
    images_.pop_front();
  }
  Image& img = *current_;
  size_t left = img.data.size() - img.pos;
  // A picture of 1000 bytes read in pieces of 400 gives 400, 400, and then 200 with an incorrect
  // length of 200.
  ExecResult r = DataIn(img.data.data() + img.pos, left, length, true, buf, size);
  size_t n = std::min<size_t>(left, length);
  img.pos += n;
  counters_.imageBytes += r.transferred;
  // The picture ends only with a short read. If 800 bytes are read in pieces of 400, a third READ
  // brings 0 bytes and the incorrect length that closes it.
  if (n < length) {  // the incorrect-length end of the window
    spares_.Give(std::move(img.data));
    current_.reset();
    ++counters_.imagesDelivered;
  }
  return r;
}

ExecResult ScannerDevice::Read(const uint8_t* cdb, uint8_t* buf, size_t size) {
  uint8_t type = cdb[2];
  uint16_t q = static_cast<uint16_t>(GetBE(cdb + 4, 2));
  uint32_t length = GetBE(cdb + 6, 3);
  if (type == 0x00) {
    if (q != 0) return Fail(kInvalidCdb);
    return ReadImage(length, buf, size);
  }
  if (type == 0xB0 || type == 0xAA) return NetworkRead(type, q, length, buf, size);
  if (type == 0x80 && (q == 0 || q == 1)) {
    // The detected size of the document in the device (qualifier 0: upper-left X and Y, width,
    // length) and its margins inside the window (qualifier 1: left, top, right, bottom), in the
    // measurement unit, each a 32-bit number.
    if (!doc_) return Fail(kSequence);
    double w = 0, h = 0;
    if (!DocumentSize(doc_->spec, w, h)) return Fail(kHardware);
    // Inches to measurement units, rounded: 8.5 inches at divisor 1200 are 10200.
    const int32_t width = static_cast<int32_t>(w * divisor_ + 0.5), docLength = static_cast<int32_t>(h * divisor_ + 0.5);
    uint8_t page[16] = {};
    if (q == 0) {
      PutBE(&page[8], 4, static_cast<uint32_t>(width));
      PutBE(&page[12], 4, static_cast<uint32_t>(docLength));
    } else {
      auto wi = windows_.find(0);
      const int32_t windowWidth = wi != windows_.end() ? wi->second.width : width;
      const int32_t windowLength = wi != windows_.end() ? wi->second.length : docLength;
      // The whole surplus is put on the right and bottom, and left and top stay 0. A window of
      // 10800 around a document of 10200 has a right margin of 600; a window smaller than the
      // document gives 0.
      PutBE(&page[8], 4, static_cast<uint32_t>(std::max(windowWidth - width, 0)));
      PutBE(&page[12], 4, static_cast<uint32_t>(std::max(windowLength - docLength, 0)));
    }
    return DataIn(page, sizeof page, length, true, buf, size);
  }
  switch (type) {
    case 0x80: case 0x86: case 0x8E: case 0x99: case 0xA0:
      return ReadResult(type, q, length, buf, size);
    case 0x94: {  // jogger status: no jogger
      uint8_t page[3] = {0, 0, 0};
      return DataIn(page, sizeof page, length, true, buf, size);
    }
    default:
      break;
  }
  StateTxn t(*this);
  DeviceState& s = t.s();
  switch (type) {
    case 0x84: {
      uint8_t page[8] = {keys_, 0, 0};
      return DataIn(page, sizeof page, length, true, buf, size);
    }
    case 0x8B: {
      // A sheet drawn in and waiting counts as paper too, even when the hopper is empty.
      uint8_t page[1] = {static_cast<uint8_t>((!hopper_.empty() || staged_) ? 1 : 0)};
      return DataIn(page, 1, length, true, buf, size);
    }
    case 0x8C:
      if (q == 0) return DataIn(s.service.data(), s.service.size(), length, true, buf, size);
      if (q == 1) return DataIn(s.user.data(), s.user.size(), length, true, buf, size);
      if (q == 2) return DataIn(s.feature.data(), s.feature.size(), length, true, buf, size);
      return Fail(kInvalidCdb);
    case 0x96:
      if (q != 0) return Fail(kInvalidCdb);
      return DataIn(s.cartridge.data(), s.cartridge.size(), length, true, buf, size);
    default:
      return Fail(kInvalidCdb);
  }
}

// The document in the path goes first, then the one drawn in to wait, so results can be read
// before the scan.
const DocumentSpec* ScannerDevice::ResultDocument() const {
  if (doc_) return &doc_->spec;
  return staged_ ? &*staged_ : nullptr;
}

ExecResult ScannerDevice::ReadResult(uint8_t type, uint16_t q, uint32_t length, uint8_t* buf, size_t size) {
  const DocumentSpec* doc = ResultDocument();
  if (!doc) return Fail(kSequence);
  std::vector<uint8_t> page;
  switch (type) {
    case 0x80: {  // slant size: the document's corners and the direction of its top edge (a, b)
      if (q != 0x0005) return Fail(kInvalidCdb);
      page.assign(40, 0);
      double c[4][2];
      if (feedWindow_ >= 0 && HostRescan() && FeedPathCorners(c)) {  // in the picture's pixels
        int32_t values[10];
        // Index i is corner i / 2 and coordinate i % 2: i = 5 is the y of corner 2.
        for (int i = 0; i < 8; ++i) values[i] = static_cast<int32_t>(std::llround(c[i / 2][i % 2]));
        values[8] = static_cast<int32_t>(std::llround(c[1][0] - c[0][0]));
        values[9] = static_cast<int32_t>(std::llround(c[1][1] - c[0][1]));
        for (int i = 0; i < 10; ++i) PutBE(&page[4 * i], 4, static_cast<uint32_t>(values[i]));
        break;
      }
      // Without a picture: in 1/1200 inch from the document's corner, no slant (a 0, b 1).
      int32_t w = static_cast<int32_t>(doc->widthInch * 1200), h = static_cast<int32_t>(doc->heightInch * 1200);
      // Corners go row by row here: upper left, upper right, lower left, lower right. A document
      // of 8.5 by 11 inches gives w = 10200 and h = 13200.
      const int32_t values[10] = {0, 0, w, 0, 0, h, w, h, 0, 1};
      for (int i = 0; i < 10; ++i) PutBE(&page[4 * i], 4, static_cast<uint32_t>(values[i]));
      break;
    }
    case 0x86: {  // MICR: present flag, length, the code line and its 0, then the other areas
      // Cut to 70 characters, so that behind the 5 header bytes the page always has room and the 0
      // after the text remains.
      std::string text = ReportedCodeLine(*doc).substr(0, 70);
      if (q == 0x0103) {
        page.assign(1, text.empty() ? 0 : 1);
      } else if (q == 0x0003) {
        page.assign(289, 0);
        page[0] = text.empty() ? 0 : 1;
        page[4] = static_cast<uint8_t>(text.size());
        std::memcpy(&page[5], text.data(), text.size());
      } else if (MicrNext(*doc, profile_.product == "KT-S1", q, length, page)) {
        break;  // the waveform, read on in pieces
      } else {
        return Fail(kInvalidCdb);
      }
      break;
    }
    case 0x8E: {  // the imprinted string: what the imprinter layer prints, when imprinting is on
      const std::vector<uint8_t>& options = PageOf(0x30);
      bool imprint = options.size() > 6 && (options[6] & 0x01);
      page.assign(98, 0);
      if (imprint) {  // as printed on this document
        // At most 96 characters, which with the 2 length bytes fill the page of 98.
        const size_t n = std::min<size_t>(doc->imprinted.size(), 96);
        PutBE(&page[0], 2, static_cast<uint32_t>(n));
        std::memcpy(&page[2], doc->imprinted.data(), n);
      }
      break;
    }
    case 0x99:  // thickness, maximum and minimum in micrometres (the sensor varies by 10 along the document),
                // then the double-feed sensor's A/D reading of it against the target in force
      page.assign(16, 0);
      PutBE(&page[1], 2, static_cast<uint32_t>(doc->thickness));
      PutBE(&page[3], 2, static_cast<uint32_t>(doc->thickness + 10));
      PutBE(&page[5], 2, static_cast<uint32_t>(doc->thickness - 10));
      if (sensorModel_) {
        StateTxn t(*this);
        PutBE(&page[7], 2, static_cast<uint32_t>(DfdThicknessReading(doc->thickness, DfdTargetInForce(t.s()))));
      }
      break;
    case 0xA0: {  // outline: a little-endian point count, then 4 unused bytes and the points
      const uint32_t n = 4;
      // A request for 4 bytes asks for the count alone.
      if (length == 4) {
        page = {static_cast<uint8_t>(n), 0, 0, 0};
        break;
      }
      if (feedWindow_ >= 0 && HostRescan() && FeedPathOutline(page)) return DataIn(page.data(), page.size(), length, false, buf, size);
      int32_t w = static_cast<int32_t>(doc->widthInch * 1200), h = static_cast<int32_t>(doc->heightInch * 1200);
      // The outline goes round the document, so its last two points are lower right and then lower
      // left, unlike the corner order of the slant answer.
      const int32_t points[8] = {0, 0, w, 0, w, h, 0, h};
      page.assign(4 + n * 8, 0);
      for (int i = 0; i < 8; ++i) PutBE(&page[4 + 4 * i], 4, static_cast<uint32_t>(points[i]));
      // Returned directly rather than through the end of the method, because the outline does not
      // report an incorrect length when the host asks for more.
      return DataIn(page.data(), page.size(), length, false, buf, size);
    }
    default:
      return Fail(kInvalidCdb);
  }
  return DataIn(page.data(), page.size(), length, true, buf, size);
}

ExecResult ScannerDevice::Send(const uint8_t* cdb, const uint8_t* buf, size_t size) {
  uint8_t type = cdb[2];
  uint16_t q = static_cast<uint16_t>(GetBE(cdb + 4, 2));
  uint32_t length = GetBE(cdb + 6, 3);
  ExecResult fail;
  switch (type) {
    case 0x03:
      if (length != 256) return Fail(kInvalidCdb);
      if (!DataOut(length, buf, size, fail)) return fail;
      // One table of 256 bytes is kept per qualifier, and a new one replaces the old.
      gamma_[q].assign(buf, buf + length);
      return ExecResult();
    case 0x8C: {
      // Pages 0 and 1 can be written; page 2, which READ also offers, cannot.
      if (length != 128 || q > 1) return Fail(kInvalidCdb);
      if (!DataOut(length, buf, size, fail)) return fail;
      StateTxn t(*this);
      if (q == 0)  // the service tool writes the counters and the serial number
        std::memcpy(t.s().service.data(), buf, 128);
      else
        std::memcpy(t.s().user.data(), buf, 128);
      return ExecResult();
    }
    case 0x96: {
      if (length != 16 || q != 0) return Fail(kInvalidCdb);
      if (!DataOut(length, buf, size, fail)) return fail;
      StateTxn t(*this);
      // Only this one of the 16 bytes is taken over, and values above 100 are held at 100.
      t.s().cartridge[10] = std::min<uint8_t>(buf[10], 100);  // the ink remain value
      return ExecResult();
    }
    case 0xA4:
      if (!DataOut(length, buf, size, fail)) return fail;
      vendorBlocks_[0xA4].assign(buf, buf + length);
      return ExecResult();
    case 0x84:  // the power LED: byte 2 bit 1 makes it blink
      if (!sensorModel_ || length != 8 || q != 0) return Fail(kInvalidCdb);
      if (!DataOut(length, buf, size, fail)) return fail;
      switches_.powerLedBlinking = (buf[2] & 0x02) != 0;
      return ExecResult();
    case 0xB0:
    case 0xB1:
      return NetworkSend(type, q, length, buf, size);
    default:
      return Fail(kInvalidCdb);
  }
}

ExecResult ScannerDevice::ObjectPosition(const uint8_t* cdb) {
  uint8_t p = cdb[1] & 0x07;
  // The service tool's paper out (4) and sheet feed (5) on a KT-40/KT-70: an unload, a load.
  if (sensorModel_ && p == 4) p = 0;
  if (sensorModel_ && p == 5) p = 1;
  if (p == 0) {  // unload: the document leaves the feed path
    // If a calibration scan was running, unloading ends that and nothing more.
    if (EndCalibrationScan()) return ExecResult();
    EndPresetScan();
    staged_.reset();
    doc_.reset();
    images_.clear();
    current_.reset();
    return ExecResult();
  }
  if (p != 1) return Fail(kInvalidCdb);
  ExecResult fail;
  if (preset_ && PresetLoad(fail)) return fail;
  // A sheet is already in place, so a repeated load succeeds without drawing in another one.
  if (staged_ || DocumentPresent()) return ExecResult();
  // Tells Feed not to imprint yet. It is put back before the result is looked at, so a failed load
  // does not leave imprinting off.
  staging_ = true;
  const bool fed = Feed(fail);
  staging_ = false;
  if (!fed) return fail;
  // The document waits as a plain spec, and the next Feed takes it from here without counting it a
  // second time.
  staged_ = doc_->spec;
  doc_.reset();
  return ExecResult();
}

ExecResult ScannerDevice::Imprinter(const uint8_t* cdb, Direction dir, uint8_t* buf, size_t size) {
  uint8_t type = cdb[2];
  uint32_t length = GetBE(cdb + 6, 3);
  ExecResult fail;
  // 0xE4 reads the 320-byte layer back and 0xE5 stores it; Feed prints from the stored layer.
  if (cdb[0] == 0xE4) {
    if (type != 0x35 || length != 320) return Fail(kInvalidCdb);
    StateTxn t(*this);
    return DataIn(t.s().layer.data(), t.s().layer.size(), length, true, buf, size);
  }
  (void)dir;
  if (type == 0x35) {
    if (length != 320) return Fail(kInvalidCdb);
    if (!DataOut(length, buf, size, fail)) return fail;
    StateTxn t(*this);
    std::memcpy(t.s().layer.data(), buf, 320);
    return ExecResult();
  }
  if (type == 0x36 || type == 0x02) {
    if (type == 0x02 && length != 16) return Fail(kInvalidCdb);
    if (!DataOut(length, buf, size, fail)) return fail;
    vendorBlocks_[type].assign(buf, buf + length);
    return ExecResult();
  }
  return Fail(kInvalidCdb);
}

ExecResult ScannerDevice::Vendor(const uint8_t* cdb, uint8_t* buf, size_t size) {
  switch (cdb[2]) {
    case 0xCF: {  // service inquiry: what runs ("MAIN" or "BOOT") and the firmware version
      uint8_t page[24] = {};
      const uint32_t unit = GetBE(cdb + 3, 3);
      if (unit == 0) {
        std::memcpy(page, loader_ ? "BOOT" : "MAIN", 4);
        // Trailing blanks are cut off. For a revision of blanks only, the search finds nothing,
        // and adding 1 to its result gives 0, an empty version.
        const std::string version = revision_.substr(0, revision_.find_last_not_of(' ') + 1);
        // Seven characters from offset 16 leave the last of the 24 bytes 0.
        std::memcpy(page + 16, version.data(), std::min<size_t>(version.size(), 7));
      } else if (sensorModel_ && unit == 1) {  // the other units of a KT-40/KT-70, then nothing
        std::memcpy(page, "LOADER", 6);
        std::memcpy(page + 16, "B1.02", 5);
      } else if (sensorModel_ && unit == 2) {
        std::memcpy(page, "IMPRINTER", 9);
        std::memcpy(page + 16, "2.10", 4);
      } else if (!sensorModel_) {
        return Fail(kInvalidCdb);
      }
      return DataIn(page, sizeof page, GetBE(cdb + 6, 3), true, buf, size);
    }
    case 0x65:  // enter the firmware loader
      loader_ = true;
      ResetTransient();
      // backInLoader_ tells SetGone to skip the boot when the device comes back, so that it is
      // still in the loader then.
      if (awayAfterRestart_) gone_ = backInLoader_ = true;
      return ExecResult();
    case 0xC7:  // service reset: the device restarts
      Boot(false);
      ResetTransient();
      // The first command after the restart is then told of it, INQUIRY excepted.
      unitAttention_ = true;
      if (awayAfterRestart_) gone_ = true;
      return ExecResult();
    default:
      return Fail(kInvalidCdb);
  }
}

// Drops what a restart loses: windows, pages, tables, pictures, documents in the path and the
// batch. The hopper, counters, injected faults and sensor bits stay, and the unit attention is
// left to the callers, since entering the loader does not raise it.
void ScannerDevice::ResetTransient() {
  windows_.clear();
  scanPages_.clear();
  gamma_.clear();
  vendorBlocks_.clear();
  divisor_ = 1200;
  images_.clear();
  current_.reset();
  doc_.reset();
  staged_.reset();
  scanIssued_ = readAhead_ = stopRequested_ = false;
  batchRemaining_ = 0;
  pendingSense_ = Sense::None();
  preset_.reset();
  switches_ = ServiceSwitches();
}

// Looks without clearing, unlike REQUEST SENSE.
Sense ScannerDevice::PendingSense() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pendingSense_;
}

DeviceCounters ScannerDevice::Counters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counters_;
}

void ScannerDevice::LoadHopper(std::vector<DocumentSpec> docs) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces the hopper's contents instead of adding to them; a sheet already drawn in or in the
  // path stays.
  hopper_.assign(docs.begin(), docs.end());
  handSheet_.reset();
}

size_t ScannerDevice::HopperCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hopper_.size();
}

std::vector<DocumentSpec> ScannerDevice::Hopper() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<DocumentSpec>(hopper_.begin(), hopper_.end());
}

void ScannerDevice::SetPanelKeys(bool first, bool second) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first key is bit 7 and the second bit 6, so both together read as 0xC0 through READ type
  // 0x84.
  keys_ = static_cast<uint8_t>((first ? 0x80 : 0) | (second ? 0x40 : 0));
}

void ScannerDevice::AttachStore(std::unique_ptr<StateStore> store) {
  std::lock_guard<std::mutex> lock(mutex_);
  store_ = std::move(store);
  if (!store_) return;
  // A state folder without this model's file yet starts from the device's current state.
  store_->Lock();
  DeviceState loaded;
  if (store_->Load(loaded)) state_ = loaded;
  else store_->Save(state_);
  FlashLoad();  // the flash as the last process left it
  Boot(true);    // and the firmware it holds runs, or the loader
  store_->Unlock();
}

DeviceState ScannerDevice::State() {
  std::lock_guard<std::mutex> lock(mutex_);
  StateTxn t(*this);
  return t.s();
}

void ScannerDevice::SetState(const DeviceState& s) {
  std::lock_guard<std::mutex> lock(mutex_);
  StateTxn t(*this);
  t.s() = s;
}

void ScannerDevice::SetClock(std::shared_ptr<Clock> clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A null clock is ignored, because Execute reads the clock for each command.
  if (clock) clock_ = std::move(clock);
}

void ScannerDevice::InjectSenseOnCommand(uint64_t commandIndex, const Sense& sense) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Numbers match Execute's count, so CommandCount() + 1 names the next command. A second fault
  // for the same number replaces the first.
  commandFaults_[commandIndex] = sense;
}

void ScannerDevice::InjectSenseOnOpcode(uint8_t opcode, const Sense& sense, int times, int dataType) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A count below 1 is taken as 1, and a negative data type matches whatever stands in CDB byte 2.
  // Of several faults that match a command, the one added first fires.
  opcodeFaults_.push_back({opcode, dataType, times < 1 ? 1 : times, sense});
}

void ScannerDevice::InjectNoPaper() {
  std::lock_guard<std::mutex> lock(mutex_);
  noPaperFault_ = true;
}

void ScannerDevice::InjectJam(const std::string& pcode) {
  std::lock_guard<std::mutex> lock(mutex_);
  jamFault_ = pcode.empty() ? "P001" : pcode;
}

void ScannerDevice::InjectHardwareError(uint8_t opcode, uint32_t code) {
  // Called before the lock is taken, since it locks mutex_ itself and a std::mutex must not be
  // locked twice by the same thread.
  InjectSenseOnOpcode(opcode, Sense::Make(kHardwareError, 0x80, 0x04));
  std::lock_guard<std::mutex> lock(mutex_);
  StateTxn t(*this);
  PutBE(t.s().diagnostic.data(), 4, code);
}

void ScannerDevice::InjectUnitAttention() {
  std::lock_guard<std::mutex> lock(mutex_);
  unitAttention_ = true;
}

void ScannerDevice::InjectCorruptImage() {
  std::lock_guard<std::mutex> lock(mutex_);
  corruptImageFault_ = true;
}

void ScannerDevice::SetGone(bool gone) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a device that was really away restarts; SetGone(false) on one that is present changes
  // nothing.
  if (gone_ && !gone) {  // back again: a restarted device (the loader it entered stays)
    if (!backInLoader_) Boot(false);
    backInLoader_ = false;
    ResetTransient();
    unitAttention_ = true;
  }
  gone_ = gone;
  if (!gone) present_.notify_all();
}

void ScannerDevice::SetSensorBits(uint32_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces the whole word, so this is also how the door bit set by Feed is cleared.
  sensorBits_ = bits;
}

void ScannerDevice::SetImprinterPowerMissing(bool missing) {
  std::lock_guard<std::mutex> lock(mutex_);
  imprinterPowerMissing_ = missing;
}

void ScannerDevice::SetAwayAfterRestart(bool away) {
  std::lock_guard<std::mutex> lock(mutex_);
  awayAfterRestart_ = away;
}

bool ScannerDevice::Gone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gone_;
}

bool ScannerDevice::AwaitPresent(uint32_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Waiting releases mutex_, so SetGone can get in. Returns true at once when the device is
  // present, and false when the time runs out with it still away.
  return present_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !gone_; });
}

// Clears the unit attention along with the injected faults. The answer mutation, the sensor bits
// and an absent device stay as they are.
void ScannerDevice::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  corruptImageFault_ = false;
  commandFaults_.clear();
  opcodeFaults_.clear();
  noPaperFault_ = false;
  jamFault_.clear();
  unitAttention_ = false;
  stuckCells_.clear();
}

void ScannerDevice::SetAnswerMutation(const AnswerMutation& mutation) {
  std::lock_guard<std::mutex> lock(mutex_);
  mutation_ = mutation;
  if (mutation_.every == 0) mutation_.every = 1;
  // The same seed gives the same series of changes. The added constant keeps seed 0 from giving a
  // zero state, from which xorshift would only produce zeros.
  mutationState_ = mutation.seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
  mutatedAnswers_ = 0;
  // Without one of the three known kinds the mutation stays off.
  mutating_ = (mutation_.kinds & 7) != 0;
}

void ScannerDevice::ClearAnswerMutation() {
  std::lock_guard<std::mutex> lock(mutex_);
  mutating_ = false;
}

uint64_t ScannerDevice::MutatedAnswers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mutatedAnswers_;
}

void ScannerDevice::MutateAnswer(uint8_t* buffer, size_t size, ExecResult& r) {
  auto next = [this] {  // xorshift64*
    mutationState_ ^= mutationState_ >> 12;
    mutationState_ ^= mutationState_ << 25;
    mutationState_ ^= mutationState_ >> 27;
    return (mutationState_ * 0x2545F4914F6CDD1Dull) >> 32;
  };
  auto below = [&](uint64_t n) { return n ? next() % n : 0; };
  // Hits one answer in `every` on average, not each nth one; with 1, every eligible answer is
  // changed.
  if (below(mutation_.every) != 0) return;
  const size_t n = std::min<size_t>(r.transferred, size);
  unsigned kinds[3], count = 0;
  for (unsigned k : {1u, 2u, 4u}) {
    // Flipping bits (1) and shortening (2) need at least one byte, and lengthening (4) needs free
    // room in the buffer. Kinds that do not fit this answer are left out of the draw.
    if ((mutation_.kinds & k) && (k != 1 || n > 0) && (k != 2 || n > 0) && (k != 4 || n < size)) kinds[count++] = k;
  }
  if (count == 0) return;
  switch (kinds[below(count)]) {
    case 1:
      // One to four flips, which may fall on the same bit.
      for (uint64_t i = 0, flips = 1 + below(4); i < flips; ++i) buffer[below(n)] ^= uint8_t(1u << below(8));
      break;
    case 2:
      // Always shorter than before, and possibly 0.
      r.transferred = uint32_t(below(n));
      break;
    default: {
      // The new length lies between n + 1 and size: with 10 bytes in a buffer of 16 it is 11 to
      // 16. The added bytes are filled with random values.
      const size_t to = n + 1 + size_t(below(size - n));
      for (size_t i = n; i < to; ++i) buffer[i] = uint8_t(next());
      r.transferred = uint32_t(to);
      break;
    }
  }
  ++mutatedAnswers_;
}

uint64_t ScannerDevice::CommandCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counters_.commands;
}

std::map<int, WindowDescriptor> ScannerDevice::Windows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return windows_;
}

// Hands out a copy, because a reference into the map could change once the lock is released.
std::vector<uint8_t> ScannerDevice::ScanModePage(uint8_t pageCode) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = scanPages_.find(pageCode);
  return it == scanPages_.end() ? std::vector<uint8_t>() : it->second;
}

uint16_t ScannerDevice::MeasurementDivisor() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return divisor_;
}

bool ScannerDevice::LoaderMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loader_;
}

}  // namespace kt_emu
