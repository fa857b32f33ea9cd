/*
 * Gives the older edition's numbers to the shared message types and builds this layer's two driver
 * processes on the shared bases. Each constructor passes the caller's filter, wrapped as a
 * resampler, together with kDriverProcessOlder, which picks the older form of the base; reading
 * and answering are left to the base classes.
 */
#include "qel_older_process.h"


namespace vsl {
namespace osp {

int OlderMessageNumber(int type) {
  switch (type) {
    case QEL_MSG_ABORT: return 0;
    case QEL_MSG_BATCH_START: return 1;
    case QEL_MSG_IMAGE_START: return 2;
    case QEL_MSG_IMAGE: return 3;
    case QEL_MSG_IMAGE_DONE: return 4;
    case QEL_MSG_NEXT_INFORMATION: return 5;
    case QEL_MSG_NEXT_PAGE: return 6;
    case QEL_MSG_BATCH_DONE: return 7;
    case QEL_MSG_ERROR: return 8;
    case QEL_MSG_TAG_LONG: return 9;
    case QEL_MSG_TAG_ASCII: return 10;
    case QEL_MSG_TAG_RAT: return 11;
    case QEL_MSG_TAG_POINTER: return 12;
    case QEL_MSG_TAG_RASTER: return 13;
    case QEL_MSG_SEMAPHORE: return 14;
    default: return -1;
  }
}

namespace {

// A null filter gives a null resampler rather than an adapter around nothing, so a process built
// without a filter also has no resampler object.
IQelResampler* OlderResampler(CQelFilter* filter) {
  return filter ? new CQelResamplerOf<CQelFilter>(filter) : nullptr;
}

}  // namespace

CQelDriverProcess::CQelDriverProcess(CQelQueue* in, CQelSetting& s, CQelRequestSenseData& sense,
                                     CQelFilter* resamplingFilter, const char* moduleTitle)
    : vsl::CQelDriverProcess(in, s, sense, OlderResampler(resamplingFilter), kDriverProcessOlder, moduleTitle) {}

CQelOsprinDriverProcess::CQelOsprinDriverProcess(CQelQueue* in, CQelSetting& s, CQelRequestSenseData& sense,
                                                 CQelFilter* resamplingFilter, const char* moduleTitle)
    : vsl::CQelResultDriverProcess(in, s, sense, OlderResampler(resamplingFilter), kDriverProcessOlder,
                                   moduleTitle) {}

}  // namespace osp
}  // namespace vsl
