// What extraction tells the dialog while it runs: the status text, the
// meter, the busy pump and the cursor. Declared here so that the byte layer,
// the target questions and the walk need nothing of the user interface;
// src/ui defines them.
#pragma once

#include "platform/platform.h"

// "Unzipping <name>" in the status line (or the meter's text) for the
// member in g_displayName.
void SetStatusUnzipping();
// Brings a shown meter to the percentage written so far and repaints it;
// with invalidateHidden a meter that is not shown is marked for painting
// too (the output flush does so, the overwrite question does not).
void RefreshMeter(WORD invalidateHidden);
// Dispatches what is queued while the extraction runs; user input aimed at
// the dialog asks the abort question. Returns 1 when the user said Yes.
WORD PumpBusyMessages();
// The hourglass (IDC_WAIT) or the arrow (IDC_ARROW).
void SetStandardCursor(LPCSTR cursor);
