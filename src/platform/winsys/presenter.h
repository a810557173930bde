// The presenter of the in-process window system: what a person (or a test)
// sees and answers. The posix start-up calls these around RunExtractor.
#pragma once

// Picks the presenter (scripted from TARVIK_ANSWERS, the terminal when one
// is attached, else a window on a display) and opens the transcript named
// by TARVIK_TRANSCRIPT.
void WinsysStartPresenter();
// Restores the terminal and closes the transcript.
void WinsysStopPresenter();
// Before a program is started: the terminal back in its normal mode.
void WinsysHandOverTerminal();
