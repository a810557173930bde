// The byte-level input and output layer under the decoder. On files it
// reads the member's data through g_inBuf and writes g_outBuf; in memory
// mode it reads and writes memory areas. It defines the decoder's input and
// output (inflate/inflate_io.h) and the output flush that the stored copy
// shares.
#pragma once

#include "common/common.h"
#include "inflate/inflate_io.h"
#include "platform/platform.h"

constexpr WORD IO_CHUNK = 2048;       // bytes per read and per write
constexpr WORD IO_BUFFER_SIZE = 2068; // as allocated

extern HLOCAL g_inBuf;
extern HLOCAL g_outBuf;
extern BYTE *g_outPtr;
extern WORD g_outCount;
extern WORD g_memoryMode;
// Memory mode only: one past the last byte of the caller's destination.
// Every memory-mode caller sets it together with g_outPtr (and clears it
// afterwards); when it is not set nothing at all may be written. Output that
// would pass it is cut at the limit and the stream ends as damaged.
extern BYTE *g_outLimit;

// The member's output file, and the bytes written to it in this Unzip
// (counted when a full buffer is flushed) with the count at the last meter
// refresh.
extern HFILE g_outputFile;
// Set while a test run decodes members into nothing: the output is counted
// and checked as always, and written nowhere.
extern BYTE g_discardOutput;
extern std::uint64_t g_bytesWritten;
extern std::uint64_t g_progressMark;
// A member holds exactly its declared size: g_outDue is what it may still
// write, and g_outPassed is set once its data went past that, so that the
// member ends as damaged. The bytes past it are never written.
extern std::uint64_t g_outDue;
extern BYTE g_outPassed;

// Writes the full output buffer (adds it to the CRC, counts it for the
// meter, lets the busy pump run); in memory mode only resets g_outCount.
void FlushOutput();
// The same for g_outCount bytes at data, which take the output buffer's
// place (a whole chunk lying in the window or the input buffer); the output
// buffer is empty again after it. Not in memory mode.
void WriteOutputFrom(const void *data);
// The final, partial buffer of a member: written and added to the CRC, not
// counted for the meter.
void WriteLastOutput();
// Reports a failed or short write of the output (message 26 with the
// target's name), then runs the busy pump, which may unwind.
void CheckOutputWrite(int result);
// Reports a short read of the program's own file (message 27 with its
// path).
[[noreturn]] void ReportReadError();

// Decodes the raw deflate stream of n bytes at in into out, writing nothing
// at or past limit. Returns Inflate's result; g_inPtr and g_outPtr are left
// after the last byte read and written. Memory mode ends with the call, also
// when an unwind passes.
int InflateInMemory(const BYTE *in, WORD n, BYTE *out, BYTE *limit);
