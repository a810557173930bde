// The window tree of the in-process window system: creation and
// destruction, classes, focus, invalidation and painting order, cursors,
// and the USER calls that read or change windows.
#include "platform/winsys/winsys.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <set>

namespace winsys {

namespace {

// Entries are held by unique_ptr so a class keeps its address when the vector grows. Each window
// stores that address in cls, and ResetWindows leaves this list alone.
std::vector<std::unique_ptr<WindowClass>> g_classes;
// Owns the windows in creation order, which is also the order in which TakePaintMessage looks at
// top-level windows. An entry here and the same handle in g_live are added and removed together.
std::vector<std::unique_ptr<Window>> g_windows; // live windows
// Kept as the handles seen by callers; of one type with the GDI object
// sets, so the stub carries one copy of the set code.
std::set<const void *> g_live;
// Set by NotePaintable and cleared after a search that finds nothing, so an idle message loop need
// not walk the whole tree again.
bool g_paintMaybe = false; // a look for a window to paint may find one

Window *g_focus = nullptr;
HCURSOR g_cursor = nullptr;
// Zero until the front end tells: 640 by 480.
int g_screenX;
int g_screenY;

// Folds ASCII letters only. The end test comes after the comparison, so strings of different
// length differ at the shorter one's NUL: "Edit" matches "EDIT" because 'D' (68) becomes 100, the
// same as 'd', but "Edit" does not match "Edits".
bool EqualNoCase(const char *a, const char *b) {
  for (;; ++a, ++b) {
    const unsigned char ca = static_cast<unsigned char>(*a);
    const unsigned char cb = static_cast<unsigned char>(*b);
    const int la = (ca >= 'A' && ca <= 'Z') ? ca + 32 : ca;
    const int lb = (cb >= 'A' && cb <= 'Z') ? cb + 32 : cb;
    if (la != lb) {
      return false;
    }
    if (ca == 0) {
      return true;
    }
  }
}

} // namespace

// ---- Tree ---------------------------------------------------------------

Window *FromHandle(HWND hwnd) {
  // Looks the handle up by address without reading through it, so a stale handle can be tested.
  // The cast picks the same base subobject that CreateWindowObject inserted; without it the
  // untyped addresses might not match.
  if (hwnd == nullptr || g_live.count(static_cast<const HWND__ *>(hwnd)) == 0) {
    return nullptr;
  }
  return static_cast<Window *>(hwnd);
}

// Returns null for an unknown name. Names compare without regard to case, and the returned pointer
// stays good when more classes are added.
const WindowClass *FindClass(const char *name) {
  EnsureBuiltinClasses();
  for (auto &c : g_classes) {
    if (EqualNoCase(c->name.c_str(), name)) {
      return c.get();
    }
  }
  return nullptr;
}

// Returns 0 for a null record, a missing name or procedure, or a name already taken in any mix of
// case. The class copies its fields, so the record need not outlive the call.
ATOM AddClass(const WNDCLASS *wc) {
  EnsureBuiltinClasses();
  if (wc == nullptr || wc->lpszClassName == nullptr ||
      wc->lpfnWndProc == nullptr || FindClass(wc->lpszClassName) != nullptr) {
    return 0;
  }
  auto c = std::make_unique<WindowClass>();
  c->name = wc->lpszClassName;
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->wndExtra = std::max(0, wc->cbWndExtra);
  c->cursor = wc->hCursor;
  g_classes.push_back(std::move(c));
  // The new class is counted already, so the first entry gets 0xC001 and a success cannot be
  // mistaken for the 0 of a failure.
  return static_cast<ATOM>(0xC000 + g_classes.size());
}

// Takes the caption and the frame off the window's outer size. A 300 by 120 message box with a
// caption and modal frame has a client area of 292 by 94: 120 - 18 - 8 = 94. A window smaller than
// its frame reports 0, not a negative size. GetWindowRect adds the same amounts, so the two must
// change together.
void ClientSize(Window *w, int *cx, int *cy) {
  int width = w->rect.right - w->rect.left;
  int height = w->rect.bottom - w->rect.top;
  // WS_CAPTION is more than one bit and includes WS_BORDER, hence the comparison with the full
  // mask; a bare border must not count as a caption.
  if ((w->style & WS_CAPTION) == WS_CAPTION) {
    height -= 18; // caption bar
  }
  if ((w->style & (WS_BORDER | DS_MODALFRAME)) != 0) {
    const int frame = (w->style & DS_MODALFRAME) != 0 ? 4 : 1;
    width -= 2 * frame;
    height -= 2 * frame;
  }
  *cx = std::max(0, width);
  *cy = std::max(0, height);
}

// Returns null if the class is unknown or the procedure refuses WM_CREATE. For a child, x and y
// are relative to the parent's client area.
Window *CreateWindowObject(const char *className, const char *text, DWORD style,
                           int x, int y, int cx, int cy, Window *parent,
                           Window *owner, int id) {
  const WindowClass *cls = FindClass(className);
  if (cls == nullptr) {
    return nullptr;
  }
  auto owned = std::make_unique<Window>();
  Window *w = owned.get();
  w->cls = cls;
  w->proc = cls->proc;
  w->parent = parent;
  w->owner = owner;
  w->id = id;
  w->text = text != nullptr ? text : "";
  w->style = style;
  w->rect = RECT{x, y, x + cx, y + cy};
  w->enabled = (style & WS_DISABLED) == 0;
  w->extra.assign(static_cast<std::size_t>(cls->wndExtra), 0);
  // The handle must be live and the window linked to its parent before WM_CREATE, because the
  // procedure may already pass its handle to calls that go through FromHandle.
  g_live.insert(static_cast<const HWND__ *>(w));
  g_windows.push_back(std::move(owned));
  if (parent != nullptr) {
    parent->children.push_back(w);
  }
  // A result of -1 refuses the window. It is then taken down the usual way, so it gets WM_DESTROY
  // and leaves its parent's child list.
  if (CallProc(w, WM_CREATE, 0, 0) == -1) {
    DestroyWindowObject(w);
    return nullptr;
  }
  // WS_VISIBLE takes effect after WM_CREATE has succeeded. A window created visible starts with
  // its whole client area due for painting.
  w->visible = (style & WS_VISIBLE) != 0;
  if (w->visible) {
    w->needsPaint = true;
    int cw = 0, ch = 0;
    ClientSize(w, &cw, &ch);
    w->update = RECT{0, 0, cw, ch};
  }
  return w;
}

void DestroyWindowObject(Window *w) {
  // A second call for the same window, for instance from its own WM_DESTROY handler, stops here
  // because destroyed is set before anything else happens.
  if (FromHandle(w) == nullptr || w->destroyed) {
    return;
  }
  w->destroyed = true;
  // Walks a copy because each child erases itself from w->children on its way out.
  for (Window *c : std::vector<Window *>(w->children)) {
    DestroyWindowObject(c);
  }
  // Popups owned by this window go with it.
  for (auto &other : g_windows) {
    if (other->owner == w && !other->destroyed) {
      DestroyWindowObject(other.get());
    }
  }
  // Sent while the handle still resolves and the parent link is intact, so the procedure can use
  // its window a last time. Its children are gone by then.
  CallProc(w, WM_DESTROY, 0, 0);
  KillTimersOf(w);
  if (g_focus == w) {
    g_focus = nullptr;
  }
  if (w->parent != nullptr) {
    auto &sib = w->parent->children;
    sib.erase(std::remove(sib.begin(), sib.end(), w), sib.end());
    if (w->parent->focus == w) {
      w->parent->focus = nullptr;
    }
  }
  // Clears references to w so that GetLastActivePopup does not meet a freed window.
  for (auto &other : g_windows) {
    if (other->lastActivePopup == w) {
      other->lastActivePopup = nullptr;
    }
  }
  DropMessagesOf(w);
  // The handle goes dead before the memory is freed by the erase below. After that erase w must
  // not be touched.
  g_live.erase(static_cast<const HWND__ *>(w));
  std::erase_if(g_windows,
                [w](const std::unique_ptr<Window> &p) { return p.get() == w; });
}

// Returns a snapshot, so callers may destroy windows while walking it. Owned popups are included,
// as they have an owner but no parent.
std::vector<Window *> TopLevelWindows() {
  std::vector<Window *> out;
  for (auto &w : g_windows) {
    if (w->parent == nullptr && !w->destroyed) {
      out.push_back(w.get());
    }
  }
  return out;
}

// A window is shown when it and its whole parent chain are visible; owners do not count. Null
// yields true, so callers test for null first.
bool IsShown(Window *w) {
  for (; w != nullptr; w = w->parent) {
    if (!w->visible) {
      return false;
    }
  }
  return true;
}

// Looks at direct children only and returns the earliest created one when ids repeat. A null
// parent is accepted, so the result of FromHandle can be passed straight in.
Window *FindChild(Window *parent, int id) {
  if (parent == nullptr) {
    return nullptr;
  }
  for (Window *c : parent->children) {
    if (c->id == id) {
      return c;
    }
  }
  return nullptr;
}

// Calls the procedure directly, bypassing the queue. The handlers need no return value because
// EndProgramFromCallback does not return.
LRESULT CallProc(Window *w, UINT message, WPARAM wParam, LPARAM lParam) {
  // No exception may cross into the caller of a window procedure: the
  // program's own unwinds stay inside it, anything else ends the program.
  try {
    return w->proc(w, message, wParam, lParam);
  } catch (const AbortUnwind &) {
    EndProgramFromCallback("an unwind escaped a window procedure");
  } catch (const std::exception &e) {
    EndProgramFromCallback(e.what());
  } catch (...) {
    EndProgramFromCallback("an exception escaped a window procedure");
  }
}

// ---- Pointers in lParam --------------------------------------------------

namespace {
constexpr std::size_t kPointerSlots = 256;
const void *g_pointers[kPointerSlots];
std::size_t g_nextPointer = 0;
constexpr LPARAM kPointerTag = 0x50000000;
} // namespace

// Stores the pointer in a ring of 256 slots and returns the tag with the slot number: slot 3 gives
// 0x50000003. The 257th pointer reuses slot 0, so a value is good until 256 more have been stored
// and should be read during the call it was made for. Null takes no slot and becomes 0.
LPARAM PointerParam(const void *p) {
  if (p == nullptr) {
    return 0;
  }
  const std::size_t slot = g_nextPointer++ % kPointerSlots;
  g_pointers[slot] = p;
  return kPointerTag | static_cast<LPARAM>(slot);
}

void *ParamPointer(LPARAM lParam) {
  // Anything without the tag above the low eight bits, including 0, reads back as null.
  if ((lParam & ~LPARAM{0xFF}) != kPointerTag) {
    return nullptr;
  }
  // The const is dropped because WM_GETTEXT passes a buffer to be written through the same slots.
  return const_cast<void *>(
      g_pointers[static_cast<std::size_t>(lParam & 0xFF)]);
}

void NotePaintable() {
  g_paintMaybe = true;
}

namespace {
// Checks a parent before its children, so a background is painted ahead of the controls on it. A
// hidden window hides its whole subtree from the search.
Window *FindPaintable(Window *w) {
  if (!w->visible) {
    return nullptr;
  }
  if (w->needsPaint) {
    return w;
  }
  for (Window *c : w->children) {
    if (Window *p = FindPaintable(c)) {
      return p;
    }
  }
  return nullptr;
}
} // namespace

// Makes WM_PAINT up from the windows' state instead of taking it from a queue. The same window is
// reported again until its needsPaint is cleared, and g_paintMaybe stays set after a hit because
// others may be waiting.
bool TakePaintMessage(MSG *msg) {
  if (g_paintMaybe) {
    for (auto &top : g_windows) {
      if (top->parent == nullptr && !top->destroyed) {
        if (Window *p = FindPaintable(top.get())) {
          *msg = MSG{p, WM_PAINT, 0, 0, Now(), {0, 0}};
          return true;
        }
      }
    }
    // Nothing to paint until a window is shown or invalidated again.
    g_paintMaybe = false;
  }
  return false;
}

void SetScreenSize(int cx, int cy) {
  g_screenX = cx;
  g_screenY = cy;
}

HCURSOR CurrentCursor() {
  return g_cursor;
}

Window *FocusWindow() {
  return g_focus;
}

void SetFocusWindow(Window *w);

void ResetWindows() {
  for (Window *top : TopLevelWindows()) {
    DestroyWindowObject(top);
  }
  g_windows.clear();
  g_live.clear();
  ResetQueue();
  g_focus = nullptr;
  g_cursor = nullptr;
  SetFailTimers(false);
  g_screenX = 0;
  g_screenY = 0;
}

void SetFocusWindow(Window *w) {
  if (w == g_focus) {
    return;
  }
  Window *old = g_focus;
  // g_focus changes before either message goes out, so a procedure that asks for the focus during
  // WM_KILLFOCUS sees the new window.
  g_focus = w;
  if (old != nullptr && FromHandle(old) != nullptr) {
    CallProc(old, WM_KILLFOCUS, 0, 0);
  }
  if (w != nullptr) {
    // Each dialog above the window remembers it as its focused control.
    for (Window *p = w->parent; p != nullptr; p = p->parent) {
      if (p->isDialog) {
        p->focus = w;
      }
    }
    CallProc(w, WM_SETFOCUS, 0, 0);
  }
}

// Grows the pending area to the bounding box of old and new: (0,0,10,10) with (20,20,30,30) gives
// (0,0,30,30). The rectangle is in client coordinates, and null means the whole client area. Once
// a request asks for erasing, later ones without it do not cancel that.
void Invalidate(Window *w, const RECT *r, bool erase) {
  int cx = 0, cy = 0;
  ClientSize(w, &cx, &cy);
  RECT add = r != nullptr ? *r : RECT{0, 0, cx, cy};
  if (w->needsPaint) {
    w->update.left = std::min(w->update.left, add.left);
    w->update.top = std::min(w->update.top, add.top);
    w->update.right = std::max(w->update.right, add.right);
    w->update.bottom = std::max(w->update.bottom, add.bottom);
  } else {
    w->update = add;
  }
  w->needsPaint = true;
  w->erase = w->erase || erase;
}

} // namespace winsys

