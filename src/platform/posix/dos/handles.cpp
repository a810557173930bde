// The DOS calls that take a handle: 16-bit handles over host descriptors,
// reads (with read-ahead), writes, seeks, closes and file times.
#include "platform/posix/dos/internal.h"
#include "platform/posix/hostfs/resolver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace w16::dosimpl {

// ---- Host writes and reservations, the writing thread's too ---------------

bool HostWriteAll(int fd, const char *from, std::size_t count,
                  std::size_t *done) {
  *done = 0;
  while (*done < count) {
    const ssize_t n = write(fd, from + *done, count - *done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    *done += static_cast<std::size_t>(n);
  }
  return true;
}

bool HostReserve(int fd, off_t from, off_t length) {
  for (;;) {
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, from, length) == 0) {
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

namespace {

// ---- Handles ----------------------------------------------------------------

// The table slot of a DOS handle that HostFd accepted.
std::size_t SlotOf(WORD handle) {
  return static_cast<std::size_t>(handle - kFirstHandle);
}

ReadAhead &AheadOf(WORD handle) {
  return S().ahead[SlotOf(handle)];
}

// One host read, retried when interrupted; -1 with errno on failure.
ssize_t HostRead(int fd, char *to, std::size_t count) {
  for (;;) {
    const ssize_t n = read(fd, to, count);
    if (n >= 0 || errno != EINTR) {
      return n;
    }
  }
}

void ReadAheadRead(DOSREGS *r, int fd, ReadAhead &a, char *buffer,
                   std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    if (a.pos < a.length) {
      const std::size_t k = std::min(a.length - a.pos, count - done);
      std::memcpy(buffer + done, a.data.get() + a.pos, k);
      a.pos += k;
      done += k;
      continue;
    }
    a.start += static_cast<off_t>(a.length);
    a.length = a.pos = 0;
    if (!a.data) {
      a.data = NewPageBuffer(kReadAheadSize);
    }
    const std::size_t toBoundary =
        kReadAheadSize - static_cast<std::size_t>(a.start) % kReadAheadSize;
    const ssize_t n = HostRead(fd, a.data.get(), toBoundary);
    if (n < 0) {
      Fail(r, DosErrorOf(errno));
      return;
    }
    if (n == 0) {
      break;
    }
    a.length = static_cast<std::size_t>(n);
  }
  r->ax = static_cast<WORD>(done);
  Ok(r);
}

// A write changes the file under the blocks read ahead of it.
void DropReadAhead(DosState &s, std::size_t writerSlot) {
  const ReadAhead &writer = s.ahead[writerSlot];
  for (const std::size_t slot : s.readAheadSlots) {
    ReadAhead &a = s.ahead[slot];
    if (a.on && a.dev == writer.dev && a.ino == writer.ino && a.length > 0) {
      // The host position is kept where DOS expects it.
      const off_t here = a.start + static_cast<off_t>(a.pos);
      if (lseek(s.fds[slot], here, SEEK_SET) == here) {
        a.start = here;
        a.length = a.pos = 0;
      }
    }
  }
}

// ---- Write-behind
// ------------------------------------------------------------

// Reserves room for the held bytes to reach end: a piece that doubles with
// each reservation (up to kReserveMax), else just what is needed. False
// when the host cannot reserve it; on a host without reservations the file
// is written through from then on.
bool Reserve(int fd, WriteSpace &w, off_t end) {
  if (end <= w.reserved) {
    return true;
  }

  const off_t from = w.reserved > w.pos ? w.reserved : w.pos;
  off_t piece = w.reservedLen < kReserveMin ? kReserveMin : w.reservedLen;
  if (piece > kReserveMax) {
    piece = kReserveMax;
  }
  if (from + piece < end) {
    piece = end - from;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (from + piece > w.asked) {
      w.asked = from + piece;
    }
    if (HostReserve(fd, from, piece)) {
      w.reserved = from + piece;
      w.reservedLen += piece;
      return true;
    }
    if (errno != ENOSPC && errno != EDQUOT && errno != EFBIG) {
      w.on = false; // no reservations here: write through
      return false;
    }
    piece = end - from; // near the end of the disk: only what is needed
  }
  w.on = false; // the disk is nearly full: each write tells its own result
  return false;
}

// Gives back the space reserved beyond the end of the file. It changes the
// file's modification time, so it comes before the date is set.
void GiveBackReserve(int fd, WriteSpace &w) {
  // Space comes in pages: none to give back when the reservation ends in
  // the page that holds the file's end.
  constexpr off_t kPage = 4096;
  if (w.asked > (w.size + kPage - 1) / kPage * kPage) {
    fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, w.size,
              w.asked - w.size);
  }
  w.reserved = w.asked = w.size;
}

// A held write that the host refused after it was taken (which reserved
// space should prevent): told at the file's next call, and the file is
// written through from then on.
void HeldWriteFailed(WriteSpace &w, int error) {
  w.full = error == ENOSPC;
  w.error = w.full ? WORD{0} : DosErrorOf(error);
  w.on = false;
}

void FlushHeld(DosState &s) {
  WriteBehind &h = s.held;
  if (h.slot < 0) {
    return;
  }
  const int slot = h.slot;
  h.slot = -1;
  const std::size_t length = h.length;
  h.length = 0;
  WriteSpace &w = s.space[static_cast<std::size_t>(slot)];
  if (h.streaming) {
    h.streaming = false;
    if (const int error = WriterDrain(w); error != 0) {
      HeldWriteFailed(w, error);
      return;
    }
  }
  std::size_t done = 0;
  if (!HostWriteAll(s.fds[static_cast<std::size_t>(slot)],
                    h.data[h.current].get(), length, &done)) {
    HeldWriteFailed(w, errno);
  }
}

// A full piece of a file the writing thread has: it takes the piece, with
// the next one's space to reserve, while the program fills the one after.
void HandOver(DosState &s, WriteSpace &w) {
  WriteBehind &h = s.held;
  if (WriterFailed()) {
    FlushHeld(s);
    return;
  }
  WriterHand(h.data[h.current].get(), h.length,
             w.pos + static_cast<off_t>(2 * kWriteBehindSize));
  h.current = (h.current + 1) % kWriterPieces;
  h.length = 0;
  WriterWaitForBuffer();
}

// Reserves room for the held bytes to reach end: on the writing thread
// while it has the file, else (or when it could not) here.
bool ReserveFor(DosState &s, int fd, WriteSpace &w, off_t end) {
  if (s.held.streaming) {
    if (WriterReserved(end)) {
      return true;
    }
    FlushHeld(s);
    if (!w.on) {
      return false;
    }
  }
  return Reserve(fd, w, end);
}

// Holds count bytes of a write to slot; false when they must go straight
// through (nothing of this file is held then).
bool HoldWrite(DosState &s, std::size_t slot, int fd, const char *buffer,
               std::size_t count) {
  WriteSpace &w = s.space[slot];
  WriteBehind &h = s.held;
  if (!w.on || count >= kWriteBehindSize) {
    FlushHeld(s);
    return false;
  }
  bool wentOut = false; // a full piece just went out here
  if (h.slot == static_cast<int>(slot) && h.length + count > kWriteBehindSize) {
    if (h.streaming) {
      HandOver(s, w);
    } else {
      FlushHeld(s);
      wentOut = true;
    }
    if (!w.on) {
      return false;
    }
  }
  if (h.slot != static_cast<int>(slot)) {
    FlushHeld(s);
  }
  if (!ReserveFor(s, fd, w, w.pos + static_cast<off_t>(count))) {
    FlushHeld(s); // what is held lies in space reserved before
    return false;
  }
  // A file past its first pieces is likely a large one: the writing thread
  // takes its later pieces (a small one would only pay for the handing).
  if (wentOut && w.pos >= kStreamFrom) {
    h.streaming = WriterEngage(fd, w);
  }
  PageBuffer &piece = h.data[h.current];
  if (!piece) {
    piece = NewPageBuffer(kWriteBehindSize);
  }
  h.slot = static_cast<int>(slot);
  std::memcpy(piece.get() + h.length, buffer, count);
  h.length += count;
  w.pos += static_cast<off_t>(count);
  if (w.pos > w.size) {
    w.size = w.pos;
  }
  return true;
}

} // namespace

