// One member to its target file: create, decode (stored copy or inflate),
// final flush, date, close, and the CRC check.
#include "bytes/crc32.h"
#include "bytes/io.h"
#include "common/progress.h"
#include "dosfile/dosfile.h"
#include "extract/extract.h"
#include "image/image.h"
#include "inflate/inflate.h"

#include <cstring>

namespace {
constexpr WORD OUTPUT_OPEN_FLAGS =
    OPEN_RAW | OPEN_TRUNCATE | OPEN_CREATE | OPEN_READWRITE;
constexpr WORD OUTPUT_PERMISSION = 0x180;
static_assert(OUTPUT_OPEN_FLAGS == 0x8302);

BYTE *OutBuffer() {
  return reinterpret_cast<BYTE *>(g_outBuf);
}

// Byte for byte what a NextByte loop would copy, moved a run at a time:
// as much of the input chunk as the output buffer has room for.
void CopyStored() {
  for (;;) {
    if (g_inCount == 0) {
      if (FillInput() == 0) {
        return;
      }
    }
    if (g_outCount == 0 && g_inCount == IO_CHUNK) {
      // A whole chunk read is written as it lies in the input buffer.
      g_outCount = IO_CHUNK;
      g_inPtr += IO_CHUNK;
      g_inCount = 0;
      WriteOutputFrom(g_inPtr - IO_CHUNK);
      continue;
    }
    WORD k = static_cast<WORD>(IO_CHUNK - g_outCount);
    if (k > g_inCount) {
      k = g_inCount;
    }
    std::memcpy(g_outPtr, g_inPtr, k);
    g_outPtr += k;
    g_inPtr += k;
    g_inCount = static_cast<WORD>(g_inCount - k);
    g_outCount = static_cast<WORD>(g_outCount + k);
    if (g_outCount == IO_CHUNK) {
      FlushOutput();
    }
  }
}
} // namespace

WORD MeterPercentage() {
  const DWORD total = g_stubHeader.totalSize;
  if (total == 0) {
    return 100; // nothing to unzip is all done
  }
  const std::uint64_t percent =
      static_cast<std::uint64_t>(g_bytesWritten) * 100u / total;
  // A header total below what is written must not wrap to a small value.
  return percent > 0xFFFF ? WORD{0xFFFF} : static_cast<WORD>(percent);
}

void CreateOutputFile() {
  // The ANSI form is for messages and the status line only.
  OemToAnsi(g_memberName, g_displayName);
  g_outputFile = DosOpenOem(g_memberName, OUTPUT_OPEN_FLAGS, OUTPUT_PERMISSION);
  if (g_outputFile == -1) {
    g_outputFile = 0; // nothing is open for the unwinding to close
    wnsprintf(g_msgBuf, MSG_BUF_SIZE, GetMessageText(MSG_CANT_CREATE_FILE),
              g_displayName);
    FatalMessage(g_msgBuf);
  }
}

void SetOutputFileTime() {
  DosSetFileTime(g_outputFile, g_localHeader.date, g_localHeader.time);
}

void ExtractMember() {
  g_inCount = 0;
  g_outCount = 0;
  g_outPtr = OutBuffer();
  g_crc = 0xFFFFFFFF;

  CreateOutputFile();
  switch (g_localHeader.method) {
  case METHOD_STORED:
    SetStatusUnzipping();
    CopyStored();
    break;
  case METHOD_DEFLATED:
    SetStatusUnzipping();
    Inflate(); // damage shows in the CRC check below
    break;
  default:
    FatalMessage(GetMessageText(MSG_UNSUPPORTED_METHOD));
  }
  ++g_filesUnzipped;

  // The last partial buffer is not counted for the meter.
  if (g_outCount > 0) {
    Crc32Update(OutBuffer(), g_outCount);
    CheckOutputWrite(DosWrite(g_outputFile, OutBuffer(), g_outCount));
  }
  SetOutputFileTime();
  DosClose(g_outputFile);
  g_outputFile = 0;

  const DWORD crc = ~g_crc;
  if (crc != g_localHeader.crc) {
    wnsprintf(g_msgBuf, MSG_BUF_SIZE, GetMessageText(MSG_BAD_CRC),
              g_displayName, crc, g_localHeader.crc);
    FatalMessage(g_msgBuf);
  }
}
