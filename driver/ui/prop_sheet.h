// The settings as a property sheet, modal or modeless: one page per topic, each page a dialog
// template bound by the dialog framework.
#pragma once
#include <windows.h>
#include <prsht.h>

#include <cstdint>
#include <vector>

#include "vdx_dialog.h"

// The caller's record of VdxDrvDialogEx (nine 32-bit fields in the 32-bit library).
struct tagDRVDIALOGINFO {
  DWORD dwReserved;
  HWND hwndSheet;  // out: the frame of a modeless sheet
  BOOL bModal;
  BOOL bKeepOkCaption;
  DWORD dwFlags;  // bit 0: lModeLimit | 0x800088 during a modal sheet
  void* pfnOnOK;      // (lUserData)
  void* pfnOnCancel;  // (lUserData)
  LONG_PTR lUserData;
  void* pfnAbout;  // (lUserData, page window)
};
#if defined(__i386__)
static_assert(sizeof(tagDRVDIALOGINFO) == 36, "tagDRVDIALOGINFO is nine 32-bit fields");
static_assert(offsetof(tagDRVDIALOGINFO, pfnAbout) == 32, "pfnAbout is the ninth field");
#endif

// Calls a caller's callback of one or two arguments, whichever convention it was built with.
intptr_t CallCallback(void* function, intptr_t first, intptr_t second);

struct VdxPageEntry {
  const char* templateName;  // null ends a table
  const char* title;
};

class CVdxPropPage : public CVdxDialog {
 public:
  explicit CVdxPropPage(HINSTANCE instance);
  ~CVdxPropPage() override;
  // The page handle (also on a second call), or null when the template is missing.
  HPROPSHEETPAGE Create(const char* name, const char* title, const tagDLGLAUNCHINFO* launch);
  int GetResult() const { return m_result; }
  void SetResult(int result) { m_result = result; }

  static INT_PTR CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  PROPSHEETPAGEA m_psp;
  CVdxDlgTemplate m_template;
  std::string m_title;
  HPROPSHEETPAGE m_hPage = nullptr;
  bool m_created = false;
  int m_result = 29;
};

class CVdxPropSheet : public CVdxDialog {
 public:
  CVdxPropSheet(CVdxSetting* setting, const tagDRVDIALOGINFO* info);
  ~CVdxPropSheet() override;

  virtual const VdxPageEntry* GetPages();
  virtual void GetCaption(char* buffer, int size);

  // 0 (OK), 29 (Cancel) or 1000 (no pages).
  int DoModal(HWND parent);
  // 0, or 1000 (no pages).
  int CreateModeless(HWND parent);

  const tagDRVDIALOGINFO& GetInfo() const { return m_info; }
  bool IsModal() const { return m_modal; }
  HWND GetSheetWindow() const { return m_hSheet; }
  CVdxSetting* GetSheetSetting() const { return m_pSheetSetting; }

  static LRESULT CALLBACK WndProcHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  // The pages of the table, created in table order; pages whose template is missing are left out.
  std::vector<HPROPSHEETPAGE> GatherPages(HWND parent, std::vector<CVdxPropPage*>* pages);
  void DeletePages(std::vector<CVdxPropPage*>* pages);

  tagDRVDIALOGINFO m_info;
  CVdxSetting* m_pSheetSetting;
  std::vector<CVdxPropPage*> m_pages;  // of a modeless sheet
  HWND m_hSheet = nullptr;
  bool m_modal = false;
};

// The model's sheet: six pages, or five without the basic page.
class COsprinPropSheet : public CVdxPropSheet {
 public:
  COsprinPropSheet(CVdxSetting* setting, const tagDRVDIALOGINFO* info, bool noBasicPage)
      : CVdxPropSheet(setting, info), m_noBasicPage(noBasicPage) {}
  const VdxPageEntry* GetPages() override;
  void GetCaption(char* buffer, int size) override;

 private:
  bool m_noBasicPage;
};

int CALLBACK PropSheetProc(HWND window, UINT message, LPARAM lParam);

// The modeless sheet the driver holds, or null.
CVdxPropSheet* GetModelessSheet();
void SetModelessSheet(CVdxPropSheet* sheet);
