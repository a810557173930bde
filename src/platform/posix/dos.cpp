// DOS (int 21h) over the host's file system: the functions the program
// issues, with DOS's results and error numbers, 16-bit handles over host
// descriptors, and the fault switches that tests use to make opens, reads
// and writes fail or come up short.
#include "platform/dos.h"
#include "platform/posix/drives.h"
#include "platform/posix/executable.h"
#include "platform/posix/testing_dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace w16 {

namespace {

using posixdos::DosPlace;
using posixdos::Names;

// DOS errors beyond the ones the program names.
constexpr WORD kErrInvalidFunction = 1;
constexpr WORD kErrInvalidAccess = 12;
constexpr WORD kErrSeek = 25;
constexpr WORD kErrFileExists = 80;

// Handles 0-4 are DOS's standard devices; ours start after them.
constexpr int kFirstHandle = 5;
constexpr int kHandleSlots = 250;
constexpr int kSearchSlots = 64;

struct Countdown {
  long n = 0;
  bool fromThenOn = false;
  WORD error = 5;
  bool Hits(long call) const {
    return n > 0 && (fromThenOn ? call >= n : call == n);
  }
};

// Files opened for reading only are read from the host in large blocks:
// the program reads its own file a few bytes or 2 K at a time, and a host
// call for each would cost more than the bytes. The DOS view (counts,
// positions, faults) stays that of single reads. Writes through another
// handle of the same file drop its blocks.
constexpr std::size_t kReadAheadSize = 32 * 1024;

struct ReadAhead {
  bool on = false; // a file open for reading only
  dev_t dev = 0;   // the file, for every handle
  ino_t ino = 0;
  std::unique_ptr<char[]> data; // made on the first read
  off_t start = 0;              // file position of data[0]
  std::size_t length = 0;       // bytes held; the host is at start + length
  std::size_t pos = 0;          // next byte for DOS
};

struct DosState {
  bool loaded = false;
  std::array<int, kHandleSlots> fds{};
  std::array<ReadAhead, kHandleSlots> ahead{};
  std::vector<std::size_t> readAheadSlots; // the slots reading ahead
  int handleLimit = kHandleSlots;
  std::array<bool, kSearchSlots> searches{};
  BYTE defaultDta[128] = {};
  void *dta = nullptr;
  long opens = 0, reads = 0, writes = 0;
  Countdown failOpen, failRead, failWrite;
  long shortRead = 0, shortWrite = 0;
  int writeDelayMs = 0;
};

DosState &S() {
  static DosState state;
  return state;
}

// "N" or "N+".
Countdown ParseCountdown(const char *name) {
  Countdown c;
  const char *v = std::getenv(name);
  if (v == nullptr) {
    return c;
  }
  char *end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (end == v || n <= 0) {
    return c;
  }
  c.n = n;
  c.fromThenOn = *end == '+';
  return c;
}

long ParseNumber(const char *name) {
  const char *v = std::getenv(name);
  if (v == nullptr) {
    return 0;
  }
  const long n = std::strtol(v, nullptr, 10);
  return n > 0 ? n : 0;
}

int CloseAll() {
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
  s.readAheadSlots.clear();
  for (auto &open : s.searches) {
    closed += open ? 1 : 0;
    open = false;
  }
  return closed;
}

int Load() {
  DosState &s = S();
  if (!s.loaded) {
    s.fds.fill(-1);
  }
  s.loaded = true;
  const int closed = CloseAll();
  s.dta = s.defaultDta;
  s.handleLimit = kHandleSlots;
  s.opens = s.reads = s.writes = 0;
  s.failOpen = ParseCountdown("TARVIK_FAIL_OPEN");
  s.failRead = ParseCountdown("TARVIK_FAIL_READ");
  s.failWrite = ParseCountdown("TARVIK_FAIL_WRITE");
  s.shortRead = ParseNumber("TARVIK_SHORT_READ");
  s.shortWrite = ParseNumber("TARVIK_SHORT_WRITE");
  s.writeDelayMs = static_cast<int>(ParseNumber("TARVIK_WRITE_DELAY_MS"));
  posixdos::LoadDriveSettings();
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
  default:
    return DOSERR_ACCESS_DENIED;
  }
}

