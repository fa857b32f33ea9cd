// The KT-40/KT-70's service commands, as the service tool drives them: the vendor family FF 00
// (parameters by number, adjustment and double-feed blocks, resist pairs, motors and LEDs,
// sensor word, A/D values, imprinter), device memory at any address, the flash memory and the
// imprint test.
#include <algorithm>
#include <cstring>

#include "device.h"
#include "firmware_image.h"
#include "state_txn.h"

namespace kt_emu {

namespace {

const Sense kBadField = Sense::Make(kIllegalRequest, 0x24, 0x00);
const Sense kBadLength = Sense::Make(kIllegalRequest, 0x1A, 0x00);
const Sense kSequenceError = Sense::Make(kIllegalRequest, 0x2C, 0x00);

// The vendor parameters (FF 00, data type 0x80): the number that reads one, the number that
// writes it, its length and the value of a new device. Parameter 255, the double-feed wave,
// is read only and computed.
struct ParameterSpec {
  uint32_t read, write;
  size_t length;
  uint64_t value;
};
const ParameterSpec kParameters[] = {
    {80, 81, 1, 0x40},         // double-feed sensor current (DAC)
    {190, 191, 4, 0},          // imprinter registration
    {192, 193, 4, 0},          // feature bits
    {158, 168, 2, 0x0200},     // SR_SLICE
    {159, 169, 2, 0x0C00},     // SR_TARGET
    {160, 170, 2, 0x0040},     // SR_RANGE
    {161, 171, 2, 0x0080},     // SR_POWER_ON
    {162, 172, 2, 0x0100},     // DFD_SR_SLICE
    {163, 173, 2, 0x0180},     // DFD_SR_PAPER_DETECT
    {164, 174, 2, 0x0010},     // DFD_CHATA
    {165, 175, 2, 0x0096},     // DFD_PAPER
    {166, 176, 2, 0x0400},     // DFD_UPPER_LIMIT
    {167, 177, 2, 0x00B0},     // DFD_DETECT_SLICE
    {180, 181, 8, 0x0000006400000032ull},  // INTERVAL
};
const uint32_t kWaveParameter = 255;
const size_t kWaveLength = 1024;

const ParameterSpec* FindParameter(uint32_t number, bool& write) {
  for (const ParameterSpec& p : kParameters) {
    if (p.read == number || p.write == number) {
      write = p.write == number;
      return &p;
    }
  }
  return nullptr;
}

// The flash: two regions, and the erase blocks of each.
struct FlashRegion {
  uint32_t start, size;
  size_t offset;  // in the image
};
const FlashRegion kFlashRegions[] = {{0x000000, 0x110000, 0}, {0x40000000, 0x40000, 0x110000}};
const size_t kFlashBytes = 0x150000;
const uint32_t kAdjustBlock = 0x80000, kAdjustBlockSize = 0x10000;

// The erase block holding `address`: its start and size (false outside the flash).
bool EraseBlockOf(uint32_t address, uint32_t& start, uint32_t& size) {
  struct Block {
    uint32_t start, size;
  };
  static const Block kSmall[] = {{0x0F0000, 0x8000}, {0x0F8000, 0x2000}, {0x0FA000, 0x2000}, {0x0FC000, 0x4000},
                                 {0x100000, 0x10000}};
  if (address < 0x0F0000) {
    start = address & ~0xFFFFu;
    size = 0x10000;
    return true;
  }
  for (const Block& b : kSmall) {
    if (address >= b.start && address - b.start < b.size) {
      start = b.start;
      size = b.size;
      return true;
    }
  }
  if (address >= 0x40000000 && address < 0x40008000) {
    start = address & ~0xFFFu;
    size = 0x1000;
    return true;
  }
  if (address >= 0x40008000 && address < 0x40010000) {
    start = 0x40008000;
    size = 0x8000;
    return true;
  }
  if (address >= 0x40010000 && address < 0x40040000) {
    start = address & ~0xFFFFu;
    size = 0x10000;
    return true;
  }
  return false;
}

// Whether [address, address + length) lies inside one flash region.
bool InFlash(uint32_t address, uint32_t length) {
  for (const FlashRegion& r : kFlashRegions)
    if (address >= r.start && address - r.start <= r.size && length <= r.size - (address - r.start)) return true;
  return false;
}

}  // namespace

void DeviceState::DefaultServiceData(DeviceState& s) {
  // A factory adjustment block: grey LEDs of both heads, gains, offsets, the colour groups and
  // the YG values (16-bit LED words, single-byte gains and offsets). The grey values are the
  // sensor's own factory calibration over its whole width at 200 dpi, so that a scan with the
  // stored values sees the page as the factory set the unit up. The block holds no opposite LEDs
  // (a scan with it lights the three colours' LEDs only), so each LED gives the light that the
  // calibration shared between it and its opposite LED.
  s.adjust.fill(0);
  static const std::array<uint8_t, 20> grey = [] {
    HeadSettings heads[2];
    SensorModel::FactoryCalibration(heads, 0, 850, 8);
    const SensorUnit unit;
    std::array<uint8_t, 20> g{};
    for (int side = 0; side < 2; ++side) {
      const int* e = unit.heads[side].efficiency;
      for (int c = 0; c < 3; ++c)
        PutBE(&g[6 * side + 2 * c], 2,
              uint32_t(std::min<int64_t>(8191, int64_t(heads[side].led[c]) * (e[c] + e[3 + c]) / std::max(e[c], 1))));
      g[12 + 2 * side] = heads[side].gain;
      g[16 + 2 * side] = heads[side].offset;
    }
    return g;
  }();
  std::copy(grey.begin(), grey.end(), s.adjust.begin());
  const uint16_t dropOut[6] = {700, 690, 710, 705, 695, 715};
  for (int i = 0; i < 6; ++i) PutBE(&s.adjust[20 + 2 * i], 2, dropOut[i]);
  s.adjust[32] = 14, s.adjust[36] = 15, s.adjust[40] = 16;
  s.adjust[44] = 3, s.adjust[48] = 3, s.adjust[52] = 3;
  const uint16_t emphasis[3] = {800, 400, 410};
  for (int i = 0; i < 3; ++i) PutBE(&s.adjust[56 + 2 * i], 2, emphasis[i]);
  s.adjust[68] = 17, s.adjust[72] = 2;
  const uint16_t emboss[3] = {650, 655, 660};
  for (int i = 0; i < 3; ++i) PutBE(&s.adjust[116 + 2 * i], 2, emboss[i]);
  s.adjust[128] = 18, s.adjust[132] = 3;
  s.adjust[144] = 100, s.adjust[146] = 101, s.adjust[160] = 102;
  // The double-feed block as the service tool lays it out: light 0, the coefficient (paper 150
  // x receive light 107), the thickness 100 and the target 176 (its low byte is the target in
  // force), big-endian words at 0, 2, 4 and 6.
  s.dfd.fill(0);
  PutBE(&s.dfd[0], 2, 0);
  PutBE(&s.dfd[2], 2, 150 * 107);
  PutBE(&s.dfd[4], 2, 100);
  PutBE(&s.dfd[6], 2, 176);
  // Resist pairs: the sheet's and the imprinter's.
  s.resist = {0, 40, 0, 60, 0, 5, 0xFF, 0xFD};
  s.parameters.clear();
  for (const ParameterSpec& p : kParameters) {
    std::vector<uint8_t> v(p.length, 0);
    uint64_t value = p.value;
    for (size_t i = p.length; i-- > 0; value >>= 8) v[i] = static_cast<uint8_t>(value & 0xFF);
    s.parameters[p.read] = v;
  }
}

uint8_t ScannerDevice::MemoryPattern(uint32_t a) {
  return static_cast<uint8_t>(a ^ (a >> 8) ^ (a >> 16) ^ (a >> 24) ^ 0x5A);
}

ExecResult ScannerDevice::ServiceVendor(const uint8_t* cdb, Direction dir, uint8_t* buf, size_t size) {
  const uint8_t sub = cdb[2];
  const uint32_t selector = GetBE(cdb + 3, 3), length = GetBE(cdb + 6, 3);
  ExecResult fail;
  auto out = [&](uint32_t need) {
    if (length != need) {
      fail = Fail(kBadLength);
      return false;
    }
    return DataOut(need, buf, size, fail);
  };
  switch (sub) {
    case 0x80:  // device data of type 0x80: the parameters by number
      return Parameter(cdb, dir, buf, size);
    case 0x1E: {  // the 176-byte adjustment block
      if (selector) return Fail(kBadField);
      StateTxn t(*this);
      return DataIn(t.s().adjust.data(), t.s().adjust.size(), length, true, buf, size);
    }
    case 0x1F: {
      if (selector) return Fail(kBadField);
      if (!out(176)) return fail;
      StateTxn t(*this);
      std::memcpy(t.s().adjust.data(), buf, 176);
      return ExecResult();
    }
    case 0x20: {  // the double-feed block
      if (selector) return Fail(kBadField);
      StateTxn t(*this);
      return DataIn(t.s().dfd.data(), t.s().dfd.size(), length, true, buf, size);
    }
    case 0x21: {
      if (selector) return Fail(kBadField);
      if (!out(64)) return fail;
      StateTxn t(*this);
      std::memcpy(t.s().dfd.data(), buf, 64);
      return ExecResult();
    }
    case 0x47:  // resist pair: selector 0 the sheet's, 1 the imprinter's
    case 0x48: {
      if (selector > 1) return Fail(kBadField);
      StateTxn t(*this);
      uint8_t* pair = &t.s().resist[4 * selector];
      if (sub == 0x47) return DataIn(pair, 4, length, true, buf, size);
      if (!out(4)) return fail;
      std::memcpy(pair, buf, 4);
      return ExecResult();
    }
    case 0x50:  // motor: speed, two mode flags
      if (!out(3)) return fail;
      std::memcpy(switches_.motor.data(), buf, 3);
      return ExecResult();
    case 0x5E:  // pick motor
      if (!out(3)) return fail;
      std::memcpy(switches_.pickMotor.data(), buf, 3);
      return ExecResult();
    case 0x53:  // LEDs
      if (!out(5)) return fail;
      std::memcpy(switches_.leds.data(), buf, 5);
      return ExecResult();
    case 0x52: {  // the sensor word: bit 24 feed, 25 regist, 26 door, 8 loop, 2 sensor cover
      StepHandPath();
      uint32_t word = sensorBits_;
      if (!hopper_.empty()) word |= 1u << 24;
      if (staged_ || doc_) word |= 1u << 25;
      if (handSheet_) word |= 1u << 25 | 1u << 8;
      uint8_t page[4];
      PutBE(page, 4, word);
      return DataIn(page, sizeof page, length, false, buf, size);
    }
    case 0x55: {  // A/D values: byte 2 the light the double-feed sensor receives (it falls as
                  // the DA value of parameter 81 rises, and by 40 through a sheet), byte 3 the
                  // target of the double-feed block (0x80 while none is written)
      StateTxn t(*this);
      const std::vector<uint8_t>& dac = t.s().parameters[80];
      const int da = dac.empty() ? 0 : dac[0];
      int light = 240 - da - ((staged_ || doc_ || handSheet_) ? 40 : 0);
      uint8_t page[16] = {};
      page[2] = static_cast<uint8_t>(std::min(std::max(light, 0), 255));
      page[3] = DfdTargetInForce(t.s());
      return DataIn(page, sizeof page, length, true, buf, size);
    }
    case 0xC9:  // double-feed adjustment mode
      if (!out(1)) return fail;
      if (buf[0] > 1) return Fail(kBadField);
      switches_.dfdAdjustMode = buf[0];
      return ExecResult();
    case 0xCC:  // imprinter discharge
      if (!out(1)) return fail;
      switches_.dischargeMode = buf[0] & 0x7F;
      return ExecResult();
    case 0xD6: {  // imprinter status: byte 3 bit 5 set without a cartridge, byte 2 bit 7 without 16 V
      StateTxn t(*this);
      uint8_t page[10] = {};
      if (!(t.s().cartridge[1] & 0x01)) page[3] |= 0x20;
      if (imprinterPowerMissing_) page[2] |= 0x80;
      return DataIn(page, sizeof page, length, true, buf, size);
    }
    case 0xFC:  // initialise: as after a restart, without the unit attention
      if (length) return Fail(kBadField);
      ResetTransient();
      switches_ = ServiceSwitches();
      return ExecResult();
    default:
      return Fail(kBadField);
  }
}

void ScannerDevice::StepHandPath() {
  const bool main = switches_.motor[0] || switches_.motor[1];
  const bool pick = switches_.pickMotor[0] || switches_.pickMotor[1];
  if (main && (staged_ || doc_)) {  // a sheet left in the path by a load or a scan goes out first
    staged_.reset();
    doc_.reset();
    images_.clear();
    current_.reset();
  }
  if (!handSheet_ && main && pick && !hopper_.empty()) {
    handSheet_ = hopper_.front();
    hopper_.pop_front();
    handPolls_ = 0;
  } else if (handSheet_ && main && !pick && ++handPolls_ >= 3) {
    handSheet_.reset();
  }
}

// FF 00 80 with the parameter number in bytes 3-5 and the length in 6-8: a read number answers
// the value, a write number stores it for its read number.
ExecResult ScannerDevice::Parameter(const uint8_t* cdb, Direction dir, uint8_t* buf, size_t size) {
  const uint32_t number = GetBE(cdb + 3, 3), length = GetBE(cdb + 6, 3);
  if (number == kWaveParameter) {  // the double-feed wave: a slow swing around 128
    if (dir == Direction::Out) return Fail(kBadField);
    std::vector<uint8_t> wave(kWaveLength);
    for (size_t i = 0; i < wave.size(); ++i) {
      const int phase = static_cast<int>(i % 64);
      wave[i] = static_cast<uint8_t>(128 + (phase < 32 ? phase : 64 - phase) * 2 - 32);
    }
    return DataIn(wave.data(), wave.size(), length, true, buf, size);
  }
  bool write = false;
  const ParameterSpec* p = FindParameter(number, write);
  if (!p) return Fail(kBadField);
  StateTxn t(*this);
  std::vector<uint8_t>& value = t.s().parameters[p->read];
  value.resize(p->length);
  if (!write) return DataIn(value.data(), value.size(), length, true, buf, size);
  ExecResult fail;
  if (length != p->length) return Fail(kBadLength);
  if (!DataOut(length, buf, size, fail)) return fail;
  value.assign(buf, buf + length);
  return ExecResult();
}

// 3B reads, 3C writes: bytes 2-5 the address, 6-8 the length. The adjustment block (flash
// block 8) is the flash's; elsewhere memory holds what was written over a fixed pattern.
ExecResult ScannerDevice::Memory(const uint8_t* cdb, Direction dir, uint8_t* buf, size_t size) {
  const uint32_t address = GetBE(cdb + 2, 4), length = GetBE(cdb + 6, 3);
  if (static_cast<uint64_t>(address) + length > 0x100000000ull) return Fail(kBadField);
  const bool read = cdb[0] == 0x3B;
  if (read != (dir == Direction::In) && length) return Fail(kBadField);
  ExecResult fail;
  if (!read && !DataOut(length, buf, size, fail)) return fail;
  if (!read && length > 0x10000 + kAdjustBlockSize) return Fail(kBadField);
  std::vector<uint8_t> bytes(read ? length : 0);
  const uint32_t blockEnd = kAdjustBlock + kAdjustBlockSize;
  auto inBlock = [&](uint32_t a) { return a >= kAdjustBlock && a < blockEnd; };
  // The part in the adjustment block, under the store's lock for the flash file...
  const uint32_t first = std::max(address, kAdjustBlock);
  const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(address) + length, blockEnd));
  if (first < last) {
    if (store_) store_->Lock();
    FlashLoad();
    for (uint32_t a = first; a < last; ++a) {
      if (read) bytes[a - address] = *FlashByte(a);
      else *FlashByte(a) = buf[a - address];
    }
    if (!read) FlashSave(first, last - first);
    if (store_) store_->Unlock();
  }
  // ... and the rest in the persistent state.
  if (first >= last || address < kAdjustBlock || static_cast<uint64_t>(address) + length > blockEnd) {
    StateTxn t(*this);
    std::map<uint32_t, uint8_t>& written = t.s().memory;
    for (uint32_t i = 0; i < length; ++i) {
      const uint32_t a = address + i;
      if (inBlock(a)) continue;
      if (read) {
        auto it = written.find(a);
        bytes[i] = it != written.end() ? it->second : MemoryPattern(a);
      } else {
        written[a] = buf[i];
      }
    }
  }
  if (!read) return ExecResult();
  return DataIn(bytes.data(), bytes.size(), length, true, buf, size);
}

