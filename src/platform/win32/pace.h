// Pacing of the busy loop's calls into the window system (pace.cpp).
#pragma once

#include "platform/win32/win32.h"

namespace w16bind {

// True while a look at the queue found it empty a moment ago; the look is
// then answered without asking. Releases a held repaint that is due.
bool QueueSurelyEmpty();
// What the last real look at the queue found.
void NoteQueueLook(bool found);

// An invalidation of a window of ours that was painted a moment ago: held
// (true) until the next look at the queue after the interval, or until
// ReleaseHeldRepaint. The caller then neither invalidates nor updates it.
bool HoldRepaint(::HWND hwnd);
bool RepaintHeld(::HWND hwnd);
void ReleaseHeldRepaint();
// A window of ours was painted just now.
void NotePainted(::HWND hwnd);

} // namespace w16bind