int HostFd(WORD handle) {
  const int slot = static_cast<int>(handle) - kFirstHandle;
  if (slot < 0 || slot >= kHandleSlots) {
    return -1;
  }
  return S().fds[static_cast<std::size_t>(slot)];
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

// ---- Time -------------------------------------------------------------------

void DosDateTime(time_t t, WORD *date, WORD *time) {
  struct tm tm {};
  localtime_r(&t, &tm);
  if (tm.tm_year < 80) {
    *date = (1 << 5) | 1; // 1980-01-01, the first day DOS can show
    *time = 0;
    return;
  }
  if (tm.tm_year > 207) {
    tm.tm_year = 207;
  }
  *date = static_cast<WORD>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) |
                            tm.tm_mday);
  *time = static_cast<WORD>((tm.tm_hour << 11) | (tm.tm_min << 5) |
                            (tm.tm_sec / 2));
}

time_t HostTime(WORD date, WORD time) {
  // Members of one archive mostly share a few stamps, and every conversion
  // looks at the time zone file again: the last one is kept.
  // A change of TZ between two runs in one process is seen.
  static bool known = false;
  static WORD lastDate = 0, lastTime = 0;
  static time_t last = 0;
  static std::string lastZone;
  const char *tz = std::getenv("TZ");
  const std::string zone =
      tz != nullptr ? std::string("=") + tz : std::string();
  if (known && date == lastDate && time == lastTime && zone == lastZone) {
    return last;
  }
  struct tm tm {};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 0x0F) - 1;
  tm.tm_mday = date & 0x1F;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_sec = (time & 0x1F) * 2;
  tm.tm_isdst = -1;
  last = mktime(&tm);
  lastDate = date;
  lastTime = time;
  lastZone = zone;
  known = true;
  return last;
}

// 100 ns steps since 1601, as the long-name find data gives times.
void FileTime(const struct timespec &ts, DWORD out[2]) {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull +
      static_cast<std::uint64_t>(ts.tv_nsec) / 100;
  out[0] = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  out[1] = static_cast<DWORD>(ticks >> 32);
}

// ---- Open and create --------------------------------------------------------

bool OpenFaultHits() {
  DosState &s = S();
  return s.failOpen.Hits(++s.opens);
}

// Opens an existing file or creates one at a resolved place.
void OpenPlace(DOSREGS *r, const DosPlace &place, int flags, mode_t mode) {
  const std::string host = place.HostPath();
  // Without O_NONBLOCK a named pipe would hold the open until a peer came.
  const int fd = open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
  posixdos::ForgetLooks(); // a create or truncation changed what was seen
  if (fd < 0) {
    Fail(r, DosErrorOf(errno));
    return;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    st = {};
  }
  if (!S_ISREG(st.st_mode)) {
    // Regular files ignore the flag; others get blocking transfers back.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    Fail(r, DOSERR_ACCESS_DENIED);
    return;
  }
  if (!place.exists) {
    posixdos::NoteCreated(place, false);
  }
  if ((flags & (O_CREAT | O_TRUNC)) != 0 && S_ISREG(st.st_mode)) {
    posixdos::NoteWritten(st.st_dev, st.st_ino);
  }
  const int handle = AddHandle(fd);
  if (handle < 0) {
    close(fd);
    Fail(r, DOSERR_TOO_MANY_FILES);
    return;
  }
  DosState &s = S();
  ReadAhead &a = s.ahead[static_cast<std::size_t>(handle - kFirstHandle)];
  a = ReadAhead{};
  a.dev = st.st_dev;
  a.ino = st.st_ino;
  if ((flags & O_ACCMODE) == O_RDONLY && S_ISREG(st.st_mode)) {
    a.on = true;
    s.readAheadSlots.push_back(static_cast<std::size_t>(handle - kFirstHandle));
  }
  r->ax = static_cast<WORD>(handle);
  Ok(r);
}

