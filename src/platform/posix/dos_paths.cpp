// The DOS calls that take a path: open and create, folders, searches and
// path names. Paths are resolved by the resolver; what it finds is opened
// here.
#include "platform/posix/dos_internal.h"
#include "platform/posix/executable.h"
#include "platform/posix/names.h"
#include "platform/posix/resolver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace w16::dosimpl {

namespace {

using posixdos::DosPlace;
using posixdos::Names;

Names NamesOf(bool longNames) {
  return longNames ? Names::kLong : posixdos::PlainNames();
}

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
  AttachHandle(r, fd, st, flags);
}

int AccessFlags(int access) {
  return access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
}

mode_t CreateMode(WORD attributes) {
  return (attributes & 0x01) != 0 ? 0444 : 0666; // read-only attribute
}

} // namespace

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

// ---- Folders ----------------------------------------------------------------

// 39h / 7139h: DS:DX path.
void MakeDir(DOSREGS *r, bool longNames) {
  const Names names = NamesOf(longNames);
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
void ChangeDir(DOSREGS *r, bool longNames) {
  const Names names = NamesOf(longNames);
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

namespace {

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

} // namespace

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

} // namespace w16::dosimpl
