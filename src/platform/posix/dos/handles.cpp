// The DOS calls that take a handle: 16-bit handles over host descriptors,
// reads, writes, seeks, closes and file times. The read-ahead and the
// write-behind under them are readahead.cpp and writebehind.cpp.
#include "platform/posix/dos/internal.h"
#include "platform/posix/hostfs/resolver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace posixdos {

namespace {

// ---- Handles ----------------------------------------------------------------

// The table slot of a DOS handle that HostFd accepted.
std::size_t SlotOf(WORD handle) {
  return static_cast<std::size_t>(handle - kFirstHandle);
}

ReadAhead &AheadOf(WORD handle) {
  return S().ahead[SlotOf(handle)];
}

} // namespace

// A new DOS handle for a host descriptor, or -1 when the table is full.
int AddHandle(int fd) {
  DosState &s = S();
  for (int slot = 0; slot < s.handleLimit; ++slot) {
    if (s.fds[static_cast<std::size_t>(slot)] < 0) {
      s.fds[static_cast<std::size_t>(slot)] = fd;
      return kFirstHandle + slot;
    }
  }
  return -1;
}

void AttachHandle(DOSREGS *r, int fd, const struct stat &st, int flags) {
  const int handle = AddHandle(fd);
  if (handle < 0) {
    close(fd);
    Fail(r, DOSERR_TOO_MANY_FILES);
    return;
  }
  DosState &s = S();
  const std::size_t slot = SlotOf(static_cast<WORD>(handle));
  ReadAhead &a = s.ahead[slot];
  a = ReadAhead{};
  a.dev = st.st_dev;
  a.ino = st.st_ino;
  if ((flags & O_ACCMODE) == O_RDONLY && S_ISREG(st.st_mode)) {
    a.on = true;
    s.readAheadSlots.push_back(slot);
  }
  WriteSpace &w = s.space[slot];
  w = WriteSpace{};
  if ((flags & O_ACCMODE) != O_RDONLY && S_ISREG(st.st_mode) &&
      !s.fileSizeLimited) {
    // Just opened: the position is 0 and the size the one fstat gave.
    w.on = true;
    w.size = w.reserved = w.asked = st.st_size;
  }
  r->ax = static_cast<WORD>(handle);
  Ok(r);
}

int CloseAll() {
  FlushAtExit();
  DosState &s = S();
  int closed = 0;
  for (auto &fd : s.fds) {
    if (fd >= 0) {
      close(fd);
      ++closed;
    }
    fd = -1;
  }
  for (auto &a : s.ahead) {
    a = ReadAhead{};
  }
  for (auto &w : s.space) {
    w = WriteSpace{};
  }
  s.readAheadSlots.clear();
  for (auto &open : s.searches) {
    closed += open ? 1 : 0;
    open = false;
  }
  return closed;
}

// 3Fh: BX handle, CX count, DS:DX buffer.
void Read(DosState &s, DOSREGS *r) {
  const int fd = HostFd(s, r->bx);
  if (fd < 0) {
    Fail(r, DOSERR_INVALID_HANDLE);
    return;
  }
  const std::size_t slot = SlotOf(r->bx);
  std::size_t count = r->cx;
  if (count > 0) {
    const long call = ++s.reads;
    if (s.failRead.Hits(call)) {
      Fail(r, s.failRead.error);
      return;
    }
    if (s.shortRead == call) {
      count /= 2;
    }
  }
  auto *buffer = static_cast<char *>(r->dsdx);
  // Its position is the host's from here on (nothing of it is held now).
  s.space[slot].on = false;
  ReadAhead &a = s.ahead[slot];
  if (a.on) {
    ReadAheadRead(r, fd, a, buffer, count);
    return;
  }
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = read(fd, buffer + done, count - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      Fail(r, DosErrorOf(errno));
      return;
    }
    if (n == 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  r->ax = static_cast<WORD>(done);
  Ok(r);
}

// 40h: BX handle, CX count, DS:DX buffer; a count of 0 cuts the file at the
// current position.
void Write(DosState &s, DOSREGS *r) {
  const int fd = HostFd(s, r->bx);
  if (fd < 0) {
    Fail(r, DOSERR_INVALID_HANDLE);
    return;
  }
  const std::size_t slot = SlotOf(r->bx);
  DropReadAhead(s, slot);
  posixhost::ForgetLooks();
  WriteSpace &w = s.space[slot];
  if (w.error != 0 || w.full) {
    // A held write that failed after it was taken: told now.
    const WORD error = w.error;
    const bool full = w.full;
    w.error = 0;
    w.full = false;
    if (full) {
      r->ax = 0;
      Ok(r);
    } else {
      Fail(r, error);
    }
    return;
  }
  if (r->cx == 0) {
    FlushHeld(s);
    const off_t here = lseek(fd, 0, SEEK_CUR);
    if (here < 0 || ftruncate(fd, here) != 0) {
      Fail(r, DosErrorOf(errno));
      return;
    }
    w.size = here;
    r->ax = 0;
    Ok(r);
    return;
  }
  const long call = ++s.writes;
  if (s.writeDelayMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(s.writeDelayMs));
  }
  if (s.failWrite.Hits(call)) {
    Fail(r, s.failWrite.error);
    return;
  }
  std::size_t count = r->cx;
  if (s.shortWrite == call) {
    count /= 2;
  }
  const auto *buffer = static_cast<const char *>(r->dsdx);
  if (HoldWrite(s, slot, fd, buffer, count)) {
    r->ax = static_cast<WORD>(count);
    Ok(r);
    return;
  }
  std::size_t done = 0;
  const bool wrote = HostWriteAll(fd, buffer, count, &done);
  w.pos += static_cast<off_t>(done);
  if (w.pos > w.size) {
    w.size = w.pos;
  }
  // DOS reports a full disk as a short count.
  if (!wrote && errno != ENOSPC) {
    w.on = false;
    Fail(r, DosErrorOf(errno));
    return;
  }
  r->ax = static_cast<WORD>(done);
  Ok(r);
}

