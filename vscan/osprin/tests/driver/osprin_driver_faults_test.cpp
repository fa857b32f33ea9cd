// Every fault the emulated KT-70 can be made to show, through the real KT-40/KT-70 layer: each
// batch answers a status of the API with its text, and the batch after the fault works (every
// scan call meets every fault in the driver's own tests).
#include <gtest/gtest.h>

#include "fault_sweep.h"
#include "layer_driver_fixture.h"

namespace {

class OsprinDriverFaults : public kt_test::LayerDriverTest {
 protected:
  OsprinDriverFaults() : LayerDriverTest(L"QelVSOsprin.dll", "KT-70") {}
};

TEST_F(OsprinDriverFaults, EveryInjectedFaultGivesAStatusWithItsText) {
  kt_test::ExpectAsTheFaultTableSays(kt_test::SweepDeviceFaults(dll, *device, false));
}

}  // namespace