int AccessFlags(int access) {
  return access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
}

mode_t CreateMode(WORD attributes) {
  return (attributes & 0x01) != 0 ? 0444 : 0666; // read-only attribute
}

// 716Ch: BX access, CX attributes, DX action, DS:SI path.
void LfnOpen(DOSREGS *r) {
  const int access = r->bx & 0x07;
  const WORD action = r->dx;
  if (OpenFaultHits()) {
    Fail(r, S().failOpen.error);
    return;
  }
  if (access > 2) {
    Fail(r, kErrInvalidAccess);
    return;
  }
  DosPlace place;
  if (const WORD error = posixdos::ResolvePath(
          static_cast<const char *>(r->dssi), Names::kLong, &place)) {
    Fail(r, error);
    return;
  }
  if (place.exists) {
    if (place.isDir) {
      Fail(r, DOSERR_ACCESS_DENIED);
      return;
    }
    const WORD existing = action & 0x0F;
    if (existing == 0) {
      Fail(r, kErrFileExists);
      return;
    }
    const bool replace = existing == 2;
    OpenPlace(r, place, AccessFlags(access) | (replace ? O_TRUNC : 0), 0);
    r->cx = replace ? 3 : 1;
    return;
  }
  if ((action & 0xF0) != 0x10) {
    Fail(r, DOSERR_FILE_NOT_FOUND);
    return;
  }
  OpenPlace(r, place, AccessFlags(access) | O_CREAT | O_EXCL,
            CreateMode(r->cx));
  r->cx = 2;
}

// 3Ch: create or empty, read and write; CX attributes, DS:DX path.
void Create(DOSREGS *r) {
  if (OpenFaultHits()) {
    Fail(r, S().failOpen.error);
    return;
  }
  DosPlace place;
  if (const WORD error = posixdos::ResolvePath(
          static_cast<const char *>(r->dsdx), posixdos::PlainNames(), &place)) {
    Fail(r, error);
    return;
  }
  if (place.isDir) {
    Fail(r, DOSERR_ACCESS_DENIED);
    return;
  }
  OpenPlace(r, place, O_RDWR | O_CREAT | O_TRUNC, CreateMode(r->cx));
}

// 3Dh: AL access, DS:DX path.
void Open(DOSREGS *r) {
  if (OpenFaultHits()) {
    Fail(r, S().failOpen.error);
    return;
  }
  const int access = LOBYTE(r->ax) & 0x07;
  if (access > 2) {
    Fail(r, kErrInvalidAccess);
    return;
  }
  DosPlace place;
  if (const WORD error = posixdos::ResolvePath(
          static_cast<const char *>(r->dsdx), posixdos::PlainNames(), &place)) {
    Fail(r, error);
    return;
  }
  if (!place.exists) {
    Fail(r, DOSERR_FILE_NOT_FOUND);
    return;
  }
  if (place.isDir) {
    Fail(r, DOSERR_ACCESS_DENIED);
    return;
  }
  OpenPlace(r, place, AccessFlags(access), 0);
}

// ---- Handles ----------------------------------------------------------------