// 42h: AL origin, BX handle, CX:DX offset; the position in DX:AX.
void Seek(DOSREGS *r) {
  const int fd = HostFd(S(), r->bx);
  if (fd < 0) {
    Fail(r, DOSERR_INVALID_HANDLE);
    return;
  }
  const BYTE origin = LOBYTE(r->ax);
  if (origin > 2) {
    Fail(r, kErrInvalidFunction);
    return;
  }
  const DWORD raw = (static_cast<DWORD>(r->cx) << 16) | r->dx;
  // From the start the offset is a position (unsigned); otherwise a signed
  // distance.
  const off_t offset = origin == 0 ? static_cast<off_t>(raw)
                                   : static_cast<off_t>(static_cast<LONG>(raw));
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  ReadAhead &a = AheadOf(r->bx);
  off_t at = -1;
  if (a.on && whence != SEEK_END) {
    // Within the block only the DOS position moves.
    const off_t here = a.start + static_cast<off_t>(a.pos);
    const off_t target = whence == SEEK_SET ? offset : here + offset;
    if (target >= a.start && target <= a.start + static_cast<off_t>(a.length)) {
      a.pos = static_cast<std::size_t>(target - a.start);
      at = target;
    } else if (target >= 0) {
      at = lseek(fd, target, SEEK_SET);
    }
  } else {
    at = lseek(fd, offset, whence);
  }
  if (a.on && at >= 0 &&
      (whence == SEEK_END || at < a.start ||
       at > a.start + static_cast<off_t>(a.length))) {
    a.start = at;
    a.length = a.pos = 0;
  }
  if (at < 0) {
    Fail(r, kErrSeek);
    return;
  }
  S().space[SlotOf(r->bx)].pos = at;
  r->ax = LOWORD(static_cast<DWORD>(at));
  r->dx = HIWORD(static_cast<DWORD>(at));
  Ok(r);
}

// 3Eh: BX handle.
void Close(DOSREGS *r) {
  DosState &s = S();
  const int fd = HostFd(s, r->bx);
  if (fd < 0) {
    Fail(r, DOSERR_INVALID_HANDLE);
    return;
  }
  const std::size_t slot = SlotOf(r->bx);
  WriteSpace &w = s.space[slot];
  GiveBackReserve(fd, w);
  const WORD error = w.full ? WORD{DOSERR_ACCESS_DENIED} : w.error;
  w = WriteSpace{};
  s.fds[slot] = -1;
  ReadAhead &a = s.ahead[slot];
  if (a.on) {
    auto &slots = s.readAheadSlots;
    slots.erase(std::remove(slots.begin(), slots.end(), slot), slots.end());
  }
  a = ReadAhead{};
  close(fd);
  if (error != 0) {
    Fail(r, error); // a held write failed after it was taken
    return;
  }
  Ok(r);
}

// 57h: AL 0 gets, 1 sets the date and time; BX handle, CX time, DX date.
void FileDateTime(DOSREGS *r) {
  const int fd = HostFd(S(), r->bx);
  if (fd < 0) {
    Fail(r, DOSERR_INVALID_HANDLE);
    return;
  }
  const BYTE op = LOBYTE(r->ax);
  if (op == 0) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      Fail(r, DosErrorOf(errno));
      return;
    }
    DosDateTime(st.st_mtime, &r->dx, &r->cx);
    Ok(r);
    return;
  }
  if (op != 1) {
    Fail(r, kErrInvalidFunction);
    return;
  }
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = HostTime(r->dx, r->cx);
  GiveBackReserve(fd, S().space[SlotOf(r->bx)]);
  posixhost::ForgetLooks();
  if (futimens(fd, times) != 0) {
    Fail(r, DosErrorOf(errno));
    return;
  }
  Ok(r);
}

} // namespace posixdos
