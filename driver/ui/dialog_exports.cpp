/*
 * Opens the driver's settings dialogs on behalf of the exported entry points. The exports end in
 * DialogEntry, which refuses a driver that is not started or is busy, and then run a modal
 * property sheet, a modeless one or a named dialog template. The functions that show a dialog
 * return 0 or VDX_CANCEL and mostly throw other results as int codes, inside the guard that
 * DialogEntry sets up. One modeless sheet is kept between calls and reused.
 */
#include "dialog_exports.h"

#include "driver_module.h"
#include "driver_process.h"
#include "vdx_driver.h"
#include "vdx_exports.h"
#include "vdx_log.h"
#include "dialog_funcs.h"
#include "vdx_trace_lib.h"
#include "vdx_dialog.h"

namespace {

void LogUnknown() {
  if (VdxLogEnabled()) VdxLogPrintf("throw VDX_UNKNOWN; default :\n");
}

int ModalTemplate(VdxDriver* driver, HWND parent, const char* name) {
  // The launch record can live on the stack because the dialog is modal: DoModal returns only when
  // the dialog has ended.
  tagDLGLAUNCHINFO launch = {24, parent, driver, 0, nullptr};
  CVdxDialog dialog;
  INT_PTR result = dialog.DoModal(GetDriverModule(), name, &launch);
  // Only OK and Cancel count as normal ends; any other result is logged and thrown as VDX_UNKNOWN.
  if (result == IDOK) return 0;
  if (result == IDCANCEL) return VDX_CANCEL;
  LogUnknown();
  throw int(VDX_UNKNOWN);
}

// Takes a use of the picture class for the time of an entry point.
struct IconClassUse {
  IconClassUse() { AddIconClassUse(); }
  ~IconClassUse() { ReleaseIconClassUse(); }
};

// The steps every dialog entry point shares around its dispatch: the call goes to the tracer once
// the driver has started, its result whenever there is a driver object.
template <class Body>
int DialogEntry(HINSTANCE instance, HWND parent, Body body) {
  // Declared first and so destroyed last: the class stays in use until the guard has finished and
  // the trace object is gone.
  IconClassUse use;
  VdxTraceCall trace;
  // Read before the guarded call, so nothing the dialog does can change which way the result is
  // returned.
  const bool hasDriver = GetDriver() != nullptr;
  const int result = VdxGuard([&]() -> int {
    VdxOsprin* driver = GetDriver();
    // The order decides what is traced: a call without a started driver is refused before the
    // tracer hears of it, while a call refused as busy has already been traced.
    if (!driver || !driver->IsStarted()) throw int(VDX_NOTSELECTED);
    trace->DrvSetDialog(reinterpret_cast<intptr_t>(instance), reinterpret_cast<intptr_t>(parent));
    if (driver->IsBusy()) throw int(VDX_DRIVERBUSY);
    return body(driver);
  });
  return hasDriver ? trace.Status(result) : result;
}

int DispatchType(VdxDriver* driver, HWND parent, unsigned type, tagDRVDIALOGINFO* info) {
  // Types 0, 1 and 4 show the property sheet, and 4 leaves out the basic page. The sheet is
  // modeless only when info is given and its bModal is zero; without info it is modal. Type 99
  // shows the template "ALL", and other values throw VDX_BADPARM.
  switch (type) {
    case 0:
    case 1:
    case 4:
      if (info && !info->bModal) return ShowModelessSettings(driver, parent, info, type == 4);
      return ShowSettingsDialog(driver, parent, info, type == 4);
    case 99:
      return ShowNamedDialog(driver, parent, "ALL");
    default:
      throw int(VDX_BADPARM);
  }
}

}  // namespace

int GenericShowSettingsDialog(VdxDriver* driver, HWND parent) {
  // The value defaults to 0, so the plain template is used unless the switch is set.
  const bool extended = driver->GetGeneralValue("ExtendDialog", 0) != 0;
  return ModalTemplate(driver, parent, extended ? "SETDIALOGEX" : "SETDIALOG");
}

int ShowNamedDialog(VdxDriver* driver, HWND parent, const char* name) { return ModalTemplate(driver, parent, name); }

int ShowSettingsDialog(VdxDriver* driver, HWND parent, const tagDRVDIALOGINFO* info, bool noBasicPage) {
  // Without info the about callback stored by an earlier call stays in force.
  if (info) {
    SetVersionProc(info->pfnAbout, info->lUserData);
    if (VdxTagBaseC* tag = driver->FindTagByMemberName("fnVersionProc")) {
      try {
        // A parameter that refuses the value must not keep the dialog from opening, so the int
        // code is dropped.
        tag->SetLong(VdxLongC(reinterpret_cast<intptr_t>(info->pfnAbout)), 0);
      } catch (int) {
      }
    }
  }
  VdxTagBaseC* limit = driver->FindTagByMemberName("lModeLimit");
  const VdxLongC kept = limit ? limit->GetLong(0) : 0;
  // Bit 0 of the flags adds mode limits for as long as the sheet is shown. A kept value of 1
  // becomes 0x800089 here and goes back to 1 below.
  if (limit && info && (info->dwFlags & 1)) limit->SetLong(kept | 0x800088, 0);
  int result;
  {
    // The inner block destroys the sheet before the old limit is put back.
    COsprinPropSheet sheet(driver, info, noBasicPage);
    result = sheet.DoModal(parent);
  }
  // Placed before the throw below, so a failing result from the sheet also restores the limit.
  if (limit) limit->SetLong(kept, 0);
  if (result != 0 && result != VDX_CANCEL) throw result;
  return result;
}

