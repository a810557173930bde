// KEYBOARD: conversions between the OEM code page (437) and the ANSI code
// page (1252). Source and destination may be the same buffer.
#pragma once

#include "platform/types.h"

namespace w16 {

void OemToAnsi(LPCSTR source, LPSTR destination);
void AnsiToOem(LPCSTR source, LPSTR destination);
void OemToAnsiBuff(LPCSTR source, LPSTR destination, UINT length);
void AnsiToOemBuff(LPCSTR source, LPSTR destination, UINT length);

} // namespace w16
