// Batches through the real layer on the KT-S1: calls from inside the per-document scan
// callback, a probe and bad records in the middle of a batch, a failed read of a document's
// results; no document fed is lost without a status.
#include <gtest/gtest.h>

#include "batch_calls.h"
#include "layer_driver_fixture.h"

namespace {

class SkerinDriverCalls : public kt_test::LayerDriverTest {
 protected:
  SkerinDriverCalls() : LayerDriverTest(L"QelVSSkerin.dll", "KT-S1") {}
};

TEST_F(SkerinDriverCalls, CallsFromInsideTheCallbackAreServedOrRefusedAndNoDocumentIsLost) {
  kt_test::ExpectCallsInsideTheCallbackServedOrRefused(dll, *device);
}

TEST_F(SkerinDriverCalls, NoFedDocumentIsLostToAProbeOrABadRecordMidBatch) {
  kt_test::ExpectNoFedDocumentLostToTheCallersMistakes(dll, *device);
}

TEST_F(SkerinDriverCalls, AResultsReadErrorEndsTheBatchWithItsStatus) { kt_test::ExpectAResultsReadErrorEndsTheBatch(dll, *device); }

TEST_F(SkerinDriverCalls, TheScannerUnpluggedMidFeedGives2AtOnce) { kt_test::ExpectTheScannerUnpluggedMidFeedGives2(dll, *device); }

TEST_F(SkerinDriverCalls, ACorruptSideLosesNoDocumentReadAhead) { kt_test::ExpectACorruptSideLosesNoDocument(dll, *device); }

}  // namespace
