// The library's top-most error box (no owner, no caption), with a hook that replaces it: the
// driver routes these texts to its log, and tests record them instead of waiting for a click.
#pragma once

typedef void (*QelErrorBoxHook)(const char* text);

// Installs a hook (null puts the message box back); returns the previous hook.
QelErrorBoxHook SetQelErrorBoxHook(QelErrorBoxHook hook);

// Shows the text in the error box, or passes it to the hook when one is installed.
void QelErrorBox(const char* text);