// ---- The USER calls ---------------------------------------------------------

namespace w16 {

using winsys::FromHandle;
using winsys::Window;

ATOM RegisterClass(const WNDCLASS *wc) {
  return winsys::AddClass(wc);
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window *w = FromHandle(hwnd);
  if (w == nullptr) {
    return 0;
  }
  return winsys::CallProc(w, message, wParam, lParam);
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam,
                           LPARAM lParam) {
  Window *c = winsys::FindChild(FromHandle(dialog), id);
  return c != nullptr ? SendMessage(c, message, wParam, lParam) : 0;
}

// The text travels as a slot value from PointerParam, which the procedure turns back with
// ParamPointer while the call is running.
void SetWindowText(HWND hwnd, LPCSTR text) {
  SendMessage(hwnd, WM_SETTEXT, 0, winsys::PointerParam(text));
}

int GetWindowText(HWND hwnd, LPSTR text, int size) {
  return static_cast<int>(SendMessage(
      hwnd, WM_GETTEXT, static_cast<WPARAM>(size), winsys::PointerParam(text)));
}

void SetDlgItemText(HWND dialog, int id, LPCSTR text) {
  Window *c = winsys::FindChild(FromHandle(dialog), id);
  if (c != nullptr) {
    SetWindowText(c, text);
  }
}

// A missing dialog or control yields an empty string and 0, so the caller's buffer is readable
// either way; with size 0 it is not written.
int GetDlgItemText(HWND dialog, int id, LPSTR text, int size) {
  Window *c = winsys::FindChild(FromHandle(dialog), id);
  if (c == nullptr) {
    if (size > 0) {
      text[0] = '\0';
    }
    return 0;
  }
  return GetWindowText(c, text, size);
}

HWND GetDlgItem(HWND dialog, int id) {
  return winsys::FindChild(FromHandle(dialog), id);
}

// Returns whether the window was visible before, not whether the call worked. Every show code
// other than SW_HIDE counts as a plain show.
BOOL ShowWindow(HWND hwnd, int show) {
  Window *w = FromHandle(hwnd);
  if (w == nullptr) {
    return FALSE;
  }
  const bool was = w->visible;
  const bool now = show != SW_HIDE;
  if (was != now) {
    w->visible = now;
    CallProc(w, WM_SHOWWINDOW, now ? 1 : 0, 0);
    if (now) {
      winsys::Invalidate(w, nullptr, true);
    } else {
      w->needsPaint = false;
      // A child's rect is already in its parent's client coordinates, so it can be invalidated
      // there unchanged to repaint what the child covered.
      if (w->parent != nullptr) {
        RECT r = w->rect;
        winsys::Invalidate(w->parent, &r, true);
      }
      if (winsys::FocusWindow() == w) {
        winsys::SetFocusWindow(nullptr);
      }
    }
    winsys::NoteVisibility(w);
  }
  return was ? TRUE : FALSE;
}

// Returns whether the window was disabled before the call. Nothing is sent, repainted or logged
// when the state does not change.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  Window *w = FromHandle(hwnd);
  if (w == nullptr) {
    return FALSE;
  }
  const bool wasDisabled = !w->enabled;
  if (w->enabled != (enable != 0)) {
    w->enabled = enable != 0;
    CallProc(w, WM_ENABLE, enable ? 1 : 0, 0);
    winsys::Invalidate(w, nullptr, false);
    if (!w->enabled && winsys::FocusWindow() == w) {
      // As a dialog manager does: keys still reach the dialog, and during
      // a run they ask whether to stop.
      winsys::SetFocusWindow(winsys::FocusHeir(w));
    }
    if (w->parent != nullptr && w->parent->isDialog &&
        !w->parent->isMessageBox) {
      winsys::TranscriptNumber(
          w->enabled ? "[dialog] enable " : "[dialog] disable ", w->id);
    }
    if (auto *p = winsys::CurrentPresenter()) {
      p->Changed(w);
    }
  }
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  Window *w = FromHandle(hwnd);
  return w != nullptr && winsys::IsShown(w) ? TRUE : FALSE;
}