void FlushBeforeCall(DosState &s, const DOSREGS *r) {
  if (s.held.slot < 0) {
    return;
  }
  const BYTE ah = HIBYTE(r->ax);
  const int slot = static_cast<int>(r->bx) - kFirstHandle;
  if (ah == DOS_WRITE && slot == s.held.slot && r->cx != 0) {
    return;
  }
  // A call on a handle of another file cannot see the held bytes: the
  // archive is read between the writes of a member.
  const bool onHandle = ah == DOS_READ || ah == DOS_SEEK || ah == DOS_CLOSE ||
                        ah == DOS_FILE_TIME;
  if (onHandle && slot != s.held.slot && slot >= 0 && slot < kHandleSlots &&
      s.fds[static_cast<std::size_t>(slot)] >= 0) {
    const ReadAhead &other = s.ahead[static_cast<std::size_t>(slot)];
    const ReadAhead &held = s.ahead[static_cast<std::size_t>(s.held.slot)];
    if (other.dev != held.dev || other.ino != held.ino) {
      return;
    }
  }
  FlushHeld(s);
}

void FlushAtExit() {
  DosState &s = S();
  FlushHeld(s);
  for (std::size_t slot = 0; slot < s.space.size(); ++slot) {
    if (s.fds[slot] >= 0 && s.space[slot].asked > s.space[slot].size) {
      GiveBackReserve(s.fds[slot], s.space[slot]);
    }
  }
}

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
  posixdos::ForgetLooks();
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
  posixdos::ForgetLooks();
  if (futimens(fd, times) != 0) {
    Fail(r, DosErrorOf(errno));
    return;
  }
  Ok(r);
}

} // namespace w16::dosimpl