ReadAhead &AheadOf(WORD handle) {
  return S().ahead[static_cast<std::size_t>(handle - kFirstHandle)];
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
    if (count - done >= kReadAheadSize) {
      // A read as large as the block goes straight to the caller.
      const ssize_t n = HostRead(fd, buffer + done, count - done);
      if (n < 0) {
        Fail(r, DosErrorOf(errno));
        return;
      }
      if (n == 0) {
        break;
      }
      a.start += n;
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (!a.data) {
      a.data = std::make_unique<char[]>(kReadAheadSize);
    }
    const ssize_t n = HostRead(fd, a.data.get(), kReadAheadSize);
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
void DropReadAhead(WORD handle) {
  DosState &s = S();
  const ReadAhead &writer = AheadOf(handle);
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

// 3Fh: BX handle, CX count, DS:DX buffer.
void Read(DOSREGS *r) {
  const int fd = HostFd(r->bx);
  if (fd < 0) {
    Fail(r, DOSERR_INVALID_HANDLE);
    return;
  }
  std::size_t count = r->cx;
  if (count > 0) {
    DosState &s = S();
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
  ReadAhead &a = S().ahead[static_cast<std::size_t>(r->bx - kFirstHandle)];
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
void Write(DOSREGS *r) {
  const int fd = HostFd(r->bx);
  if (fd < 0) {
    Fail(r, DOSERR_INVALID_HANDLE);
    return;
  }
  DropReadAhead(r->bx);
  posixdos::ForgetLooks();
  if (r->cx == 0) {
    const off_t here = lseek(fd, 0, SEEK_CUR);
    if (here < 0 || ftruncate(fd, here) != 0) {
      Fail(r, DosErrorOf(errno));
      return;
    }
    r->ax = 0;
    Ok(r);
    return;
  }
  DosState &s = S();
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
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = write(fd, buffer + done, count - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == ENOSPC) {
        break; // DOS reports a full disk as a short count
      }
      Fail(r, DosErrorOf(errno));
      return;
    }
    done += static_cast<std::size_t>(n);
  }
  r->ax = static_cast<WORD>(done);
  Ok(r);
}

// 42h: AL origin, BX handle, CX:DX offset; the position in DX:AX.
void Seek(DOSREGS *r) {
  const int fd = HostFd(r->bx);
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
  r->ax = LOWORD(static_cast<DWORD>(at));
  r->dx = HIWORD(static_cast<DWORD>(at));
  Ok(r);
}

// 3Eh: BX handle.
void Close(DOSREGS *r) {
  const int fd = HostFd(r->bx);
  if (fd < 0) {
    Fail(r, DOSERR_INVALID_HANDLE);
    return;
  }
  DosState &s = S();
  s.fds[static_cast<std::size_t>(r->bx - kFirstHandle)] = -1;
  ReadAhead &a = AheadOf(r->bx);
  if (a.on) {
    const auto slot = static_cast<std::size_t>(r->bx - kFirstHandle);
    auto &slots = s.readAheadSlots;
    slots.erase(std::remove(slots.begin(), slots.end(), slot), slots.end());
  }
  a = ReadAhead{};
  close(fd);
  Ok(r);
}

// 57h: AL 0 gets, 1 sets the date and time; BX handle, CX time, DX date.
void FileDateTime(DOSREGS *r) {
  const int fd = HostFd(r->bx);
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
  posixdos::ForgetLooks();
  if (futimens(fd, times) != 0) {
    Fail(r, DosErrorOf(errno));
    return;
  }
  Ok(r);
}

// ---- Folders ----------------------------------------------------------------

// 39h / 7139h: DS:DX path.
void MakeDir(DOSREGS *r, Names names) {
  DosPlace place;
  if (const WORD error = posixdos::ResolvePath(
          static_cast<const char *>(r->dsdx), names, &place)) {
    Fail(r, error);
    return;
  }
  if (place.exists) {
    Fail(r, DOSERR_ACCESS_DENIED); // DOS's answer for a name in use
    return;
  }
  posixdos::ForgetLooks();
  if (mkdir(place.HostPath().c_str(), 0777) != 0) {
    Fail(r, errno == ENOENT ? DOSERR_PATH_NOT_FOUND : DosErrorOf(errno));
    return;
  }
  posixdos::NoteCreated(place, true);
  Ok(r);
}

// 3Bh / 713Bh: DS:DX path; changes the current folder of the path's drive.
void ChangeDir(DOSREGS *r, Names names) {
  DosPlace place;
  const WORD error =
      posixdos::ResolvePath(static_cast<const char *>(r->dsdx), names, &place);
  if (error != 0 || !place.exists || !place.isDir) {
    Fail(r, DOSERR_PATH_NOT_FOUND);
    return;
  }
  posixdos::SetCurrentFolder(place);
  Ok(r);
}

// ---- Searches ---------------------------------------------------------------

struct Found {
  posixdos::HostEntry entry;
  struct stat st {};
  BYTE attributes = 0;
};

BYTE AttributesOf(const std::string &host, const struct stat &st) {
  BYTE a = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
  if (access(host.c_str(), W_OK) != 0) {
    a |= 0x01;
  }
  return a;
}

// The first entry of a folder that a name or pattern matches, with the
// attribute test of the search: allowed marks which of hidden (2), system
// (4) and folder (16) may be set, required which must be.
WORD FindFirstEntry(const char *path, Names names, BYTE allowed, BYTE required,
                    Found *found) {
  DosPlace folder;
  std::string pattern;
  if (const WORD error =
          posixdos::ResolveFolder(path, names, &folder, &pattern)) {
    return error;
  }
  if (pattern.empty() || pattern == "." || pattern == "..") {
    return DOSERR_PATH_NOT_FOUND;
  }
  const std::string hostFolder = folder.HostPath();
  std::vector<posixdos::HostEntry> candidates;
  if (posixdos::HasWildcards(pattern)) {
    for (auto &e : posixdos::ListHostFolder(hostFolder)) {
      const std::string &name =
          names == Names::kLong ? e.longName : e.shortName;
      if (posixdos::MatchOemPattern(pattern, name) ||
          (names == Names::kLong &&
           posixdos::MatchOemPattern(pattern, e.shortName))) {
        candidates.push_back(std::move(e));
      }
    }
  } else {
    DosPlace place = folder;
    posixdos::HostEntry e;
    if (posixdos::ResolveLast(pattern, names, &place) == 0 && place.exists &&
        !place.parts.empty() &&
        posixdos::FindHostEntry(hostFolder, place.parts.back(), &e)) {
      candidates.push_back(std::move(e));
    }
  }
  for (auto &e : candidates) {
    const std::string host = hostFolder + "/" + e.name;
    struct stat st {};
    if (posixdos::LookAt(host, true, &st) != 0) {
      continue;
    }
    const BYTE a = AttributesOf(host, st);
    if ((a & 0x16 & ~allowed) != 0 || (a & required) != required) {
      continue;
    }
    found->entry = std::move(e);
    found->st = st;
    found->attributes = a;
    return 0;
  }
  return DOSERR_FILE_NOT_FOUND;
}

// 714Eh: CL allowed and CH required attributes, SI time format (0: 64-bit,
// 1: DOS), DS:DX name, ES:DI find data; AX the search handle.
void LfnFindFirst(DOSREGS *r) {
  Found found;
  if (const WORD error =
          FindFirstEntry(static_cast<const char *>(r->dsdx), Names::kLong,
                         LOBYTE(r->cx), HIBYTE(r->cx), &found)) {
    Fail(r, error);
    return;
  }
  DosState &s = S();
  int slot = 0;
  while (slot < kSearchSlots && s.searches[static_cast<std::size_t>(slot)]) {
    ++slot;
  }
  if (slot == kSearchSlots) {
    Fail(r, DOSERR_TOO_MANY_FILES);
    return;
  }
  if (r->esdi != nullptr) {
    LFNFINDDATA data{};
    data.attributes = found.attributes;
    if (r->si == 1) {
      WORD date = 0, time = 0;
      DosDateTime(found.st.st_mtime, &date, &time);
      data.writeTime[0] = (static_cast<DWORD>(date) << 16) | time;
      DosDateTime(found.st.st_atime, &date, &time);
      data.accessTime[0] = (static_cast<DWORD>(date) << 16) | time;
      DosDateTime(found.st.st_ctime, &date, &time);
      data.creationTime[0] = (static_cast<DWORD>(date) << 16) | time;
    } else {
      FileTime(found.st.st_mtim, data.writeTime);
      FileTime(found.st.st_atim, data.accessTime);
      FileTime(found.st.st_ctim, data.creationTime);
    }
    const auto size = static_cast<std::uint64_t>(found.st.st_size);
    data.sizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
    data.sizeHigh = static_cast<DWORD>(size >> 32);
    std::strncpy(data.longName, found.entry.longName.c_str(),
                 sizeof data.longName - 1);
    std::strncpy(data.shortName, found.entry.shortName.c_str(),
                 sizeof data.shortName - 1);
    std::memcpy(r->esdi, &data, sizeof data);
  }
  s.searches[static_cast<std::size_t>(slot)] = true;
  r->ax = static_cast<WORD>(slot + 1);
  r->cx = 0;
  Ok(r);
}

// 71A1h: BX search handle.
void LfnFindClose(DOSREGS *r) {
  const int slot = static_cast<int>(r->bx) - 1;
  if (slot < 0 || slot >= kSearchSlots ||
      !S().searches[static_cast<std::size_t>(slot)]) {
    Fail(r, DOSERR_INVALID_HANDLE);
    return;
  }
  S().searches[static_cast<std::size_t>(slot)] = false;
  Ok(r);
}

// 4Eh: CX attributes (hidden, system, folder also wanted), DS:DX name; the
// result goes into the transfer area.
void FindFirst(DOSREGS *r) {
  Found found;
  if (const WORD error =
          FindFirstEntry(static_cast<const char *>(r->dsdx),
                         posixdos::PlainNames(), LOBYTE(r->cx), 0, &found)) {
    Fail(r, error);
    return;
  }
  DOSFINDAREA area{};
  area.attribute = found.attributes;
  DosDateTime(found.st.st_mtime, &area.date, &area.time);
  area.size = static_cast<DWORD>(found.st.st_size);
  std::strncpy(area.name, found.entry.shortName.c_str(), sizeof area.name - 1);
  std::memcpy(S().dta, &area, sizeof area);
  Ok(r);
}

// ---- Names and volumes ------------------------------------------------------

// 7160h: CL 0 full, 1 short, 2 long form; DS:SI path, ES:DI a 260-byte
// result.
void LfnPathName(DOSREGS *r) {
  const BYTE form = LOBYTE(r->cx);
  if (form > 2) {
    Fail(r, kErrInvalidFunction);
    return;
  }
  DosPlace place;
  if (const WORD error = posixdos::ResolvePath(
          static_cast<const char *>(r->dssi), Names::kLong, &place)) {
    Fail(r, error);
    return;
  }
  if (!place.exists) {
    Fail(r, DOSERR_FILE_NOT_FOUND);
    return;
  }
  if (r->esdi == nullptr ||
      !posixdos::FormatDosPlace(place, form == 1 ? 1 : 2,
                                static_cast<char *>(r->esdi), 260)) {
    Fail(r, DOSERR_PATH_NOT_FOUND);
    return;
  }
  Ok(r);
}

// 71A0h: DS:DX root name, ES:DI file system name buffer, CX its size.
void LfnVolumeInfo(DOSREGS *r) {
  const auto *root = static_cast<const char *>(r->dsdx);
  int drive = posixdos::CurrentDrive();
  if (root != nullptr && root[0] != 0 && root[1] == ':') {
    drive = (root[0] & ~0x20) - 'A';
  }
  if (!posixdos::DriveMapped(drive)) {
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
  CallLooks() { posixdos::BeginLooks(); }
  ~CallLooks() { posixdos::EndLooks(); }
  CallLooks(const CallLooks &) = delete;
  CallLooks &operator=(const CallLooks &) = delete;
};

void Dispatch(DOSREGS *r) {
  EnsureLoaded();
  const CallLooks looks;
  const BYTE ah = HIBYTE(r->ax);
  if (ah == 0x71) {
    if (!posixdos::LongNames()) {
      Fail(r, DOS_LFN_UNSUPPORTED);
      return;
    }
    switch (r->ax) {
    case DOS_LFN_OPEN:
      return LfnOpen(r);
    case DOS_LFN_MKDIR:
      return MakeDir(r, Names::kLong);
    case DOS_LFN_CHDIR:
      return ChangeDir(r, Names::kLong);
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
    posixdos::SelectDrive(LOBYTE(r->dx));
    r->ax = static_cast<WORD>((r->ax & 0xFF00) | posixdos::kDriveCount);
    Ok(r);
    return;
  case 0x19: // get the current drive
    r->ax = static_cast<WORD>((r->ax & 0xFF00) | posixdos::CurrentDrive());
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
    return MakeDir(r, posixdos::PlainNames());
  case DOS_CHDIR:
    return ChangeDir(r, posixdos::PlainNames());
  case DOS_CREATE:
    return Create(r);
  case DOS_OPEN:
    return Open(r);
  case DOS_CLOSE:
    return Close(r);
  case DOS_READ:
    return Read(r);
  case DOS_WRITE:
    return Write(r);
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

void DOS3Call(DOSREGS *regs) {
  Dispatch(regs);
}

void Int21h(DOSREGS *regs) {
  Dispatch(regs);
}

} // namespace w16

// ---- Test controls ----------------------------------------------------------

namespace dostest {

namespace {

w16::Countdown *CountdownOf(Call call) {
  auto &s = w16::S();
  return call == Call::kOpen   ? &s.failOpen
         : call == Call::kRead ? &s.failRead
                               : &s.failWrite;
}

} // namespace

int Reset() {
  posixdos::ForgetWritten();
  return w16::Load();
}

int OpenHandleCount() {
  w16::EnsureLoaded();
  int open = 0;
  for (int fd : w16::S().fds) {
    open += fd >= 0 ? 1 : 0;
  }
  for (bool search : w16::S().searches) {
    open += search ? 1 : 0;
  }
  return open;
}

void SetLongNames(bool on) {
  posixdos::SetLongNames(on);
}

bool MapDrive(char letter, const std::string &hostFolder) {
  const int drive = (letter & ~0x20) - 'A';
  return posixdos::MapDrive(drive, hostFolder);
}

void FailCall(Call call, long n, bool fromThenOn, w16::WORD dosError) {
  w16::EnsureLoaded();
  w16::Countdown *c = CountdownOf(call);
  c->n = n;
  c->fromThenOn = fromThenOn;
  c->error = dosError;
}

void ShortTransfer(Call call, long n) {
  w16::EnsureLoaded();
  (call == Call::kRead ? w16::S().shortRead : w16::S().shortWrite) = n;
}

void SetWriteDelay(int milliseconds) {
  w16::EnsureLoaded();
  w16::S().writeDelayMs = milliseconds;
}

void ClearFaults() {
  w16::EnsureLoaded();
  auto &s = w16::S();
  s.failOpen = s.failRead = s.failWrite = w16::Countdown{};
  s.shortRead = s.shortWrite = 0;
  s.writeDelayMs = 0;
}

long CallCount(Call call) {
  w16::EnsureLoaded();
  auto &s = w16::S();
  return call == Call::kOpen   ? s.opens
         : call == Call::kRead ? s.reads
                               : s.writes;
}

void SetHandleLimit(int handles) {
  w16::EnsureLoaded();
  w16::S().handleLimit = handles < 0                   ? 0
                         : handles > w16::kHandleSlots ? w16::kHandleSlots
                                                       : handles;
}

char CurrentDrive() {
  return static_cast<char>('A' + posixdos::CurrentDrive());
}

std::string CurrentFolder(char drive) {
  // A bare "X:" names the drive's current folder.
  const char here[3] = {static_cast<char>(drive & ~0x20), ':', 0};
  posixdos::DosPlace place;
  std::string ignored;
  if (posixdos::ResolveFolder(here, posixdos::Names::kLong, &place, &ignored) !=
      0) {
    return std::string();
  }
  char out[512];
  if (!posixdos::FormatDosPlace(place, posixdos::LongNames() ? 2 : 1, out,
                                sizeof out)) {
    return std::string();
  }
  return out;
}

} // namespace dostest