// A child reports its parent and a top-level popup its owner; a window with neither gives null.
HWND GetParent(HWND hwnd) {
  Window *w = FromHandle(hwnd);
  if (w == nullptr) {
    return nullptr;
  }
  return w->parent != nullptr ? w->parent : w->owner;
}

HWND GetLastActivePopup(HWND hwnd) {
  Window *w = FromHandle(hwnd);
  if (w == nullptr) {
    return nullptr;
  }
  Window *p = w->lastActivePopup;
  // The handle is checked before the fields are read. A popup that is hidden or has ended does not
  // count, and the window itself is returned instead.
  if (p != nullptr && FromHandle(p) != nullptr && p->visible && !p->ended) {
    return p;
  }
  return w;
}

HWND SetFocus(HWND hwnd) {
  Window *old = winsys::FocusWindow();
  Window *w = FromHandle(hwnd);
  // A null handle takes the focus away from every window, while a dead handle leaves it where it
  // was.
  if (hwnd != nullptr && w == nullptr) {
    return old;
  }
  winsys::SetFocusWindow(w);
  return old;
}

HWND GetFocus() {
  return winsys::FocusWindow();
}

WORD GetWindowWord(HWND hwnd, int offset) {
  Window *w = FromHandle(hwnd);
  // The sign is tested before the cast, since a negative offset would turn into a huge one. With 4
  // extra bytes, offsets 0 to 2 pass and 3 fails, as 3 + 2 is more than 4.
  if (w == nullptr || offset < 0 ||
      static_cast<std::size_t>(offset) + 2 > w->extra.size()) {
    return 0;
  }
  // Low byte first: bytes 0x34, 0x12 read as 0x1234. SetWindowWord stores them in the same order.
  return static_cast<WORD>(
      w->extra[static_cast<std::size_t>(offset)] |
      (w->extra[static_cast<std::size_t>(offset) + 1] << 8));
}

