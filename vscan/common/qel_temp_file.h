// Files the layers write into the Windows temporary folder: debug dumps and traces.
#pragma once
#include <string>

namespace vsl {

class CQelImageRaster;

// `name` in the temporary folder; `name` itself when the folder cannot be had.
std::string QelTempPath(const char* name);

// The raster's bytes, as they stand, to "Raw%04d.dat" in the temporary folder. The counter
// moves on whether or not the file could be written; a failure only loses the dump.
void QelWriteRawDump(CQelImageRaster& raster);

}  // namespace vsl
