/*
 * Converts network settings between their fixed-width byte records and NetworkSettings, and checks
 * the values a user may enter. The functions keep no state and do not call the device. The record
 * functions take raw pointers without a length, so the caller must supply buffers of the full
 * record size; they do not apply the validity rules, which the caller has to run itself.
 */
#include "network_rules.h"

#include <cctype>
#include <cstring>

#include "hex_digit.h"

namespace {

std::string Field(const uint8_t* p, size_t width) {
  size_t n = 0;
  while (n < width && p[n]) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

void PutBE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
uint32_t GetBE(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool IsValidDeviceName(const std::string& name) {
  // The empty test must stay first, since back() needs at least one character.
  if (name.empty() || name.size() > 15 || !Letter(name[0]) || name.back() == '-') return false;
  for (char c : name)
    if (!Letter(c) && !(c >= '0' && c <= '9') && c != '-') return false;
  return true;
}

bool IsValidHostAddress(uint32_t address) {
  if (address == 0 || address == 0xFFFFFFFFu) return false;
  const uint32_t first = address >> 24;
  // Leaves out first octets 0, 127 and 224 upwards.
  return (first >= 1 && first <= 126) || (first >= 128 && first <= 223);
}

bool IsValidSubnetMask(uint32_t mask) {
  // Both values would pass the bit test below, so they are refused here.
  if (mask == 0 || mask == 0xFFFFFFFFu) return false;
  const uint32_t inverted = ~mask;
  return (inverted & (inverted + 1)) == 0;  // the zeros form one run at the bottom
}

// Accepts "001122334455" as well as "00:11:22:33:44:55". On false, mac may already be partly or
// wholly overwritten.
bool ParseMacAddress(const std::string& text, uint8_t mac[6]) {
  size_t i = 0;
  for (int group = 0; group < 6; ++group) {
    if (group > 0 && i < text.size() && text[i] == ':') ++i;
    if (i + 2 > text.size()) return false;
    int high = HexDigitValue(text[i]), low = HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    mac[group] = uint8_t(high << 4 | low);
    i += 2;
  }
  if (i != text.size()) return false;
  bool zero = true, ones = true;
  for (int k = 0; k < 6; ++k) {
    zero = zero && mac[k] == 0;
    ones = ones && mac[k] == 0xFF;
  }
  return !zero && !ones;
}

std::string FormatMacAddress(const uint8_t mac[6]) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int k = 0; k < 6; ++k) {
    if (k) out += ':';
    out += digits[mac[k] >> 4];
    out += digits[mac[k] & 15];
  }
  return out;
}

NetworkSettings ParseNetworkRecord(const uint8_t* r) {
  NetworkSettings s;
  s.name = Field(r, 16);
  s.digest = Field(r + 16, 33);
  // 49 is 16 for the name plus 33 for the digest. Only the low bit of each flag byte counts.
  s.dhcp = (r[49] & 1) != 0;
  s.ip = GetBE(r + 50);
  s.mask = GetBE(r + 54);
  s.gateway = GetBE(r + 58);
  s.macFilter = (r[62] & 1) != 0;
  s.mdns = (r[63] & 1) != 0;
  for (size_t k = 0; k < 5; ++k) std::memcpy(s.macs[k].data(), r + 64 + 6 * k, 6);
  return s;
}

void BuildNetworkRecord(const NetworkSettings& s, uint8_t* r) {
  std::memset(r, 0, kNetworkRecordSize);
  std::memcpy(r, s.name.data(), s.name.size() < 16 ? s.name.size() : 16);
  // At most 32 bytes are copied, so byte 48 stays zero and ends the digest; a 16-character name
  // fills its field without a zero.
  std::memcpy(r + 16, s.digest.data(), s.digest.size() < 32 ? s.digest.size() : 32);
  r[49] = s.dhcp ? 1 : 0;
  PutBE(r + 50, s.ip);
  PutBE(r + 54, s.mask);
  PutBE(r + 58, s.gateway);
  r[62] = s.macFilter ? 1 : 0;
  r[63] = s.mdns ? 1 : 0;
  for (size_t k = 0; k < 5; ++k) std::memcpy(r + 64 + 6 * k, s.macs[k].data(), 6);
}

void BuildNetworkInitRecord(uint8_t* r) {
  std::memset(r, 0, kNetworkInitSize);
  // Index 94 is the last byte, just past the length of a network record.
  r[94] = 1;
}

std::vector<uint8_t> BuildCertificateRecord(const std::vector<uint8_t>& file, const std::string& password) {
  std::vector<uint8_t> r;
  if (file.empty() || file.size() > kMaxCertificateSize) return r;
  // A 3-byte file with password "abc" gives 4 + 3 + 4 + 3 + 1 = 15 bytes, with the lengths 3 and
  // 4. The closing zero comes from resize.
  r.resize(4 + file.size() + 4 + password.size() + 1);
  PutBE(r.data(), uint32_t(file.size()));
  std::memcpy(r.data() + 4, file.data(), file.size());
  PutBE(r.data() + 4 + file.size(), uint32_t(password.size() + 1));
  std::memcpy(r.data() + 8 + file.size(), password.data(), password.size());
  return r;
}

void ParseParameterRecord(const uint8_t* r, std::string* name, std::string* value) {
  // Either output may be null when it is not wanted.
  if (name) *name = Field(r, 16);
  if (value) *value = Field(r + 16, 64);
}

bool SameNetworkSettings(const NetworkSettings& a, const NetworkSettings& b) {
  // Equal sizes are required first, as the loop indexes both digests by the length of one.
  if (a.digest.size() != b.digest.size()) return false;
  for (size_t i = 0; i < a.digest.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a.digest[i])) != std::tolower(static_cast<unsigned char>(b.digest[i])))
      return false;
  return a.name == b.name && a.dhcp == b.dhcp && a.ip == b.ip && a.mask == b.mask && a.gateway == b.gateway &&
         a.macFilter == b.macFilter && a.mdns == b.mdns && a.macs == b.macs;
}