uint8_t* ScannerDevice::FlashByte(uint32_t address) {
  if (sensorModel_ && address >= kAdjustBlock && address - kAdjustBlock < kAdjustBlockSize) {
    std::vector<uint8_t>& block = sensorModel_->Block();
    if (block.size() < kAdjustBlockSize) block.resize(kAdjustBlockSize, 0xFF);
    return &block[address - kAdjustBlock];
  }
  for (const FlashRegion& r : kFlashRegions) {
    if (address >= r.start && address - r.start < r.size) {
      if (flash_.empty()) {  // a new device's flash: erased, with its firmware
        flash_.assign(kFlashBytes, 0xFF);
        const std::vector<uint8_t> image = MakeFirmwareImage(profile_.revision, FirmwareTestBody(profile_.revision, 256));
        std::copy(image.begin(), image.end(), flash_.begin() + kFirmwareImageAddress);
      }
      return &flash_[r.offset + (address - r.start)];
    }
  }
  return nullptr;
}

// Called with the store locked (or without a store).
void ScannerDevice::FlashLoad() {
  if (!store_) return;
  std::vector<uint8_t> image(kFlashBytes);
  uint64_t generation = flashGeneration_;
  if (!store_->LoadFlash(flashGeneration_, generation, image)) return;
  flashGeneration_ = generation;
  flash_.swap(image);
  if (sensorModel_) {  // the adjustment block lives in the sensor's memory
    std::vector<uint8_t>& block = sensorModel_->Block();
    block.assign(flash_.begin() + kAdjustBlock, flash_.begin() + kAdjustBlock + kAdjustBlockSize);
  }
}

