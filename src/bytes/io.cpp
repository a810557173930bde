// The byte layer under the decoder: compressed bytes come from the member's
// data in the archive (2,048 at a time) or from a block in memory; decoded
// bytes go to the output file through a 2,048-byte buffer, or to a memory
// area that may not be overrun.
#include "bytes/io.h"

#include "bytes/crc32.h"
#include "common/progress.h"
#include "dosfile/dosfile.h"
#include "inflate/inflate.h"

#include <cstring>

HLOCAL g_inBuf;
HLOCAL g_outBuf;
const BYTE *g_inPtr;
WORD g_inCount;
BYTE *g_outPtr;
WORD g_outCount;
WORD g_memoryMode;
BYTE *g_outLimit;
HFILE g_outputFile;
BYTE g_discardOutput;
std::uint64_t g_bytesWritten;
std::uint64_t g_progressMark;
std::uint64_t g_outDue;
BYTE g_outPassed;

namespace {
constexpr DWORD PROGRESS_STEP = 65536; // bytes written between meter updates

// Cuts g_outCount to what the member's declared size leaves; what is cut
// marks the member as damaged.
void HoldToDeclaredSize() {
  if (g_outCount > g_outDue) {
    g_outCount = static_cast<WORD>(g_outDue);
    g_outPassed = 1;
  }
  g_outDue -= g_outCount;
}

void WriteHeld(const void *data) {
  Crc32Update(data, g_outCount);
  // A write of no bytes would cut the file; there is nothing to write.
  if (g_outCount > 0) {
    // A test run decodes into nothing.
    CheckOutputWrite(g_discardOutput != 0
                         ? g_outCount
                         : DosWrite(g_outputFile, data, g_outCount));
  }
}
} // namespace

WORD FillInput() {
  // A block in memory is all there is; the archive is not read for it.
  if (g_memoryMode != 0 || g_memberCompressed == 0) {
    g_inCount = 0;
    return 0;
  }
  const WORD n = g_memberCompressed > IO_CHUNK
                     ? IO_CHUNK
                     : static_cast<WORD>(g_memberCompressed);
  const int got = DosRead(g_archiveFile, g_inBuf, n);
  if (got != n) {
    ReportReadError();
  }
  g_memberCompressed -= n;
  g_inPtr = reinterpret_cast<const BYTE *>(g_inBuf);
  g_inCount = n;
  return n;
}

void ReportReadError() {
  wnsprintf(g_msgBuf, MSG_BUF_SIZE, GetMessageText(MSG_READ_ERROR), g_ownPath);
  FatalMessage(g_msgBuf);
}

int InflateInMemory(const BYTE *in, WORD n, BYTE *out, BYTE *limit) {
  // Memory mode must not outlive the call: a failed table allocation
  // unwinds through here.
  struct MemoryMode {
    MemoryMode() { g_memoryMode = 1; }
    ~MemoryMode() {
      g_memoryMode = 0;
      g_outLimit = nullptr;
    }
  } mode;
  g_inPtr = in;
  g_inCount = n;
  g_outPtr = out;
  g_outLimit = limit;
  g_outCount = 0;
  return Inflate();
}

int FlushWindow(WORD n) {
  return FlushWindowFrom(reinterpret_cast<const BYTE *>(g_window), n);
}

int FlushWindowFrom(const BYTE *source, WORD n) {
  if (g_memoryMode != 0) {
    // Appended to the caller's area, up to its end and not a byte past it.
    int result = 0;
    std::size_t room = 0;
    if (g_outLimit != nullptr && g_outPtr != nullptr && g_outLimit > g_outPtr) {
      room = static_cast<std::size_t>(g_outLimit - g_outPtr);
    }
    WORD k = n;
    if (k > room) {
      k = static_cast<WORD>(room);
      result = 1;
    }
    if (k > 0) {
      std::memcpy(g_outPtr, source, k);
      g_outPtr += k;
    }
    g_outCount = static_cast<WORD>((g_outCount + k) % IO_CHUNK);
    return result;
  }
  while (n > 0) {
    if (g_outCount == 0 && n >= IO_CHUNK) {
      // A whole chunk is written from the window itself: the same write,
      // without its copy through the output buffer.
      g_outCount = IO_CHUNK;
      WriteOutputFrom(source);
      if (g_outPassed != 0) {
        return 1; // the rest is past the declared size
      }
      source += IO_CHUNK;
      n = static_cast<WORD>(n - IO_CHUNK);
      continue;
    }
    WORD k = static_cast<WORD>(IO_CHUNK - g_outCount);
    if (k > n) {
      k = n;
    }
    std::memcpy(g_outPtr, source, k);
    g_outPtr += k;
    g_outCount = static_cast<WORD>(g_outCount + k);
    if (g_outCount == IO_CHUNK) {
      FlushOutput();
      if (g_outPassed != 0) {
        return 1;
      }
    }
    source += k;
    n = static_cast<WORD>(n - k);
  }
  return 0;
}

void FlushOutput() {
  if (g_memoryMode != 0) {
    g_outCount = 0;
    return;
  }
  WriteOutputFrom(g_outBuf);
}

void WriteOutputFrom(const void *data) {
  HoldToDeclaredSize();
  g_bytesWritten += g_outCount;
  if (g_bytesWritten >= g_progressMark + PROGRESS_STEP) {
    g_progressMark = g_bytesWritten;
    RefreshMeter(1);
  }
  WriteHeld(data);
  g_outPtr = reinterpret_cast<BYTE *>(g_outBuf);
  g_outCount = 0;
}

void WriteLastOutput() {
  HoldToDeclaredSize();
  WriteHeld(g_outBuf);
  g_outPtr = reinterpret_cast<BYTE *>(g_outBuf);
  g_outCount = 0;
}

void CheckOutputWrite(int result) {
  if (result == -1 || result != g_outCount) {
    wnsprintf(g_msgBuf, MSG_BUF_SIZE, GetMessageText(MSG_WRITE_ERROR),
              g_displayName);
    FatalMessage(g_msgBuf);
  }
  if (PumpBusyMessages()) {
    Throw(&g_abortFrame, 2);
  }
}