int ShowModelessSettings(VdxDriver* driver, HWND parent, tagDRVDIALOGINFO* info, bool noBasicPage) {
  CVdxPropSheet* sheet = GetModelessSheet();
  // A second request while the sheet's window is open shows that window again (the driver holds
  // one modeless sheet, and its pages belong to that window).
  if (sheet && sheet->GetSheetWindow() && IsWindow(sheet->GetSheetWindow())) {
    SetForegroundWindow(sheet->GetSheetWindow());
    if (info) info->hwndSheet = sheet->GetSheetWindow();
    return 0;
  }
  // A kept sheet whose window has gone is not replaced: CreateModeless below gives the same object
  // a new window.
  if (!sheet) {
    sheet = new (std::nothrow) COsprinPropSheet(driver, info, noBasicPage);
    if (!sheet) return VDX_NOMEM;
    // Registered before the window is created, so the object is held by the driver even if
    // creation fails, and the next call finds it.
    SetModelessSheet(sheet);
  }
  int result = sheet->CreateModeless(parent);
  if (result != 0 && result != VDX_CANCEL) throw result;
  if (info) info->hwndSheet = sheet->GetSheetWindow();
  return result;
}

extern "C" int __stdcall VdxDrvSetDialog(HINSTANCE instance, HWND parent) {
  if (VdxLogEnabled())
    VdxLogPrintf("VdxDrvSetDialog( 0x%08X, 0x%08X )\n", unsigned(reinterpret_cast<uintptr_t>(instance)),
                 unsigned(reinterpret_cast<uintptr_t>(parent)));
  return DialogEntry(instance, parent,
                     [&](VdxOsprin* driver) { return ShowSettingsDialog(driver, parent, nullptr, false); });
}

extern "C" int __stdcall VdxDrvDialog(HINSTANCE instance, HWND parent, int type) {
  if (VdxLogEnabled())
    VdxLogPrintf("VdxDrvSetDialog( 0x%08X, 0x%08X, %d )\n", unsigned(reinterpret_cast<uintptr_t>(instance)),
                 unsigned(reinterpret_cast<uintptr_t>(parent)), type);
  IconClassUse use;
  // Type 0 takes the plain route; other types go on with a null info and so reach
  // VdxDrvDialogExV1. The callee takes a class use of its own inside the one taken here, and the
  // two are released in turn.
  return type == 0 ? VdxDrvSetDialog(instance, parent) : VdxDrvDialogEx(instance, parent, type, nullptr);
}

extern "C" int __stdcall VdxDrvDialogStd(HINSTANCE instance, HWND parent, int type) {
  return VdxDrvDialog(instance, parent, type);
}

extern "C" int __stdcall VdxDrvDialogEx(HINSTANCE instance, HWND parent, int type, tagDRVDIALOGINFO* info) {
  // The presence of info alone picks the variant. A negative type turns into a large unsigned
  // value and ends as VDX_BADPARM.
  return info ? VdxDrvDialogExV2(instance, parent, unsigned(type), info) : VdxDrvDialogExV1(instance, parent, unsigned(type));
}

extern "C" int __stdcall VdxDrvDialogExV1(HINSTANCE instance, HWND parent, unsigned type) {
  if (VdxLogEnabled())
    VdxLogPrintf("VdxDrvSetDialog( 0x%08X, 0x%08X )\n", unsigned(reinterpret_cast<uintptr_t>(instance)),
                 unsigned(reinterpret_cast<uintptr_t>(parent)));
  return DialogEntry(instance, parent, [&](VdxOsprin* driver) {
    // These types are always modal here, as there is no info to ask for a modeless sheet.
    // DispatchType is left with 99 and the values it rejects.
    if (type == 0 || type == 1 || type == 4) return ShowSettingsDialog(driver, parent, nullptr, type == 4);
    return DispatchType(driver, parent, type, nullptr);
  });
}

extern "C" int __stdcall VdxDrvDialogExV2(HINSTANCE instance, HWND parent, unsigned type, tagDRVDIALOGINFO* info) {
  if (VdxLogEnabled())
    VdxLogPrintf("VdxDrvSetDialog( 0x%08X, 0x%08X )\n", unsigned(reinterpret_cast<uintptr_t>(instance)),
                 unsigned(reinterpret_cast<uintptr_t>(parent)));
  return DialogEntry(instance, parent, [&](VdxOsprin* driver) {
    // Thrown inside the guarded body, so a driver that is not started or is busy is reported ahead
    // of the missing info.
    if (!info) throw int(VDX_BADPARM);
    return DispatchType(driver, parent, type, info);
  });
}
