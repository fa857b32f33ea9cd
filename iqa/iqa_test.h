// The tests of the analysis object: the common base, the brightness test (menu bit 1) and the
// file-size test (menu bit 2). Every failure is raised as a CQelException (iqa_log.h).
#pragma once
#include <cstdint>

#include "default_setting.h"
#include "qel_iqa.h"

class CIQATest {
 public:
  explicit CIQATest(uint32_t id);
  virtual ~CIQATest();
  CIQATest(const CIQATest&) = delete;
  CIQATest& operator=(const CIQATest&) = delete;

  // Keeps a copy of the path (none for null); the derived tests then read their settings.
  virtual void Initialize(const wchar_t* path);
  // Checks the record, logs it and runs the test.
  virtual void StartTest(IQAIMAGEINFO* info);
  // Copies the result record over the caller's.
  virtual void GetResult(IQARESULT* result);
  virtual void TestCore(IQAIMAGEINFO*) {}
  virtual void CheckInputParam(IQAIMAGEINFO* info);
  virtual void CheckOutputParam(IQARESULT* result);

  uint32_t GetId() const { return m_id; }
  // Not evaluated: size 16, result -1, value 0.
  void ResetResult();
  const IQARESULT& Result() const { return m_result; }

 protected:
  void SetSettingFilePath(const wchar_t* path);
  const wchar_t* SettingPath() const { return m_path; }
  // The record's checks shared by both tests, each failure raising error 1 with `name` in its
  // message; then the checks that keep a count inside the caller's buffer.
  void CheckImage(const IQAIMAGEINFO* info, const wchar_t* name);

  wchar_t* m_path;
  uint32_t m_id;
  IQARESULT m_result;
};

class CBrightnessTest : public CIQATest {
 public:
  CBrightnessTest() : CIQATest(IQA_TEST_BRIGHTNESS) {}
  void Initialize(const wchar_t* path) override;
  void TestCore(IQAIMAGEINFO* info) override;
  void CheckInputParam(IQAIMAGEINFO* info) override;

  BrightnessSetting m_Setting_Black_Front = {};
  BrightnessSetting m_Setting_Black_Back = {};
  BrightnessSetting m_Setting_Gray_Front = {};
  BrightnessSetting m_Setting_Gray_Back = {};
  BrightnessSetting m_Setting_Gray4_Front = {};
  BrightnessSetting m_Setting_Gray4_Back = {};

 private:
  void CheckProcessRange(const IQAIMAGEINFO* info, int64_t x, int64_t y, int64_t width, int64_t height);
};

class CFileSizeTest : public CIQATest {
 public:
  CFileSizeTest() : CIQATest(IQA_TEST_FILESIZE) {}
  void Initialize(const wchar_t* path) override;
  void TestCore(IQAIMAGEINFO* info) override;
  void CheckInputParam(IQAIMAGEINFO* info) override;

  FileSizeSetting m_Setting_Black_Front = {};
  FileSizeSetting m_Setting_Black_Back = {};
  FileSizeSetting m_Setting_Gray_Front = {};
  FileSizeSetting m_Setting_Gray_Back = {};
  FileSizeSetting m_Setting_Gray4_Front = {};
  FileSizeSetting m_Setting_Gray4_Back = {};
};
