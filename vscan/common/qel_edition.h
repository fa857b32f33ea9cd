// The two editions of the layer framework: the KT-S1 layer's and the earlier one that the
// KT-40/KT-70 layer is built on. They share every class; what differs is data, kept here once:
// the command-length table, the numbering of the scan-mode page fields and the window tests.
#pragma once
#include <cstdint>

namespace vsl {

struct QelEdition {
  const char* name;
  // Command block length by operation code (0 for a code the edition does not list).
  uint8_t cdbLength[256];
  // Field number -> index into the full scan-mode field table (ScanModeField below).
  const uint8_t* scanModeNumbering;
  unsigned scanModeFieldCount;
  // Window identifiers (bit n = identifier n) that count as front and as extra windows.
  uint32_t frontWindowIds;
  uint32_t extraWindowIds;
  // Whether the edition knows window 4 (the third image) and the imprinter text layer.
  bool hasWindow4;
  bool hasImpTextLayer;
};

// The KT-S1 layer's edition.
extern const QelEdition kEditionSkerin;
// The earlier edition of the KT-40/KT-70 layer: no window 4, a 35-field scan-mode table, the
// operation codes 0xF0 to 0xFE unknown, no imprinter text layer (and no memory file or simple
// buffer: that layer simply does not use them).
extern const QelEdition kEditionOsprin;

inline unsigned CdbLength(const QelEdition& edition, uint8_t opcode) { return edition.cdbLength[opcode]; }

}  // namespace vsl
