// The DOS calls that take a handle: 16-bit handles over host descriptors,
// reads, writes, seeks, closes and file times. The read-ahead and the
// write-behind under them are readahead.cpp and writebehind.cpp.
#include "platform/common/dos_calls.h"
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

WORD AttachHandle(int fd, const struct stat &st, int flags, WORD *dosHandle) {
  const int handle = AddHandle(fd);
  if (handle < 0) {
    close(fd);
    return DOSERR_TOO_MANY_FILES;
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
  *dosHandle = static_cast<WORD>(handle);
  return 0;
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

} // namespace posixdos

// ---- The typed calls -------------------------------------------------------

namespace doscall {

using namespace w16;
using namespace posixdos;

// 3Fh.
WORD Read(WORD handle, void *to, WORD asked, WORD *got) {
  DosState &s = S();
  const int fd = HostFd(s, handle);
  if (fd < 0) {
    return DOSERR_INVALID_HANDLE;
  }
  const std::size_t slot = SlotOf(handle);
  std::size_t count = asked;
  if (count > 0) {
    const long call = ++s.reads;
    if (s.failRead.Hits(call)) {
      return s.failRead.error;
    }
    if (s.shortRead == call) {
      count /= 2;
    }
  }
  auto *buffer = static_cast<char *>(to);
  // Its position is the host's from here on (nothing of it is held now).
  s.space[slot].on = false;
  ReadAhead &a = s.ahead[slot];
  if (a.on) {
    return ReadAheadRead(fd, a, buffer, count, got);
  }
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = read(fd, buffer + done, count - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return DosErrorOf(errno);
    }
    if (n == 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  *got = static_cast<WORD>(done);
  return 0;
}

// 40h: a count of 0 cuts the file at the current position.
WORD Write(WORD handle, const void *from, WORD asked, WORD *put) {
  DosState &s = S();
  const int fd = HostFd(s, handle);
  if (fd < 0) {
    return DOSERR_INVALID_HANDLE;
  }
  const std::size_t slot = SlotOf(handle);
  DropReadAhead(s, slot);
  posixhost::ForgetLooks();
  WriteSpace &w = s.space[slot];
  if (w.error != 0 || w.full) {
    // A held write that failed after it was taken: told now.
    const WORD error = w.error;
    const bool full = w.full;
    w.error = 0;
    w.full = false;
    *put = 0;
    return full ? WORD{0} : error;
  }
  if (asked == 0) {
    FlushHeld(s);
    const off_t here = lseek(fd, 0, SEEK_CUR);
    if (here < 0 || ftruncate(fd, here) != 0) {
      return DosErrorOf(errno);
    }
    w.size = here;
    *put = 0;
    return 0;
  }
  const long call = ++s.writes;
  if (s.writeDelayMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(s.writeDelayMs));
  }
  if (s.failWrite.Hits(call)) {
    return s.failWrite.error;
  }
  std::size_t count = asked;
  if (s.shortWrite == call) {
    count /= 2;
  }
  const auto *buffer = static_cast<const char *>(from);
  if (HoldWrite(s, slot, fd, buffer, count)) {
    *put = static_cast<WORD>(count);
    return 0;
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
    return DosErrorOf(errno);
  }
  *put = static_cast<WORD>(done);
  return 0;
}

// 42h and 7142h.
WORD Seek(WORD handle, BYTE origin, std::int64_t offset,
          std::uint64_t *position) {
  const int fd = HostFd(S(), handle);
  if (fd < 0) {
    return DOSERR_INVALID_HANDLE;
  }
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  ReadAhead &a = AheadOf(handle);
  off_t at = -1;
  if (a.on && whence != SEEK_END) {
    // Within the block only the DOS position moves.
    const off_t here = a.start + static_cast<off_t>(a.pos);
    // A 64-bit distance may pass the largest position; DOS refuses it.
    if (whence == SEEK_CUR && offset > INT64_MAX - here) {
      return DOSERR_SEEK;
    }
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
    return DOSERR_SEEK;
  }
  S().space[SlotOf(handle)].pos = at;
  *position = static_cast<std::uint64_t>(at);
  return 0;
}

// 3Eh.
WORD Close(WORD handle) {
  DosState &s = S();
  const int fd = HostFd(s, handle);
  if (fd < 0) {
    return DOSERR_INVALID_HANDLE;
  }
  const std::size_t slot = SlotOf(handle);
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
  return error; // a held write that failed after it was taken, or 0
}

// 5700h.
WORD GetFileTime(WORD handle, WORD *date, WORD *time) {
  const int fd = HostFd(S(), handle);
  if (fd < 0) {
    return DOSERR_INVALID_HANDLE;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    return DosErrorOf(errno);
  }
  DosDateTime(st.st_mtime, date, time);
  return 0;
}

// 5701h.
WORD SetFileTime(WORD handle, WORD date, WORD time) {
  const int fd = HostFd(S(), handle);
  if (fd < 0) {
    return DOSERR_INVALID_HANDLE;
  }
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = HostTime(date, time);
  GiveBackReserve(fd, S().space[SlotOf(handle)]);
  posixhost::ForgetLooks();
  if (futimens(fd, times) != 0) {
    return DosErrorOf(errno);
  }
  return 0;
}

} // namespace doscall
