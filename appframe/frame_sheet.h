// A modal property sheet of pages made from dialog templates. Each page is created when it is first
// shown; OK runs the handler of each created page in page order, Cancel none.
#pragma once
#include <windows.h>

#include <vector>

#include "frame_dialog.h"

class KTAPPFRAME_API SheetPage : public CDialog {
 public:
  explicit SheetPage(UINT templateId);
  ~SheetPage() override;

  // OK of the sheet (after the page's data exchange outward succeeded); nothing by default.
  void OnOK() override;
  // The page ends nothing: the sheet does.
  void OnCancel() override;
  bool IsCreated() const { return m_hWnd != nullptr; }

  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  friend class PageSheet;
  static INT_PTR CALLBACK PageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
};

class KTAPPFRAME_API PageSheet : public CWnd {
 public:
  explicit PageSheet(const char* caption, CWnd* parent = nullptr);
  ~PageSheet() override;

  void AddPage(SheetPage* page);
  // Hides a button of the sheet by its id (Help 9, Apply 12321) when the sheet starts.
  void HideButton(int id);
  // IDOK or IDCANCEL (-1 on failure).
  INT_PTR DoModal();

 private:
  static int CALLBACK SheetCallback(HWND hwnd, UINT msg, LPARAM lParam);
  AString m_caption;
  CWnd* m_parent;
  std::vector<SheetPage*> m_pages;
  std::vector<int> m_hidden;
};
