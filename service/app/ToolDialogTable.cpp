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
#include "ToolDialogs.h"

void RegisterToolDialogs() {}
