// USER over Win32: message boxes, the dialog (its template converted in
// dialog_template.cpp), window classes with our procedures, the message
// queue, timers, cursors and keys. Message numbers and parameters are
// translated where Win32 differs from Windows 3.x, so that our procedures see
// the 16-bit forms.
#include "platform/win32/pace.h"
#include "platform/win32/win32.h"

#include <cstring>
#include <exception>
#include <map>
#include <vector>

namespace w16bind {

namespace {

InFlight *g_inFlight = nullptr;

enum class Kind { kOther, kButton, kEdit };

Kind ClassKind(::HWND hwnd) {
  char name[16];
  if (hwnd == nullptr || ::GetClassNameA(hwnd, name, sizeof name) == 0) {
    return Kind::kOther;
  }
  if (::lstrcmpiA(name, "Button") == 0) {
    return Kind::kButton;
  }
  if (::lstrcmpiA(name, "Edit") == 0) {
    return Kind::kEdit;
  }
  return Kind::kOther;
}

} // namespace

InFlight *CurrentMessage() {
  return g_inFlight;
}
void PushMessage(InFlight *frame) {
  frame->outer = g_inFlight;
  g_inFlight = frame;
}
void PopMessage(InFlight *frame) {
  g_inFlight = frame->outer;
}

Message32 To32(::HWND hwnd, unsigned message, unsigned wParam, long lParam) {
  Message32 out{message, static_cast<WPARAM>(wParam),
                static_cast<LPARAM>(lParam)};
  if (message == WM_COMMAND) {
    // Windows 3.x: id in wParam, notification in the high word of lParam.
    // Win32: both in wParam; the control's handle cannot be rebuilt from
    // 16 bits, so none is passed.
    out.wParam = MAKEWPARAM(wParam & 0xFFFF, (lParam >> 16) & 0xFFFF);
    out.lParam = 0;
    return out;
  }
  if (message >= WM_USER && message < WM_USER + 0x20) {
    // Control messages of Windows 3.x were numbered from WM_USER; Win32
    // moved them below it. The same numbers mean other things to other
    // classes (our meter, the dialog's DM_ messages), so only buttons and
    // edit fields are renumbered.
    switch (ClassKind(hwnd)) {
    case Kind::kButton:
      if (message <= k16BmSetStyle) {
        out.message = BM_GETCHECK + (message - k16BmGetCheck);
      }
      break;
    case Kind::kEdit:
      out.message = EM_GETSEL + (message - WM_USER);
      break;
    case Kind::kOther:
      break;
    }
  }
  return out;
}

Message16 To16(UINT message, WPARAM wParam, LPARAM lParam) {
  Message16 out{static_cast<w16::UINT>(message & 0xFFFF),
                static_cast<w16::WPARAM>(wParam & 0xFFFF),
                static_cast<w16::LPARAM>(lParam)};
  if (message == WM_COMMAND) {
    const auto control = static_cast<::DWORD>(lParam & 0xFFFF);
    out.wParam = LOWORD(wParam);
    out.lParam = static_cast<w16::LPARAM>(
        control | (static_cast<::DWORD>(HIWORD(wParam)) << 16));
  } else if (message == WM_INITDIALOG) {
    out.wParam = 0;
    out.lParam = 0;
  }
  return out;
}

} // namespace w16bind

using namespace w16bind;

namespace {

// ---- Window classes of ours -------------------------------------------------

std::map<ATOM, w16::WNDPROC> &ClassProcs() {
  static std::map<ATOM, w16::WNDPROC> procs;
  return procs;
}

LRESULT CALLBACK WindowTrampoline(::HWND hwnd, UINT message, WPARAM wParam,
                                  LPARAM lParam) {
  const auto atom = static_cast<ATOM>(::GetClassWord(hwnd, GCW_ATOM));
  const auto found = ClassProcs().find(atom);
  if (found == ClassProcs().end()) {
    return ::DefWindowProcA(hwnd, message, wParam, lParam);
  }
  InFlight frame{hwnd,   message, wParam, lParam, To16(message, wParam, lParam),
                 nullptr};
  PushMessage(&frame);
  LRESULT result = 0;
  try {
    result = found->second(Ours(hwnd), frame.seen.message, frame.seen.wParam,
                           frame.seen.lParam);
  } catch (...) {
    FatalCallbackError("a window procedure");
  }
  PopMessage(&frame);
  return result;
}

// ---- The dialog -------------------------------------------------------------

INT_PTR CALLBACK DialogTrampoline(::HWND hwnd, UINT message, WPARAM wParam,
                                  LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    ::SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
  }
  const auto proc =
      reinterpret_cast<w16::DLGPROC>(::GetWindowLongPtrA(hwnd, DWLP_USER));
  if (proc == nullptr) {
    return FALSE; // messages before WM_INITDIALOG
  }
  InFlight frame{hwnd,   message, wParam, lParam, To16(message, wParam, lParam),
                 nullptr};
  PushMessage(&frame);
  INT_PTR result = FALSE;
  try {
    result = proc(Ours(hwnd), frame.seen.message, frame.seen.wParam,
                  frame.seen.lParam);
  } catch (...) {
    FatalCallbackError("the dialog procedure");
  }
  PopMessage(&frame);
  return result;
}

