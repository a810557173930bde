// Write-behind: the writes of a file are held in pieces and handed to the
// host whole, with its disk space reserved ahead of them; large files' full
// pieces go to the writing thread (writer.cpp).
#include "platform/common/dos_calls.h"
#include "platform/posix/dos/internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace posixdos {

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

// A held write that the host refused after it was taken (which reserved
// space should prevent): told at the file's next call, and the file is
// written through from then on.
void HeldWriteFailed(WriteSpace &w, int error) {
  w.full = error == ENOSPC;
  w.error = w.full ? WORD{0} : DosErrorOf(error);
  w.on = false;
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

} // namespace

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

void FlushBeforeCall(DosState &s, WORD function, WORD handle, WORD count) {
  if (s.held.slot < 0) {
    return;
  }
  const int slot = static_cast<int>(handle) - kFirstHandle;
  if (function == DOS_WRITE && slot == s.held.slot && count != 0) {
    return;
  }
  // A call on a handle of another file cannot see the held bytes: the
  // archive is read between the writes of a member.
  const bool onHandle = handle != doscall::kNoHandle;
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

} // namespace posixdos
