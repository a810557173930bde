// How often the busy loop costs the window system something. The extraction
// looks at the queue after every 2 KB write and the meter asks for a repaint
// every 64 KB; each of those is a round trip to the window system (under
// Wine a server request, on Windows a kernel transition). Here a look at a
// queue found empty a moment ago answers "empty" again without asking, and
// a repaint of one of our own windows painted a moment ago waits until the
// next real look at the queue.
#include "platform/win32/pace.h"

namespace w16bind {

namespace {

// Input still arrives within this; about 250 looks a second at most.
constexpr ::LONGLONG kQuietMicroseconds = 4000;
// About 20 repaints a second, as the terminal's meter.
constexpr ::LONGLONG kRepaintMicroseconds = 50000;

::LONGLONG g_ticksPerSecond = 0;
::LONGLONG g_emptySince = -1;
::HWND g_heldWindow = nullptr;
::HWND g_paintedWindow = nullptr;
::LONGLONG g_paintedAt = 0;

::LONGLONG NowMicroseconds() {
  ::LARGE_INTEGER now;
  if (g_ticksPerSecond == 0) {
    ::LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    g_ticksPerSecond = frequency.QuadPart > 0 ? frequency.QuadPart : 1;
  }
  ::QueryPerformanceCounter(&now);
  return now.QuadPart / g_ticksPerSecond * 1000000 +
         now.QuadPart % g_ticksPerSecond * 1000000 / g_ticksPerSecond;
}

} // namespace

bool QueueSurelyEmpty() {
  const ::LONGLONG now = NowMicroseconds();
  if (g_heldWindow != nullptr && now - g_paintedAt >= kRepaintMicroseconds) {
    ReleaseHeldRepaint();
  }
  return g_emptySince >= 0 && now - g_emptySince < kQuietMicroseconds;
}

void NoteQueueLook(bool found) {
  g_emptySince = found ? -1 : NowMicroseconds();
}

bool HoldRepaint(::HWND hwnd) {
  if (hwnd == nullptr || hwnd != g_paintedWindow ||
      NowMicroseconds() - g_paintedAt >= kRepaintMicroseconds) {
    return false;
  }
  // One held window at a time: a second one is painted as usual.
  if (g_heldWindow != nullptr && g_heldWindow != hwnd) {
    return false;
  }
  g_heldWindow = hwnd;
  return true;
}

bool RepaintHeld(::HWND hwnd) {
  return hwnd != nullptr && hwnd == g_heldWindow;
}

void ReleaseHeldRepaint() {
  if (g_heldWindow != nullptr) {
    ::InvalidateRect(g_heldWindow, nullptr, FALSE);
    g_heldWindow = nullptr;
    g_emptySince = -1;
  }
}

void NotePainted(::HWND hwnd) {
  g_paintedWindow = hwnd;
  g_paintedAt = NowMicroseconds();
}

} // namespace w16bind
