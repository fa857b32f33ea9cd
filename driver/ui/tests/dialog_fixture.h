// The settings dialogs in this process: the program's own module is the driver module (it
// carries the templates and exports the dialog functions), a parameter container of the whole
// catalogue, and a dialog run on a thread of its own while the test drives it.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver_module.h"
#include "vdx_exports.h"
#include "dialog_driver.h"
#include "imprint_text.h"
#include "params_setting.h"
#include "prop_sheet.h"
#include "tag_base.h"
#include "vdx_ctrl.h"
#include "vdx_dialog.h"

// A sheet of the pages the test names.
class TestSheet : public CVdxPropSheet {
 public:
  TestSheet(CVdxSetting* setting, const char* page, const char* title) : CVdxPropSheet(setting, nullptr) {
    m_table[0] = {page, title};
  }
  const VdxPageEntry* GetPages() override { return m_table; }

 private:
  VdxPageEntry m_table[2] = {{nullptr, nullptr}, {nullptr, nullptr}};
};

// Message boxes of the framework, answered with OK and recorded.
struct MessageBoxes {
  struct Box {
    HWND owner;
    std::string text, caption;
    unsigned type;
  };
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<Box>& All() {
    static std::vector<Box> boxes;
    return boxes;
  }
  static std::vector<Box> Seen() {
    std::lock_guard<std::mutex> hold(Lock());
    return All();
  }
  static void Clear() {
    std::lock_guard<std::mutex> hold(Lock());
    All().clear();
  }
  static int Answer(void* owner, const char* text, const char* caption, unsigned type) {
    std::lock_guard<std::mutex> hold(Lock());
    All().push_back({static_cast<HWND>(owner), text ? text : "", caption ? caption : "(null)", type});
    return IDOK;
  }
  // The imprint and add-on conversions' warnings.
  static void Warning(const char* text) { Answer(nullptr, text, "(warning)", 0); }
};

class DialogTest : public testing::Test {
 protected:
  void SetUp() override {
    SetDriverModule(GetModuleHandleA(nullptr));
    SetMessageBoxHook(&MessageBoxes::Answer);
    MessageBoxes::Clear();
    previousWarning = VdxSetWarningBox(&MessageBoxes::Warning);
    AddIconClassUse();
  }
  void TearDown() override {
    ui.reset();
    ReleaseIconClassUse();
    SetMessageBoxHook(nullptr);
    VdxSetWarningBox(previousWarning);
  }

  // Runs a template modally on a thread of its own; its window once shown.
  HWND Open(const char* name, const std::string& title) {
    ui.reset(new kt_test::UiThread([this, name] {
      tagDLGLAUNCHINFO launch = {24, nullptr, &setting, 0, nullptr};
      CVdxDialog dialog;
      result = dialog.DoModal(GetModuleHandleA(nullptr), name, &launch);
    }));
    HWND window = nullptr;
    EXPECT_TRUE(kt_test::AwaitedWindow(ui->Id(), title, &window));
    return window;
  }
  // A sheet of one page; the page's window once shown.
  HWND OpenPage(const char* name) {
    ui.reset(new kt_test::UiThread([this, name] {
      TestSheet sheet(&setting, name, "Page");
      result = sheet.DoModal(nullptr);
    }));
    EXPECT_TRUE(kt_test::AwaitedWindow(ui->Id(), "VdxPropSheet", &frame));
    return frame ? PageOf(frame) : nullptr;
  }
  static HWND PageOf(HWND frame) {
    for (HWND child = GetWindow(frame, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
      if (GetDialogFromWindow(child)) return child;
    return nullptr;
  }
  // Ends the dialog's thread.
  testing::AssertionResult Closed() { return ui ? ui->Joined() : testing::AssertionSuccess(); }

  // The bound child windows in z-order.
  static std::vector<HWND> BoundWindows(HWND dialog) {
    std::vector<HWND> out;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
      if (GetControlFromWindow(child)) out.push_back(child);
    return out;
  }
  // The bound window of `member` (the n-th of its class).
  static HWND Bound(HWND dialog, const char* member, const char* className, int nth = 0) {
    for (HWND child : BoundWindows(dialog)) {
      CVdxCtrl* c = GetControlFromWindow(child);
      char cls[64] = "";
      GetClassNameA(child, cls, sizeof cls);
      if (c->GetTag() && std::string(c->GetTag()->GetMemberName()) == member && lstrcmpiA(cls, className) == 0 && nth-- == 0)
        return child;
    }
    return nullptr;
  }

  kt_test::Setting setting;
  std::unique_ptr<kt_test::UiThread> ui;
  HWND frame = nullptr;
  INT_PTR result = -100;
  VdxWarningBox previousWarning = nullptr;
};
