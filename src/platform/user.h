// USER: windows, dialogs, messages, message boxes, timers, cursors and keys.
// Message numbers, styles and other values are those of Windows 3.x.
#pragma once

#include "platform/types.h"

namespace w16 {

// Coordinates are plain int, wider than the 16-bit values of Windows 3.x, so this struct cannot be
// laid over data in the old memory layout.
struct POINT {
  int x, y;
};
// The right and bottom edges lie just outside the rectangle: left 10 and right 110 make it 100
// wide.
struct RECT {
  int left, top, right, bottom;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = BOOL (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT, DWORD);

struct WNDCLASS {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  // Bytes kept for each window, which GetWindowWord and SetWindowWord address from offset 0. Two
  // words need 4 here, at offsets 0 and 2.
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[16];
};

// ---- Messages -----------------------------------------------------------
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
// A nonzero answer says the background is done; zero leaves fErase set in the PAINTSTRUCT, and the
// painter must erase.
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_NCLBUTTONUP = 0x00A2;
constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
// The dialog procedure returns TRUE to let the system set the first focus, FALSE when it has
// called SetFocus itself.
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_USER = 0x0400;

// Control messages (Windows 3.x numbering: WM_USER based).
constexpr UINT BM_GETCHECK = WM_USER + 0;
constexpr UINT BM_SETCHECK = WM_USER + 1;
constexpr UINT BM_GETSTATE = WM_USER + 2;
constexpr UINT BM_SETSTATE = WM_USER + 3;
constexpr UINT BM_SETSTYLE = WM_USER + 4;
constexpr UINT EM_LIMITTEXT = WM_USER + 21;
// Same number as BM_GETCHECK (0x0400), as DM_SETDEFID is that of BM_SETCHECK. Only the receiving
// window gives such a message its meaning, so one sent to the wrong kind of window is misread
// without an error.
constexpr UINT DM_GETDEFID = WM_USER + 0;
constexpr UINT DM_SETDEFID = WM_USER + 1;

constexpr WORD DLGC_WANTARROWS = 0x0001;
constexpr WORD DLGC_WANTTAB = 0x0002;
constexpr WORD DLGC_WANTALLKEYS = 0x0004;
constexpr WORD DLGC_HASSETSEL = 0x0008;
constexpr WORD DLGC_DEFPUSHBUTTON = 0x0010;
constexpr WORD DLGC_UNDEFPUSHBUTTON = 0x0020;
constexpr WORD DLGC_WANTCHARS = 0x0080;
constexpr WORD DLGC_STATIC = 0x0100;
constexpr WORD DLGC_BUTTON = 0x2000;

// The system uses the low four bits of wParam in WM_SYSCOMMAND, so mask before comparing: 0xF063 &
// 0xFFF0 gives 0xF060.
constexpr UINT SC_CLOSE = 0xF060;

// ---- Styles -------------------------------------------------------------
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
// Contains the WS_BORDER bit. A bordered window without a caption also gives nonzero for style &
// WS_CAPTION, so compare the masked value with WS_CAPTION itself.
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD DS_3DLOOK = 0x0004;
// The template then carries a point size and a face name after the caption; a reader that ignores
// this bit takes them for the first control.
constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_MODALFRAME = 0x0080;
constexpr DWORD SS_LEFT = 0x0000;
constexpr DWORD SS_CENTER = 0x0001;
constexpr DWORD ES_LEFT = 0x0000;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD BS_PUSHBUTTON = 0x0000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
// Button kinds are numbers, not flags: 3 & BS_DEFPUSHBUTTON is nonzero too, so compare the whole
// low four bits.
constexpr DWORD BS_AUTOCHECKBOX = 0x0003;

// Predefined control classes as the dialog template names them.
constexpr BYTE DLG_CLASS_BUTTON = 0x80;
constexpr BYTE DLG_CLASS_EDIT = 0x81;
constexpr BYTE DLG_CLASS_STATIC = 0x82;

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;

// ---- Message boxes ------------------------------------------------------
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_YESNOCANCEL = 0x0003;
constexpr UINT MB_YESNO = 0x0004;
// Each mask cuts out one field whose value is compared as a number. MB_YESNO | MB_ICONQUESTION |
// MB_DEFBUTTON2 is 0x0124, which splits into 4, 0x20 and 0x0100.
constexpr UINT MB_TYPEMASK = 0x000F;
constexpr UINT MB_ICONHAND = 0x0010;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONEXCLAMATION = 0x0030;
constexpr UINT MB_ICONASTERISK = 0x0040;
constexpr UINT MB_ICONMASK = 0x00F0;
constexpr UINT MB_DEFBUTTON2 = 0x0100;
constexpr UINT MB_DEFBUTTON3 = 0x0200;
constexpr UINT MB_DEFMASK = 0x0F00;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// ---- Windows and dialogs ------------------------------------------------
ATOM RegisterClass(const WNDCLASS *wc);
// Runs the dialog modally and returns the result passed to EndDialog, or -1 when no dialog could
// be created, so -1 is a poor choice of result.
int DialogBoxIndirect(HINSTANCE instance, HGLOBAL dialogTemplate, HWND owner,
                      DLGPROC dialogProc);
// Only marks the dialog as ended; it goes away after the dialog procedure has returned.
BOOL EndDialog(HWND dialog, int result);
HWND GetDlgItem(HWND dialog, int id);
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam,
                           LPARAM lParam);
// Queues the message and returns at once, whereas SendMessage returns only after the window
// procedure has handled it.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
// Does not wait: FALSE means nothing was pending. With first and last both 0 no message number is
// filtered out.
BOOL PeekMessage(MSG *msg, HWND hwnd, UINT first, UINT last, UINT remove);
// Queues WM_CHAR for a key press, so it must see the message before DispatchMessage does.
BOOL TranslateMessage(const MSG *msg);
LRESULT DispatchMessage(const MSG *msg);

void SetWindowText(HWND hwnd, LPCSTR text);
// The size counts the closing zero: with 5, "abcdef" comes back as "abcd" and the result is 4.
int GetWindowText(HWND hwnd, LPSTR text, int size);
void SetDlgItemText(HWND dialog, int id, LPCSTR text);
int GetDlgItemText(HWND dialog, int id, LPSTR text, int size);
BOOL ShowWindow(HWND hwnd, int show);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowVisible(HWND hwnd);
HWND GetParent(HWND hwnd);
HWND GetLastActivePopup(HWND hwnd);
HWND SetFocus(HWND hwnd);
HWND GetFocus();
WORD GetWindowWord(HWND hwnd, int offset);
WORD SetWindowWord(HWND hwnd, int offset, WORD value);

// These flags switch parts off: SWP_NOSIZE | SWP_NOZORDER moves the window and ignores cx, cy and
// after.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy,
                  UINT flags);
