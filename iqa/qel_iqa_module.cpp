/*
 * Runs the tests chosen by a bit mask and hands their results back through a C-style interface of
 * return codes. The tests are made on the first Test call and take the settings path kept at that
 * moment, so a path set later no longer reaches them. Test leaves each outcome in its test object,
 * and GetResult fetches one of them afterwards. IqaGuard wraps the bodies that can raise, so
 * failures reach the caller as codes.
 */
#include "qel_iqa_module.h"

#include <windows.h>

#include <cwchar>
#include <memory>
#include <new>

#include "iqa_log.h"

CQelIQAModule::CQelIQAModule() : m_path(nullptr), m_initialized(0) {}

CQelIQAModule::~CQelIQAModule() {
  delete[] m_path;
  // The vector holds raw pointers that this object owns; CIQATest's virtual destructor lets each
  // derived test clean up.
  for (CIQATest* test : m_Test) delete test;
  m_Test.clear();
}

// Only valid for an object made with new, as CreateQelIQAInstance does. The pointer is dead
// afterwards.
void CQelIQAModule::Release() { delete this; }

void CQelIQAModule::Init() {
  if (!m_Test.empty()) IQA_RAISE(3, L"CQelIQAModule::Init this->m_Test.size() != 0");
  // Room for both tests is taken up front, so push_back need not allocate after release() has
  // given up ownership; a throw at that point would leak the test.
  m_Test.reserve(2);
  std::unique_ptr<CIQATest> brightness(new (std::nothrow) CBrightnessTest);
  if (!brightness) IQA_RAISE(2, L"CQelIQAModule::Init new CBrightnessTest failed");
  brightness->Initialize(m_path);
  m_Test.push_back(brightness.release());
  std::unique_ptr<CIQATest> fileSize(new (std::nothrow) CFileSizeTest);
  if (!fileSize) IQA_RAISE(2, L"CQelIQAModule::Init new CFileSizeTest failed");
  fileSize->Initialize(m_path);
  m_Test.push_back(fileSize.release());
  m_initialized = 1;
}

int CQelIQAModule::Test(IQAIMAGEINFO* info, uint32_t menu) {
  return IqaGuard([&] {
    if (!m_initialized) Init();
    for (CIQATest* test : m_Test) {
      // Done before the menu bit is looked at, so a test this call leaves out reads as not
      // evaluated instead of showing an earlier image's result.
      test->ResetResult();
      if (menu & test->GetId()) test->StartTest(info);
    }
  });
}

int CQelIQAModule::GetResult(IQARESULT* result, uint32_t menu) {
  return IqaGuard([&] {
    // Before the first Test there are no test objects to check the record, so that is done here.
    // Only lResult is written.
    if (!m_initialized) {
      if (!result) IQA_RAISE(1, L"CQelIQAModule::GetResult lpResult == NULL");
      if (result->dwSize != sizeof(IQARESULT)) IQA_RAISE(1, L"CQelIQAModule::GetResult lpResult->dwSize != sizeof(IQARESULT)");
      result->lResult = -1;
    }
    for (CIQATest* test : m_Test) {
      // The first match wins: a menu with both bits returns the brightness result, as that test is
      // first in the list. With no matching bit the record is left as it was.
      if (menu & test->GetId()) {
        test->GetResult(result);
        return;
      }
    }
  });
}

int CQelIQAModule::SetSettingFilePathA(const char* path) {
  int nested = 0;
  int code = IqaGuard([&] {
    if (!path) IQA_RAISE(1, L"CQelIQAModule::SetSettingFilePathA lpPath == NULL");
    // With a length of -1 the count returned includes the terminating null, so the buffer needs no
    // extra character.
    int length = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (length <= 0) IQA_RAISE(1, L"CQelIQAModule::SetSettingFilePathA conversion failed");
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[size_t(length)]);
    if (!wide) IQA_RAISE(2, L"CQelIQAModule::SetSettingFilePathA new failed");
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide.get(), length);
    // SetSettingFilePath has its own guard and returns its errors as a code instead of raising
    // them. Without nested that code would be lost and the outer guard would report success.
    nested = SetSettingFilePath(wide.get());
  });
  return code ? code : nested;
}

int CQelIQAModule::SetSettingFilePath(const wchar_t* path) {
  return IqaGuard([&] {
    if (!path) IQA_RAISE(1, L"CQelIQAModule::SetSettingFilePath lpPath == NULL");
    size_t length = std::wcslen(path);
    // The old path is freed only once the copy exists, so a failed call keeps it.
    wchar_t* copy = new (std::nothrow) wchar_t[length + 1];
    if (!copy) IQA_RAISE(2, L"CQelIQAModule::SetSettingFilePath new failed");
    std::wmemcpy(copy, path, length + 1);
    delete[] m_path;
    m_path = copy;
  });
}