// ---- Messages taken from the queue ------------------------------------------

// The Win32 form of the messages handed out by PeekMessage, so that
// TranslateMessage and DispatchMessage pass Win32 the full parameters.
struct Peeked {
  const w16::MSG *ours;
  ::MSG real;
};
Peeked g_peeked[8];
unsigned g_peekedNext = 0;

::MSG RealMessage(const w16::MSG *msg) {
  for (const Peeked &p : g_peeked) {
    if (p.ours == msg && Hwnd(msg->hwnd) == p.real.hwnd &&
        msg->message == (p.real.message & 0xFFFF)) {
      return p.real;
    }
  }
  ::MSG real{};
  real.hwnd = Hwnd(msg->hwnd);
  const Message32 m = To32(real.hwnd, msg->message, msg->wParam, msg->lParam);
  real.message = m.message;
  real.wParam = m.wParam;
  real.lParam = m.lParam;
  real.time = msg->time;
  real.pt.x = msg->pt.x;
  real.pt.y = msg->pt.y;
  return real;
}

// ---- Timers
// -------------------------------------------------------------------

// Win32's SetTimer on a window returns a value that is not the timer's id,
// while KillTimer needs the id: the value we hand out names an entry here.
struct Timer {
  ::HWND hwnd;
  UINT_PTR id;
  w16::UINT token;
  w16::TIMERPROC proc;
};
std::vector<Timer> g_timers;
w16::UINT g_nextToken = 1;

VOID CALLBACK TimerTrampoline(::HWND hwnd, UINT, UINT_PTR id, ::DWORD time) {
  for (const Timer &t : g_timers) {
    if (t.hwnd == hwnd && t.id == id && t.proc != nullptr) {
      try {
        t.proc(Ours(hwnd), static_cast<w16::UINT>(WM_TIMER),
               static_cast<w16::UINT>(id & 0xFFFF), time);
      } catch (...) {
        FatalCallbackError("a timer procedure");
      }
      return;
    }
  }
}

w16::UINT NewToken() {
  for (;;) {
    const w16::UINT token = g_nextToken++;
    if (g_nextToken == 0) {
      g_nextToken = 1;
    }
    bool used = false;
    for (const Timer &t : g_timers) {
      used = used || t.token == token;
    }
    if (token != 0 && !used) {
      return token;
    }
  }
}

void CopyRect(const ::RECT &from, w16::RECT *to) {
  to->left = from.left;
  to->top = from.top;
  to->right = from.right;
  to->bottom = from.bottom;
}

::RECT RealRect(const w16::RECT &r) {
  return ::RECT{r.left, r.top, r.right, r.bottom};
}

// Paint records in flight: ours and the Win32 one EndPaint needs.
struct Paint {
  const w16::PAINTSTRUCT *ours;
  ::HWND hwnd;
  ::PAINTSTRUCT real;
};
std::vector<Paint> g_paints;

} // namespace

namespace w16 {

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  ReleaseHeldRepaint();
  return ::MessageBoxA(Hwnd(owner), text, caption, type);
}

ATOM RegisterClass(const WNDCLASS *wc) {
  ::WNDCLASSA real{};
  real.style = wc->style;
  real.lpfnWndProc = WindowTrampoline;
  real.cbClsExtra = wc->cbClsExtra;
  real.cbWndExtra = wc->cbWndExtra;
  real.hInstance = reinterpret_cast<::HINSTANCE>(wc->hInstance);
  real.hIcon = reinterpret_cast<::HICON>(wc->hIcon);
  real.hCursor = reinterpret_cast<::HCURSOR>(wc->hCursor);
  real.hbrBackground = reinterpret_cast<::HBRUSH>(wc->hbrBackground);
  real.lpszMenuName = wc->lpszMenuName;
  real.lpszClassName = wc->lpszClassName;
  const ::ATOM atom = ::RegisterClassA(&real);
  if (atom != 0) {
    ClassProcs()[atom] = wc->lpfnWndProc;
  }
  return atom;
}

