// The names the settings dialogs show for the values of integer parameters: one table per
// parameter, searched from its first row (the first equal value wins), with what a value missing
// from the table shows.
#pragma once

#include <cstddef>

#include "choice.h"
#include "str.h"

struct VdxTextRow {
  VdxLongC value;
  const char* text;  // English key
};

enum VdxTextFallback {
  VDX_SHOW_NUMBER,  // the value in decimal
  VDX_SHOW_NONE,    // "None"
  VDX_SHOW_EMPTY,   // the empty text
};

struct VdxTextTable {
  const char* member;
  const VdxTextRow* rows;
  size_t count;
  VdxTextFallback fallback;
};

// The table of a member name, or null.
const VdxTextTable* VdxFindTextTable(const char* member);
// The shown (localized) text of a value by a table.
CStr VdxTableText(const VdxTextTable& table, VdxLongC value);
