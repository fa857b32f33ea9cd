/*
 * Keeps a device's persistent state as big-endian byte pages, turns it into line-based text and
 * back, and stores that text and a binary flash image in two files side by side. Defaults builds
 * the state of a new device; ToText and FromText must agree on field names and sizes, because
 * StateStore Save and Load pass through them. Load, Save, LoadFlash and SaveFlash do not take the
 * lock themselves, so a caller must hold Lock around them. The readers fill a temporary first, so
 * a failed read leaves the caller's data as it was.
 */
#include "device_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "scsi.h"

namespace kt_emu {

std::array<uint8_t, 94> DeviceState::DefaultNetwork() {
  std::array<uint8_t, 94> n{};
  // Copies the four letters without a terminator; the value-initialised array supplies the zero
  // padding up to offset 16.
  std::memcpy(&n[0], "KTS1", 4);
  std::memcpy(&n[16], "d41d8cd98f00b204e9800998ecf8427e", 32);
  n[49] = 1;
  const uint8_t addresses[12] = {192, 168, 0, 10, 255, 255, 255, 0, 192, 168, 0, 1};
  // The twelve address bytes fill offsets 50 to 61, so offset 62 stays zero between them and the
  // flag at 63.
  std::memcpy(&n[50], addresses, sizeof addresses);
  n[63] = 1;
  return n;
}

DeviceState DeviceState::Defaults(const ModelProfile& profile) {
  DeviceState s;
  s.network = DefaultNetwork();
  s.SetSerial(profile.serial);
  s.SetServiceValue(kFrontBackOffset, 1500);
  // User settings: sleep time 10000 (the factory value), maximum paper length 230 mm, and the
  // automatic power-off after 4 hours (14400000 ms). The KT-40 and KT-70 mark that they have these
  // settings with bit 31 of the power-off time; the KT-S1's field is the time alone.
  PutBE(&s.user[12], 4, 10000);
  // The length is held in thousandths of a millimetre, so 230 mm becomes 230000.
  PutBE(&s.user[16], 4, 230000);
  // 14400000 is 0x00DBBA00, so a model with the marker bit stores 0x80DBBA00 and the KT-S1 stores
  // 0x00DBBA00.
  PutBE(&s.user[56], 4, (profile.product == "KT-S1" ? 0u : 0x80000000u) | 14400000u);
  s.user[4] = 1;  // double-feed detection on
  PutBE(&s.feature[0], 4, 0x00000003);
  PutBE(&s.feature[4], 4, 0x00000003);
  // Cartridge: head type, a cartridge installed, full ink, no warnings.
  s.cartridge[0] = 0x02;
  s.cartridge[1] = 0x01;
  PutBE(&s.cartridge[8], 2, 0x0060);
  s.cartridge[10] = 100;
  PutBE(&s.cartridge[13], 2, 96);
  PutBE(&s.cartridge[15], 2, 12);
  PutBE(&s.cartridge[17], 2, 12);
  PutBE(&s.cartridge[19], 2, 384);
  s.cartridge[22] = 0x11;
  PutBE(&s.cartridge[24], 2, 1);
  // A new imprinter layer: 96 dpi both ways, count-up timing 3, reset timing 4.
  PutBE(&s.layer[1], 2, 96);
  PutBE(&s.layer[3], 2, 96);
  // The values 3 and 4 are written twice, at 12 and 45 and again 67 bytes further on, at 79 and
  // 112.
  s.layer[12] = 3;
  s.layer[45] = 4;
  s.layer[79] = 3;
  s.layer[112] = 4;
  std::memcpy(s.diagnostic.data(), "0000", 4);
  DefaultServiceData(s);
  return s;
}

uint32_t DeviceState::ServiceValue(int offset) const { return GetBE(&service[offset], 4); }
void DeviceState::SetServiceValue(int offset, uint32_t value) { PutBE(&service[offset], 4, value); }

// A serial of 16 characters fills the field and has no terminator, so the length search is capped
// at 16.
std::string DeviceState::Serial() const {
  const char* p = reinterpret_cast<const char*>(&service[kSerial]);
  return std::string(p, strnlen(p, 16));
}

void DeviceState::SetSerial(const std::string& serial) {
  // Clearing first removes the tail of a longer old serial; Serial would otherwise return it after
  // the new one. Input beyond 16 characters is cut.
  std::memset(&service[kSerial], 0, 16);
  std::memcpy(&service[kSerial], serial.data(), serial.size() < 16 ? serial.size() : 16);
}

// Covers every data member, so a new field has to be added here as well as in ToText and FromText.
// Memory compares addresses too: a byte written as zero differs from an address never written.
bool DeviceState::operator==(const DeviceState& o) const {
  return service == o.service && user == o.user && feature == o.feature && cartridge == o.cartridge &&
         layer == o.layer && diagnostic == o.diagnostic && network == o.network && adjust == o.adjust &&
         dfd == o.dfd && resist == o.resist && parameters == o.parameters && memory == o.memory;
}

namespace {

template <size_t N>
void WriteField(std::ostringstream& out, const char* name, const std::array<uint8_t, N>& a) {
  static const char digits[] = "0123456789ABCDEF";
  out << name << ' ';
  for (uint8_t b : a) out << digits[b >> 4] << digits[b & 15];
  out << '\n';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void WriteHex(std::ostringstream& out, const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < n; ++i) out << digits[p[i] >> 4] << digits[p[i] & 15];
}

// Takes whatever length the text has, so empty text gives an empty vector and an odd number of
// digits fails. On a bad digit v is left partly filled, so use it only after true.
bool ReadHex(const std::string& hex, std::vector<uint8_t>& v) {
  if (hex.size() % 2) return false;
  v.resize(hex.size() / 2);
  for (size_t i = 0; i < v.size(); ++i) {
    int h = HexValue(hex[2 * i]), l = HexValue(hex[2 * i + 1]);
    if (h < 0 || l < 0) return false;
    v[i] = static_cast<uint8_t>(h * 16 + l);
  }
  return true;
}

// "NUMBER HEX": a number (decimal or 0x hexadecimal) and its bytes.
bool ReadNumbered(const std::string& text, uint32_t& number, std::vector<uint8_t>& bytes) {
  size_t sp = text.find(' ');
  if (sp == std::string::npos || sp == 0) return false;
  char* end = nullptr;
  const std::string digits = text.substr(0, sp);
  unsigned long long v = std::strtoull(digits.c_str(), &end, 0);
  // Text left after the number, as in "12x", is refused. The range check also catches input too
  // large for strtoull, which returns its maximum value then.
  if (*end || v > 0xFFFFFFFFull) return false;
  number = static_cast<uint32_t>(v);
  return ReadHex(text.substr(sp + 1), bytes);
}

// Unlike ReadHex, the length is fixed: a 4-byte field needs exactly 8 digits. A bad digit can
// leave the array partly overwritten, which FromText tolerates because it parses into a temporary
// state.
template <size_t N>
bool ReadField(const std::string& hex, std::array<uint8_t, N>& a) {
  if (hex.size() != 2 * N) return false;
  for (size_t i = 0; i < N; ++i) {
    int h = HexValue(hex[2 * i]), l = HexValue(hex[2 * i + 1]);
    if (h < 0 || l < 0) return false;
    a[i] = static_cast<uint8_t>(h * 16 + l);
  }
  return true;
}

const char kHeader[] = "KT-EMULATOR-STATE 1";

}  // namespace

std::string DeviceState::ToText() const {
  std::ostringstream out;
  out << kHeader << '\n';
  WriteField(out, "service", service);
  WriteField(out, "user", user);
  WriteField(out, "feature", feature);
  WriteField(out, "cartridge", cartridge);
  WriteField(out, "layer", layer);
  WriteField(out, "diagnostic", diagnostic);
  WriteField(out, "network", network);
  WriteField(out, "adjust", adjust);
  WriteField(out, "dfd", dfd);
  WriteField(out, "resist", resist);
  for (const auto& p : parameters) {
    out << "parameter " << p.first << ' ';
    WriteHex(out, p.second.data(), p.second.size());
    out << '\n';
  }
  // Written memory as runs of consecutive addresses.
  for (auto it = memory.begin(); it != memory.end();) {
    std::vector<uint8_t> run;
    const uint32_t start = it->first;
    uint32_t next = start;
    // A run ends at a gap in the addresses or at 4096 bytes. Bytes at 0x10, 0x11 and 0x20 give two
    // lines, one starting at 0x00000010 with two bytes and one at 0x00000020 with one.
    while (it != memory.end() && it->first == next && run.size() < 4096) {
      run.push_back(it->second);
      ++it;
      ++next;
    }
    char address[16];
    std::snprintf(address, sizeof address, "0x%08X", start);
    out << "memory " << address << ' ';
    WriteHex(out, run.data(), run.size());
    out << '\n';
  }
  return out.str();
}

bool DeviceState::FromText(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return false;
  DeviceState s;
  s.network = DefaultNetwork();  // optional: files written before they existed lack these
  DefaultServiceData(s);
  // Memory content must come from the file alone, so nothing set by the defaults may remain.
  s.memory.clear();
  int seen = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    size_t sp = line.find(' ');
    if (sp == std::string::npos) return false;
    std::string name = line.substr(0, sp), hex = line.substr(sp + 1);
    bool ok;
    int bit;
    // Bits 1 to 32 mark the six required fields; the optional ones other than network share 128.
    // The comma keeps both assignments in one branch, so bit is set even when parsing fails. A
    // repeated field line overwrites the earlier one.
    if (name == "service") ok = ReadField(hex, s.service), bit = 1;
    else if (name == "user") ok = ReadField(hex, s.user), bit = 2;
    else if (name == "feature") ok = ReadField(hex, s.feature), bit = 4;
    else if (name == "cartridge") ok = ReadField(hex, s.cartridge), bit = 8;
    else if (name == "layer") ok = ReadField(hex, s.layer), bit = 16;
    else if (name == "diagnostic") ok = ReadField(hex, s.diagnostic), bit = 32;
    else if (name == "network") ok = ReadField(hex, s.network), bit = 64;
    else if (name == "adjust") ok = ReadField(hex, s.adjust), bit = 128;
    else if (name == "dfd") ok = ReadField(hex, s.dfd), bit = 128;
    else if (name == "resist") ok = ReadField(hex, s.resist), bit = 128;
    else if (name == "parameter" || name == "memory") {
      uint32_t number = 0;
      std::vector<uint8_t> bytes;
      ok = ReadNumbered(hex, number, bytes), bit = 128;
      if (ok && name == "parameter") {  // a parameter the device has, at its length
        auto known = s.parameters.find(number);
        // The map filled by DefaultServiceData decides which numbers and lengths are accepted, so
        // it has to be filled before the lines are read.
        ok = known != s.parameters.end() && known->second.size() == bytes.size();
        if (ok) known->second = bytes;
      } else if (ok) {
        for (size_t i = 0; i < bytes.size(); ++i) s.memory[number + static_cast<uint32_t>(i)] = bytes[i];
      }
    } else return false;
    if (!ok) return false;
    seen |= bit;
  }
  // 63 is 1+2+4+8+16+32, so a file without one of the six required fields is refused, while
  // network and the service data may be absent.
  if ((seen & 63) != 63) return false;
  *this = s;
  return true;
}

