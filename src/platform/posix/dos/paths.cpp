// The DOS calls that take a path: open and create, folders, searches and
// path names. Paths are resolved by the resolver; what it finds is opened
// here.
#include "platform/posix/dos/internal.h"
#include "platform/posix/hostfs/executable.h"
#include "platform/posix/hostfs/names.h"
#include "platform/posix/hostfs/resolver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace posixdos {

namespace {

using posixhost::DosPlace;
using posixhost::Names;

Names NamesOf(bool longNames) {
  return longNames ? Names::kLong : posixhost::PlainNames();
}

bool OpenFaultHits() {
  DosState &s = S();
  return s.failOpen.Hits(++s.opens);
}

// Set when a change failed because a folder the resolver kept was removed
// behind its back: the call is made once more on a fresh resolution.
bool g_stale = false;

void FailErrno(DOSREGS *r) {
  if (errno == ESTALE) {
    g_stale = true;
  }
  Fail(r, DosErrorOf(errno));
}

void Retried(DOSREGS *r, void (*body)(DOSREGS *)) {
  const DOSREGS given = *r;
  g_stale = false;
  body(r);
  if (g_stale) {
    g_stale = false;
    posixhost::ForgetAllFolders();
    *r = given;
    body(r);
    g_stale = false;
  }
}

// A file just opened or made at a place gets its DOS handle.
void Attach(DOSREGS *r, int fd, const struct stat &st, int flags,
            bool written) {
  if (written) {
    posixhost::NoteWritten(st.st_dev, st.st_ino);
  }
  AttachHandle(r, fd, st, flags);
}

// Opens the existing file of a place (only a regular file is opened).
void OpenExisting(DOSREGS *r, const DosPlace &place, int flags) {
  struct stat st {};
  const int fd = posixhost::OpenFileAt(place, flags, &st);
  if (fd < 0) {
    FailErrno(r);
    return;
  }
  Attach(r, fd, st, flags, (flags & O_TRUNC) != 0);
}

// Makes the file of a place, or empties (replaces) what stands there.
void CreateAt(DOSREGS *r, DosPlace *place, int flags, mode_t mode) {
  struct stat st {};
  const int fd = posixhost::CreateFileAt(place, flags, mode, true, &st);
  if (fd < 0) {
    FailErrno(r);
    return;
  }
  Attach(r, fd, st, flags, true);
}

int AccessFlags(int access) {
  return access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
}

mode_t CreateMode(WORD attributes) {
  return (attributes & 0x01) != 0 ? 0444 : 0666; // read-only attribute
}

void LfnOpenOnce(DOSREGS *r) {
  const int access = r->bx & 0x07;
  const WORD action = r->dx;
  DosPlace place;
  if (const WORD error = posixhost::ResolvePath(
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
    if (replace) {
      CreateAt(r, &place, AccessFlags(access), CreateMode(r->cx));
    } else {
      OpenExisting(r, place, AccessFlags(access));
    }
    r->cx = replace ? 3 : 1;
    return;
  }
  if ((action & 0xF0) != 0x10) {
    Fail(r, DOSERR_FILE_NOT_FOUND);
    return;
  }
  CreateAt(r, &place, AccessFlags(access), CreateMode(r->cx));
  r->cx = 2;
}

void CreateOnce(DOSREGS *r) {
  DosPlace place;
  if (const WORD error =
          posixhost::ResolvePath(static_cast<const char *>(r->dsdx),
                                 posixhost::PlainNames(), &place)) {
    Fail(r, error);
    return;
  }
  if (place.isDir) {
    Fail(r, DOSERR_ACCESS_DENIED);
    return;
  }
  CreateAt(r, &place, O_RDWR, CreateMode(r->cx));
}

void CreateNewOnce(DOSREGS *r) {
  DosPlace place;
  if (const WORD error =
          posixhost::ResolvePath(static_cast<const char *>(r->dsdx),
                                 posixhost::PlainNames(), &place)) {
    Fail(r, error);
    return;
  }
  if (place.exists) {
    Fail(r, kErrFileExists);
    return;
  }
  CreateAt(r, &place, O_RDWR, CreateMode(r->cx));
}

void DeleteOnce(DOSREGS *r, Names names) {
  DosPlace place;
  if (const WORD error = posixhost::ResolvePath(
          static_cast<const char *>(r->dsdx), names, &place)) {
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
  if (posixhost::RemoveFileAt(place) != 0) {
    FailErrno(r);
    return;
  }
  Ok(r);
}

void DeleteLongOnce(DOSREGS *r) {
  DeleteOnce(r, Names::kLong);
}

void DeletePlainOnce(DOSREGS *r) {
  DeleteOnce(r, posixhost::PlainNames());
}

void OpenOnce(DOSREGS *r) {
  const int access = LOBYTE(r->ax) & 0x07;
  DosPlace place;
  if (const WORD error =
          posixhost::ResolvePath(static_cast<const char *>(r->dsdx),
                                 posixhost::PlainNames(), &place)) {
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
  OpenExisting(r, place, AccessFlags(access));
}

} // namespace

// 716Ch: BX access, CX attributes, DX action, DS:SI path.
void LfnOpen(DOSREGS *r) {
  if (OpenFaultHits()) {
    Fail(r, S().failOpen.error);
    return;
  }
  if ((r->bx & 0x07) > 2) {
    Fail(r, kErrInvalidAccess);
    return;
  }
  Retried(r, LfnOpenOnce);
}

// 3Ch: create or empty, read and write; CX attributes, DS:DX path.
void Create(DOSREGS *r) {
  if (OpenFaultHits()) {
    Fail(r, S().failOpen.error);
    return;
  }
  Retried(r, CreateOnce);
}

// 5Bh: create a new file, read and write; CX attributes, DS:DX path.
void CreateNew(DOSREGS *r) {
  if (OpenFaultHits()) {
    Fail(r, S().failOpen.error);
    return;
  }
  Retried(r, CreateNewOnce);
}

// 41h / 7141h: DS:DX path (no wildcards).
void DeleteFile(DOSREGS *r, bool longNames) {
  Retried(r, longNames ? DeleteLongOnce : DeletePlainOnce);
}

// 3Dh: AL access, DS:DX path.
void Open(DOSREGS *r) {
  if (OpenFaultHits()) {
    Fail(r, S().failOpen.error);
    return;
  }
  if ((LOBYTE(r->ax) & 0x07) > 2) {
    Fail(r, kErrInvalidAccess);
    return;
  }
  Retried(r, OpenOnce);
}

// ---- Folders ----------------------------------------------------------------

namespace {

void MakeDirOnce(DOSREGS *r, Names names) {
  DosPlace place;
  if (const WORD error = posixhost::ResolvePath(
          static_cast<const char *>(r->dsdx), names, &place)) {
    Fail(r, error);
    return;
  }
  if (place.exists) {
    Fail(r, DOSERR_ACCESS_DENIED); // DOS's answer for a name in use
    return;
  }
  if (posixhost::MakeFolderAt(place) != 0) {
    if (errno == ESTALE) {
      g_stale = true;
    }
    Fail(r, errno == ENOENT ? DOSERR_PATH_NOT_FOUND : DosErrorOf(errno));
    return;
  }
  Ok(r);
}

void MakeDirLongOnce(DOSREGS *r) {
  MakeDirOnce(r, Names::kLong);
}

void MakeDirPlainOnce(DOSREGS *r) {
  MakeDirOnce(r, posixhost::PlainNames());
}

} // namespace

// 39h / 7139h: DS:DX path.
void MakeDir(DOSREGS *r, bool longNames) {
  Retried(r, longNames ? MakeDirLongOnce : MakeDirPlainOnce);
}

// 3Bh / 713Bh: DS:DX path; changes the current folder of the path's drive.
void ChangeDir(DOSREGS *r, bool longNames) {
  const Names names = NamesOf(longNames);
  DosPlace place;
  const WORD error =
      posixhost::ResolvePath(static_cast<const char *>(r->dsdx), names, &place);
  if (error != 0 || !place.exists || !place.isDir) {
    Fail(r, DOSERR_PATH_NOT_FOUND);
    return;
  }
  posixhost::SetCurrentFolder(place);
  Ok(r);
}

// ---- Searches ---------------------------------------------------------------

namespace {

struct Found {
  posixhost::HostEntry entry;
  struct stat st {};
  BYTE attributes = 0;
};

// The read-only bit as access(W_OK) would answer it, from the status
// alone (no call of its own for each entry found).
bool Writable(const struct stat &st) {
  static const uid_t uid = geteuid();
  static const gid_t gid = getegid();
  static const std::vector<gid_t> groups = [] {
    std::vector<gid_t> g(static_cast<std::size_t>(getgroups(0, nullptr)) + 1);
    const int n = getgroups(static_cast<int>(g.size()), g.data());
    g.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return g;
  }();
  if (uid == 0) {
    return true;
  }
  if (st.st_uid == uid) {
    return (st.st_mode & S_IWUSR) != 0;
  }
  if (st.st_gid == gid ||
      std::find(groups.begin(), groups.end(), st.st_gid) != groups.end()) {
    return (st.st_mode & S_IWGRP) != 0;
  }
  return (st.st_mode & S_IWOTH) != 0;
}

BYTE AttributesOf(const struct stat &st) {
  BYTE a = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
  if (!Writable(st)) {
    a |= 0x01;
  }
  return a;
}

// The first entry of a folder that a name or pattern matches, with the
// attribute test of the search: allowed marks which of hidden (2), system
// (4) and folder (16) may be set, required which must be. A link or a
// special file below the extract folder is found as a file: it is an
// entry there, which a create replaces.
WORD FindFirstEntry(const char *path, Names names, BYTE allowed, BYTE required,
                    Found *found) {
  DosPlace folder;
  std::string pattern;
  if (const WORD error =
          posixhost::ResolveFolder(path, names, &folder, &pattern)) {
    return error;
  }
  if (pattern.empty() || pattern == "." || pattern == "..") {
    return DOSERR_PATH_NOT_FOUND;
  }
  auto accept = [&](const posixhost::HostEntry &e, const struct stat &st,
                    bool isOther) {
    const BYTE a = isOther ? BYTE{0x20} : AttributesOf(st);
    if ((a & 0x16 & ~allowed) != 0 || (a & required) != required) {
      return false;
    }
    found->entry = e;
    found->st = st;
    found->attributes = a;
    return true;
  };
  if (posixhost::HasWildcards(pattern)) {
    for (const auto &e : posixhost::ListFolder(folder)) {
      const std::string &name =
          names == Names::kLong ? e.longName : e.shortName;
      if (!posixhost::MatchOemPattern(pattern, name) &&
          !(names == Names::kLong &&
            posixhost::MatchOemPattern(pattern, e.shortName))) {
        continue;
      }
      struct stat st {};
      bool isOther = false;
      if (!posixhost::StatEntry(folder, e.name, &st, &isOther) ||
          (!isOther && S_ISLNK(st.st_mode))) {
        continue; // gone, or a dangling link outside the folder
      }
      if (accept(e, st, isOther)) {
        return 0;
      }
    }
    return DOSERR_FILE_NOT_FOUND;
  }
  DosPlace place = std::move(folder); // not used again
  if (const WORD error = posixhost::ResolveLast(pattern, names, &place)) {
    // A name no file can have is a bad path, as a create would find.
    return error == DOSERR_PATH_NOT_FOUND ? error : DOSERR_FILE_NOT_FOUND;
  }
  if (!place.exists) {
    return DOSERR_FILE_NOT_FOUND;
  }
  if (!place.isOther && S_ISLNK(place.st.st_mode)) {
    return DOSERR_FILE_NOT_FOUND; // a dangling link outside the folder
  }
  posixhost::HostEntry e;
  posixhost::EntryNames(place, &e);
  if (!accept(e, place.st, place.isOther)) {
    return DOSERR_FILE_NOT_FOUND;
  }
  posixhost::NoteSearchFound(place);
  return 0;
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
                         posixhost::PlainNames(), LOBYTE(r->cx), 0, &found)) {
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
  if (const WORD error = posixhost::ResolvePath(
          static_cast<const char *>(r->dssi), Names::kLong, &place)) {
    Fail(r, error);
    return;
  }
  if (!place.exists) {
    Fail(r, DOSERR_FILE_NOT_FOUND);
    return;
  }
  if (r->esdi == nullptr ||
      !posixhost::FormatDosPlace(place, form == 1 ? 1 : 2,
                                 static_cast<char *>(r->esdi), 260)) {
    Fail(r, DOSERR_PATH_NOT_FOUND);
    return;
  }
  Ok(r);
}

} // namespace posixdos

namespace w16 {

namespace {

WORD RenameOverOnce(const char *from, const char *to, bool confirmed) {
  using namespace posixdos;
  const Names names = NamesOf(posixhost::LongNames());
  DosPlace source;
  if (const WORD error = posixhost::ResolvePath(from, names, &source)) {
    return error;
  }
  if (!source.exists) {
    return DOSERR_FILE_NOT_FOUND;
  }
  DosPlace target;
  if (const WORD error = posixhost::ResolvePath(to, names, &target)) {
    return error;
  }
  // The program's own file under another name (a hard link) is in use as
  // the program's own path is.
  struct stat self {};
  if (target.exists && S_ISREG(target.st.st_mode) &&
      ::stat("/proc/self/exe", &self) == 0 && self.st_dev == target.st.st_dev &&
      self.st_ino == target.st.st_ino) {
    return DOSERR_SHARING_VIOLATION;
  }
  if (posixhost::RenameFileAt(source, target, confirmed) != 0) {
    if (errno == ESTALE) {
      g_stale = true;
    }
    // A mount point cannot be replaced while it is mounted: the host's
    // form of a file held by another program.
    return errno == EBUSY || errno == ETXTBSY ? DOSERR_SHARING_VIOLATION
                                              : DosErrorOf(errno);
  }
  return 0;
}

} // namespace

WORD RenameOverFile(LPCSTR from, LPCSTR to, BOOL confirmed) {
  using namespace posixdos;
  EnsureLoaded();
  const DOSREGS none{}; // no call of a handle's: what is held goes out
  FlushBeforeCall(S(), &none);
  posixhost::BeginLooks();
  g_stale = false;
  WORD error = RenameOverOnce(from, to, confirmed != FALSE);
  if (g_stale) {
    g_stale = false;
    posixhost::ForgetAllFolders();
    error = RenameOverOnce(from, to, confirmed != FALSE);
    g_stale = false;
  }
  posixhost::EndLooks();
  return error;
}

} // namespace w16
