// The dialogs of the tool's other parts that the main dialog and the factory menu open, entered
// once at start-up by their id (see RegisterToolDialog). Each part adds its line here:
//   1025 "&Firm Load..."            the Firm Load dialog (template 146)
//   kAdjustProgressOpener           the adjustment progress dialog (template 148), with the
//                                   AdjustRunParameters as its context
//   kFactoryMotorRun                the factory menu's motor run (the motor switches)
//   1127, 1003, 1031, 1032, 1002, 1026, 1024, 1249, 1323
//                                   Test Scan, Dcon Check, Check Device, Imprint Registration,
//                                   CMOS Monitor, ADCon, Hardware, Scanner Configuration,
//                                   FeatureSelectInfo
//   IDD_CUSTOMERSETTING             the customer-edition dialog, the customer level's first window
#include <functional>

#include "adjust_progress_dlg.h"
#include "check_dialogs.h"

#include "device_switch.h"
#include "firm_load_dlg.h"
#include "loc_table.h"
#include "service_text.h"
#include "tech_dialogs.h"
#include "tool_dialogs.h"
#include "tool_services.h"

namespace {

// The Firm Load dialog over the tool's scanner: its long steps run under the wait box, its texts
// are translated, and the loader's waits follow the tool's clock.
INT_PTR OpenFirmLoad(CWnd* owner, void*) {
  CScanner* scanner = GetScanner();
  if (!scanner) return IDCANCEL;
  scanner->SetWaitFunction([](uint32_t ms) { ToolSleep(ms); });
  CFirmLoadDlg dialog(*scanner, owner);
  dialog.SetWaitBox([](std::function<void()> job) {
    CWaitDlg wait;
    wait.SetText(LocalizedText("Wait..."));
    wait.RunThread(
        [](void* argument) -> int {
          (*static_cast<std::function<void()>*>(argument))();
          return 0;
        },
        &job);
  });
  dialog.SetLocalizer(&LocalizeWindow);
  return DoModalLocalized(dialog, IDD_FIRMLOAD);
}

// The factory menu's motor run: both motors slow, then fast, then the pick motor backwards. The
// waits follow the tool's clock; the switches turn off whatever happens, and a command error
// leaves the run going (the switches swallow it).
INT_PTR RunFactoryMotor(CWnd*, void*) {
  CScanner* scanner = GetScanner();
  if (!scanner) return IDCANCEL;
  CMotorSwitch motor(*scanner);
  CPickMotorSwitch pick(*scanner);
  motor.SetMode(0);
  pick.SetMode(0);  // the pick motor's direction is forward from the start
  motor.TurnOn();
  pick.TurnOn();
  ToolSleep(1500);
  motor.TurnOff();
  pick.TurnOff();
  ToolSleep(1000);
  motor.SetMode(1);
  pick.SetMode(1);
  motor.TurnOn();
  pick.TurnOn();
  ToolSleep(1500);
  motor.TurnOff();
  pick.TurnOff();
  ToolSleep(200);
  pick.SetReverse();
  pick.TurnOn();
  ToolSleep(100);
  pick.TurnOff();
  return IDOK;
}

}  // namespace

void RegisterToolDialogs() {
  RegisterToolDialog(1025, &OpenFirmLoad);
  RegisterToolDialog(kFactoryMotorRun, &RunFactoryMotor);
  // Imprint Registration, Hardware, Scanner Configuration, FeatureSelectInfo, the customer
  // edition and the Dcon Check's double-feed dialog (IDD_DOUBLEFEED).
  RegisterTechDialogs();
  // The adjustments, Dcon Check, Check Device and the A/D monitor.
  RegisterToolDialog(kAdjustProgressOpener, &OpenAdjustProgress);
  RegisterToolDialog(1003, &OpenDconCheck);
  RegisterToolDialog(1031, &OpenCheckDevice);
  RegisterToolDialog(1026, &OpenAdMonitor);
}