void ScannerDevice::FlashSave(uint32_t address, size_t length) {
  if (!store_ || !length) return;
  FlashByte(0);  // the image exists
  // The file holds the adjustment block too.
  if (sensorModel_) {
    for (uint32_t i = 0; i < kAdjustBlockSize; ++i) flash_[kAdjustBlock + i] = *FlashByte(kAdjustBlock + i);
  }
  size_t offset = 0;
  for (const FlashRegion& r : kFlashRegions)
    if (address >= r.start && address - r.start < r.size) offset = r.offset + (address - r.start);
  store_->SaveFlash(++flashGeneration_, flash_, offset, length);
}

void ScannerDevice::KeepStuckCells() {
  for (const auto& cell : stuckCells_)
    if (uint8_t* c = FlashByte(cell.first)) *c = cell.second;
}

// 2C erase, 2D program, 2E read: bytes 2-5 the address, 6-8 the length; in the loader only.
ExecResult ScannerDevice::Flash(const uint8_t* cdb, Direction dir, uint8_t* buf, size_t size) {
  const uint32_t address = GetBE(cdb + 2, 4), length = GetBE(cdb + 6, 3);
  if (!loader_) return Fail(kSequenceError);
  uint32_t eraseStart = 0, eraseSize = 0;
  if (cdb[0] == 0x2C) {
    if (!EraseBlockOf(address, eraseStart, eraseSize)) return Fail(kBadField);
  } else if (!InFlash(address, length)) {
    return Fail(kBadField);
  }
  if ((cdb[0] == 0x2E) != (dir == Direction::In) && length) return Fail(kBadField);
  ExecResult fail;
  if (cdb[0] == 0x2D && !DataOut(length, buf, size, fail)) return fail;
  if (store_) store_->Lock();
  FlashLoad();
  std::vector<uint8_t> bytes;
  if (cdb[0] == 0x2C) {
    for (uint32_t i = 0; i < eraseSize; ++i) *FlashByte(eraseStart + i) = 0xFF;
    KeepStuckCells();
    FlashSave(eraseStart, eraseSize);
  } else if (cdb[0] == 0x2D) {
    for (uint32_t i = 0; i < length; ++i) *FlashByte(address + i) &= buf[i];  // programming clears bits
    KeepStuckCells();
    FlashSave(address, length);
  } else {
    bytes.resize(length);
    for (uint32_t i = 0; i < length; ++i) bytes[i] = *FlashByte(address + i);
  }

  if (store_) store_->Unlock();
  if (cdb[0] != 0x2E) return ExecResult();
  return DataIn(bytes.data(), bytes.size(), length, true, buf, size);
}

