// The state and helpers every part of the program shares: the abort frame,
// the message buffer and the fatal-message path, the program's own file,
// the member being extracted, the dialog that owns every box, and the
// message table's texts by name. Nothing here depends on any other part.
#pragma once

#include "common/message_ids.h"
#include "platform/platform.h"

// ---- Paths ---------------------------------------------------------------
constexpr int PATH_BUFFER_SIZE = 262; // 261 characters and a NUL
constexpr int PATH_MAX_TEXT = 260;    // texts taken from the platform

// ---- Unwinding and messages ---------------------------------------------
// The one place every failure unwinds to: armed by RunExtractor for the
// start-up, re-armed by ExtractAll for every Unzip.
extern CATCHBUF g_abortFrame;
// The 500-byte buffer formatted messages are built in.
extern LPSTR g_msgBuf;
constexpr WORD MSG_BUF_SIZE = 500;
// The main dialog, owner of every message box once it exists (else none).
extern HWND g_hDlg;

// ---- What the process returns ---------------------------------------------
// Scripts and installers tell the outcomes apart by the exit code; the
// dialog itself shows the same boxes whatever the code.
constexpr BYTE EXIT_ALL_UNZIPPED = 0; // and the command, if any, started
constexpr BYTE EXIT_NOT_ALL = 1;      // members passed over, or no run at all
constexpr BYTE EXIT_STOPPED = 2;      // an abort, a failure, a damaged file
extern BYTE g_exitCode;

// The three texts stored plainly, outside the message table.
extern const char TEXT_TITLE[];
extern const char TEXT_HEADER_CORRUPT[];
extern const char TEXT_NO_MEMORY[];

// A box with the text, the title and the hand icon, owned by g_hDlg; then
// an unwind to g_abortFrame with code 2.
[[noreturn]] void FatalMessage(LPCSTR text);
// FatalMessage with the plain header-corrupt text.
[[noreturn]] void ReportHeaderCorrupt();

// Text n of the unpacked message table (the image unpacks it at start-up);
// n is one of the MSG_ names the build generates from messages.txt.
LPSTR GetMessageText(int n);

// ---- Holders ---------------------------------------------------------------
// A locked movable global block that is given back however its user ends.
class LockedGlobal {
public:
  LockedGlobal(UINT flags, DWORD bytes) : handle_(GlobalAlloc(flags, bytes)) {
    if (handle_) {
      data_ = static_cast<BYTE *>(GlobalLock(handle_));
    }
  }
  ~LockedGlobal() {
    if (handle_) {
      GlobalUnlock(handle_);
      GlobalFree(handle_);
    }
  }
  LockedGlobal(const LockedGlobal &) = delete;
  LockedGlobal &operator=(const LockedGlobal &) = delete;
  HGLOBAL handle() const { return handle_; }
  BYTE *data() const { return data_; }

private:
  HGLOBAL handle_;
  BYTE *data_ = nullptr;
};

// ---- The program and its system -----------------------------------------
extern char g_ownPath[PATH_BUFFER_SIZE]; // the program's own file, ANSI
extern HFILE g_archiveFile;              // that file, open for reading
extern WORD g_isWin31;                   // the version word says 3.10
extern WORD g_isWin95;                   // the version word says 3.95

// ---- The member being extracted ------------------------------------------
#pragma pack(push, 1)
// The 26 bytes of a local file header after its signature.
struct LocalHeader {
  WORD versionNeeded;
  WORD flags;
  WORD method;
  WORD time;
  WORD date;
  DWORD crc;
  DWORD compressedSize; // counts down the bytes not yet read while extracting
  DWORD uncompressedSize;
  WORD nameLength;
  WORD extraLength;
};
#pragma pack(pop)
static_assert(sizeof(LocalHeader) == 26, "the fixed part of a local header");

extern LocalHeader g_localHeader;
// The member's sizes in 64 bits: the local header's, or those of its ZIP64
// field where the header gives 0xFFFFFFFF. g_memberCompressed counts down
// the bytes not yet read while extracting.
extern std::uint64_t g_memberCompressed;
extern std::uint64_t g_memberSize;
extern char g_memberName[PATH_BUFFER_SIZE]; // OEM, then the target path
// 1 when g_memberName's member part is UTF-8 rather than OEM: the archive
// marks it so (SetMemberNameForm tells the DOS).
extern BYTE g_memberNameUtf8;
extern char g_displayName[PATH_BUFFER_SIZE]; // its ANSI form for messages
