// KTS1CPL's capability list and network records over fuzzed bytes: the JSON reader and the
// function list built from its tree, as the page reads the device's list (at most 32768 bytes, up
// to the first zero byte); the network, parameter and certificate records; the MAC address text.
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "json_reader.h"
#include "network_rules.h"
#include "scanner_functions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string list(reinterpret_cast<const char*>(data), size < 32768 ? size : 32768);
  std::unique_ptr<CJsonBase> root = ParseJsonText(list.c_str());
  CScannerFunctions functions;
  const bool parsed = functions.Parse(list.c_str());
  if (parsed) FUZZ_CHECK(root && root->GetType() == kJsonObject);
  if (!root) FUZZ_CHECK(!parsed && functions.Functions().empty());
  for (const auto& f : functions.Functions()) {
    FUZZ_CHECK(f->GetDataType() == 0 || f->GetDataType() == 1);
    FUZZ_CHECK(f->GetValueType() >= 0 && f->GetValueType() <= 2);
    const CScannerFunction* first = functions.Find(f->m_name);
    FUZZ_CHECK(first != nullptr && first->m_name == f->m_name);
    const CScannerFunction* typed = functions.Find(f->m_name, f->GetDataType(), f->GetValueType());
    FUZZ_CHECK(typed == nullptr || typed == first);
  }
  const bool enabled = IsFunctionEnabled(list.c_str(), "ImportSSLCertificateCmdSupported", false);
  const CScannerFunction* import = functions.Find("ImportSSLCertificateCmdSupported", 0, 0);
  FUZZ_CHECK(enabled == (import && static_cast<const CScannerFunctionInt*>(import)->m_value != 0));

  if (size >= kNetworkRecordSize) {
    const NetworkSettings s = ParseNetworkRecord(data);
    FUZZ_CHECK(s.name.size() <= 16 && s.digest.size() <= 33);
    if (s.digest.size() <= 32) {  // a digest that fills its field has no zero byte to write back
      uint8_t record[kNetworkRecordSize];
      BuildNetworkRecord(s, record);
      FUZZ_CHECK(SameNetworkSettings(s, ParseNetworkRecord(record)));
    }
  }
  if (size >= kParameterRecordSize) {
    std::string name, value;
    ParseParameterRecord(data, &name, &value);
    FUZZ_CHECK(name.size() <= 16 && value.size() <= 64);
  }
  uint8_t mac[6];
  if (ParseMacAddress(list.substr(0, 64), mac)) {
    uint8_t again[6];
    FUZZ_CHECK(ParseMacAddress(FormatMacAddress(mac), again) && std::memcmp(mac, again, 6) == 0);
  }
  const std::vector<uint8_t> file(data, data + size);
  const std::string password = list.substr(0, size % 129);
  const std::vector<uint8_t> record = BuildCertificateRecord(file, password);
  if (size == 0 || size > kMaxCertificateSize) {
    FUZZ_CHECK(record.empty());
  } else {
    FUZZ_CHECK(record.size() == 4 + size + 4 + password.size() + 1 && record.back() == 0);
  }
  return 0;
}
