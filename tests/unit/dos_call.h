// One DOS call of the binding with a path argument, for the binding's
// tests: the path goes in both registers a function may take it from, and
// a long-name function starts with carry set, as DOS expects.
#pragma once

#include "platform/dos.h"

namespace posixdos {

inline w16::DOSREGS PathCall(w16::WORD ax, const char *path = nullptr,
                             w16::WORD bx = 0, w16::WORD cx = 0,
                             w16::WORD dx = 0) {
  w16::DOSREGS r{};
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  r.dsdx = const_cast<char *>(path);
  r.dssi = const_cast<char *>(path);
  r.carry = (ax >> 8) == 0x71 ? 1 : 0;
  w16::DOS3Call(&r);
  return r;
}

} // namespace posixdos
