// Internals of the win32 binding. Our platform headers come first, the real
// Windows headers after them; the Windows macros that would rename our own
// functions and types are removed again. Values of the 16-bit layer that
// the binding needs after <windows.h> are captured here beforehand, because
// <windows.h> turns the same names into macros.
#pragma once

#ifndef W16_NO_USING
#define W16_NO_USING
#endif
#include "platform/platform.h"

#include <cstddef>
#include <string>
#include <vector>

namespace w16bind {
constexpr unsigned k16BmGetCheck = w16::BM_GETCHECK;
constexpr unsigned k16BmSetCheck = w16::BM_SETCHECK;
constexpr unsigned k16BmGetState = w16::BM_GETSTATE;
constexpr unsigned k16BmSetState = w16::BM_SETSTATE;
constexpr unsigned k16BmSetStyle = w16::BM_SETSTYLE;
constexpr unsigned k16EmLimitText = w16::EM_LIMITTEXT;
} // namespace w16bind

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef MessageBox
#undef GetModuleFileName
#undef GetModuleHandle
#undef LoadLibrary
#undef GetProfileString
#undef GetWindowsDirectory
#undef lstrcpy
#undef lstrcat
#undef lstrlen
#undef lstrcmpi
#undef wsprintf
#undef RegisterClass
#undef DialogBoxIndirect
#undef SendMessage
#undef SendDlgItemMessage
#undef PostMessage
#undef DefWindowProc
#undef PeekMessage
#undef DispatchMessage
#undef SetWindowText
#undef GetWindowText
#undef SetDlgItemText
#undef GetDlgItemText
#undef LoadCursor
#undef CreateDC
#undef CreateFontIndirect
#undef ExtTextOut
#undef OemToAnsi
#undef AnsiToOem
#undef OemToAnsiBuff
#undef AnsiToOemBuff
#undef WNDCLASS
#undef LOGFONT
#undef GetTextExtent

namespace w16bind {

// Our opaque handles carry the real ones.
inline ::HWND Hwnd(w16::HWND h) {
  return reinterpret_cast<::HWND>(h);
}
inline w16::HWND Ours(::HWND h) {
  return reinterpret_cast<w16::HWND>(h);
}
inline ::HDC Hdc(w16::HDC h) {
  return reinterpret_cast<::HDC>(h);
}
inline w16::HDC Ours(::HDC h) {
  return reinterpret_cast<w16::HDC>(h);
}

// Text in a given Windows code page to UTF-16 and back; a text that does
// not convert comes back empty.
std::wstring Widen(const char *text, UINT codePage);
std::string Narrow(const wchar_t *text, UINT codePage);

// A Windows 3.x dialog template (size bytes) in its Win32 form: items
// DWORD-aligned, strings in UTF-16. False when the template is cut short.
bool ConvertDialogTemplate(const BYTE *data, std::size_t size,
                           std::vector<WORD> *out);

// The lines the program writes for its caller (ANSI): to the standard
// output or the starting console when there is one, else gathered and
// shown in one box by ShowGatheredOutput when the program ends.
void PutOutputLine(const char *ansi);
void ShowGatheredOutput();

// The message numbers and parameters of the 16-bit layer to Win32 and
// back. A control message is numbered by the class of its target.
struct Message32 {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
Message32 To32(::HWND hwnd, unsigned message, unsigned wParam, long lParam);
struct Message16 {
  w16::UINT message;
  w16::WPARAM wParam;
  w16::LPARAM lParam;
};
Message16 To16(UINT message, WPARAM wParam, LPARAM lParam);

// The message that a window procedure of ours is handling right now, so
// that its DefWindowProc passes Win32 the parameters in full (our 16-bit
// parameters cannot carry a pointer).
struct InFlight {
  ::HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  Message16 seen;
  InFlight *outer;
};
InFlight *CurrentMessage();
void PushMessage(InFlight *frame);
void PopMessage(InFlight *frame);

// An exception left a callback of ours: the program cannot go on.
[[noreturn]] void FatalCallbackError(const char *where);

// Settings of the binding (environment).
bool LongNamesEnabled();
unsigned WriteDelayMs();

} // namespace w16bind
