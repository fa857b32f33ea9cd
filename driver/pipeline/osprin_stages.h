// The model's two stages: duplex control, which hands on whole pages and drops back pages in
// simplex, and assurance, which runs the image-quality tests, calls the application's
// per-document callback and hands on whole pages.
#pragma once
#include <cstdint>
#include <memory>

#include "addon_setting.h"
#include "call_back_handler.h"
#include "library.h"
#include "qel_iqa.h"
#include "str.h"
#include "vdx_message_proc.h"

class COsprinDuplexContorlProc : public CVdxMessageProc {
 public:
  COsprinDuplexContorlProc(VdxDriver* driver, CVdxMessageQueue* input, CVdxMessageQueue* output);
  int32_t ValLong(CVdxMessageValLong* message) override;
  int32_t PageStart(CVdxMessage* message) override;
  int32_t PageFinish(CVdxMessage* message) override;
  int32_t Error(CVdxMessageError* message) override;
  int32_t BatchFinish(CVdxMessage* message) override;

 private:
  void RestoreOutput();

  CVdxMessageQueue m_holding;
  uint8_t m_simplex = 0;
  CVdxMessageQueue* m_savedOutput = nullptr;
};

// The application's per-document callback: (reason, value, status), the Windows calling convention.
typedef void(__stdcall* VDXSCANCALLBACK)(uint32_t reason, int32_t value, int32_t status);
enum : uint32_t { CBR_SCAN_COMPLETE = 1, CBR_DOC_READ = 2, CBR_SCAN_START = 3, CBR_MICR = 4 };

class COsprinAssuranceProc : public CVdxMessageProc, public CallBackHandler {
 public:
  COsprinAssuranceProc(VdxDriver* driver, CVdxMessageQueue* input, CVdxMessageQueue* output);
  ~COsprinAssuranceProc() override;

  int32_t BatchStart(CVdxMessage* message) override;
  int32_t PageStart(CVdxMessage* message) override;
  int32_t ValLong(CVdxMessageValLong* message) override;
  int32_t ValStr(CVdxMessageStr* message) override;
  int32_t ValImage(CVdxMessageImage* message) override;
  int32_t PageFinish(CVdxMessage* message) override;
  int32_t Error(CVdxMessageError* message) override;
  int32_t BatchFinish(CVdxMessage* message) override;

  // CallBackHandler
  int IsInCall() override { return m_inCall; }
  int GetImage(CImage* image) override;
  int GetParam(int32_t id, void* destination) override;
  int GetPageValue(int32_t id, void* destination) override;
  int SetParam(int32_t id, intptr_t value) override;
  int Abort() override;

 private:
  void RestoreOutput();
  void LoadIQA();
  void ExecIQA(CVdxMessageImage* image);
  void PutIQAResult(uint32_t menu);
  void PutLong(int32_t id, int32_t value);
  int GetParamCore(int32_t id, void* destination, bool settings);

  CVdxMessageQueue m_holding;
  CVdxMessageQueue* m_savedOutput = nullptr;
  CQelIQA* m_iqa = nullptr;
  CQelLibrary m_iqaLibrary;
  int32_t m_brightnessTest = 0;
  int32_t m_fileSizeTest = 0;
  CStr m_settingFile;
  uint32_t m_testMenu = 0;
  int32_t m_addOn = 0;
  std::unique_ptr<CAddonSetting> m_addon;  // made at the first add-on page
  int32_t m_documentOffered = 0;  // the callback ran for the current page
  VDXSCANCALLBACK m_callback = nullptr;
  DWORD m_savedCallbackThread = 0;
  CVdxMessageImage* m_currentImage = nullptr;
  int32_t m_abort = 0;
  int32_t m_inCall = 0;
};

// The record of a character-information read (249, 250) and of a character-position read (287).
struct VDXCHARINFOREQUEST {
  uint32_t size;
  int32_t first;
  int32_t requested;
  int32_t returned;
  uint16_t* entries;
};
struct VDXCHARPOSITIONREQUEST {
  uint32_t size;
  int32_t index;
  uint8_t entry[16];
};
// Reads held character information or positions into a request; 0, or throws 5.
int VdxReadCharInfo(const CVdxMessageBuffer& value, void* destination);
int VdxReadCharPosition(const CVdxMessageBuffer& value, void* destination);
