// The driver's parameter table.
#pragma once

#include <cstddef>

#include "tag_desc.h"

enum : size_t { VDX_PARAMETER_COUNT = 321 };

// The rows in container order; `count` receives their number.
const VdxTagDesc* VdxParameterCatalog(size_t* count);
