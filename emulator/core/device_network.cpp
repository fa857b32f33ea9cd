// The KT-S1's network side: the network record (READ/SEND B0; a 95-byte record with byte 94 set
// restores the defaults), the certificate record (SEND B1), the capability list (READ AA) and the
// device parameter records (FD 00 CF 02). Other models refuse them.
#include <algorithm>
#include <cstring>

#include "device.h"
#include "state_txn.h"

namespace kt_emu {

namespace {

const Sense kBadField = Sense::Make(kIllegalRequest, 0x24, 0x00);
const Sense kBadParameter = Sense::Make(kIllegalRequest, 0x26, 0x00);
const Sense kBadLength = Sense::Make(kIllegalRequest, 0x1A, 0x00);
const size_t kCapabilityListSize = 32768;
const size_t kMaxCertificate = 32768;

const char kDefaultCapabilities[] =
    "{\"ScannerFunctions\":[{\"Name\":\"ImportSSLCertificateCmdSupported\",\"DataType\":\"Int\","
    "\"ValueType\":\"Single\",\"Value\":1}]}";

// The parameter records: name and value; an empty name ends the list.
const char* const kParameters[][2] = {{"ethaddr", "00:1A:2B:3C:4D:5E"}, {"model", "KT-S1"}, {"fwver", "2.10"}};

}  // namespace

void ScannerDevice::SetCapabilityList(const std::string& json) {
  std::lock_guard<std::mutex> lock(mutex_);
  capabilityList_ = json;
}

std::vector<uint8_t> ScannerDevice::LastCertificate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastCertificate_;
}

ExecResult ScannerDevice::NetworkRead(uint8_t type, uint16_t q, uint32_t length, uint8_t* buf, size_t size) {
  if (profile_.product != "KT-S1" || q != 0) return Fail(kBadField);
  if (type == 0xAA) {
    std::vector<uint8_t> list(kCapabilityListSize, 0);
    const std::string& text = capabilityList_.empty() ? std::string(kDefaultCapabilities) : capabilityList_;
    std::memcpy(list.data(), text.data(), std::min(text.size(), kCapabilityListSize));
    return DataIn(list.data(), list.size(), length, true, buf, size);
  }
  StateTxn t(*this);
  return DataIn(t.s().network.data(), t.s().network.size(), length, true, buf, size);
}

ExecResult ScannerDevice::NetworkSend(uint8_t type, uint16_t q, uint32_t length, const uint8_t* buf, size_t size) {
  if (profile_.product != "KT-S1" || q != 0) return Fail(kBadField);
  ExecResult fail;
  if (type == 0xB0) {
    if (length != 94 && length != 95) return Fail(kBadField);
    if (!DataOut(length, buf, size, fail)) return fail;
    StateTxn t(*this);
    if (length == 95) {
      if (buf[94] != 1) return Fail(kBadParameter);
      t.s().network = DeviceState::DefaultNetwork();
    } else {
      std::memcpy(t.s().network.data(), buf, 94);
    }
    return ExecResult();
  }
  // The certificate record must fill its transfer length exactly: size, file, password length
  // + 1, password and its zero byte.
  if (length < 4 + 1 + 4 + 1) return Fail(kBadField);
  if (!DataOut(length, buf, size, fail)) return fail;
  const uint32_t fileSize = GetBE(buf, 4);
  if (fileSize == 0 || fileSize > kMaxCertificate || 4 + size_t(fileSize) + 4 > length) return Fail(kBadParameter);
  const uint32_t passwordField = GetBE(buf + 4 + fileSize, 4);
  if (passwordField == 0 || 8 + size_t(fileSize) + passwordField != length || buf[length - 1] != 0)
    return Fail(kBadParameter);
  lastCertificate_.assign(buf + 4, buf + 4 + fileSize);
  return ExecResult();
}

ExecResult ScannerDevice::NetworkParameter(const uint8_t* cdb, uint8_t* buf, size_t size) {
  // FD 00 CF 02 00 <index> 00 00 50 00: one 80-byte record.
  if (profile_.product != "KT-S1" || cdb[1] != 0 || cdb[2] != 0xCF || cdb[3] != 0x02) return Fail(kBadField);
  const uint32_t length = GetBE(cdb + 7, 2);
  if (length != 80 || cdb[5] > 99) return Fail(kBadField);
  uint8_t record[80] = {};
  if (cdb[5] < sizeof kParameters / sizeof kParameters[0]) {
    std::memcpy(record, kParameters[cdb[5]][0], std::strlen(kParameters[cdb[5]][0]));
    std::memcpy(record + 16, kParameters[cdb[5]][1], std::strlen(kParameters[cdb[5]][1]));
  }
  if (size < 80 || !buf) return Fail(kBadLength);
  return DataIn(record, sizeof record, length, false, buf, size);
}

}  // namespace kt_emu
