// A stand-in for the still-image control panel's page host: it takes the emulated scanner's
// record from the still-image device list, passes it to a property-page library's
// EnumStiPropPages and shows the pages in a property sheet. The record stays alive as long as the
// host does.
#pragma once
#include <windows.h>
#include <prsht.h>

#include <string>
#include <vector>

#include "sti_interfaces.h"

class CPageHost {
 public:
  CPageHost() = default;
  ~CPageHost();
  CPageHost(const CPageHost&) = delete;
  CPageHost& operator=(const CPageHost&) = delete;

  // Loads the library and collects its pages for the first device of the still-image list.
  // False with a reason in `error`.
  bool Load(const std::wstring& library, std::wstring* error);
  // A property sheet of the collected pages: modeless (returns the sheet window) or modal (runs
  // it to its end and returns null). The caption names the device.
  HWND ShowModeless(HWND owner = nullptr);
  INT_PTR ShowModal(HWND owner = nullptr);

  // A modeless sheet's message loop on the calling thread, until the sheet is closed (by OK,
  // Cancel or the window's close), then the sheet is destroyed.
  void RunModelessLoop(HWND sheet);

  const STI_DEVICE_INFORMATION_W* Device() const { return m_device; }
  size_t PageCount() const { return m_pages.size(); }
  HMODULE Library() const { return m_library; }

 private:
  static BOOL CALLBACK AddPage(HPROPSHEETPAGE page, LPARAM self);
  PROPSHEETHEADERW Header(HWND owner, DWORD flags);

  HMODULE m_sti = nullptr;
  IStillImageW* m_still = nullptr;
  void* m_list = nullptr;   // the device list; the record points into it
  STI_DEVICE_INFORMATION_W* m_device = nullptr;
  HMODULE m_library = nullptr;
  std::vector<HPROPSHEETPAGE> m_pages;
  std::wstring m_caption;
};
