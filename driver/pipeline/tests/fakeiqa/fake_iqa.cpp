// An image-quality library for the assurance tests: records what it is asked and answers each
// test with a result of its own (the test's bit as lResult, the side times 1000 plus the image
// width as lValue).
#include <windows.h>

#include <cstring>

#include "qel_iqa.h"

namespace {

class FakeIqa final : public CQelIQA {
 public:
  int Test(IQAIMAGEINFO* info, uint32_t menu) override {
    if (!info || info->dwSize != sizeof(IQAIMAGEINFO)) return 1;
    m_value = info->nSide * 1000 + info->imginfo.lWidth;
    m_menu = menu;
    return 0;
  }
  int SetSettingFilePathA(const char*) override { return 0; }
  int SetSettingFilePath(const wchar_t*) override { return 0; }
  int GetResult(IQARESULT* result, uint32_t menu) override {
    if (!result || result->dwSize != sizeof(IQARESULT)) return 1;
    if (!(m_menu & menu)) return 0;
    result->lResult = int32_t(menu);
    result->lValue = m_value;
    return 0;
  }
  void Release() override { delete this; }

 private:
  uint32_t m_menu = 0;
  int32_t m_value = 0;
};

}  // namespace

extern "C" CQelIQA* __stdcall CreateQelIQAInstance() { return new FakeIqa; }
