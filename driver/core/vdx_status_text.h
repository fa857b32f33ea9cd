// The English texts of the status codes, in the order the lookup searches them.
#pragma once

// The English text of a status code, or null when the code has no entry (the caller then shows
// an empty text). The first entry for a code wins.
const char* VdxFindStatusText(int code);
