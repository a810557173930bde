// DOS (int 21h) over the host's file system: what surrounds every call,
// the binding's state, drives and volumes, and DOS's error numbers. The
// shared register decoder calls in; the calls themselves live in
// paths.cpp (what takes a path) and handles.cpp (what takes a handle).
#include "platform/common/dos_calls.h"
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
  doscall::ResetTransferArea();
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

// ---- Errors -----------------------------------------------------------------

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

} // namespace posixdos

namespace doscall {

using namespace w16;
using namespace posixdos;

namespace {

// Each call that looks names up sees the folders as they are at its start.
// The reads and writes of every member look up no name: they go straight to
// their calls, without that bracket.
bool LooksNames(WORD function) {
  return function != DOS_READ && function != DOS_WRITE;
}

} // namespace

void EnterCall(WORD function, WORD handle, WORD count) {
  DosState &s = S();
  if (!s.loaded) {
    Load();
  }
  FlushBeforeCall(s, function, handle, count);
  if (LooksNames(function)) {
    posixhost::BeginLooks();
  }
}

void LeaveCall(WORD function) {
  if (LooksNames(function)) {
    posixhost::EndLooks();
  }
}

bool LongNamesOn() {
  return posixhost::LongNames();
}

BYTE SelectDrive(BYTE drive) {
  posixhost::SelectDrive(drive);
  return posixhost::kDriveCount;
}

BYTE CurrentDrive() {
  return static_cast<BYTE>(posixhost::CurrentDrive());
}

// 71A0h.
WORD VolumeInfo(const char *root, char *name, WORD size, WORD *flags,
                WORD *maxName, WORD *maxPath) {
  int drive = posixhost::CurrentDrive();
  if (root != nullptr && root[0] != 0 && root[1] == ':') {
    drive = (root[0] & ~0x20) - 'A';
  }
  if (!posixhost::DriveMapped(drive)) {
    return DOSERR_INVALID_DRIVE;
  }
  static const char kName[] = "POSIX";
  if (name != nullptr && size > 0) {
    const std::size_t n = std::min<std::size_t>(size - 1u, sizeof kName - 1);
    std::memcpy(name, kName, n);
    name[n] = 0;
  }
  *flags = DOS_FS_LFN_APIS | 0x0002; // long names, case kept
  *maxName = 255;
  *maxPath = 260;
  return 0;
}

} // namespace doscall
