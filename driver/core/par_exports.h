// The exported parameter calls (declared with the whole API in vdx_api.h).
#pragma once
#include "vdx_api.h"
