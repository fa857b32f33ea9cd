// The result codes of the layer's commands and stages: the layer contract's codes under the
// layer's own names, and the end of a batch.
#pragma once
#include "vs_results.h"

enum : int {
  QEL_OK = VS_OK,
  QEL_NO_CALLBACK = VS_NO_CALLBACK,
  QEL_INVALID = VS_INVALID,
  QEL_NO_MEMORY = VS_NO_BUFFER,
  QEL_NULL_ARGUMENT = VS_BAD_ARGUMENT,
  QEL_CHECK_CONDITION = VS_SENSE_PENDING,
  QEL_INCORRECT_LENGTH = VS_INCORRECT_LENGTH,  // a READ that ended short
  QEL_BATCH_END = -5000,
};
