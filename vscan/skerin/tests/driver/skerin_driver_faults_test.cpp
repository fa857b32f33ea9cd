// Every fault the emulated KT-S1 can be made to show, through the real KT-S1 layer: each
// batch answers a status of the API with its text, and the batch after the fault works (every
// scan call meets every fault in the driver's own tests).
#include <gtest/gtest.h>

#include "fault_sweep.h"
#include "layer_driver_fixture.h"

namespace {

class SkerinDriverFaults : public kt_test::LayerDriverTest {
 protected:
  SkerinDriverFaults() : LayerDriverTest(L"QelVSSkerin.dll", "KT-S1") {}
};

TEST_F(SkerinDriverFaults, EveryInjectedFaultGivesAStatusWithItsText) {
  kt_test::ExpectAsTheFaultTableSays(kt_test::SweepDeviceFaults(dll, *device, false));
}

}  // namespace
