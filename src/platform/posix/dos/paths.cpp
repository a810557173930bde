// The DOS calls that take a path: open and create, folders, searches and
// path names. Paths are resolved by the resolver; what it finds is opened
// here.
#include "platform/common/dos_calls.h"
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

WORD ErrnoError() {
  if (errno == ESTALE) {
    g_stale = true;
  }
  return DosErrorOf(errno);
}

template <class Body> WORD Retried(Body body) {
  for (bool again = false;; again = true) {
    g_stale = false;
    const WORD error = body();
    if (!g_stale || again) {
      g_stale = false;
      return error;
    }
    posixhost::ForgetAllFolders();
  }
}

// A file just opened or made at a place gets its DOS handle.
WORD Attach(int fd, const struct stat &st, int flags, bool written,
            WORD *handle) {
  if (written) {
    posixhost::NoteWritten(st.st_dev, st.st_ino);
  }
  return AttachHandle(fd, st, flags, handle);
}

// Opens the existing file of a place (only a regular file is opened).
WORD OpenExisting(const DosPlace &place, int flags, WORD *handle) {
  struct stat st {};
  const int fd = posixhost::OpenFileAt(place, flags, &st);
  if (fd < 0) {
    return ErrnoError();
  }
  return Attach(fd, st, flags, (flags & O_TRUNC) != 0, handle);
}

// Makes the file of a place, or empties (replaces) what stands there.
WORD CreateAt(DosPlace *place, int flags, mode_t mode, WORD *handle) {
  struct stat st {};
  const int fd = posixhost::CreateFileAt(place, flags, mode, true, &st);
  if (fd < 0) {
    return ErrnoError();
  }
  return Attach(fd, st, flags, true, handle);
}

int AccessFlags(int access) {
  return access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
}

mode_t CreateMode(WORD attributes) {
  return (attributes & 0x01) != 0 ? 0444 : 0666; // read-only attribute
}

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

} // namespace posixdos

// ---- The typed calls -------------------------------------------------------

