// The configuration block between the image and the archive: the Unzip To
// folder, the command to run afterwards and the start-up message, four
// NUL-terminated OEM texts in one raw deflate stream.
#include "bytes/io.h"
#include "dosfile/dosfile.h"
#include "image/image.h"

char g_unzipFolder[262];
char g_runCommand[RUN_COMMAND_SIZE];
HLOCAL g_startupMessage;

namespace {

// The longest text each destination takes, its NUL not counted.
constexpr WORD FOLDER_MAX = 260;
constexpr WORD COMMAND_MAX = RUN_COMMAND_SIZE - 1;
constexpr WORD STARTUP_MESSAGE_MAX = STARTUP_MESSAGE_SIZE - 1;

// Length of the text at 'at' whose NUL lies before 'end', or -1 when the
// unpacked bytes end first.
int TextLength(const BYTE *at, const BYTE *end) {
  for (const BYTE *p = at; p < end; ++p) {
    if (*p == 0) {
      return static_cast<int>(p - at);
    }
  }
  return -1;
}

} // namespace

void LoadConfigBlock() {
  const DWORD configOffset = g_stubHeader.configOffset;
  const DWORD archiveOffset = g_stubHeader.archiveOffset;
  if (configOffset == 0) {
    return;
  }
  // The block is the builder's output and lies under the image CRC: a block
  // that does not fit its area is damage, not something to cut.
  if (archiveOffset < configOffset ||
      archiveOffset - configOffset > CONFIG_AREA_SIZE) {
    ReportHeaderCorrupt();
  }
  const WORD length = static_cast<WORD>(archiveOffset - configOffset);
  if (static_cast<DWORD>(DosSeek(g_archiveFile, static_cast<LONG>(configOffset),
                                 SEEK_FROM_START)) != configOffset) {
    ReportHeaderCorrupt();
  }
  BYTE input[CONFIG_AREA_SIZE];
  if (DosRead(g_archiveFile, input, length) != length) {
    ReportHeaderCorrupt();
  }

  // One byte more than the area holds, so that a stream unpacking to more
  // than the area shows as such.
  BYTE output[CONFIG_AREA_SIZE + 1];
  // A damaged stream is covered by the image CRC.
  InflateInMemory(input, length, output, output + sizeof output);
  const DWORD produced = static_cast<DWORD>(g_outPtr - output);
  if (produced > CONFIG_AREA_SIZE) {
    ReportHeaderCorrupt();
  }

  // All four texts must be there and fit before anything is copied.
  const BYTE *end = output + produced;
  const BYTE *text[4];
  int textLength[4];
  const BYTE *at = output;
  for (int i = 0; i < 4; ++i) {
    text[i] = at;
    textLength[i] = TextLength(at, end);
    if (textLength[i] < 0) {
      ReportHeaderCorrupt();
    }
    at += textLength[i] + 1;
  }
  if (textLength[0] > FOLDER_MAX || textLength[1] > COMMAND_MAX ||
      textLength[3] > STARTUP_MESSAGE_MAX) {
    ReportHeaderCorrupt();
  }

  CopyBytes(g_unzipFolder, text[0], static_cast<DWORD>(textLength[0]) + 1);
  CopyBytes(g_runCommand, text[1], static_cast<DWORD>(textLength[1]) + 1);
  // The third text is not used.
  if (textLength[3] > 0) {
    g_startupMessage = LocalAlloc(LMEM_ZEROINIT, STARTUP_MESSAGE_SIZE);
    if (g_startupMessage == nullptr) {
      FatalMessage(TEXT_NO_MEMORY);
    }
    CopyBytes(g_startupMessage, text[3], static_cast<DWORD>(textLength[3]) + 1);
  }
}