WORD SetWindowWord(HWND hwnd, int offset, WORD value) {
  Window *w = FromHandle(hwnd);
  if (w == nullptr || offset < 0 ||
      static_cast<std::size_t>(offset) + 2 > w->extra.size()) {
    return 0;
  }
  const WORD old = GetWindowWord(hwnd, offset);
  w->extra[static_cast<std::size_t>(offset)] = LOBYTE(value);
  w->extra[static_cast<std::size_t>(offset) + 1] = HIBYTE(value);
  if (old != value) {
    winsys::NoteWindowWords(w);
  }
  return old;
}

BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy,
                  UINT flags) {
  (void)after;
  Window *w = FromHandle(hwnd);
  if (w == nullptr) {
    return FALSE;
  }
  RECT r = w->rect;
  if ((flags & SWP_NOMOVE) == 0) {
    // Shifts the far edges before the near ones change, which keeps the size: (10,10,60,40) moved
    // to 20,30 becomes (20,30,70,60). The size step below then measures from the new corner.
    r.right += x - r.left;
    r.bottom += y - r.top;
    r.left = x;
    r.top = y;
  }
  if ((flags & SWP_NOSIZE) == 0) {
    r.right = r.left + cx;
    r.bottom = r.top + cy;
  }
  const bool resized = (r.right - r.left) != (w->rect.right - w->rect.left) ||
                       (r.bottom - r.top) != (w->rect.bottom - w->rect.top);
  w->rect = r;
  // A plain move sends no WM_SIZE and repaints nothing. The message carries the client size, not
  // the outer one.
  if (resized) {
    int ccx = 0, ccy = 0;
    winsys::ClientSize(w, &ccx, &ccy);
    CallProc(w, WM_SIZE, 0,
             MAKELONG(static_cast<WORD>(ccx), static_cast<WORD>(ccy)));
    if ((w->cls->style & (CS_HREDRAW | CS_VREDRAW)) != 0) {
      winsys::Invalidate(w, nullptr, true);
    }
  }
  return TRUE;
}

