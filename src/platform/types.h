// Basic types of the platform layer: the Windows 3.x names, with the widths
// a 16-bit Windows program sees. Handles are opaque pointers so that a
// binding can carry its own objects (or the real Win32 handles) in them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace w16 {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = std::uint16_t; // 16 bits on Windows 3.x
using INT16 = std::int16_t;
using BOOL = int;             // only ever 0 or 1 in our code
using WPARAM = std::uint16_t; // Windows 3.x: a 16-bit word
using LPARAM = std::int32_t;  // Windows 3.x: a 32-bit long
using LRESULT = std::int32_t;
using ATOM = std::uint16_t;
using COLORREF = std::uint32_t;
using LPSTR = char *;
using LPCSTR = const char *;
using HFILE = std::int16_t; // a DOS file handle; -1 is the error value

// Opaque handle types. Each is a distinct pointer type so that the compiler
// catches a window passed where a font is expected.
#define W16_DECLARE_HANDLE(name)                                               \
  struct name##__;                                                             \
  using name = name##__ *
W16_DECLARE_HANDLE(HWND);
W16_DECLARE_HANDLE(HINSTANCE);
W16_DECLARE_HANDLE(HLOCAL);
W16_DECLARE_HANDLE(HGLOBAL);
W16_DECLARE_HANDLE(HDC);
W16_DECLARE_HANDLE(HGDIOBJ);
W16_DECLARE_HANDLE(HCURSOR);
W16_DECLARE_HANDLE(HICON);
W16_DECLARE_HANDLE(HBRUSH);
#undef W16_DECLARE_HANDLE
using HMODULE = HINSTANCE;
using HFONT = HGDIOBJ;
using HANDLE = void *;

// Windows 3.x reports failure of LoadLibrary and WinExec as a handle value
// below 32; this gives the value for that comparison.
inline std::uintptr_t HandleValue(const void *h) {
  return reinterpret_cast<std::uintptr_t>(h);
}

using FARPROC = void (*)();

constexpr WORD LOWORD(DWORD v) {
  return static_cast<WORD>(v & 0xFFFF);
}
constexpr WORD HIWORD(DWORD v) {
  return static_cast<WORD>(v >> 16);
}
constexpr LONG MAKELONG(WORD lo, WORD hi) {
  return static_cast<LONG>(static_cast<DWORD>(lo) |
                           (static_cast<DWORD>(hi) << 16));
}
constexpr BYTE LOBYTE(WORD v) {
  return static_cast<BYTE>(v & 0xFF);
}
constexpr BYTE HIBYTE(WORD v) {
  return static_cast<BYTE>(v >> 8);
}

} // namespace w16

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
