// The predefined controls (BUTTON, EDIT, STATIC), the default window
// procedure and the dialog window class.
#include "platform/winsys/winsys.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace winsys {

namespace {

constexpr WORD BN_CLICKED = 0;
constexpr UINT HTSYSMENU = 3;
// Travels in the high word of the DM_GETDEFID answer, so a caller can tell "this id is the
// default" from the plain 0 that means there is none.
constexpr LRESULT DC_HASDEFID = 0x534B;

// These stay null until EnsureBuiltinClasses fills them; the Is...Class tests below compare a
// window's class against them by address.
const WindowClass *g_button = nullptr;
const WindowClass *g_edit = nullptr;
const WindowClass *g_static = nullptr;

LPCSTR TextParam(LPARAM lParam) {
  return static_cast<LPCSTR>(ParamPointer(lParam));
}
LPSTR BufferParam(LPARAM lParam) {
  return static_cast<LPSTR>(ParamPointer(lParam));
}

void Changed(Window *w) {
  CurrentPresenter()->Changed(w);
}

// The low four bits hold one type number, not separate flags, so compare the result with == and
// never test single bits.
DWORD ButtonType(Window *w) {
  return w->style & 0x0F;
}

// Only BS_AUTOCHECKBOX flips its own check; other types just report the click. The flip comes
// before the send because the parent's handler runs inside SendMessage and must read the new state
// from BM_GETCHECK.
void Click(Window *b) {
  if (ButtonType(b) == BS_AUTOCHECKBOX) {
    b->check = b->check != 0 ? 0 : 1;
    Invalidate(b, nullptr, false);
    Changed(b);
  }
  if (b->parent != nullptr) {
    SendMessage(b->parent, WM_COMMAND, static_cast<WPARAM>(b->id),
                MAKELONG(0, BN_CLICKED));
  }
}

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window *w = FromHandle(hwnd);
  switch (message) {
  case BM_GETCHECK:
    return w->check;
  case BM_SETCHECK:
    w->check = wParam;
    Invalidate(w, nullptr, false);
    Changed(w);
    return 0;
  case BM_GETSTATE:
    return (w->check != 0 ? 3 : 0) | (w->pushed ? 4 : 0);
  case BM_SETSTATE:
    w->pushed = wParam != 0;
    return 0;
  case BM_SETSTYLE:
    // Swaps the type and keeps the other style bits: 0x50010000 with wParam 1 becomes 0x50010001.
    w->style = (w->style & ~DWORD{0x0F}) | (wParam & 0x0F);
    if (LOWORD(static_cast<DWORD>(lParam)) != 0) {
      Invalidate(w, nullptr, false);
    }
    Changed(w);
    return 0;
  case WM_GETDLGCODE:
    if (ButtonType(w) == BS_DEFPUSHBUTTON) {
      return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
    }
    if (ButtonType(w) == BS_PUSHBUTTON) {
      return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    }
    return DLGC_BUTTON;
  case WM_LBUTTONDOWN:
    if (w->enabled) {
      SetFocusWindow(w);
      w->pushed = true;
    }
    return 0;
  case WM_LBUTTONUP:
    // A release clicks only if pushed was set before, by a press or by BM_SETSTATE. It is cleared
    // before Click, so the parent's handler already sees the button up.
    if (w->pushed) {
      w->pushed = false;
      Click(w);
    }
    return 0;
  case WM_CHAR:
    if (wParam == ' ' && w->enabled) {
      Click(w);
    }
    return 0;
  default:
    return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// The selection may run backwards, hence min and max. With "hello", selStart 4, selEnd 1 and "X",
// characters 1 to 3 are replaced, giving "hXo" with the caret at 2. Both ends must lie within the
// text, or replace throws.
void EditReplaceSelection(Window *w, const std::string &with) {
  const std::size_t a = std::min(w->selStart, w->selEnd);
  const std::size_t b = std::max(w->selStart, w->selEnd);
  w->text.replace(a, b - a, with);
  w->selStart = w->selEnd = a + with.size();
}

LRESULT EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window *w = FromHandle(hwnd);
  switch (message) {
  case EM_LIMITTEXT:
    // Zero asks for the default limit. The limit is checked only for typed characters in WM_CHAR;
    // WM_SETTEXT can store a longer text.
    w->limit = wParam != 0 ? wParam : 30000;
    return 0;
  case WM_SETTEXT: {
    LRESULT r = DefWindowProc(hwnd, message, wParam, lParam);
    // Must follow DefWindowProc, which stores the new text: offsets kept from a longer old text
    // could point past its end.
    w->selStart = w->selEnd = w->text.size();
    return r;
  }
  case WM_GETDLGCODE:
    return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
  case WM_LBUTTONDOWN:
    if (w->enabled) {
      SetFocusWindow(w);
      w->selStart = w->selEnd = w->text.size();
    }
    return 0;
  case WM_CHAR: {
    const char ch = static_cast<char>(wParam & 0xFF);
    const std::size_t a = std::min(w->selStart, w->selEnd);
    const std::size_t b = std::max(w->selStart, w->selEnd);
    if (ch == '\b') {
      if (a != b) {
        EditReplaceSelection(w, "");
      } else if (a > 0) {
        w->text.erase(a - 1, 1);
        w->selStart = w->selEnd = a - 1;
      }
    } else if (static_cast<unsigned char>(ch) >= 32) {
      // Counts the length after the selection is replaced. With limit 5 and five characters,
      // typing is refused, but with two of them selected 5 - 2 + 1 = 4 fits. The unsigned
      // comparison above lets character codes from 128 up through where char is signed.
      if (w->text.size() - (b - a) + 1 <= static_cast<std::size_t>(w->limit)) {
        EditReplaceSelection(w, std::string(1, ch));
      }
    } else {
      return 0;
    }
    Invalidate(w, nullptr, false);
    Changed(w);
    return 0;
  }
  case WM_KEYDOWN: {
    // Movement starts from selEnd and drops the selection: with 2 to 5 selected, Left puts the
    // caret at 4.
    std::size_t caret = w->selEnd;
    switch (wParam) {
    case VK_LEFT:
      caret = caret > 0 ? caret - 1 : 0;
      break;
    case VK_RIGHT:
      caret = std::min(caret + 1, w->text.size());
      break;
    case VK_HOME:
      caret = 0;
      break;
    case VK_END:
      caret = w->text.size();
      break;
    case VK_DELETE:
      if (w->selStart != w->selEnd) {
        EditReplaceSelection(w, "");
      } else if (caret < w->text.size()) {
        w->text.erase(caret, 1);
      }
      Invalidate(w, nullptr, false);
      Changed(w);
      return 0;
    default:
      return 0;
    }
    w->selStart = w->selEnd = caret;
    Changed(w);
    return 0;
  }
  default:
    return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_GETDLGCODE) {
    return DLGC_STATIC;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

ATOM Builtin(const char *name, WNDPROC proc, const WindowClass **out) {
  WNDCLASS wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  wc.hCursor = StandardCursor(IDC_ARROW);
  const ATOM atom = AddClass(&wc);
  if (out != nullptr) {
    *out = FindClass(name);
  }
  return atom;
}

} // namespace

void EnsureBuiltinClasses() {
  static bool done = false;
  if (done) {
    return;
  }
  // Set before the registrations, so a call made while they run returns at once.
  done = true;
  Builtin("BUTTON", ButtonProc, &g_button);
  Builtin("EDIT", EditProc, &g_edit);
  Builtin("STATIC", StaticProc, &g_static);
  Builtin(kDialogClass, DialogWndProc, nullptr);
}

bool IsButtonClass(Window *w) {
  return w->cls == g_button;
}
bool IsEditClass(Window *w) {
  return w->cls == g_edit;
}
bool IsStaticClass(Window *w) {
  return w->cls == g_static;
}

// Clicks without the mouse: the focus and the pushed state are left alone, and a disabled button
// does nothing.
void PressButton(Window *b) {
  if (b->enabled) {
    Click(b);
  }
}

Window *TopLevelOf(Window *w) {
  while (w != nullptr && w->parent != nullptr) {
    w = w->parent;
  }
  return w;
}

// The dialog procedure sees each message first, and a nonzero result ends the handling.
// WM_INITDIALOG returns its result even when FALSE, since that answer tells the dialog's creator
// whether to set the focus itself.
LRESULT DialogWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window *w = FromHandle(hwnd);
  if (message == WM_COMMAND) {
    w->commanded = true; // someone (or AUTO) has used the dialog
  }
  if (w->dlgProc != nullptr) {
    BOOL handled = FALSE;
    try {
      handled = w->dlgProc(hwnd, message, wParam, lParam);
    } catch (...) {
      EndProgramFromCallback("an exception escaped a dialog procedure");
    }
    if (handled != FALSE || message == WM_INITDIALOG) {
      return handled;
    }
  }
  switch (message) {
  case DM_SETDEFID:
    if (w->defId != wParam && !w->isMessageBox) {
      TranscriptNumber("[dialog] default ", wParam);
    }
    w->defId = wParam;
    return TRUE;
  case DM_GETDEFID:
    // Default id 2 gives 0x534B0002.
    return w->defId != 0 ? MAKELONG(static_cast<WORD>(w->defId),
                                    static_cast<WORD>(DC_HASDEFID))
                         : 0;
  case WM_CLOSE:
    // Closing becomes a Cancel command for the dialog procedure, which decides whether to end the
    // dialog. It is posted, so it runs after WM_CLOSE has returned.
    PostMessage(hwnd, WM_COMMAND, IDCANCEL, 0);
    return 0;
  default:
    return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

} // namespace winsys

namespace w16 {

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  using namespace winsys;
  Window *w = FromHandle(hwnd);
  if (w == nullptr) {
    return 0;
  }
  switch (message) {
  case WM_SETTEXT: {
    LPCSTR text = TextParam(lParam);
    w->text = text != nullptr ? text : "";
    Invalidate(w, nullptr, true);
    // Only a status line that is a direct child of a real dialog is written to the transcript;
    // message boxes are left out.
    if (w->parent != nullptr && w->parent->isDialog &&
        !w->parent->isMessageBox && w->id == kStatusLineId) {
      TranscriptLine("[status] " + w->text);
    }
    Changed(w);
    return TRUE;
  }
  case WM_GETTEXT: {
    LPSTR buffer = BufferParam(lParam);
    const int size = static_cast<int>(wParam);
    if (buffer == nullptr || size <= 0) {
      return 0;
    }
    // The size includes the closing NUL: a buffer of 5 receives "Hell" from "Hello", and the
    // result is 4.
    const std::size_t n =
        std::min(w->text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, w->text.data(), n);
    buffer[n] = '\0';
    return static_cast<LRESULT>(n);
  }
  case WM_GETTEXTLENGTH:
    return static_cast<LRESULT>(w->text.size());
  case WM_PAINT: {
    PAINTSTRUCT ps;
    // The empty BeginPaint and EndPaint pair marks the window as painted; without it WM_PAINT
    // would keep coming.
    BeginPaint(hwnd, &ps);
    EndPaint(hwnd, &ps);
    return 0;
  }
  case WM_ERASEBKGND:
    return 1;
  case WM_SETCURSOR:
    if (w->cls->cursor != nullptr) {
      SetCursor(w->cls->cursor);
      return TRUE;
    }
    return FALSE;
  case WM_NCLBUTTONDOWN:
    // A press on the system-menu box closes; one on the caption starts a
    // move, which changes nothing here.
    if (wParam == HTSYSMENU) {
      PostMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    return 0;
  case WM_SYSCOMMAND:
    // Windows reserves the low four bits of the command, so they are masked off first: 0xF063
    // still counts as SC_CLOSE, 0xF060.
    if ((wParam & 0xFFF0) == SC_CLOSE) {
      SendMessage(hwnd, WM_CLOSE, 0, 0);
    }
    return 0;
  default:
    return 0;
  }
}

} // namespace w16
