// The KT-S1's network record and the rules its fields follow. Pure C++ (no Windows headers).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : size_t {
  kNetworkRecordSize = 94,
  kNetworkInitSize = 95,
  kParameterRecordSize = 80,
  kMaxCertificateSize = 32768,
};

struct NetworkSettings {
  std::string name;     // up to 15 characters
  std::string digest;   // 32 hex digits, or empty
  bool dhcp = false;
  uint32_t ip = 0, mask = 0, gateway = 0;  // first octet in the high byte
  bool macFilter = false;
  bool mdns = false;
  std::array<std::array<uint8_t, 6>, 5> macs{};  // all zero: an empty slot
};

// 1 to 15 characters of a-z, A-Z, 0-9 and "-", beginning with a letter, not ending with "-".
bool IsValidDeviceName(const std::string& name);
// Not 0, not 255.255.255.255, first octet 1-126 or 128-223 (the IP address and gateway rule).
bool IsValidHostAddress(uint32_t address);
// Not 0, not all ones, ones from the top followed only by zeros.
bool IsValidSubnetMask(uint32_t mask);
// Six groups of two hex digits, each after the first optionally preceded by one ":"; nothing
// else; all zero and all FF refused.
bool ParseMacAddress(const std::string& text, uint8_t mac[6]);
std::string FormatMacAddress(const uint8_t mac[6]);

// The 94-byte record; fields are read within their widths (a name or digest without its zero
// byte ends at the field's end).
NetworkSettings ParseNetworkRecord(const uint8_t* record);
void BuildNetworkRecord(const NetworkSettings& settings, uint8_t* record);
// The 95-byte initialisation record.
void BuildNetworkInitRecord(uint8_t* record);
// The certificate record: size, file bytes, password length + 1, password and a zero byte. Empty
// when the file is empty or larger than 32768 bytes.
std::vector<uint8_t> BuildCertificateRecord(const std::vector<uint8_t>& file, const std::string& password);
// The name and value of an 80-byte parameter record, each read within its field.
void ParseParameterRecord(const uint8_t* record, std::string* name, std::string* value);
// Settings compared as the page compares them (the digest without case).
bool SameNetworkSettings(const NetworkSettings& a, const NetworkSettings& b);