int DialogBoxIndirect(HINSTANCE instance, HGLOBAL dialogTemplate, HWND owner,
                      DLGPROC dialogProc) {
  const auto block = reinterpret_cast<::HGLOBAL>(dialogTemplate);
  const auto *bytes = static_cast<const BYTE *>(::GlobalLock(block));
  if (bytes == nullptr) {
    return -1;
  }
  std::vector<WORD> converted;
  const bool ok = ConvertDialogTemplate(bytes, ::GlobalSize(block), &converted);
  ::GlobalUnlock(block);
  if (!ok) {
    return -1;
  }
  ReleaseHeldRepaint();
  // DialogBoxIndirectParam wants the template DWORD-aligned; a vector of
  // WORDs from the heap is.
  const INT_PTR result = ::DialogBoxIndirectParamA(
      reinterpret_cast<::HINSTANCE>(instance),
      reinterpret_cast<LPCDLGTEMPLATEA>(converted.data()), Hwnd(owner),
      DialogTrampoline, reinterpret_cast<::LPARAM>(dialogProc));
  return static_cast<int>(result);
}

BOOL EndDialog(HWND dialog, int result) {
  ReleaseHeldRepaint();
  return ::EndDialog(Hwnd(dialog), result) ? 1 : 0;
}

HWND GetDlgItem(HWND dialog, int id) {
  // The meter and the status line are looked up at every step of a run;
  // a found item is kept while it is still that dialog's item of that id
  // (asked of the window itself, which costs no trip to the system).
  static struct {
    ::HWND dialog;
    int id;
    ::HWND item;
  } found[4];
  static unsigned next = 0;
  const ::HWND parent = Hwnd(dialog);
  for (const auto &entry : found) {
    if (entry.item != nullptr && entry.dialog == parent && entry.id == id &&
        ::IsWindow(entry.item) && ::GetParent(entry.item) == parent &&
        ::GetDlgCtrlID(entry.item) == id) {
      return Ours(entry.item);
    }
  }
  ::HWND item = ::GetDlgItem(parent, id);
  if (item != nullptr) {
    found[next] = {parent, id, item};
    next = (next + 1) % 4;
  }
  return Ours(item);
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const Message32 m = To32(Hwnd(hwnd), message, wParam, lParam);
  return static_cast<LRESULT>(
      ::SendMessageA(Hwnd(hwnd), m.message, m.wParam, m.lParam));
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam,
                           LPARAM lParam) {
  return SendMessage(GetDlgItem(dialog, id), message, wParam, lParam);
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const Message32 m = To32(Hwnd(hwnd), message, wParam, lParam);
  NoteQueueLook(true); // the next look asks
  return ::PostMessageA(Hwnd(hwnd), m.message, m.wParam, m.lParam) ? 1 : 0;
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const InFlight *current = CurrentMessage();
  if (current != nullptr && current->hwnd == Hwnd(hwnd) &&
      current->seen.message == message && current->seen.wParam == wParam &&
      current->seen.lParam == lParam) {
    // The message being handled: Win32 gets it as it came, pointers and all.
    return static_cast<LRESULT>(::DefWindowProcA(
        current->hwnd, current->message, current->wParam, current->lParam));
  }
  const Message32 m = To32(Hwnd(hwnd), message, wParam, lParam);
  return static_cast<LRESULT>(
      ::DefWindowProcA(Hwnd(hwnd), m.message, m.wParam, m.lParam));
}

BOOL PeekMessage(MSG *msg, HWND hwnd, UINT first, UINT last, UINT remove) {
  // Only the look at the whole queue is paced; a filtered one always asks.
  const bool whole = hwnd == nullptr && first == 0 && last == 0;
  if (whole && QueueSurelyEmpty()) {
    return 0;
  }
  ::MSG real{};
  const bool found = ::PeekMessageA(&real, Hwnd(hwnd), first, last, remove);
  if (whole) {
    NoteQueueLook(found);
  }
  if (!found) {
    return 0;
  }
  const Message16 m = To16(real.message, real.wParam, real.lParam);
  msg->hwnd = Ours(real.hwnd);
  msg->message = m.message;
  msg->wParam = m.wParam;
  msg->lParam = m.lParam;
  msg->time = real.time;
  msg->pt.x = real.pt.x;
  msg->pt.y = real.pt.y;
  g_peeked[g_peekedNext] = Peeked{msg, real};
  g_peekedNext = (g_peekedNext + 1) % 8;
  return 1;
}

