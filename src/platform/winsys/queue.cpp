// The task's message queue: posted messages first, then a paint, then a
// due timer, the way Windows hands them out; and the key state that
// follows the key messages taken from it.
#include "platform/winsys/winsys.h"

#include <cstring>

namespace winsys {

namespace {
Fifo<MSG> g_queue;
BYTE g_keys[256];
} // namespace

// ---- Queue ----------------------------------------------------------------

void Post(const MSG &msg) {
  g_queue.push_back(msg);
}

void PostFront(const MSG &msg) {
  g_queue.push_front(msg);
}

void NoteKey(const MSG &m) {
  if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) {
    g_keys[m.wParam & 0xFF] = 0x80;
  } else if (m.message == WM_KEYUP || m.message == WM_SYSKEYUP) {
    g_keys[m.wParam & 0xFF] = 0;
  }
}

bool TakeMessage(MSG *msg, bool remove) {
  CurrentPresenter()->Poll();
  if (!g_queue.empty()) {
    *msg = g_queue.front();
    if (remove) {
      g_queue.pop_front();
      NoteKey(*msg);
    }
    return true;
  }
  if (TakePaintMessage(msg)) {
    return true;
  }
  return TakeDueTimer(msg, remove);
}

bool Idle() {
  MSG m;
  return !TakeMessage(&m, false);
}

void ResetQueue() {
  g_queue.clear();
  ResetTimers();
  std::memset(g_keys, 0, sizeof g_keys);
}

void DropMessagesOf(Window *w) {
  g_queue.erase_if([w](const MSG &m) { return m.hwnd == w; });
}

void SetKeyDown(int vk, bool down) {
  g_keys[vk & 0xFF] = down ? 0x80 : 0;
}

INT16 KeyState(int key) {
  return (g_keys[key & 0xFF] & 0x80) != 0 ? static_cast<INT16>(-128) : 0;
}

} // namespace winsys

// ---- The USER calls of the queue ----------------------------------------

namespace w16 {

using winsys::FromHandle;
using winsys::Window;

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd != nullptr && FromHandle(hwnd) == nullptr) {
    return FALSE;
  }
  winsys::Post(MSG{hwnd, message, wParam, lParam, winsys::Now(), {0, 0}});
  return TRUE;
}

BOOL PeekMessage(MSG *msg, HWND hwnd, UINT first, UINT last, UINT remove) {
  (void)hwnd;
  (void)first;
  (void)last;
  winsys::NotePeek();
  if (winsys::TakeMessage(msg, (remove & PM_REMOVE) != 0)) {
    return TRUE;
  }
  winsys::EndPumpRound();
  return FALSE;
}

BOOL TranslateMessage(const MSG *msg) {
  // Our keyboard's scan code (bits 16-23) is the character the key makes.
  const BYTE ch =
      static_cast<BYTE>((static_cast<DWORD>(msg->lParam) >> 16) & 0xFF);
  if ((msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) &&
      ch != 0) {
    winsys::PostFront(MSG{msg->hwnd,
                          msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, ch,
                          msg->lParam, msg->time, msg->pt});
    return TRUE;
  }
  return FALSE;
}

LRESULT DispatchMessage(const MSG *msg) {
  Window *w = FromHandle(msg->hwnd);
  if (w == nullptr) {
    return 0;
  }
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    return 0;
  }
  if (msg->message == WM_PAINT && !w->needsPaint) {
    return 0;
  }
  return winsys::CallProc(w, msg->message, msg->wParam, msg->lParam);
}

INT16 GetKeyState(int key) {
  return winsys::KeyState(key);
}

} // namespace w16
