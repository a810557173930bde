// KERNEL: memory, modules, the abort frame, version, environment, WIN.INI,
// program start and the string routines. Numeric values are those of
// Windows 3.x.
#pragma once

#include "platform/types.h"

namespace w16 {

// ---- Memory -------------------------------------------------------------
constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_MOVEABLE = 0x0002;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;

// A local block is fixed: its handle is its address.
HLOCAL LocalAlloc(UINT flags, UINT bytes);
HLOCAL LocalFree(HLOCAL block); // 0 on success, as Windows returns
HGLOBAL GlobalAlloc(UINT flags, DWORD bytes);
void *GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalHandle(const void *address);
HGLOBAL GlobalFree(HGLOBAL block); // 0 on success

// ---- Modules ------------------------------------------------------------
int GetModuleFileName(HINSTANCE module, LPSTR name, int size);
HMODULE GetModuleHandle(LPCSTR name);
HINSTANCE LoadLibrary(LPCSTR name); // a value below 32 is a failure
FARPROC GetProcAddress(HINSTANCE module, LPCSTR name);

// ---- The abort frame ----------------------------------------------------
// Windows 3.x gives Catch/Throw, a non-local jump. We model the unwind with
// a C++ exception that carries the code: Throw raises it and Catch runs the
// armed region, returning 0 when it completes and the code of an unwind that
// reached it. The innermost armed Catch receives the unwind.
struct CATCHBUF {
  int armed; // non-zero while a Catch on this frame is running
};

struct AbortUnwind {
  int code;
};

[[noreturn]] void Throw(const CATCHBUF *frame, int code);

template <class Body> int Catch(CATCHBUF *frame, Body &&body) {
  const int outer = frame->armed;
  frame->armed = 1;
  try {
    body();
  } catch (const AbortUnwind &unwind) {
    frame->armed = outer;
    return unwind.code;
  }
  frame->armed = outer;
  return 0;
}

// ---- System -------------------------------------------------------------
constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;
UINT SetErrorMode(UINT mode);

// Low word: major version in the low byte, minor in the high byte
// (0x0A03 is 3.10, 0x5F03 is 3.95).
DWORD GetVersion();

// NUL-terminated "name=value" strings, ended by an empty string.
LPSTR GetDOSEnvironment();

UINT GetWindowsDirectory(LPSTR buffer, UINT size);
int GetProfileString(LPCSTR section, LPCSTR entry, LPCSTR defaultText,
                     LPSTR buffer, int size);

constexpr UINT SW_HIDE = 0;
constexpr UINT SW_SHOWNORMAL = 1;
constexpr UINT SW_SHOW = 5;
// Starts a program without waiting; a result of 0 to 31 is a failure.
UINT WinExec(LPCSTR commandLine, UINT show);

// Not a Windows 3.x call: one line of ANSI text (no line break) for
// whoever started the program, such as the member list of a check run. A
// host with a standard output writes it there; one without gathers the
// lines and shows them when the program ends.
void WriteOutputLine(LPCSTR text);

// ---- String routines ----------------------------------------------------
LPSTR lstrcpy(LPSTR destination, LPCSTR source);
LPSTR lstrcat(LPSTR destination, LPCSTR source);
int lstrlen(LPCSTR text);
int lstrcmpi(LPCSTR a, LPCSTR b); // USER on Windows 3.x; ANSI, no case

// wsprintf with the Windows 3.x meaning of the formats: %d and %u format a
// 16-bit value, %ld, %lu, %lx and %08lx a 32-bit one, %s a string, %c a
// character. Windows caps the output at 1,024 bytes; wnsprintf takes the
// size of the destination and never writes past it (the text is cut, and
// always terminated). Both return the number of characters stored.
int wsprintf(LPSTR buffer, LPCSTR format, ...);
int wnsprintf(LPSTR buffer, int size, LPCSTR format, ...);

} // namespace w16