BOOL TranslateMessage(const MSG *msg) {
  const ::MSG real = RealMessage(msg);
  return ::TranslateMessage(&real) ? 1 : 0;
}

LRESULT DispatchMessage(const MSG *msg) {
  const ::MSG real = RealMessage(msg);
  return static_cast<LRESULT>(::DispatchMessageA(&real));
}

void SetWindowText(HWND hwnd, LPCSTR text) {
  ::SetWindowTextA(Hwnd(hwnd), text);
}

int GetWindowText(HWND hwnd, LPSTR text, int size) {
  if (text == nullptr || size <= 0) {
    return 0;
  }
  text[0] = '\0';
  return ::GetWindowTextA(Hwnd(hwnd), text, size);
}

void SetDlgItemText(HWND dialog, int id, LPCSTR text) {
  ::SetDlgItemTextA(Hwnd(dialog), id, text);
}

int GetDlgItemText(HWND dialog, int id, LPSTR text, int size) {
  if (text == nullptr || size <= 0) {
    return 0;
  }
  text[0] = '\0';
  return static_cast<int>(::GetDlgItemTextA(Hwnd(dialog), id, text, size));
}

BOOL ShowWindow(HWND hwnd, int show) {
  ReleaseHeldRepaint();
  return ::ShowWindow(Hwnd(hwnd), show) ? 1 : 0;
}
// Windows takes the focus from a control it disables and gives it to no
// one: keys then arrive as system keys of the dialog. A dialog manager hands
// it on instead, to the default button (Close during a run) or else to the
// next control that can take it.
namespace {
void HandOnFocus(::HWND control) {
  ::HWND dialog = ::GetParent(control);
  if (dialog == nullptr) {
    return;
  }
  ::HWND next = nullptr;
  const ::DWORD def =
      static_cast<::DWORD>(::SendMessageA(dialog, DM_GETDEFID, 0, 0));
  if (HIWORD(def) == DC_HASDEFID) {
    next = ::GetDlgItem(dialog, LOWORD(def));
  }
  if (next == nullptr || !::IsWindowEnabled(next) || !::IsWindowVisible(next)) {
    next = ::GetNextDlgTabItem(dialog, control, FALSE);
  }
  if (next != nullptr && next != control && ::IsWindowEnabled(next)) {
    ::SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<::WPARAM>(next),
                   TRUE);
  } else {
    ::SetFocus(dialog);
  }
}
} // namespace

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  ::HWND h = Hwnd(hwnd);
  ::HWND focus = ::GetFocus();
  const bool hadFocus =
      enable == 0 && focus != nullptr && (focus == h || ::IsChild(h, focus));
  const BOOL was = ::EnableWindow(h, enable) ? 1 : 0;
  if (hadFocus && ::GetFocus() != h) {
    HandOnFocus(h);
  }
  return was;
}
BOOL IsWindowVisible(HWND hwnd) {
  return ::IsWindowVisible(Hwnd(hwnd)) ? 1 : 0;
}
HWND GetParent(HWND hwnd) {
  return Ours(::GetParent(Hwnd(hwnd)));
}
HWND GetLastActivePopup(HWND hwnd) {
  return Ours(::GetLastActivePopup(Hwnd(hwnd)));
}
HWND SetFocus(HWND hwnd) {
  return Ours(::SetFocus(Hwnd(hwnd)));
}
HWND GetFocus() {
  return Ours(::GetFocus());
}

WORD GetWindowWord(HWND hwnd, int offset) {
  return static_cast<WORD>(::GetWindowWord(Hwnd(hwnd), offset));
}
WORD SetWindowWord(HWND hwnd, int offset, WORD value) {
  return static_cast<WORD>(::SetWindowWord(Hwnd(hwnd), offset, value));
}

BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy,
                  UINT flags) {
  return ::SetWindowPos(Hwnd(hwnd), Hwnd(after), x, y, cx, cy, flags) ? 1 : 0;
}

void GetWindowRect(HWND hwnd, RECT *rect) {
  ::RECT real{};
  ::GetWindowRect(Hwnd(hwnd), &real);
  CopyRect(real, rect);
}

void GetClientRect(HWND hwnd, RECT *rect) {
  ::RECT real{};
  ::GetClientRect(Hwnd(hwnd), &real);
  CopyRect(real, rect);
}