void GetWindowRect(HWND hwnd, RECT *rect);
void GetClientRect(HWND hwnd, RECT *rect);

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
int GetSystemMetrics(int index);

void InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase);
void UpdateWindow(HWND hwnd);
// Marks the invalid area as valid; a WM_PAINT handler that skips it is sent WM_PAINT again and
// again.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT *paint);
void EndPaint(HWND hwnd, const PAINTSTRUCT *paint);

constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
COLORREF GetSysColor(int index);

// ---- Timers, cursors, keys ----------------------------------------------
UINT SetTimer(HWND hwnd, UINT id, UINT milliseconds, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT id);

// Standard cursors are named by small numbers in place of a string.
inline LPCSTR MAKEINTRESOURCE(WORD id) {
  // The result is a number in pointer form, below 0x10000, and must not be read as text.
  return reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(id));
}
inline const LPCSTR IDC_ARROW = MAKEINTRESOURCE(32512);
inline const LPCSTR IDC_WAIT = MAKEINTRESOURCE(32514);
HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name);
HCURSOR SetCursor(HCURSOR cursor);

constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
// Key codes are not characters: 0x25 in WM_KEYDOWN is the left arrow, but in WM_CHAR it is a
// percent sign.
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_DELETE = 0x2E;
// Negative while the key is held down.
INT16 GetKeyState(int key);

} // namespace w16
