// The file service layer. Each operation is one DOS call, or two when the
// long-name form is unsupported and the plain form follows. Results are a
// handle, a count or 0, and -1 on failure with the reason in lastErrno
// (POSIX numbering) and the DOS error number in lastDosError.
#include "dosfile/dosfile.h"

#include <cstring>

WORD lastDosError;
WORD lastErrno;
LFNFINDDATA FindData;

namespace {

// The work areas hold a path of 260 characters and its NUL.
constexpr std::size_t kPathArea = 261;

// Access value 3, append and text mode cannot be had; exclusive only as a
// create.
constexpr WORD kRejectedFlags = OPEN_APPEND | OPEN_TEXT;

// The long-name forms may pick any attribute; the search lets hidden,
// system and folder entries match too, so that it finds whatever has the
// name.
constexpr WORD kLfnFindMasks = 0x0016;

constexpr WORD kLfnShareDenyNone = 0x0040;
constexpr WORD kLfnActionOpen = 0x0001;
constexpr WORD kLfnActionTruncate = 0x0002;
constexpr WORD kLfnActionCreate = 0x0010;

// Copies a path into a work area; false (nothing copied) when it is longer
// than the area holds.
bool CopyPath(char *area, LPCSTR path) {
  const std::size_t length =
      path == nullptr ? kPathArea : strnlen(path, kPathArea);
  if (length >= kPathArea) {
    return false;
  }
  std::memcpy(area, path, length + 1);
  return true;
}

// A path too long for the work area fails as DOS fails a bad path.
int RefusePath() {
  lastDosError = DOSERR_PATH_NOT_FOUND;
  return MapDosError();
}

bool LongFormUnsupported(const DOSREGS &regs) {
  return regs.carry != 0 && regs.ax == DOS_LFN_UNSUPPORTED;
}

// Reads, writes, seeks and closes report every DOS error as a bad handle.
int HandleCallFailed(const DOSREGS &regs) {
  lastDosError = regs.ax;
  lastErrno = ERR_EBADF;
  return -1;
}

} // namespace

int MapDosError() {
  switch (lastDosError) {
  case 0:
    lastErrno = 0;
    return 0;
  case DOSERR_FILE_NOT_FOUND:
  case DOSERR_PATH_NOT_FOUND:
    lastErrno = ERR_ENOENT;
    return -1;
  case DOSERR_TOO_MANY_FILES:
    lastErrno = ERR_EMFILE;
    return -1;
  default:
    lastErrno = ERR_EACCES;
    return -1;
  }
}

namespace {

// The open itself, on an OEM path already in its work area.
HFILE OpenPathArea(char *area, WORD flags) {
  const WORD access = flags & OPEN_ACCESS_MASK;
  if (access == OPEN_ACCESS_MASK || (flags & kRejectedFlags) != 0 ||
      ((flags & OPEN_TRUNCATE) != 0 && access == OPEN_READ) ||
      ((flags & OPEN_EXCLUSIVE) != 0 && (flags & OPEN_CREATE) == 0)) {
    lastErrno = ERR_EINVAL;
    return -1;
  }
  const bool createNew = (flags & OPEN_EXCLUSIVE) != 0;

  DOSREGS regs{};
  regs.ax = DOS_LFN_OPEN;
  regs.bx = access | kLfnShareDenyNone;
  regs.cx = 0;
  regs.dx = createNew
                ? kLfnActionCreate
                : static_cast<WORD>(
                      ((flags & OPEN_TRUNCATE) != 0 ? kLfnActionTruncate
                                                    : kLfnActionOpen) |
                      ((flags & OPEN_CREATE) != 0 ? kLfnActionCreate : 0));
  regs.dssi = area;
  regs.carry = 1;
  DOS3Call(&regs);
  if (regs.carry == 0) {
    return static_cast<HFILE>(regs.ax);
  }
  if (!LongFormUnsupported(regs)) {
    lastDosError = regs.ax;
    return static_cast<HFILE>(MapDosError());
  }

  // Plain DOS: 3Ch creates, or empties an existing file, for read and write;
  // 5Bh only creates.
  regs = DOSREGS{};
  if (createNew) {
    regs.ax = static_cast<WORD>(DOS_CREATE_NEW << 8);
    regs.cx = 0;
  } else if ((flags & OPEN_CREATE) != 0) {
    regs.ax = static_cast<WORD>(DOS_CREATE << 8);
    regs.cx = 0;
  } else {
    regs.ax = static_cast<WORD>((DOS_OPEN << 8) | access);
  }
  regs.dsdx = area;
  DOS3Call(&regs);
  if (regs.carry != 0) {
    lastDosError = regs.ax;
    return static_cast<HFILE>(MapDosError());
  }
  const HFILE handle = static_cast<HFILE>(regs.ax);
  if ((flags & OPEN_TRUNCATE) != 0 && !createNew) {
    // A write of no bytes cuts the file where the seek left the position.
    if (DosSeek(handle, 0, SEEK_FROM_START) == -1 ||
        DosWrite(handle, nullptr, 0) == -1) {
      // The open fails: its handle must not stay behind.
      const WORD failure = lastDosError;
      DosClose(handle);
      lastDosError = failure;
      return static_cast<HFILE>(MapDosError());
    }
  }
  return handle;
}

} // namespace

