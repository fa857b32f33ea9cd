// The analysis object that CreateQelIQAInstance hands out.
#pragma once
#include <vector>

#include "iqa_test.h"
#include "qel_iqa.h"

class CQelIQAModule : public CQelIQA {
 public:
  CQelIQAModule();
  int Test(IQAIMAGEINFO* info, uint32_t menu) override;
  int SetSettingFilePathA(const char* path) override;
  int SetSettingFilePath(const wchar_t* path) override;
  int GetResult(IQARESULT* result, uint32_t menu) override;
  void Release() override;
  virtual ~CQelIQAModule();
  // The kept path, or null.
  virtual const wchar_t* GetSettingFilePath() { return m_path; }

 private:
  // Makes the tests (brightness, then file size) and reads their settings.
  void Init();

  wchar_t* m_path;
  int m_initialized;
  std::vector<CIQATest*> m_Test;
};