StateStore::StateStore(std::string filePath, std::unique_ptr<StateLock> lock)
    : path_(std::move(filePath)), lock_(std::move(lock)) {}
StateStore::~StateStore() = default;

void StateStore::Lock() {
  // The lock may be null, in which case Lock and Unlock do nothing.
  if (lock_) lock_->Lock();
}
void StateStore::Unlock() {
  if (lock_) lock_->Unlock();
}

bool StateStore::Load(DeviceState& state) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  // A missing file and malformed text both give false, and in both cases state is unchanged.
  return state.FromText(text.str());
}

bool StateStore::Save(const DeviceState& state) {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  std::string text = state.ToText();
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  return static_cast<bool>(out);
}

std::string StateStore::FlashPath() const {
  const size_t dot = path_.find_last_of('.');
  const size_t slash = path_.find_last_of("\\/");
  // A dot counts as the start of an extension only after the last slash: "a.b/KT-70" becomes
  // "a.b/KT-70.flash", while "a/KT-70.state" becomes "a/KT-70.flash".
  return (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path_.substr(0, dot) : path_) + ".flash";
}

namespace {
const char kFlashMagic[8] = {'K', 'T', 'F', 'L', 'A', 'S', 'H', '1'};
// Eight magic bytes followed by the eight-byte generation; the image starts right after.
const size_t kFlashHeader = 16;
}  // namespace

