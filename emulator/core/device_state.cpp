#include "device_state.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "scsi.h"

namespace kt_emu {

std::array<uint8_t, 94> DeviceState::DefaultNetwork() {
  std::array<uint8_t, 94> n{};
  std::memcpy(&n[0], "KTS1", 4);
  std::memcpy(&n[16], "d41d8cd98f00b204e9800998ecf8427e", 32);
  n[49] = 1;
  const uint8_t addresses[12] = {192, 168, 0, 10, 255, 255, 255, 0, 192, 168, 0, 1};
  std::memcpy(&n[50], addresses, sizeof addresses);
  n[63] = 1;
  return n;
}

DeviceState DeviceState::Defaults(const ModelProfile& profile) {
  DeviceState s;
  s.network = DefaultNetwork();
  s.SetSerial(profile.serial);
  s.SetServiceValue(kFrontBackOffset, 1500);
  // User settings: sleep time 10000 (the factory value), maximum paper length 230 mm, and
  // bit 31 of the power-off time: a maximum document length can be set.
  PutBE(&s.user[12], 4, 10000);
  PutBE(&s.user[16], 4, 230000);
  PutBE(&s.user[56], 4, 0x80000000u | 240);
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
  s.layer[12] = 3;
  s.layer[45] = 4;
  s.layer[79] = 3;
  s.layer[112] = 4;
  std::memcpy(s.diagnostic.data(), "0000", 4);
  return s;
}

uint32_t DeviceState::ServiceValue(int offset) const { return GetBE(&service[offset], 4); }
void DeviceState::SetServiceValue(int offset, uint32_t value) { PutBE(&service[offset], 4, value); }

std::string DeviceState::Serial() const {
  const char* p = reinterpret_cast<const char*>(&service[kSerial]);
  return std::string(p, strnlen(p, 16));
}

void DeviceState::SetSerial(const std::string& serial) {
  std::memset(&service[kSerial], 0, 16);
  std::memcpy(&service[kSerial], serial.data(), serial.size() < 16 ? serial.size() : 16);
}

bool DeviceState::operator==(const DeviceState& o) const {
  return service == o.service && user == o.user && feature == o.feature && cartridge == o.cartridge &&
         layer == o.layer && diagnostic == o.diagnostic && network == o.network;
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
  return out.str();
}

bool DeviceState::FromText(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return false;
  DeviceState s;
  s.network = DefaultNetwork();  // optional: files written before it existed lack it
  int seen = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    size_t sp = line.find(' ');
    if (sp == std::string::npos) return false;
    std::string name = line.substr(0, sp), hex = line.substr(sp + 1);
    bool ok;
    int bit;
    if (name == "service") ok = ReadField(hex, s.service), bit = 1;
    else if (name == "user") ok = ReadField(hex, s.user), bit = 2;
    else if (name == "feature") ok = ReadField(hex, s.feature), bit = 4;
    else if (name == "cartridge") ok = ReadField(hex, s.cartridge), bit = 8;
    else if (name == "layer") ok = ReadField(hex, s.layer), bit = 16;
    else if (name == "diagnostic") ok = ReadField(hex, s.diagnostic), bit = 32;
    else if (name == "network") ok = ReadField(hex, s.network), bit = 64;
    else return false;
    if (!ok) return false;
    seen |= bit;
  }
  if ((seen & 63) != 63) return false;
  *this = s;
  return true;
}

StateStore::StateStore(std::string filePath, std::unique_ptr<StateLock> lock)
    : path_(std::move(filePath)), lock_(std::move(lock)) {}
StateStore::~StateStore() = default;

void StateStore::Lock() {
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

std::string StateFileName(const ModelProfile& profile) { return profile.product + ".state"; }

}  // namespace kt_emu