void ScannerDevice::Boot(bool storeLocked) {
  if (store_ && !storeLocked) store_->Lock();
  FlashLoad();
  if (flash_.empty()) {  // never written: a new device's image
    if (store_ && !storeLocked) store_->Unlock();
    loader_ = false;
    revision_ = profile_.revision;
    return;
  }
  std::vector<uint8_t> block(kFirmwareHeaderSize + kFirmwareBodyMax);
  for (size_t i = 0; i < block.size(); ++i) block[i] = *FlashByte(kFirmwareImageAddress + static_cast<uint32_t>(i));
  if (store_ && !storeLocked) store_->Unlock();
  std::string revision;
  loader_ = !FirmwareImageRevision(block.data(), block.size(), revision);
  if (!loader_) revision_ = revision;
}

void ScannerDevice::InjectStuckCell(uint32_t address, uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  stuckCells_[address] = value;
}

std::string ScannerDevice::FirmwareRevision() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return revision_;
}

std::vector<uint8_t> ScannerDevice::FlashContents(uint32_t address, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (store_) store_->Lock();
  FlashLoad();
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t* cell = FlashByte(address + static_cast<uint32_t>(i));
    bytes.push_back(cell ? *cell : 0xFF);
  }
  if (store_) store_->Unlock();
  return bytes;
}

// C2: the imprinter prints its test pattern on the sheet in the device, which then leaves.
ExecResult ScannerDevice::ImprintTest() {
  if (!staged_ && !doc_) return Fail(kSequenceError);
  StateTxn t(*this);
  t.s().AddServiceValue(DeviceState::kTotalPrinted, 1);
  staged_.reset();
  doc_.reset();
  images_.clear();
  current_.reset();
  return ExecResult();
}

ScannerDevice::ServiceSwitches ScannerDevice::Switches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return switches_;
}

}  // namespace kt_emu
