// DOS (int 21h) over the host's file system: the dispatcher of the
// functions the program issues, the binding's state, and DOS's results and
// error numbers. The calls themselves live in paths.cpp (what takes a
// path) and handles.cpp (what takes a handle).
#include "platform/dos.h"
#include "platform/posix/dos/internal.h"
#include "platform/posix/hostfs/drives.h"
#include "platform/posix/hostfs/resolver.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace posixdos {

DosState &S() {
  // Made at first use: not all its first values are zero, so a static
  // object would carry its 15 KB in the program file.
  static DosState *const state = new DosState();
  return *state;
}

int Load() {
  DosState &s = S();
  if (!s.loaded) {
    s.fds.fill(-1);
    std::atexit(FlushAtExit); // what is held reaches the file at exit too
  }
  s.loaded = true;
  const int closed = CloseAll();
  s.dta = s.defaultDta;
  s.handleLimit = kHandleSlots;
  s.opens = s.reads = s.writes = 0;
  s.failOpen = posixkernel::CountdownSetting("TARVIK_FAIL_OPEN");
  s.failRead = posixkernel::CountdownSetting("TARVIK_FAIL_READ");
  s.failWrite = posixkernel::CountdownSetting("TARVIK_FAIL_WRITE");
  s.shortRead = posixkernel::CountSetting("TARVIK_SHORT_READ");
  s.shortWrite = posixkernel::CountSetting("TARVIK_SHORT_WRITE");
  s.writeDelayMs =
      static_cast<int>(posixkernel::CountSetting("TARVIK_WRITE_DELAY_MS"));
  WriterFailPiece(posixkernel::CountSetting("TARVIK_FAIL_THREAD_WRITE"));
  struct rlimit limit {};
  s.fileSizeLimited =
      getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY;
  posixhost::LoadDriveSettings();
  return closed;
}

void EnsureLoaded() {
  if (!S().loaded) {
    Load();
  }
}

// ---- Results ----------------------------------------------------------------

void Ok(DOSREGS *r) {
  r->carry = 0;
}

void Fail(DOSREGS *r, WORD error) {
  r->carry = 1;
  r->ax = error;
}

WORD DosErrorOf(int error) {
  switch (error) {
  case ENOENT:
    return DOSERR_FILE_NOT_FOUND;
  case ENOTDIR:
  case ENAMETOOLONG:
  case ELOOP:
    return DOSERR_PATH_NOT_FOUND;
  case EMFILE:
  case ENFILE:
    return DOSERR_TOO_MANY_FILES;
  case EEXIST:
    return DOSERR_FILE_EXISTS;
  default:
    return DOSERR_ACCESS_DENIED;
  }
}

namespace {

// 71A0h: DS:DX root name, ES:DI file system name buffer, CX its size.
void LfnVolumeInfo(DOSREGS *r) {
  const auto *root = static_cast<const char *>(r->dsdx);
  int drive = posixhost::CurrentDrive();
  if (root != nullptr && root[0] != 0 && root[1] == ':') {
    drive = (root[0] & ~0x20) - 'A';
  }
  if (!posixhost::DriveMapped(drive)) {
    Fail(r, DOSERR_INVALID_DRIVE);
    return;
  }
  static const char kName[] = "POSIX";
  if (r->esdi != nullptr && r->cx > 0) {
    const std::size_t n = std::min<std::size_t>(r->cx - 1u, sizeof kName - 1);
    std::memcpy(r->esdi, kName, n);
    static_cast<char *>(r->esdi)[n] = 0;
  }
  r->bx = DOS_FS_LFN_APIS | 0x0002; // long names, case kept
  r->cx = 255;
  r->dx = 260;
  Ok(r);
}

struct CallLooks {
  CallLooks() { posixhost::BeginLooks(); }
  ~CallLooks() { posixhost::EndLooks(); }
  CallLooks(const CallLooks &) = delete;
  CallLooks &operator=(const CallLooks &) = delete;
};

void Dispatch(DOSREGS *r) {
  DosState &s = S();
  if (!s.loaded) {
    Load();
  }
  const BYTE ah = HIBYTE(r->ax);
  FlushBeforeCall(s, r);
  // The 2 K reads and writes of every member look up no name: they go
  // straight to their calls, without the bracket of a resolution.
  if (ah == DOS_READ) {
    return Read(s, r);
  }
  if (ah == DOS_WRITE) {
    return Write(s, r);
  }
  const CallLooks looks;
  if (ah == 0x71) {
    if (!posixhost::LongNames()) {
      Fail(r, DOS_LFN_UNSUPPORTED);
      return;
    }
    switch (r->ax) {
    case DOS_LFN_OPEN:
      return LfnOpen(r);
    case DOS_LFN_MKDIR:
      return MakeDir(r, true);
    case DOS_LFN_CHDIR:
      return ChangeDir(r, true);
    case DOS_LFN_DELETE:
      return DeleteFile(r, true);
    case DOS_LFN_FIND_FIRST:
      return LfnFindFirst(r);
    case DOS_LFN_FIND_CLOSE:
      return LfnFindClose(r);
    case DOS_LFN_PATH_NAME:
      return LfnPathName(r);
    case DOS_LFN_VOLUME_INFO:
      return LfnVolumeInfo(r);
    default:
      Fail(r, DOS_LFN_UNSUPPORTED);
      return;
    }
  }
  switch (ah) {
  case DOS_SELECT_DRIVE:
    posixhost::SelectDrive(LOBYTE(r->dx));
    r->ax = static_cast<WORD>((r->ax & 0xFF00) | posixhost::kDriveCount);
    Ok(r);
    return;
  case 0x19: // get the current drive
    r->ax = static_cast<WORD>((r->ax & 0xFF00) | posixhost::CurrentDrive());
    Ok(r);
    return;
  case DOS_SET_DTA:
    S().dta = r->dsdx != nullptr ? r->dsdx : S().defaultDta;
    Ok(r);
    return;
  case DOS_GET_DTA:
    r->esbx = S().dta;
    Ok(r);
    return;
  case DOS_MKDIR:
    return MakeDir(r, false);
  case DOS_CHDIR:
    return ChangeDir(r, false);
  case DOS_CREATE:
    return Create(r);
  case DOS_CREATE_NEW:
    return CreateNew(r);
  case DOS_DELETE:
    return DeleteFile(r, false);
  case DOS_OPEN:
    return Open(r);
  case DOS_CLOSE:
    return Close(r);
  case DOS_SEEK:
    return Seek(r);
  case DOS_FIND_FIRST:
    return FindFirst(r);
  case DOS_FILE_TIME:
    return FileDateTime(r);
  default:
    Fail(r, kErrInvalidFunction);
    return;
  }
}

} // namespace

} // namespace posixdos

namespace w16 {

void DOS3Call(DOSREGS *regs) {
  posixdos::Dispatch(regs);
}

void Int21h(DOSREGS *regs) {
  posixdos::Dispatch(regs);
}

} // namespace w16