int GetSystemMetrics(int index) {
  return ::GetSystemMetrics(index);
}

void InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase) {
  if (erase == 0 && HoldRepaint(Hwnd(hwnd))) {
    return;
  }
  // A hidden window is painted whole when it is shown: the meter, hidden
  // while the status line stands, need not be told of every step.
  if (hwnd != nullptr && !::IsWindowVisible(Hwnd(hwnd))) {
    return;
  }
  if (rect == nullptr) {
    ::InvalidateRect(Hwnd(hwnd), nullptr, erase);
    return;
  }
  const ::RECT real = RealRect(*rect);
  ::InvalidateRect(Hwnd(hwnd), &real, erase);
}

void UpdateWindow(HWND hwnd) {
  if (RepaintHeld(Hwnd(hwnd))) {
    return; // painted when the hold ends
  }
  ::UpdateWindow(Hwnd(hwnd));
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT *paint) {
  Paint record{paint, Hwnd(hwnd), {}};
  ::HDC dc = ::BeginPaint(Hwnd(hwnd), &record.real);
  *paint = PAINTSTRUCT{};
  paint->hdc = Ours(dc);
  paint->fErase = record.real.fErase ? 1 : 0;
  w16::RECT area{};
  CopyRect(record.real.rcPaint, &area);
  paint->rcPaint = area;
  g_paints.push_back(record);
  NotePainted(Hwnd(hwnd));
  return paint->hdc;
}

void EndPaint(HWND hwnd, const PAINTSTRUCT *paint) {
  for (std::size_t i = g_paints.size(); i-- > 0;) {
    if (g_paints[i].ours == paint && g_paints[i].hwnd == Hwnd(hwnd)) {
      ::EndPaint(g_paints[i].hwnd, &g_paints[i].real);
      g_paints.erase(g_paints.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

COLORREF GetSysColor(int index) {
  return ::GetSysColor(index);
}

UINT SetTimer(HWND hwnd, UINT id, UINT milliseconds, TIMERPROC proc) {
  ::TIMERPROC realProc = proc != nullptr ? TimerTrampoline : nullptr;
  const UINT_PTR result = ::SetTimer(Hwnd(hwnd), id, milliseconds, realProc);
  if (result == 0) {
    return 0;
  }
  // A window's timer keeps the id asked for; a timer without a window gets
  // its id from the system.
  const UINT_PTR realId = hwnd != nullptr ? id : result;
  for (Timer &t : g_timers) {
    if (t.hwnd == Hwnd(hwnd) && t.id == realId) {
      t.proc = proc; // Win32 replaced the timer; the token stays
      return t.token;
    }
  }
  const UINT token = NewToken();
  g_timers.push_back(Timer{Hwnd(hwnd), realId, token, proc});
  return token;
}

BOOL KillTimer(HWND hwnd, UINT id) {
  for (std::size_t i = 0; i < g_timers.size(); ++i) {
    if (g_timers[i].hwnd == Hwnd(hwnd) && g_timers[i].token == id) {
      const UINT_PTR realId = g_timers[i].id;
      g_timers.erase(g_timers.begin() + static_cast<std::ptrdiff_t>(i));
      return ::KillTimer(Hwnd(hwnd), realId) ? 1 : 0;
    }
  }
  return 0; // no timer of ours carries that value
}

HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name) {
  // The system's cursors are shared and never change: each is loaded once,
  // not on every mouse move of a run.
  static struct {
    LPCSTR name;
    ::HCURSOR cursor;
  } loaded[4];
  if (instance == nullptr && IS_INTRESOURCE(name)) {
    for (auto &entry : loaded) {
      if (entry.cursor != nullptr && entry.name == name) {
        return reinterpret_cast<HCURSOR>(entry.cursor);
      }
    }
  }
  ::HCURSOR cursor =
      ::LoadCursorA(reinterpret_cast<::HINSTANCE>(instance), name);
  if (cursor != nullptr && instance == nullptr && IS_INTRESOURCE(name)) {
    for (auto &entry : loaded) {
      if (entry.cursor == nullptr) {
        entry = {name, cursor};
        break;
      }
    }
  }
  return reinterpret_cast<HCURSOR>(cursor);
}

HCURSOR SetCursor(HCURSOR cursor) {
  return reinterpret_cast<HCURSOR>(
      ::SetCursor(reinterpret_cast<::HCURSOR>(cursor)));
}

INT16 GetKeyState(int key) {
  return static_cast<INT16>(::GetKeyState(key));
}

} // namespace w16