bool StateStore::LoadFlash(uint64_t known, uint64_t& generation, std::vector<uint8_t>& image) {
  std::ifstream in(FlashPath(), std::ios::binary);
  if (!in) return false;
  char header[kFlashHeader];
  if (!in.read(header, sizeof header) || std::memcmp(header, kFlashMagic, 8) != 0) return false;
  uint64_t g = 0;
  // The generation is stored lowest byte first, so the loop starts at the last byte: 05 01
  // followed by zeros reads as 0x0105, or 261.
  for (int i = 7; i >= 0; --i) g = (g << 8) | static_cast<uint8_t>(header[8 + i]);
  if (g == known) return false;
  // The caller's image size decides how much is read, so it must be set beforehand. A shorter file
  // fails here, before image or generation changes.
  std::vector<uint8_t> bytes(image.size());
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return false;
  image.swap(bytes);
  generation = g;
  return true;
}

bool StateStore::SaveFlash(uint64_t generation, const std::vector<uint8_t>& image, size_t offset, size_t length) {
  char header[kFlashHeader];
  std::memcpy(header, kFlashMagic, 8);
  for (int i = 0; i < 8; ++i) header[8 + i] = static_cast<char>((generation >> (8 * i)) & 0xFF);
  // Opening for both input and output does not create a file, so a missing one fails here and
  // leads to the whole write below.
  std::fstream io(FlashPath(), std::ios::binary | std::ios::in | std::ios::out);
  bool whole = !io;
  if (!whole) {
    io.seekg(0, std::ios::end);
    // A file of another size cannot be patched in place and is rewritten. If tellg fails, its -1
    // becomes a huge size that also mismatches.
    whole = static_cast<size_t>(io.tellg()) != kFlashHeader + image.size();
  }
  // This path ignores offset and length, since the new file needs the full image.
  if (whole) {
    io.close();
    std::ofstream out(FlashPath(), std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(header, sizeof header);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    out.flush();
    return static_cast<bool>(out);
  }
  // Subtracting instead of adding keeps the sum from wrapping. With a 100-byte image, offset 90
  // and length 20 is refused because 20 exceeds the 10 bytes left.
  if (offset > image.size() || length > image.size() - offset) return false;
  io.seekp(0);
  io.write(header, sizeof header);
  // Offsets are relative to the image, so image byte 0 lies at file position 16.
  io.seekp(static_cast<std::streamoff>(kFlashHeader + offset));
  io.write(reinterpret_cast<const char*>(image.data() + offset), static_cast<std::streamsize>(length));
  io.flush();
  return static_cast<bool>(io);
}

std::string StateFileName(const ModelProfile& profile) { return profile.product + ".state"; }

}  // namespace kt_emu
