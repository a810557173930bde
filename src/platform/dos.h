// DOS services (int 21h). Registers are words as on a real machine; the
// segment:offset pairs that carry addresses are plain pointers here, named
// after the register pair that holds them.
#pragma once

#include "platform/types.h"

namespace w16 {

struct DOSREGS {
  WORD ax, bx, cx, dx, si, di;
  WORD carry; // carry flag: set on entry for the long-name calls, set on
              // return when the call failed (AX then holds the error)
  void *dsdx; // DS:DX
  void *dssi; // DS:SI
  void *esdi; // ES:DI
  void *esbx; // ES:BX (returned by 2Fh, get transfer area)
};

// The KERNEL's DOS service: every call of the file layer except two.
void DOS3Call(DOSREGS *regs);
// A direct software interrupt 21h: set file date and time (5701h), select
// drive (0Eh) and get volume information (71A0h).
void Int21h(DOSREGS *regs);

// Not a DOS service: the one file call for a host whose files carry
// execute permission. The file at path (OEM, as DOS calls take it) gets the
// execute bits of mode (Unix permission bits, as ZIP writers record them),
// less the process's file-creation mask, provided it is a plain file that
// this run's DOS created or emptied. TRUE when the bits were set; a host
// without execute permission does nothing and answers FALSE.
BOOL SetFileExecutable(LPCSTR path, WORD mode);

// Not a DOS service either: the one call the core makes that Windows 3.x
// did not have. A DOS path string cannot show where the folder chosen to
// unzip into ends and a member's names begin (a link planted inside that
// folder looks like one more folder), so the Unzip names its folder (OEM)
// before the first member and a null pointer after the last, and again
// around the command it runs there. Below that folder the DOS follows no
// link (nor does the command's lookup): a link met as a folder stops the path,
// and a link where a file goes is replaced, never written through. Links
// in the folder's own path are followed, as the user chose it.
void SetExtractFolder(LPCSTR folder);

// Not a DOS service: DOS paths are OEM, and a name in UTF-8 (which an
// archive may mark as such) has no OEM form in general. The Unzip says
// SetMemberNameForm(TRUE) before the calls for a member whose name is
// UTF-8 and SetMemberNameForm(FALSE) after them: in between, the names
// below the extract folder (SetExtractFolder) in every path are UTF-8
// while the folder's own path stays OEM, and they are made and looked up
// under those characters, folded as the host folds them. A name there that
// is not well-formed UTF-8 names no file. Long names only: without them
// the Unzip makes its names OEM first.
void SetMemberNameForm(BOOL utf8);

// Not a DOS service: DOS cannot rename over an existing entry. A member's
// file is written under a name of its own in the folder where it goes and
// given its real name only once it is complete and verified, in one step,
// so that a member that fails leaves whatever stood there as it was. The
// file at from (OEM) takes the name to (OEM, in the same folder): an entry
// that stands there and is no folder (a file, a hard link, a link, a pipe)
// is replaced itself; what a link names is never touched. A pipe, socket
// or device there gives way only when confirmed is TRUE: the user was asked
// about the entry at to and agreed. Returns 0, or a DOS error number:
// DOSERR_SHARING_VIOLATION when the entry at to is in use and the host will
// not let it be replaced, DOSERR_ACCESS_DENIED when a folder stands there,
// a special file unconfirmed, or the host refuses for another reason.
WORD RenameOverFile(LPCSTR from, LPCSTR to, BOOL confirmed);

// Function numbers that the program issues (AH, or AX for the 71xxh forms).
constexpr WORD DOS_SELECT_DRIVE = 0x0E;
constexpr WORD DOS_GET_DRIVE = 0x19;
constexpr WORD DOS_SET_DTA = 0x1A;
constexpr WORD DOS_GET_DTA = 0x2F;
constexpr WORD DOS_MKDIR = 0x39;
constexpr WORD DOS_CHDIR = 0x3B;
constexpr WORD DOS_CREATE = 0x3C;
constexpr WORD DOS_OPEN = 0x3D;
constexpr WORD DOS_CLOSE = 0x3E;
constexpr WORD DOS_READ = 0x3F;
constexpr WORD DOS_WRITE = 0x40;
constexpr WORD DOS_SEEK = 0x42;
constexpr WORD DOS_DELETE = 0x41;
constexpr WORD DOS_FIND_FIRST = 0x4E;
constexpr WORD DOS_CREATE_NEW = 0x5B;
constexpr WORD DOS_FILE_TIME = 0x57; // AL: DOS_FILE_TIME_GET or _SET
constexpr BYTE DOS_FILE_TIME_GET = 0;
constexpr BYTE DOS_FILE_TIME_SET = 1;
constexpr WORD DOS_LFN_GROUP = 0x71; // AH of every long-name function
constexpr WORD DOS_LFN_MKDIR = 0x7139;
constexpr WORD DOS_LFN_CHDIR = 0x713B;
constexpr WORD DOS_LFN_DELETE = 0x7141;
constexpr WORD DOS_LFN_FIND_FIRST = 0x714E;
constexpr WORD DOS_LFN_PATH_NAME = 0x7160;
constexpr WORD DOS_LFN_OPEN = 0x716C;
constexpr WORD DOS_LFN_VOLUME_INFO = 0x71A0;
constexpr WORD DOS_LFN_FIND_CLOSE = 0x71A1;
constexpr WORD DOS_LFN_UNSUPPORTED = 0x7100; // AX with carry set
// The extended seek, for files past 4 GiB: BX the handle, CL the origin (0
// start, 1 current, 2 end), DS:DX a 64-bit little-endian value that holds
// the offset on entry (unsigned from the start, else signed) and the new
// position on return. Not a long-name call: it is there with long names off.
constexpr WORD DOS_SEEK64 = 0x7142;

// Bit of the file system flags (BX of 71A0h): long-name functions present.
constexpr WORD DOS_FS_LFN_APIS = 0x4000;

// DOS error numbers the program and the bindings use.
constexpr WORD DOSERR_INVALID_FUNCTION = 1;
constexpr WORD DOSERR_FILE_NOT_FOUND = 2;
constexpr WORD DOSERR_PATH_NOT_FOUND = 3;
constexpr WORD DOSERR_TOO_MANY_FILES = 4;
constexpr WORD DOSERR_ACCESS_DENIED = 5;
constexpr WORD DOSERR_INVALID_HANDLE = 6;
constexpr WORD DOSERR_INVALID_ACCESS = 12;
constexpr WORD DOSERR_INVALID_DRIVE = 15;
constexpr WORD DOSERR_NO_MORE_FILES = 18;
constexpr WORD DOSERR_SEEK = 25;
constexpr WORD DOSERR_SHARING_VIOLATION = 32;
constexpr WORD DOSERR_FILE_EXISTS = 80;

#pragma pack(push, 1)
// The 43-byte transfer area of a plain find (4Eh).
struct DOSFINDAREA {
  BYTE reserved[21];
  BYTE attribute;
  WORD time;
  WORD date;
  DWORD size;
  char name[13];
};
static_assert(sizeof(DOSFINDAREA) == 43, "the find area");

// The long-name find data (714Eh), 318 bytes.
struct LFNFINDDATA {
  DWORD attributes;
  DWORD creationTime[2];
  DWORD accessTime[2];
  DWORD writeTime[2];
  DWORD sizeHigh;
  DWORD sizeLow;
  BYTE reserved[8];
  char longName[260];
  char shortName[14];
};
#pragma pack(pop)
static_assert(sizeof(LFNFINDDATA) == 318, "the long-name find record");

} // namespace w16
