// Batches through the real layer on the KT-40 and KT-70 (the model of the test program's
// emulator): calls from inside the per-document scan callback, a probe and bad records in the
// middle of a batch, a failed read of a document's results; no document fed is lost without a
// status.
#include <gtest/gtest.h>

#include "batch_calls.h"
#include "layer_driver_fixture.h"

namespace {

class OsprinDriverCalls : public kt_test::LayerDriverTest {
 protected:
  OsprinDriverCalls() : LayerDriverTest(L"QelVSOsprin.dll", kt_test::EmulatedModel().c_str()) {}
};

TEST_F(OsprinDriverCalls, CallsFromInsideTheCallbackAreServedOrRefusedAndNoDocumentIsLost) {
  kt_test::ExpectCallsInsideTheCallbackServedOrRefused(dll, *device);
}

TEST_F(OsprinDriverCalls, NoFedDocumentIsLostToAProbeOrABadRecordMidBatch) {
  kt_test::ExpectNoFedDocumentLostToTheCallersMistakes(dll, *device);
}

TEST_F(OsprinDriverCalls, AResultsReadErrorEndsTheBatchWithItsStatus) { kt_test::ExpectAResultsReadErrorEndsTheBatch(dll, *device); }

TEST_F(OsprinDriverCalls, TheScannerUnpluggedMidFeedGives2AtOnce) { kt_test::ExpectTheScannerUnpluggedMidFeedGives2(dll, *device); }

}  // namespace