HFILE DosOpen(LPCSTR path, WORD flags, WORD /*permission*/) {
  char area[kPathArea];
  lastDosError = 0;
  if (!CopyPath(area, path)) {
    return static_cast<HFILE>(RefusePath());
  }
  AnsiToOem(area, area);
  return OpenPathArea(area, flags);
}

HFILE DosOpenOem(LPCSTR path, WORD flags, WORD /*permission*/) {
  char area[kPathArea];
  lastDosError = 0;
  if (!CopyPath(area, path)) {
    return static_cast<HFILE>(RefusePath());
  }
  return OpenPathArea(area, flags);
}

int DosMarkExecutable(LPCSTR path, WORD mode) {
  char area[kPathArea];
  if (!CopyPath(area, path)) {
    return -1;
  }
  return SetFileExecutable(area, mode) ? 0 : -1;
}

namespace {

// Every field named: an empty brace would clear the block byte by byte on
// each of the member's 2 K calls.
DOSREGS HandleRegs(BYTE function, HFILE handle, WORD count, void *buffer) {
  return DOSREGS{static_cast<WORD>(function << 8),
                 static_cast<WORD>(handle),
                 count,
                 0,
                 0,
                 0,
                 0,
                 buffer,
                 nullptr,
                 nullptr,
                 nullptr};
}

} // namespace

int DosRead(HFILE handle, void *buffer, WORD count) {
  lastDosError = 0;
  DOSREGS regs = HandleRegs(DOS_READ, handle, count, buffer);
  DOS3Call(&regs);
  if (regs.carry != 0) {
    return HandleCallFailed(regs);
  }
  return regs.ax;
}

int DosWrite(HFILE handle, const void *buffer, WORD count) {
  lastDosError = 0;
  DOSREGS regs =
      HandleRegs(DOS_WRITE, handle, count, const_cast<void *>(buffer));
  DOS3Call(&regs);
  if (regs.carry != 0) {
    return HandleCallFailed(regs);
  }
  if (regs.ax < count) {
    lastErrno = ERR_ENOSPC; // DOS shows a full disk as a short count
    return -1;
  }
  return count;
}

LONG DosSeek(HFILE handle, LONG offset, WORD origin) {
  lastDosError = 0;
  if (static_cast<INT16>(origin) > SEEK_FROM_END) {
    lastErrno = ERR_EINVAL;
    return -1;
  }
  DOSREGS regs{};
  regs.ax = static_cast<WORD>((DOS_SEEK << 8) | LOBYTE(origin));
  regs.bx = static_cast<WORD>(handle);
  regs.cx = HIWORD(static_cast<DWORD>(offset));
  regs.dx = LOWORD(static_cast<DWORD>(offset));
  DOS3Call(&regs);
  if (regs.carry != 0) {
    return HandleCallFailed(regs);
  }
  return MAKELONG(regs.ax, regs.dx);
}

std::int64_t DosSeek64(HFILE handle, std::int64_t offset, WORD origin) {
  lastDosError = 0;
  BYTE value[8];
  for (int i = 0; i < 8; ++i) {
    value[i] = static_cast<BYTE>(static_cast<std::uint64_t>(offset) >> (8 * i));
  }
  DOSREGS regs{};
  regs.ax = DOS_SEEK64;
  regs.bx = static_cast<WORD>(handle);
  regs.cx = origin;
  regs.dsdx = value;
  DOS3Call(&regs);
  if (regs.carry != 0) {
    return HandleCallFailed(regs);
  }
  std::uint64_t at = 0;
  for (int i = 7; i >= 0; --i) {
    at = at << 8 | value[i];
  }
  return static_cast<std::int64_t>(at);
}

int DosClose(HFILE handle) {
  lastDosError = 0;
  DOSREGS regs{};
  regs.ax = static_cast<WORD>(DOS_CLOSE << 8);
  regs.bx = static_cast<WORD>(handle);
  DOS3Call(&regs);
  if (regs.carry != 0) {
    return HandleCallFailed(regs);
  }
  return 0;
}

void DosSetFileTime(HFILE handle, WORD date, WORD time) {
  DOSREGS regs{};
  regs.ax = static_cast<WORD>((DOS_FILE_TIME << 8) | 1);
  regs.bx = static_cast<WORD>(handle);
  regs.cx = time;
  regs.dx = date;
  Int21h(&regs);
}

