// The driver's parameters loaded from a fuzzed driver INI file and set from fuzzed ".SDKAPI"
// lines, as a probe loads them: values for the real catalogue's keys, then lines applied by
// id-name. The input is a list of entries: kind, index, length, text (kind 0 a key's value,
// picked by index among the keys a load reads; 1 an ".SDKAPI" line "id-name=text" of the
// index-th parameter; 2 a whole ".SDKAPI" line). Each parameter touched, saved, loaded into a
// second setting and saved again gives the same keys and values.
//
// Building a setting of 321 parameters, or resetting all of them, costs far more than the rest
// of an input: two settings are built once, and before each input the parameters the previous
// input touched go back to their defaults in every window, the window selection to 0.
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "memory_ini.h"
#include "ini_text.h"
#include "param_catalog.h"
#include "setting.h"
#include "tag_base.h"

namespace {
const char kFile[] = "C:\\drv\\VeskOsprin.INI";

const std::vector<std::string>& Keys() {
  static std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    CVdxSetting probe;
    FuzzIniRecordReads(&k);
    probe.LoadAllFromIni("S", kFile);
    FuzzIniRecordReads(nullptr);
    return k;
  }();
  return keys;
}

// "nGamma(2)" belongs to "nGamma"; ".Length" keys to their array.
std::string MemberOfKey(const std::string& key) {
  size_t cut = key.find_first_of("(.");
  return cut == std::string::npos ? key : key.substr(0, cut);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CVdxSetting* first = new CVdxSetting;
  static CVdxSetting* second = new CVdxSetting;
  static std::vector<VdxTagBaseC*> touched;
  const std::vector<std::string>& keys = Keys();
  size_t count = 0;
  const VdxTagDesc* catalog = VdxParameterCatalog(&count);
  FuzzIniClear();
  for (CVdxSetting* s : {first, second}) {
    // A set of a strict parameter saves and checks every parameter: only when it changes.
    if (s->GetLong(VDXP_WINDOW) != 0) s->SetById(VDXP_WINDOW, 0);
    for (VdxTagBaseC* tag : touched) {
      VdxTagBaseC* same = s == first ? tag : s->FindTagByMemberName(tag->GetMemberName());
      if (same && same->GetId() != VDXP_WINDOW) same->SetDefaultAllWindows();
    }
  }
  touched.clear();

  FuzzInput in(data, size);
  std::vector<std::string> lines;
  std::set<std::string> members;
  // At most this many ".SDKAPI" lines an input: each set of a strict parameter saves and checks
  // every parameter of the setting, by far the most of an input's time.
  const size_t kMaxLines = 8;
  while (in.RestSize() > 0) {
    unsigned kind = in.Byte() % 3;
    unsigned index = in.Word();
    unsigned n = in.Byte();
    std::string text(reinterpret_cast<const char*>(in.Rest()), n < in.RestSize() ? n : in.RestSize());
    for (unsigned i = 0; i < n && in.RestSize(); ++i) in.Byte();
    text = text.c_str();
    if (kind == 0 && !keys.empty()) {
      const std::string& key = keys[index % keys.size()];
      FuzzIniSet(kFile, "S", key.c_str(), text.c_str());
      members.insert(MemberOfKey(key));
    } else if (lines.size() >= kMaxLines) {
      continue;
    } else if (kind == 1 && count) {
      lines.push_back(std::string(catalog[index % count].idName) + "=" + text);
    } else {
      lines.push_back(text);
    }
  }
  // The load of the tags whose keys the file holds, in the setting's order, as LoadAllFromIni.
  for (const auto& info : first->GetTagList()) {
    const char* name = info.tag->GetMemberName();
    if (!name || !members.count(name)) continue;
    if (info.tag->IsPersistent()) info.tag->LoadFromIni("S", kFile);
    touched.push_back(info.tag);
  }
  for (const std::string& line : lines) {
    CStr name, value;
    if (VdxParseSdkApiLine(line.c_str(), &name, &value) != VDX_SDKAPI_SET) continue;
    first->SetFromString(name, value);
    if (VdxTagBaseC* tag = first->FindTagByIdName(name))
      if (tag->GetMemberName()) touched.push_back(tag);
  }
  for (VdxTagBaseC* tag : touched) {
    if (!tag->IsPersistent() || !tag->GetMemberName()) continue;
    VdxTagBaseC* twin = second->FindTagByMemberName(tag->GetMemberName());
    FUZZ_CHECK(twin != nullptr);
    FUZZ_CHECK(tag->SaveToIni("T", kFile));
    twin->LoadFromIni("T", kFile);
    FUZZ_CHECK(twin->SaveToIni("U", kFile));
  }
  FUZZ_CHECK(FuzzIniGetSection(kFile, "T") == FuzzIniGetSection(kFile, "U"));
  return 0;
}