void GetWindowRect(HWND hwnd, RECT *rect) {
  Window *w = FromHandle(hwnd);
  if (w == nullptr) {
    *rect = RECT{0, 0, 0, 0};
    return;
  }
  RECT r = w->rect;
  // Children are placed in their parent's client area; report screen
  // coordinates as Windows does.
  for (Window *p = w->parent; p != nullptr; p = p->parent) {
    // Each step adds the parent's position, frame and caption, matching ClientSize. In a message
    // box at 170,180 a control at 10,10 lands at 184,212: 10 + 170 + 4 and 10 + 180 + 4 + 18.
    int ox = p->rect.left, oy = p->rect.top;
    if ((p->style & DS_MODALFRAME) != 0) {
      ox += 4;
      oy += 4;
    } else if ((p->style & WS_BORDER) != 0) {
      ox += 1;
      oy += 1;
    }
    if ((p->style & WS_CAPTION) == WS_CAPTION) {
      oy += 18;
    }
    r.left += ox;
    r.right += ox;
    r.top += oy;
    r.bottom += oy;
  }
  *rect = r;
}

void GetClientRect(HWND hwnd, RECT *rect) {
  Window *w = FromHandle(hwnd);
  int cx = 0, cy = 0;
  if (w != nullptr) {
    winsys::ClientSize(w, &cx, &cy);
  }
  *rect = RECT{0, 0, cx, cy};
}

