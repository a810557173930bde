// The decoder's input and output: the whole of what Inflate knows of the
// byte layer (src/bytes/io.cpp defines it). The decoder does not know
// whether it reads a member of the archive or a block in memory.
//
// Input. g_inPtr points at the next unread byte of the current chunk and
// g_inCount says how many follow it there. The decoder may
// - take one byte with NextByte, which makes the next chunk current through
//   FillInput when this one is used up;
// - read ahead: load the bytes at g_inPtr directly, up to g_inPtr +
//   g_inCount and never past it (the fast loop loads 8-byte words while 8 or
//   more remain; a stored block is copied straight from the chunk), moving
//   g_inPtr on and g_inCount down by what it took;
// - hand back (wind back) whole bytes it took but did not use, by moving
//   g_inPtr back and g_inCount up, as far as the start of the current chunk
//   and no further.
// The byte layer keeps the current chunk where it is until the next
// FillInput, so handed-back bytes are still there, and a stream's last byte
// leaves g_inPtr right after it.
//
// Output. The decoder fills its window and hands it on with FlushWindow, or
// with FlushWindowFrom where a lap of the window was written in a block of
// its own (the same bytes, in the same pieces).
#pragma once

#include "platform/platform.h"

extern const BYTE *g_inPtr;
extern WORD g_inCount;

// Makes the next chunk current: g_inPtr at its first byte, g_inCount its
// length, which is returned. Returns 0 (g_inCount 0) when the input is used
// up; in memory mode there is never a next chunk.
WORD FillInput();

// Hands on the first n bytes of the window. Returns 0, or 1 when the output
// would pass its limit, a memory-mode area's end or a member's declared size
// (the bytes up to the limit are written, nothing past it; the stream then
// ends as damaged).
int FlushWindow(WORD n);
// The same for the first n bytes at lap.
int FlushWindowFrom(const BYTE *lap, WORD n);

// Stores the next input byte into *destination and returns 8, or returns 0
// when the input is used up and leaves *destination as it was.
inline int NextByte(WORD *destination) {
  if (g_inCount == 0 && FillInput() == 0) {
    return 0;
  }
  --g_inCount;
  *destination = *g_inPtr++;
  return 8;
}
