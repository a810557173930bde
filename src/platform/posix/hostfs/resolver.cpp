// The resolution of DOS paths to host places over the kept folders, and the
// changes made through them.
#include "platform/posix/hostfs/cache.h"

#include "platform/common/codepages.h"
#include "platform/dos.h"
#include "platform/posix/hostfs/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace posixhost {

using w16::WORD;

namespace {

void NoteFolder(DosPlace *place, Folder *f, std::size_t count) {
  place->folder = f;
  place->folderCount = count;
  place->folderEpoch = C().epoch;
}

// A failed change in a kept folder: ESTALE when the folder itself was
// removed behind the binding's back (the caller may forget and try again).
int Failed(Folder *f) {
  const int error = errno;
  struct stat st {};
  if (error == ENOENT && fstat(f->fd, &st) == 0 && st.st_nlink == 0) {
    errno = ESTALE;
  } else {
    errno = error;
  }
  return -1;
}

void StartResolution() {
  Cache &c = C();
  if (c.calls == 0) {
    ++c.looks; // outside a DOS call every resolution looks again
    Trim();
  }
}

// An opened file is kept only if it is a regular file (what was looked at
// may have been swapped since); anything else is closed and refused.
int KeepIfRegular(int fd, struct stat *st) {
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

} // namespace

// The status of an entry as the link rule sees it: below the extract
// folder the entry itself (isOther for a link or a special file), outside
// it what a link leads to (a dangling link is there, but nothing to open).
bool StatAt(Folder *f, const std::string &name, struct stat *st,
            bool *isOther) {
  *isOther = false;
  if (Folder *kept = KeptChild(f, name)) {
    // A folder the binding made is trusted to stay; any other is looked
    // at again, and forgotten when it is gone.
    if (kept->ours) {
      *st = kept->st;
      return true;
    }
    struct stat now {};
    if (fstat(kept->fd, &now) == 0 && now.st_nlink > 0) {
      kept->st = now;
      *st = now;
      return true;
    }
    const std::string gone = kept->path; // the drop frees kept
    DropTree(gone);
  }
  if (ChildBelowRoot(f->path)) {
    if (fstatat(f->fd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
      return false;
    }
    *isOther = !S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode);
    return true;
  }
  return fstatat(f->fd, name.c_str(), st, 0) == 0 ||
         fstatat(f->fd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The folder of place.parts[0, count): the one its resolution noted when
// it is still kept, else by a walk.
Folder *FolderAt(const DosPlace &place, std::size_t count) {
  Cache &c = C();
  if (place.folder != nullptr && place.folderEpoch == c.epoch &&
      place.folderCount == count) {
    Folder *f = static_cast<Folder *>(const_cast<void *>(place.folder));
    f->used = ++c.clock;
    return f;
  }
  return FolderOf(place.drive, place.parts, count);
}

Folder *ParentOf(const DosPlace &place) {
  if (place.parts.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  return FolderAt(place, place.parts.size() - 1);
}

void NoteSearchFound(const DosPlace &place) {
  Cache &c = C();
  c.shown.clear();
  if (place.isOther && !S_ISLNK(place.st.st_mode)) {
    c.shown = place.HostPath();
  }
}

// ---- Changes ----------------------------------------------------------------

// The kept folder of a place that names an existing entry other than a
// folder; null with errno set otherwise (what opening or removing needs).
static Folder *ParentOfFile(const DosPlace &place) {
  Folder *f = ParentOf(place);
  if (f == nullptr) {
    return nullptr;
  }
  if (!place.exists) {
    errno = ENOENT;
    return nullptr;
  }
  if (place.isDir) {
    errno = EISDIR;
    return nullptr;
  }
  return f;
}

int OpenFileAt(const DosPlace &place, int flags, struct stat *st) {
  Folder *f = ParentOfFile(place);
  if (f == nullptr) {
    return -1;
  }
  if (!place.isOther && S_ISLNK(place.st.st_mode)) {
    errno = ENOENT; // a dangling link: nothing to open
    return -1;
  }
  if (place.isOther || !S_ISREG(place.st.st_mode)) {
    errno = EACCES; // never opened: a pipe would block, a device is no file
    return -1;
  }
  const int fd = openat(f->fd, place.parts.back().c_str(),
                        (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC | O_NONBLOCK |
                            O_NOCTTY | (place.below ? O_NOFOLLOW : 0));
  if ((flags & O_TRUNC) != 0) {
    ForgetLooks();
  }
  if (fd < 0) {
    return Failed(f);
  }
  return KeepIfRegular(fd, st);
}

int CreateFileAt(DosPlace *place, int flags, mode_t mode, bool replace,
                 struct stat *st) {
  Folder *f = ParentOf(*place);
  if (f == nullptr) {
    return -1;
  }
  const std::string &name = place->parts.back();
  const int base = (flags & O_ACCMODE) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  ForgetLooks();
  if (place->exists) {
    if (place->isDir) {
      errno = EISDIR;
      return -1;
    }
    if (!replace) {
      errno = EEXIST;
      return -1;
    }
    if (place->isOther && !S_ISLNK(place->st.st_mode) &&
        C().offered != place->HostPath()) {
      // A pipe, socket or device is replaced only when the search before
      // showed it (the overwrite question was asked and answered Yes);
      // with overwriting on it is refused.
      errno = EACCES;
      return -1;
    }
    if (place->isOther) {
      // A link, pipe, socket or device where the file goes: the entry
      // itself is replaced; what a link names is never touched.
      if (unlinkat(f->fd, name.c_str(), 0) != 0) {
        return Failed(f);
      }
      NoteRemoved(f, name);
      place->exists = false;
      place->isOther = false;
    } else {
      if (!S_ISREG(place->st.st_mode)) {
        errno = EACCES;
        return -1;
      }
      const int fd = openat(f->fd, name.c_str(),
                            base | O_TRUNC | (place->below ? O_NOFOLLOW : 0));
      if (fd < 0) {
        return Failed(f);
      }
      return KeepIfRegular(fd, st);
    }
  }
  // O_EXCL never follows a link; what appeared since the lookup is left
  // alone (EEXIST).
  const int fd =
      openat(f->fd, name.c_str(), base | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  if (fd < 0) {
    return Failed(f);
  }
  if (fstat(fd, st) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  NoteAdded(f, name, false);
  return fd;
}

int RemoveFileAt(const DosPlace &place) {
  Folder *f = ParentOfFile(place);
  if (f == nullptr) {
    return -1;
  }
  const std::string &name = place.parts.back();
  ForgetLooks();
  if (unlinkat(f->fd, name.c_str(), 0) != 0) {
    return Failed(f);
  }
  NoteGone(f, name);
  NoteStatus(f);
  return 0;
}

int RenameFileAt(const DosPlace &from, const DosPlace &to, bool confirmed) {
  Folder *source = ParentOf(from);
  Folder *target = source == nullptr ? nullptr : ParentOf(to);
  if (target == nullptr) {
    return -1;
  }
  if (!from.exists) {
    errno = ENOENT;
    return -1;
  }
  if (to.exists && to.isDir) {
    errno = EISDIR;
    return -1;
  }
  // A pipe, socket or device gives way only when the user agreed to its
  // replacement: with overwriting on, a folder such as /dev keeps its
  // entries.
  const bool special =
      to.exists && !S_ISREG(to.st.st_mode) && !S_ISLNK(to.st.st_mode);
  if (special && !confirmed) {
    errno = EACCES;
    return -1;
  }
  const std::string &fromName = from.parts.back();
  const std::string &toName = to.parts.back();
  ForgetLooks();
  // The entry at toName, whatever it is, is replaced itself: rename follows
  // no link in its last names, and the folders are handles.
  if (renameat(source->fd, fromName.c_str(), target->fd, toName.c_str()) != 0) {
    return Failed(target);
  }
  NoteGone(source, fromName);
  // Each folder's new status once (NoteAdded takes it itself).
  if (!to.exists) {
    NoteAdded(target, toName, false);
  } else {
    NoteStatus(target);
  }
  if (target != source) {
    NoteStatus(source);
  }
  return 0;
}

int MakeFolderAt(const DosPlace &place) {
  Folder *f = ParentOf(place);
  if (f == nullptr) {
    return -1;
  }
  const std::string &name = place.parts.back();
  ForgetLooks();
  if (mkdirat(f->fd, name.c_str(), 0777) != 0) {
    return Failed(f);
  }
  // Kept at once, with its listing: empty, as it was just made.
  bool readable = false;
  const int fd = OpenFolderAt(f->fd, name, true, &readable);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) {
      close(fd);
    }
    f->listing.valid = false;
    return 0;
  }
  Folder *child = Keep(Join(f->path, name), fd, readable, st);
  child->ours = true;
  child->listing.valid = readable;
  child->listing.st = st;
  child->listing.trusted = true;
  NoteAdded(f, name, true);
  return 0;
}

// ---- Resolution -------------------------------------------------------------

WORD ResolveFolder(const char *dosPath, Names names, DosPlace *folder,
                   std::string *last) {
  EnsureDrivesLoaded();
  StartResolution();
  Cache &c = C();
  c.offered = std::move(c.shown);
  c.shown.clear();
  ParsedPath parsed;
  if (!ParseDosPath(dosPath, &parsed) || !DriveMapped(parsed.drive)) {
    return w16::DOSERR_PATH_NOT_FOUND;
  }
  *folder = DosPlace{};
  folder->drive = parsed.drive;
  if (!parsed.absolute) {
    folder->parts = CurrentParts(parsed.drive);
  }
  last->clear();
  if (!parsed.parts.empty()) {
    *last = std::move(parsed.parts.back());
    parsed.parts.pop_back();
  }
  // Room for every name and the last one, which ResolveLast adds.
  folder->parts.reserve(folder->parts.size() + parsed.parts.size() + 1);
  Folder *f = FolderOf(folder->drive, folder->parts, folder->parts.size());
  if (f == nullptr) {
    return w16::DOSERR_PATH_NOT_FOUND;
  }
  DosWalk &m = c.dosWalk;
  if (m.epoch != c.epoch || m.names != names || m.utf8 != g_utf8Below ||
      m.chain.empty() || m.chain[0] != f) {
    m.epoch = c.epoch;
    m.names = names;
    m.utf8 = g_utf8Below;
    m.dos.clear();
    m.host.clear();
    m.chain.assign(1, f);
  }
  // Steps [0, recorded) of this path are those of the walk kept in m.
  std::size_t recorded = 0;
  bool recording = true;
  for (const auto &part : parsed.parts) {
    if (recording && recorded < m.dos.size() && m.chain[recorded] == f &&
        m.dos[recorded] == part) {
      f = m.chain[recorded + 1];
      f->used = ++c.clock;
      folder->parts.push_back(m.host[recorded]);
      ++recorded;
      continue;
    }
    if (recording) {
      recording = false;
      m.dos.resize(recorded);
      m.host.resize(recorded);
      m.chain.resize(recorded + 1);
      recording = m.chain[recorded] == f && part != "." && part != "..";
    }
    if (part == ".") {
      continue;
    }
    if (part == "..") {
      if (folder->parts.empty()) {
        return w16::DOSERR_PATH_NOT_FOUND;
      }
      folder->parts.pop_back();
      f = FolderOf(folder->drive, folder->parts, folder->parts.size());
      if (f == nullptr) {
        return w16::DOSERR_PATH_NOT_FOUND;
      }
      continue;
    }
    std::string hostName;
    bool byKept = false;
    if (!LookupName(f, part, names, &hostName, &byKept)) {
      return w16::DOSERR_PATH_NOT_FOUND;
    }
    f = ChildFolder(f, hostName);
    if (f == nullptr) {
      return w16::DOSERR_PATH_NOT_FOUND; // a file, or a link not followed
    }
    if (recording && byKept && m.epoch == c.epoch) {
      m.dos.push_back(part);
      m.host.push_back(hostName);
      m.chain.push_back(f);
      ++recorded;
    } else {
      recording = false;
    }
    folder->parts.push_back(hostName);
  }
  folder->exists = true;
  folder->isDir = true;
  folder->st = f->st;
  folder->below = BelowRoot(f->path);
  NoteFolder(folder, f, folder->parts.size());
  return 0;
}

WORD ResolvePath(const char *dosPath, Names names, DosPlace *place) {
  std::string last;
  if (const WORD error = ResolveFolder(dosPath, names, place, &last)) {
    return error;
  }
  return ResolveLast(last, names, place);
}

WORD ResolveNamed(const char *dosPath, Names names, DosPlace *place) {
  std::string last;
  if (const WORD error = ResolveFolder(dosPath, names, place, &last)) {
    return error;
  }
  Folder *f = last.empty() || last == "." || last == ".."
                  ? nullptr
                  : FolderAt(*place, place->parts.size());
  if (f == nullptr) {
    return w16::DOSERR_PATH_NOT_FOUND;
  }
  NoteFolder(place, f, place->parts.size());
  place->parentFd = f->fd;
  std::string hostName;
  if (LookupName(f, last, names, &hostName)) {
    place->parts.push_back(hostName);
    place->below = ChildBelowRoot(f->path);
    place->exists = true;
  }
  return 0;
}

WORD ResolveLast(const std::string &last, Names names, DosPlace *place) {
  if (last.empty() || last == ".") {
    return 0;
  }
  if (last == "..") {
    if (place->parts.empty()) {
      return w16::DOSERR_PATH_NOT_FOUND;
    }
    place->parts.pop_back();
    Folder *f = FolderOf(place->drive, place->parts, place->parts.size());
    if (f == nullptr) {
      return w16::DOSERR_PATH_NOT_FOUND;
    }
    place->st = f->st;
    place->below = BelowRoot(f->path);
    NoteFolder(place, f, place->parts.size());
    return 0;
  }
  Folder *f = FolderAt(*place, place->parts.size());
  if (f == nullptr) {
    return w16::DOSERR_PATH_NOT_FOUND;
  }
  NoteFolder(place, f, place->parts.size());
  place->parentFd = f->fd;
  std::string hostName;
  if (LookupName(f, last, names, &hostName)) {
    place->parts.push_back(hostName);
    place->below = ChildBelowRoot(f->path);
    bool other = false;
    place->exists = StatAt(f, hostName, &place->st, &other);
    place->isOther = place->exists && other;
    place->isDir = place->exists && !other && S_ISDIR(place->st.st_mode);
    return 0;
  }
  // Missing: the name a new file or folder would get.
  std::string created;
  if (names == Names::kLong) {
    if (!DosNameToHost(f->path, last, &created)) {
      return w16::DOSERR_PATH_NOT_FOUND;
    }
  } else {
    const std::string shortName = TruncateTo83(last);
    if (shortName.empty()) {
      return w16::DOSERR_PATH_NOT_FOUND;
    }
    created = OemNameToHost(shortName);
  }
  place->below = ChildBelowRoot(f->path);
  place->parts.push_back(created);
  place->exists = false;
  place->isDir = false;
  place->isOther = false;
  place->st = {};
  return 0;
}

void SetCurrentFolder(const DosPlace &folder) {
  EnsureDrivesLoaded();
  SetCurrentParts(folder.drive, folder.parts);
}

bool FormatDosPlace(const DosPlace &place, int form, char *out,
                    std::size_t size) {
  std::string dos;
  dos += static_cast<char>('A' + place.drive);
  dos += ":\\";
  Folder *f = RootFolder(place.drive);
  for (std::size_t i = 0; i < place.parts.size(); ++i) {
    const std::string &part = place.parts[i];
    std::string name;
    bool found = false;
    std::string oem;
    if (form != 1 && HostNameToOem(part, &oem)) {
      name = oem;
      found = true;
    } else if (const Listing *l = f != nullptr ? ListingOf(f) : nullptr) {
      const long e = FindName(*l, part);
      if (e >= 0) {
        const HostEntry names = HostEntryOf(*l, static_cast<std::uint32_t>(e));
        name = form == 1 ? names.shortName : names.longName;
        found = true;
      }
    }
    if (!found) {
      // Not there (yet): the name as DOS would make it.
      name = ApproximateOem(part);
      if (form == 1) {
        const std::string shortName = TruncateTo83(name);
        if (!shortName.empty()) {
          name = shortName;
        }
      }
    }
    if (i > 0) {
      dos += '\\';
    }
    dos += name;
    if (f != nullptr && i + 1 < place.parts.size()) {
      f = ChildFolder(f, part);
    }
  }
  if (dos.size() + 1 > size) {
    return false;
  }
  std::memcpy(out, dos.c_str(), dos.size() + 1);
  return true;
}

} // namespace posixhost

// ---- The binding's entry points ---------------------------------------------

bool PosixDosToHost(const char *dosPath, std::string *hostPath) {
  using namespace posixhost;
  EnsureDrivesLoaded();
  StartResolution();
  ParsedPath parsed;
  if (!ParseDosPath(dosPath, &parsed) || !DriveMapped(parsed.drive)) {
    return false;
  }
  std::vector<std::string> parts;
  if (!parsed.absolute) {
    parts = CurrentParts(parsed.drive);
  }
  // Existing names as the host spells them; from the first missing one on,
  // the names as given.
  Folder *f = FolderOf(parsed.drive, parts, parts.size());
  for (const auto &part : parsed.parts) {
    if (part == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      }
      f = f != nullptr ? FolderOf(parsed.drive, parts, parts.size()) : nullptr;
      continue;
    }
    if (part == ".") {
      continue;
    }
    std::string hostName;
    if (f != nullptr && LookupName(f, part, PlainNames(), &hostName)) {
      parts.push_back(hostName);
      f = ChildFolder(f, hostName);
    } else {
      f = nullptr;
      parts.push_back(cp::OemToUtf8(part));
    }
  }
  *hostPath = HostOf(parsed.drive, parts);
  return true;
}

bool PosixHostToDos(const std::string &hostPath, char *dosPath,
                    std::size_t size) {
  using namespace posixhost;
  EnsureDrivesLoaded();
  const std::vector<std::string> parts = SplitHost(CanonicalHost(hostPath));
  for (int d : kDriveOrder) {
    const std::string &root = DriveRoot(d);
    if (root.empty()) {
      continue;
    }
    const std::vector<std::string> rootParts = SplitHost(root);
    if (rootParts.size() > parts.size() ||
        !std::equal(rootParts.begin(), rootParts.end(), parts.begin())) {
      continue;
    }
    DosPlace place;
    place.drive = d;
    place.parts.assign(parts.begin() + static_cast<long>(rootParts.size()),
                       parts.end());
    return FormatDosPlace(place, LongNames() ? 2 : 1, dosPath, size);
  }
  return false;
}
