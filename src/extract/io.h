// The byte-level input and output layer under the decoder. On files it
// reads the member's data through g_inBuf and writes g_outBuf; in memory
// mode it reads and writes memory areas.
#pragma once

#include "extract/extract.h"
#include "platform/platform.h"

constexpr WORD IO_CHUNK = 2048;       // bytes per read and per write
constexpr WORD IO_BUFFER_SIZE = 2068; // as allocated

extern HLOCAL g_inBuf;
extern HLOCAL g_outBuf;
extern const BYTE *g_inPtr;
extern WORD g_inCount;
extern BYTE *g_outPtr;
extern WORD g_outCount;
extern WORD g_memoryMode;
// Memory mode only: one past the last byte of the caller's destination.
// Every memory-mode caller sets it together with g_outPtr (and clears it
// afterwards); when it is not set nothing at all may be written. Output that
// would pass it is cut at the limit and the stream ends as damaged.
extern BYTE *g_outLimit;

WORD FillInput();
// Moves the first n bytes of the window to the output. Returns 0, or 1 when
// memory-mode output would pass g_outLimit (the bytes up to the limit are
// written, nothing past it).
int FlushWindow(WORD n);
void FlushOutput();
void CheckOutputWrite(int result);

// Stores the next input byte into *destination and returns 8, or returns 0
// when the input is exhausted and leaves *destination as it was.
inline int NextByte(WORD *destination) {
  if (g_inCount-- == 0) {
    if (FillInput() == 0) {
      return 0;
    }
  }
  *destination = *g_inPtr++;
  return 8;
}