int DosPathCall(LPCSTR path, WORD function) {
  char area[kPathArea];
  lastErrno = 0;
  lastDosError = 0;
  if (!CopyPath(area, path)) {
    return RefusePath();
  }
  DOSREGS regs{};
  regs.ax = static_cast<WORD>(0x7100 + function);
  regs.dsdx = area;
  regs.carry = 1;
  DOS3Call(&regs);
  if (LongFormUnsupported(regs)) {
    regs = DOSREGS{};
    regs.ax = static_cast<WORD>(function << 8);
    regs.dsdx = area;
    DOS3Call(&regs);
  }
  if (regs.carry != 0) {
    lastDosError = regs.ax;
  }
  return MapDosError();
}

int DosDeleteFile(LPCSTR path) {
  return DosPathCall(path, DOS_DELETE);
}

int DosRenameOver(LPCSTR from, LPCSTR to, BOOL confirmed) {
  char fromArea[kPathArea];
  char toArea[kPathArea];
  lastErrno = 0;
  lastDosError = 0;
  if (!CopyPath(fromArea, from) || !CopyPath(toArea, to)) {
    return RefusePath();
  }
  lastDosError = RenameOverFile(fromArea, toArea, confirmed);
  return MapDosError();
}

int DosChangeDir(LPCSTR path) {
  return DosPathCall(path, DOS_CHDIR);
}

int DosSelectDrive(LPCSTR path) {
  DOSREGS regs{};
  regs.ax = static_cast<WORD>(DOS_SELECT_DRIVE << 8);
  // Upper case, then A: = 0; DOS ignores a number that names no drive.
  regs.dx = static_cast<BYTE>((path[0] & ~0x20) - 'A');
  Int21h(&regs);
  return DosChangeDir(path);
}

int DosMakeDir(LPCSTR path) {
  const int result = DosPathCall(path, DOS_MKDIR);
  // DOS refuses an existing folder with access denied: it is made.
  if (lastErrno == ERR_EACCES) {
    return 0;
  }
  return result;
}

int DosFindFile(LPCSTR path, WORD /*attributes*/, void * /*record*/) {
  char area[kPathArea];
  lastDosError = 0;
  if (!CopyPath(area, path)) {
    return RefusePath();
  }
  DOSREGS regs{};
  regs.ax = DOS_LFN_FIND_FIRST;
  regs.cx = kLfnFindMasks;
  regs.si = 0;
  regs.dsdx = area;
  regs.esdi = &FindData;
  regs.carry = 1;
  DOS3Call(&regs);
  if (regs.carry == 0) {
    DOSREGS close{};
    close.ax = DOS_LFN_FIND_CLOSE;
    close.bx = regs.ax;
    close.carry = 1;
    DOS3Call(&close);
    return 0;
  }
  if (!LongFormUnsupported(regs)) {
    lastDosError = regs.ax;
    return MapDosError();
  }

  // Plain DOS searches into the transfer area: lend it one of ours.
  DOSFINDAREA area43{};
  DOSREGS get{};
  get.ax = static_cast<WORD>(DOS_GET_DTA << 8);
  DOS3Call(&get);
  DOSREGS set{};
  set.ax = static_cast<WORD>(DOS_SET_DTA << 8);
  set.dsdx = &area43;
  DOS3Call(&set);
  DOSREGS find{};
  find.ax = static_cast<WORD>(DOS_FIND_FIRST << 8);
  find.cx = 0;
  find.dsdx = area;
  DOS3Call(&find);
  DOSREGS restore{};
  restore.ax = static_cast<WORD>(DOS_SET_DTA << 8);
  restore.dsdx = get.esbx;
  DOS3Call(&restore);
  if (find.carry != 0) {
    lastDosError = find.ax;
  } else {
    FindData.attributes = area43.attribute;
    FindData.sizeHigh = 0;
    FindData.sizeLow = area43.size;
    area43.name[sizeof area43.name - 1] = 0;
    std::memcpy(FindData.shortName, area43.name, sizeof area43.name);
    std::memcpy(FindData.longName, area43.name, sizeof area43.name);
  }
  return MapDosError();
}

LPSTR DosLongPathName(LPSTR destination, LPCSTR source, WORD form) {
  char result[260];
  result[0] = 0;
  DOSREGS regs{};
  regs.ax = DOS_LFN_PATH_NAME;
  regs.cx = LOBYTE(form);
  regs.dssi = const_cast<char *>(source);
  regs.esdi = result;
  regs.carry = 1;
  DOS3Call(&regs);
  if (result[0] != 0) {
    result[sizeof result - 1] = 0;
    std::memcpy(destination, result, std::strlen(result) + 1);
  } else if (destination != source) {
    std::memmove(destination, source, std::strlen(source) + 1);
  }
  return destination;
}

void *CopyBytes(void *destination, const void *source, DWORD n) {
  if (n != 0) {
    std::memmove(destination, source, n);
  }
  return destination;
}

void *FillBytes(void *destination, int value, DWORD n) {
  if (n != 0) {
    std::memset(destination, value & 0xFF, n);
  }
  return destination;
}

int CompareBytes(const void *a, const void *b, DWORD n) {
  return n != 0 && std::memcmp(a, b, n) != 0 ? 1 : 0;
}