int GetSystemMetrics(int index) {
  switch (index) {
  case SM_CXSCREEN:
    return winsys::ScreenWidth();
  case SM_CYSCREEN:
    return winsys::ScreenHeight();
  default:
    return 0;
  }
}

void InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase) {
  Window *w = FromHandle(hwnd);
  if (w != nullptr) {
    winsys::Invalidate(w, rect, erase != 0);
  }
}

void UpdateWindow(HWND hwnd) {
  Window *w = FromHandle(hwnd);
  // Paints at once through the procedure instead of waiting for TakePaintMessage, and does nothing
  // if no area is pending or a parent is hidden.
  if (w != nullptr && w->needsPaint && winsys::IsShown(w)) {
    winsys::CallProc(w, WM_PAINT, 0, 0);
  }
}

HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name) {
  (void)instance;
  return winsys::StandardCursor(name);
}

HCURSOR SetCursor(HCURSOR cursor) {
  return winsys::SwapCursor(cursor);
}

} // namespace w16

namespace winsys {

int ScreenWidth() {
  return g_screenX != 0 ? g_screenX : 640;
}
int ScreenHeight() {
  return g_screenY != 0 ? g_screenY : 480;
}

namespace {
// The handles are these objects' addresses.
HCURSOR__ g_arrow;
HCURSOR__ g_wait;
} // namespace

HCURSOR StandardCursor(LPCSTR name) {
  // The name is an integer id carried in a pointer, so it is compared as a number and not read as
  // a string. Other values give null.
  const auto id = reinterpret_cast<std::uintptr_t>(name);
  if (id == 32512) {
    return &g_arrow;
  }
  if (id == 32514) {
    return &g_wait;
  }
  return nullptr;
}

HCURSOR SwapCursor(HCURSOR cursor) {
  HCURSOR old = g_cursor;
  g_cursor = cursor;
  return old;
}

[[noreturn]] void EndProgramFromCallback(const char *what) {
  std::fprintf(stderr, "tarvik-sfx: internal error: %s; ending.\n", what);
  std::fflush(stderr);
  if (Presenter *p = CurrentPresenter()) {
    p->Stop();
  }
  std::fflush(nullptr);
  std::_Exit(2); // the run stopped, as after any failure
}

} // namespace winsys
