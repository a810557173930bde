// The deflate decoder (raw deflate, RFC 1951) and its Huffman tables.
#pragma once

#include "platform/platform.h"

constexpr WORD WINDOW_SIZE = 32768;       // bytes of the window in use
constexpr WORD WINDOW_BLOCK_SIZE = 32776; // as allocated

// Results of Inflate and of its block routines.
constexpr int INFLATE_OK = 0;       // the last block ended normally
constexpr int INFLATE_DAMAGED = 1;  // malformed data
constexpr int INFLATE_RESERVED = 2; // block type 3, or an over-subscribed code

extern DWORD g_bitBuf;
extern WORD g_bitCount;
extern WORD g_windowPos;
extern WORD g_inByte;
extern HLOCAL g_window;

int Inflate();
