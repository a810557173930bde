// Read-ahead of files opened for reading only: the host is read a block at
// a time on block boundaries and DOS's small reads are served from it.
#include "platform/posix/dos/internal.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace posixdos {

namespace {

// One host read, retried when interrupted; -1 with errno on failure.
ssize_t HostRead(int fd, char *to, std::size_t count) {
  for (;;) {
    const ssize_t n = read(fd, to, count);
    if (n >= 0 || errno != EINTR) {
      return n;
    }
  }
}

} // namespace

WORD ReadAheadRead(int fd, ReadAhead &a, char *buffer, std::size_t count,
                   WORD *got) {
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
      return DosErrorOf(errno);
    }
    if (n == 0) {
      break;
    }
    a.length = static_cast<std::size_t>(n);
  }
  *got = static_cast<WORD>(done);
  return 0;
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

} // namespace posixdos