namespace doscall {

using namespace w16;
using namespace posixdos;

// 716Ch.
WORD LongOpen(const char *path, BYTE access, WORD attributes, IfExists exists,
              bool create, WORD *handle, Taken *taken) {
  if (OpenFaultHits()) {
    return S().failOpen.error;
  }
  return Retried([&]() -> WORD {
    DosPlace place;
    if (const WORD error = posixhost::ResolvePath(path, Names::kLong, &place)) {
      return error;
    }
    if (place.exists) {
      if (place.isDir) {
        return DOSERR_ACCESS_DENIED;
      }
      if (exists == IfExists::kFail) {
        return DOSERR_FILE_EXISTS;
      }
      if (exists == IfExists::kReplace) {
        *taken = Taken::kReplaced;
        return CreateAt(&place, AccessFlags(access), CreateMode(attributes),
                        handle);
      }
      *taken = Taken::kOpened;
      return OpenExisting(place, AccessFlags(access), handle);
    }
    if (!create) {
      return DOSERR_FILE_NOT_FOUND;
    }
    *taken = Taken::kCreated;
    return CreateAt(&place, AccessFlags(access), CreateMode(attributes),
                    handle);
  });
}

namespace {

// 3Ch and 5Bh: create or empty, read and write; onlyNew refuses a name in
// use.
WORD CreatePlain(const char *path, WORD attributes, bool onlyNew,
                 WORD *handle) {
  if (OpenFaultHits()) {
    return S().failOpen.error;
  }
  return Retried([&]() -> WORD {
    DosPlace place;
    if (const WORD error =
            posixhost::ResolvePath(path, posixhost::PlainNames(), &place)) {
      return error;
    }
    if (onlyNew && place.exists) {
      return DOSERR_FILE_EXISTS;
    }
    if (place.isDir) {
      return DOSERR_ACCESS_DENIED;
    }
    return CreateAt(&place, O_RDWR, CreateMode(attributes), handle);
  });
}

} // namespace

WORD Create(const char *path, WORD attributes, WORD *handle) {
  return CreatePlain(path, attributes, false, handle);
}

WORD CreateNew(const char *path, WORD attributes, WORD *handle) {
  return CreatePlain(path, attributes, true, handle);
}

// 41h, 7141h.
WORD RemoveFile(const char *path, bool longNames) {
  const Names names = NamesOf(longNames);
  return Retried([&]() -> WORD {
    DosPlace place;
    if (const WORD error = posixhost::ResolvePath(path, names, &place)) {
      return error;
    }
    if (!place.exists) {
      return DOSERR_FILE_NOT_FOUND;
    }
    if (place.isDir) {
      return DOSERR_ACCESS_DENIED;
    }
    return posixhost::RemoveFileAt(place) != 0 ? ErrnoError() : WORD{0};
  });
}

// 3Dh.
WORD Open(const char *path, BYTE access, WORD *handle) {
  if (OpenFaultHits()) {
    return S().failOpen.error;
  }
  return Retried([&]() -> WORD {
    DosPlace place;
    if (const WORD error =
            posixhost::ResolvePath(path, posixhost::PlainNames(), &place)) {
      return error;
    }
    if (!place.exists) {
      return DOSERR_FILE_NOT_FOUND;
    }
    if (place.isDir) {
      return DOSERR_ACCESS_DENIED;
    }
    return OpenExisting(place, AccessFlags(access), handle);
  });
}

// ---- Folders ----------------------------------------------------------------

// 39h, 7139h.
WORD MakeDir(const char *path, bool longNames) {
  const Names names = NamesOf(longNames);
  return Retried([&]() -> WORD {
    DosPlace place;
    if (const WORD error = posixhost::ResolvePath(path, names, &place)) {
      return error;
    }
    if (place.exists) {
      return DOSERR_ACCESS_DENIED; // DOS's answer for a name in use
    }
    if (posixhost::MakeFolderAt(place) != 0) {
      if (errno == ESTALE) {
        g_stale = true;
      }
      return errno == ENOENT ? WORD{DOSERR_PATH_NOT_FOUND} : DosErrorOf(errno);
    }
    return 0;
  });
}

// 3Bh, 713Bh: changes the current folder of the path's drive.
WORD ChangeDir(const char *path, bool longNames) {
  DosPlace place;
  const WORD error = posixhost::ResolvePath(path, NamesOf(longNames), &place);
  if (error != 0 || !place.exists || !place.isDir) {
    return DOSERR_PATH_NOT_FOUND;
  }
  posixhost::SetCurrentFolder(place);
  return 0;
}

// ---- Searches ---------------------------------------------------------------

// 714Eh.
WORD LongFindFirst(const char *pattern, BYTE allowed, BYTE required,
                   bool dosTimes, LFNFINDDATA *out, WORD *search) {
  Found found;
  if (const WORD error =
          FindFirstEntry(pattern, Names::kLong, allowed, required, &found)) {
    return error;
  }
  DosState &s = S();
  int slot = 0;
  while (slot < kSearchSlots && s.searches[static_cast<std::size_t>(slot)]) {
    ++slot;
  }
  if (slot == kSearchSlots) {
    return DOSERR_TOO_MANY_FILES;
  }
  if (out != nullptr) {
    LFNFINDDATA data{};
    data.attributes = found.attributes;
    if (dosTimes) {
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
    std::memcpy(out, &data, sizeof data);
  }
  s.searches[static_cast<std::size_t>(slot)] = true;
  *search = static_cast<WORD>(slot + 1);
  return 0;
}

// 71A1h.
WORD LongFindClose(WORD search) {
  const int slot = static_cast<int>(search) - 1;
  if (slot < 0 || slot >= kSearchSlots ||
      !S().searches[static_cast<std::size_t>(slot)]) {
    return DOSERR_INVALID_HANDLE;
  }
  S().searches[static_cast<std::size_t>(slot)] = false;
  return 0;
}

// 4Eh: hidden, system and folder entries too where attributes names them.
WORD FindFirst(const char *pattern, BYTE attributes, DOSFINDAREA *area) {
  Found found;
  if (const WORD error = FindFirstEntry(pattern, posixhost::PlainNames(),
                                        attributes, 0, &found)) {
    return error;
  }
  DOSFINDAREA result{};
  result.attribute = found.attributes;
  DosDateTime(found.st.st_mtime, &result.date, &result.time);
  result.size = static_cast<DWORD>(found.st.st_size);
  std::strncpy(result.name, found.entry.shortName.c_str(),
               sizeof result.name - 1);
  std::memcpy(area, &result, sizeof result);
  return 0;
}

// ---- Names ------------------------------------------------------------------

// 7160h: form 0 full, 1 short, 2 long.
WORD LongPathName(const char *path, BYTE form, char *result) {
  DosPlace place;
  if (const WORD error = posixhost::ResolvePath(path, Names::kLong, &place)) {
    return error;
  }
  if (!place.exists) {
    return DOSERR_FILE_NOT_FOUND;
  }
  if (!posixhost::FormatDosPlace(place, form == 1 ? 1 : 2, result, 260)) {
    return DOSERR_PATH_NOT_FOUND;
  }
  return 0;
}

} // namespace doscall

namespace w16 {

WORD RenameOverFile(LPCSTR from, LPCSTR to, BOOL confirmed) {
  using namespace posixdos;
  EnsureLoaded();
  // No call of a handle's: what is held goes out.
  FlushBeforeCall(S(), 0, doscall::kNoHandle, 0);
  posixhost::BeginLooks();
  const WORD error = Retried([&]() -> WORD {
    const Names names = NamesOf(posixhost::LongNames());
    DosPlace source;
    if (const WORD e = posixhost::ResolveNamed(from, names, &source)) {
      return e;
    }
    if (!source.exists) {
      return DOSERR_FILE_NOT_FOUND;
    }
    DosPlace target;
    if (const WORD e = posixhost::ResolvePath(to, names, &target)) {
      return e;
    }
    // The program's own file under another name (a hard link) is in use as
    // the program's own path is.
    static const struct stat self = [] {
      struct stat st {};
      ::stat("/proc/self/exe", &st);
      return st;
    }();
    if (target.exists && S_ISREG(target.st.st_mode) &&
        self.st_dev == target.st.st_dev && self.st_ino == target.st.st_ino) {
      return DOSERR_SHARING_VIOLATION;
    }
    if (posixhost::RenameFileAt(source, target, confirmed != FALSE) != 0) {
      if (errno == ESTALE) {
        g_stale = true;
      }
      // A mount point cannot be replaced while it is mounted: the host's
      // form of a file held by another program.
      return errno == EBUSY || errno == ETXTBSY ? DOSERR_SHARING_VIOLATION
                                                : DosErrorOf(errno);
    }
    return 0;
  });
  posixhost::EndLooks();
  return error;
}

} // namespace w16
