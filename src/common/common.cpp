// The shared state of the whole program (each part that owns a variable
// says so where it sets it) and the fatal-message path.
#include "common/common.h"

CATCHBUF g_abortFrame;
LPSTR g_msgBuf;
HWND g_hDlg;
BYTE g_exitCode;
char g_ownPath[PATH_BUFFER_SIZE];
HFILE g_archiveFile;
WORD g_isWin31;
WORD g_isWin95;
LocalHeader g_localHeader;
char g_memberName[PATH_BUFFER_SIZE];
char g_displayName[PATH_BUFFER_SIZE];
BYTE g_memberNameUtf8;

const char TEXT_TITLE[] = "Tarvik Self-Extractor";
const char TEXT_HEADER_CORRUPT[] = "Tarvik Self-Extractor header corrupt.  "
                                   "Possible cause:  bad disk or file "
                                   "transfer error";
const char TEXT_NO_MEMORY[] = "not enough memory";

void FatalMessage(LPCSTR text) {
  MessageBox(g_hDlg, text, TEXT_TITLE, MB_ICONHAND);
  Throw(&g_abortFrame, 2);
}

void ReportHeaderCorrupt() {
  FatalMessage(TEXT_HEADER_CORRUPT);
}
