// The clock (real, or virtual for tests) and the timers of the windows.
#include "platform/winsys/winsys.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include <time.h>

namespace winsys {

namespace {

struct Timer {
  Window *window;
  UINT id;
  UINT token; // what SetTimer returned
  UINT interval;
  DWORD due;
};
std::vector<Timer> g_timers;
DWORD g_nextDue = 0;  // the earliest due time, while there are timers
UINT g_lastToken = 0; // tokens are given from 1

// Keeps g_nextDue up to date after any change to the timers.
void NoteTimersChanged() {
  bool any = false;
  for (const Timer &t : g_timers) {
    if (!any || static_cast<std::int32_t>(t.due - g_nextDue) < 0) {
      g_nextDue = t.due;
      any = true;
    }
  }
}

bool g_failTimers = false;

bool g_virtual = false;
DWORD g_virtualNow = 0;

timespec ReadClock(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return t;
}

const timespec g_realStart = ReadClock(CLOCK_MONOTONIC);

// Milliseconds from the start to t, in the clock's modular 32 bits.
DWORD MsSinceStart(const timespec &t) {
  const std::int64_t ns = (static_cast<std::int64_t>(t.tv_sec) -
                           static_cast<std::int64_t>(g_realStart.tv_sec)) *
                              1000000000 +
                          (t.tv_nsec - g_realStart.tv_nsec);
  return static_cast<DWORD>(ns / 1000000);
}

// The coarse clock is the same clock as it stood at the last tick, and
// costs a fifth of a precise reading. The busy pump looks for a due timer
// after every 2 KB written, and nearly every look finds the earliest one
// still ahead: while the coarse time, even a margin of two ticks later, is
// before it, the precise time is too. -1: no usable coarse clock.
int CoarseMarginMs() {
  timespec res{};
  if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0 || res.tv_sec != 0 ||
      res.tv_nsec > 10000000) {
    return -1;
  }
  const long tickMs = (res.tv_nsec + 999999) / 1000000;
  return static_cast<int>(2 * tickMs + 1); // and the rounding to milliseconds
}

const int g_coarseMarginMs = CoarseMarginMs();

bool SurelyBefore(DWORD due) {
  if (g_virtual || g_coarseMarginMs < 0) {
    return false;
  }
  const DWORD coarse = MsSinceStart(ReadClock(CLOCK_MONOTONIC_COARSE));
  return static_cast<std::int32_t>(
             coarse + static_cast<DWORD>(g_coarseMarginMs) - due) < 0;
}

} // namespace

// ---- Clock and timers -----------------------------------------------------

DWORD Now() {
  if (g_virtual) {
    return g_virtualNow;
  }
  return MsSinceStart(ReadClock(CLOCK_MONOTONIC));
}

bool VirtualClock() {
  return g_virtual;
}

void SetVirtualClock(bool on) {
  if (on && !g_virtual) {
    g_virtualNow = Now();
  }
  g_virtual = on;
}

void StartVirtualClockAtZero() {
  g_virtual = true;
  g_virtualNow = 0;
}

void AdvanceClockTo(DWORD ms) {
  if (g_virtual) {
    if (static_cast<std::int32_t>(ms - g_virtualNow) > 0) {
      g_virtualNow = ms;
    }
    return;
  }
  const DWORD now = Now();
  if (static_cast<std::int32_t>(ms - now) > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms - now));
  }
}

bool NextTimerDue(DWORD *due) {
  if (g_timers.empty()) {
    return false;
  }
  *due = g_nextDue;
  return true;
}

int MsToNextTimer(int capMs) {
  DWORD due = 0;
  if (!NextTimerDue(&due)) {
    return capMs;
  }
  const auto left = static_cast<std::int32_t>(due - Now());
  return std::clamp(static_cast<int>(left), 0, capMs);
}

void KillTimersOf(Window *w) {
  std::erase_if(g_timers, [w](const Timer &t) { return t.window == w; });
  NoteTimersChanged();
}

void SetFailTimers(bool on) {
  g_failTimers = on;
}

bool TimersFail() {
  return g_failTimers;
}

UINT AddTimer(Window *w, UINT id, UINT interval) {
  for (Timer &t : g_timers) {
    if (t.window == w && t.id == id) {
      t.interval = interval;
      t.due = Now() + interval;
      NoteTimersChanged();
      return t.token;
    }
  }
  // Windows hands back a non-zero value for a window's timer even when its
  // id is 0; KillTimer accepts either.
  const UINT token = id != 0 ? id : ++g_lastToken;
  g_timers.push_back(Timer{w, id, token, interval, Now() + interval});
  NoteTimersChanged();
  return token;
}

bool RemoveTimer(Window *w, UINT idOrToken) {
  const auto before = g_timers.size();
  std::erase_if(g_timers, [w, idOrToken](const Timer &t) {
    return t.window == w && (t.id == idOrToken || t.token == idOrToken);
  });
  NoteTimersChanged();
  return g_timers.size() != before;
}

std::size_t TimerCount() {
  return g_timers.size();
}

bool TakeDueTimer(MSG *msg, bool remove) {
  if (g_timers.empty() || SurelyBefore(g_nextDue)) {
    return false;
  }
  const DWORD now = Now();
  if (static_cast<std::int32_t>(now - g_nextDue) < 0) {
    return false;
  }
  for (Timer &t : g_timers) {
    if (static_cast<std::int32_t>(now - t.due) >= 0) {
      *msg = MSG{t.window, WM_TIMER, t.id, 0, now, {0, 0}};
      if (remove) {
        // Windows sends one tick however many intervals have passed.
        t.due = now + t.interval;
        NoteTimersChanged();
      }
      return true;
    }
  }
  return false;
}

void ResetTimers() {
  g_timers.clear();
  g_nextDue = 0;
}

} // namespace winsys

// ---- The USER calls of the timers ---------------------------------------

namespace w16 {

using winsys::FromHandle;
using winsys::Window;

UINT SetTimer(HWND hwnd, UINT id, UINT milliseconds, TIMERPROC proc) {
  (void)proc;
  Window *w = FromHandle(hwnd);
  if (winsys::TimersFail() || w == nullptr) {
    return 0;
  }
  return winsys::AddTimer(w, id, milliseconds);
}

BOOL KillTimer(HWND hwnd, UINT id) {
  return winsys::RemoveTimer(FromHandle(hwnd), id) ? TRUE : FALSE;
}

} // namespace w16
