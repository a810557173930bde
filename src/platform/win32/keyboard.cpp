// KEYBOARD over Win32: the system's own OEM and ANSI code pages, the same
// pages its file system and windows use. In-place conversion is allowed.
#include "platform/win32/win32.h"

namespace w16 {

void OemToAnsi(LPCSTR source, LPSTR destination) {
  ::OemToCharA(source, destination);
}

void AnsiToOem(LPCSTR source, LPSTR destination) {
  ::CharToOemA(source, destination);
}

void OemToAnsiBuff(LPCSTR source, LPSTR destination, UINT length) {
  ::OemToCharBuffA(source, destination, length);
}

void AnsiToOemBuff(LPCSTR source, LPSTR destination, UINT length) {
  ::CharToOemBuffA(source, destination, length);
}

} // namespace w16
