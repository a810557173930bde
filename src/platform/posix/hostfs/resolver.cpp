// The resolver of the posix binding: DOS paths to host places, resolved
// from kept handles of folders, with the listings that case-insensitive
// and 8.3 lookups need.
//
// What the cache vouches for, and how:
// - A kept folder handle is the folder it was opened as, wherever that
//   folder is now: whatever is done through it stays in it. A folder
//   removed behind the binding's back is noticed when a create in it fails
//   (ESTALE for the caller, which forgets the cache and tries once more).
// - A folder the binding made itself is trusted to stay where it made it;
//   any other kept folder is looked at again when a search names it.
// - A listing belongs to the folder's status (device, inode, times, size,
//   link count) it was read at; every lookup that needs it takes the status
//   again (once per DOS call) and reads the folder anew when it moved. The
//   binding's own creates add their entry in place and take the folder's
//   new status.
// - A listing read while the folder's stamp is younger than a clock tick
//   is not trusted, as a second change within the tick would not move it.
#include "platform/posix/hostfs/resolver.h"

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

namespace posixdos {

namespace {

using w16::WORD;

// A listing is kept for every folder in the cache, and a run that writes
// thousands of files keeps thousands of entries: each is a name in one
// block of text, its 8.3 name and a hash, found through two open hash
// indices and one sorted index. The long name is worked out again when
// asked for, as it follows from the host name alone.
constexpr std::size_t kShortMax = 12; // "NAME1234.EXT"

struct Entry {
  std::uint32_t name = 0; // offset of the host name in Listing::names
  std::uint32_t fold = 0; // hash of the folded host name
  char shortName[kShortMax + 1] = {};
  bool isDir = false;
};

// Entry numbers plus one (0: a free slot), at most half full.
struct HashIndex {
  std::vector<std::uint32_t> slots;
  std::size_t used = 0;
};

struct Listing {
  bool valid = false;
  struct stat st {}; // the folder's status the entries belong to
  bool trusted = false;
  std::vector<char> names;           // host names, each ending in NUL
  std::vector<Entry> entries;        // in the order read or added
  std::vector<std::uint32_t> byName; // entry numbers by host name
  HashIndex byFold;                  // the first entry by name of each fold
  HashIndex byShort;                 // every entry by its 8.3 name
};

struct Folder {
  std::string path;       // host path, the key
  std::uint64_t hash = 0; // of path: most compares stop here
  int fd = -1;            // O_RDONLY, or O_PATH when the folder cannot be read
  bool readable = false;
  bool ours = false; // made by the binding since the cache was last dropped
  struct stat st {}; // at open
  std::uint64_t used = 0;
  std::uint64_t checked = 0; // look generation of the last listing check
  Listing listing;
  Folder() = default;
  Folder(const Folder &) = delete;
  Folder &operator=(const Folder &) = delete;
  ~Folder(); // one copy of the listing's teardown, not one per caller
};

__attribute__((noinline)) Folder::~Folder() = default;

// The folders the last walk from a root passed, by the host names it took:
// the next walk, mostly over the same names, starts where they part. Valid
// while no kept folder has been dropped since (the epoch).
struct Walk {
  std::uint64_t epoch = 0;
  std::vector<std::string> names;
  std::vector<Folder *> chain; // chain[i]: after names[0..i); [0] the root
};

// The steps of the last DOS path resolved from a root, as far as each was
// answered by a kept folder under the exact name (no listing, no host
// call): while no kept folder is dropped, the same DOS names from the same
// folder give the same answers.
struct DosWalk {
  std::uint64_t epoch = 0;
  Names names = Names::kLong;
  std::vector<std::string> dos;  // the DOS names of the steps
  std::vector<std::string> host; // the host names they led to
  std::vector<Folder *> chain;   // chain[i]: the folder before step i
};

struct Cache {
  std::vector<std::unique_ptr<Folder>> folders; // a few dozen: searched
  std::vector<std::uint64_t> hashes;            // folders[i]->hash, packed
  std::uint64_t clock = 0;
  std::uint64_t epoch = 1; // moves whenever a kept folder is dropped
  Walk walk;
  DosWalk dosWalk;
  Folder *lastRoot = nullptr;
  std::uint64_t lastRootEpoch = 0;
  std::uint64_t looks = 1; // generation: one DOS call, no change between
  int calls = 0;           // DOS calls under way
  bool openat2 = true;     // until the kernel says it has none
  bool rootActive = false;
  std::string root; // host path of the extract folder
  // A special file the last search showed, and the one the resolution
  // under way may replace (the last search's, when it was the one before).
  std::string shown;
  std::string offered;
};

Cache &C() {
  static Cache cache;
  return cache;
}

constexpr std::size_t kFoldersKept = 64;
constexpr long long kStampMarginNs = 50'000'000; // well over a clock tick

bool NeedsSlash(const std::string &folder) {
  return folder.empty() || folder.back() != '/';
}

std::string Join(const std::string &folder, const std::string &name) {
  if (NeedsSlash(folder)) {
    return folder + "/" + name;
  }
  return folder + name;
}

// FNV-1a, so that a child's hash follows from its folder's without the
// joined path being built.
constexpr std::uint64_t kHashStart = 0xcbf29ce484222325ULL;

std::uint64_t HashOn(std::uint64_t h, const char *p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    h = (h ^ static_cast<unsigned char>(p[i])) * 0x100000001b3ULL;
  }
  return h;
}

std::uint64_t PathHash(const std::string &path) {
  return HashOn(kHashStart, path.data(), path.size());
}

std::uint64_t ChildHash(const Folder &f, const std::string &name) {
  const std::uint64_t h = NeedsSlash(f.path) ? HashOn(f.hash, "/", 1) : f.hash;
  return HashOn(h, name.data(), name.size());
}

// path == Join(folder, name), without building the join.
bool IsJoin(const std::string &path, const std::string &folder,
            const std::string &name) {
  const std::size_t slash = NeedsSlash(folder) ? 1 : 0;
  return path.size() == folder.size() + slash + name.size() &&
         path.compare(0, folder.size(), folder) == 0 &&
         (slash == 0 || path[folder.size()] == '/') &&
         path.compare(folder.size() + slash, name.size(), name) == 0;
}

// Strictly below the extract folder: no link is followed there.
bool BelowRoot(const std::string &path) {
  const Cache &c = C();
  if (!c.rootActive || path.size() <= c.root.size() ||
      path.compare(0, c.root.size(), c.root) != 0) {
    return false;
  }
  return c.root.back() == '/' || path[c.root.size()] == '/';
}

// BelowRoot(Join(f->path, name)) for a name that is no "." or "..".
bool ChildBelowRoot(const std::string &folder) {
  const Cache &c = C();
  return c.rootActive && (folder == c.root || BelowRoot(folder));
}

bool SameStamp(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameStatus(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         SameStamp(a.st_mtim, b.st_mtim) && SameStamp(a.st_ctim, b.st_ctim) &&
         a.st_size == b.st_size && a.st_nlink == b.st_nlink;
}

bool StampIsOld(const struct stat &st) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long age =
      (static_cast<long long>(now.tv_sec) - st.st_mtim.tv_sec) * 1000000000LL +
      (now.tv_nsec - st.st_mtim.tv_nsec);
  return age > kStampMarginNs;
}

// ---- Opening folders
// ----------------------------------------------------------

// A folder below another, no link followed on the way: openat2 where the
// kernel has it, O_NOFOLLOW otherwise.
int OpenNoLinks(int dirFd, const std::string &name, int flags) {
#ifdef SYS_openat2
  Cache &c = C();
  if (c.openat2) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, dirFd, name.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
      return static_cast<int>(fd);
    }
    c.openat2 = false; // an old kernel, or a filter that forbids it
  }
#endif
  return openat(dirFd, name.c_str(), flags | O_NOFOLLOW);
}

// Opens a folder of a folder: readable when it may be read, else for
// lookups only. -1 with errno (ELOOP or ENOTDIR for a link when links are
// not followed).
int OpenFolderAt(int dirFd, const std::string &name, bool noLinks,
                 bool *readable) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int fd = noLinks ? OpenNoLinks(dirFd, name, flags)
                   : openat(dirFd, name.c_str(), flags);
  *readable = fd >= 0;
  if (fd < 0 && errno == EACCES) {
    // Search permission without read permission: lookups by exact name.
    fd = noLinks
             ? OpenNoLinks(dirFd, name, O_PATH | O_DIRECTORY | O_CLOEXEC)
             : openat(dirFd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  return fd;
}

void CloseFolder(Folder *f) {
  if (f->fd >= 0) {
    close(f->fd);
  }
  f->fd = -1;
  ++C().epoch; // it is dropped next: the walk may not hand it out again
}

// Closes and drops folders[i]; the last one takes its place.
void DropAt(std::size_t i) {
  Cache &c = C();
  CloseFolder(c.folders[i].get());
  c.folders[i] = std::move(c.folders.back());
  c.folders.pop_back();
  c.hashes[i] = c.hashes.back();
  c.hashes.pop_back();
}

// Drops a kept folder and every folder kept below it.
void DropTree(const std::string &path) {
  auto &folders = C().folders;
  const std::string prefix = path.back() == '/' ? path : path + "/";
  for (std::size_t i = 0; i < folders.size();) {
    const std::string &p = folders[i]->path;
    if (p == path || p.compare(0, prefix.size(), prefix) == 0) {
      DropAt(i);
    } else {
      ++i;
    }
  }
}

Folder *Keep(const std::string &path, int fd, bool readable,
             const struct stat &st) {
  auto f = std::make_unique<Folder>();
  f->path = path;
  f->hash = PathHash(path);
  f->fd = fd;
  f->readable = readable;
  f->st = st;
  f->used = ++C().clock;
  Folder *raw = f.get();
  DropTree(path);
  C().folders.push_back(std::move(f));
  C().hashes.push_back(raw->hash);
  return raw;
}

Folder *Kept(const std::string &path) {
  const std::uint64_t hash = PathHash(path);
  Cache &c = C();
  for (std::size_t i = 0; i < c.hashes.size(); ++i) {
    if (c.hashes[i] == hash && c.folders[i]->path == path) {
      c.folders[i]->used = ++c.clock;
      return c.folders[i].get();
    }
  }
  return nullptr;
}

// Kept(Join(parent->path, name)), without the join.
Folder *KeptChild(const Folder *parent, const std::string &name) {
  const std::uint64_t hash = ChildHash(*parent, name);
  Cache &c = C();
  for (std::size_t i = 0; i < c.hashes.size(); ++i) {
    if (c.hashes[i] == hash && IsJoin(c.folders[i]->path, parent->path, name)) {
      c.folders[i]->used = ++c.clock;
      return c.folders[i].get();
    }
  }
  return nullptr;
}

// Keeps the cache small: the folders used longest ago go first, down to
// half. Runs where no handle of a resolution is still in use.
void Trim() {
  auto &folders = C().folders;
  if (folders.size() <= kFoldersKept) {
    return;
  }
  while (folders.size() > kFoldersKept / 2) {
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < folders.size(); ++i) {
      oldest = folders[i]->used < folders[oldest]->used ? i : oldest;
    }
    DropAt(oldest);
  }
}

// The drive's root folder, opened as mapped (links in the mapping are the
// user's).
Folder *RootFolder(int drive) {
  const std::string &root = DriveRoot(drive);
  Cache &c = C();
  // The root of the last resolution, while nothing has been dropped.
  if (c.lastRoot != nullptr && c.lastRootEpoch == c.epoch &&
      c.lastRoot->path == root) {
    c.lastRoot->used = ++c.clock;
    return c.lastRoot;
  }
  if (Folder *f = Kept(root)) {
    c.lastRoot = f;
    c.lastRootEpoch = c.epoch;
    return f;
  }
  bool readable = true;
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    readable = false;
    fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  struct stat st {};
  if (fd < 0) {
    return nullptr;
  }
  if (fstat(fd, &st) != 0) {
    close(fd);
    return nullptr;
  }
  return Keep(root, fd, readable, st);
}

// A kept folder by host names below a drive's root: the first count names
// of parts, each opened from the one before. Null with errno when one is
// missing, no folder, or a link below the extract folder.
Folder *ChildFolder(Folder *f, const std::string &name);

Folder *FolderOf(int drive, const std::vector<std::string> &parts,
                 std::size_t count) {
  Folder *f = RootFolder(drive);
  if (f == nullptr) {
    return nullptr;
  }
  Cache &c = C();
  Walk &w = c.walk;
  std::size_t i = 0;
  if (w.epoch == c.epoch && !w.chain.empty() && w.chain[0] == f) {
    // Each folder passed counts as used, as a lookup would mark it.
    while (i < count && i < w.names.size() && w.names[i] == parts[i]) {
      f = w.chain[++i];
      f->used = ++c.clock;
    }
  }
  w.names.resize(i);
  w.chain.resize(i);
  w.chain.push_back(f);
  for (; i < count; ++i) {
    f = ChildFolder(f, parts[i]);
    // Opening a folder drops what was kept below it, never one above:
    // the chain so far stays valid.
    w.epoch = c.epoch;
    if (f == nullptr) {
      return nullptr;
    }
    w.names.push_back(parts[i]);
    w.chain.push_back(f);
  }
  w.epoch = c.epoch;
  return f;
}

// ---- Listings
// -----------------------------------------------------------------

std::uint32_t HashBytes(const char *s) {
  std::uint32_t hash = 2166136261u;
  for (; *s != '\0'; ++s) {
    hash = (hash ^ static_cast<unsigned char>(*s)) * 16777619u;
  }
  return hash;
}

std::uint32_t HashFold(const std::u32string &fold) {
  std::uint32_t hash = 2166136261u;
  for (char32_t c : fold) {
    hash = (hash ^ static_cast<std::uint32_t>(c)) * 16777619u;
  }
  return hash;
}

const char *NameOf(const Listing &l, std::uint32_t e) {
  return l.names.data() + l.entries[e].name;
}

// The slot of the entry whose 8.3 name is given, or the free slot where it
// would go. The index must have a slot.
std::size_t ShortSlot(const Listing &l, const char *shortName,
                      std::uint32_t hash) {
  const std::vector<std::uint32_t> &slots = l.byShort.slots;
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    if (slots[i] == 0 ||
        std::strcmp(l.entries[slots[i] - 1].shortName, shortName) == 0) {
      return i;
    }
  }
}

// The same for the entry a folded name stands for; the hash sorts out
// nearly all others, the folded names decide.
std::size_t FoldSlot(const Listing &l, const std::u32string &fold,
                     std::uint32_t hash) {
  const std::vector<std::uint32_t> &slots = l.byFold.slots;
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    if (slots[i] == 0) {
      return i;
    }
    const std::uint32_t e = slots[i] - 1;
    if (l.entries[e].fold == hash && FoldUtf8(NameOf(l, e)) == fold) {
      return i;
    }
  }
}

// Room for one more entry in an index: twice the slots when it would be
// more than half full, every entry put back where its hash leads.
void MakeRoom(Listing *l, bool fold) {
  HashIndex &index = fold ? l->byFold : l->byShort;
  if ((index.used + 1) * 2 <= index.slots.size()) {
    return;
  }
  std::vector<std::uint32_t> old = std::move(index.slots);
  index.slots.assign(std::max<std::size_t>(16, old.size() * 2), 0);
  const std::size_t mask = index.slots.size() - 1;
  for (const std::uint32_t slot : old) {
    if (slot == 0) {
      continue;
    }
    const Entry &e = l->entries[slot - 1];
    std::size_t i = (fold ? e.fold : HashBytes(e.shortName)) & mask;
    while (index.slots[i] != 0) {
      i = (i + 1) & mask;
    }
    index.slots[i] = slot;
  }
}

// Whether an 8.3 name is free; when it is and fits, entry e takes it.
bool ClaimShort(Listing *l, std::uint32_t e, const std::string &shortName) {
  if (shortName.size() > kShortMax) {
    return false;
  }
  MakeRoom(l, false);
  const std::size_t i =
      ShortSlot(*l, shortName.c_str(), HashBytes(shortName.c_str()));
  if (l->byShort.slots[i] != 0) {
    return false;
  }
  std::memcpy(l->entries[e].shortName, shortName.c_str(), shortName.size() + 1);
  l->byShort.slots[i] = e + 1;
  ++l->byShort.used;
  return true;
}

// Entry e under its folded name, unless an entry first by name has it.
void IndexFold(Listing *l, std::uint32_t e) {
  MakeRoom(l, true);
  const std::u32string fold = FoldUtf8(NameOf(*l, e));
  l->entries[e].fold = HashFold(fold);
  std::uint32_t &slot = l->byFold.slots[FoldSlot(*l, fold, l->entries[e].fold)];
  if (slot == 0) {
    slot = e + 1;
    ++l->byFold.used;
  } else if (std::strcmp(NameOf(*l, e), NameOf(*l, slot - 1)) < 0) {
    slot = e + 1;
  }
}

// A new entry at the end of the store (no index yet).
std::uint32_t AddEntry(Listing *l, const char *name, bool isDir) {
  Entry e;
  e.name = static_cast<std::uint32_t>(l->names.size());
  e.isDir = isDir;
  l->names.insert(l->names.end(), name, name + std::strlen(name) + 1);
  l->entries.push_back(e);
  return static_cast<std::uint32_t>(l->entries.size() - 1);
}

// Where a host name stands, or would, in the name order.
std::vector<std::uint32_t>::const_iterator NamePlace(const Listing &l,
                                                     const char *name) {
  return std::lower_bound(l.byName.begin(), l.byName.end(), name,
                          [&l](std::uint32_t e, const char *n) {
                            return std::strcmp(NameOf(l, e), n) < 0;
                          });
}

// The entry of a host name; -1 when there is none.
long FindName(const Listing &l, const std::string &name) {
  const auto it = NamePlace(l, name.c_str());
  return it != l.byName.end() && name == NameOf(l, *it) ? static_cast<long>(*it)
                                                        : -1;
}

void ClearListing(Listing *l) {
  l->valid = false;
  l->names.clear();
  l->entries.clear();
  l->byName.clear();
  l->byFold = {};
  l->byShort = {};
}

// The long name: the OEM form of the host name, the 8.3 name when it has
// none.
HostEntry HostEntryOf(const Listing &l, std::uint32_t e) {
  HostEntry h;
  h.name = NameOf(l, e);
  h.shortName = l.entries[e].shortName;
  h.isDir = l.entries[e].isDir;
  if (!HostNameToOem(h.name, &h.longName)) {
    h.longName = h.shortName;
  }
  return h;
}

// The names of one entry on its own, as a listing would give them when no
// other entry claims its 8.3 name.
HostEntry NamesOf(const std::string &name, bool isDir) {
  HostEntry e;
  e.name = name;
  e.isDir = isDir;
  const bool exact = HostNameToOem(name, &e.longName);
  e.shortName = exact && IsValid83(e.longName) ? OemUpper(e.longName)
                                               : AliasCandidate(name, 1);
  if (e.longName.empty()) {
    e.longName = e.shortName;
  }
  return e;
}

int ByName(const void *a, const void *b, void *listing) {
  const Listing &l = *static_cast<const Listing *>(listing);
  return std::strcmp(NameOf(l, *static_cast<const std::uint32_t *>(a)),
                     NameOf(l, *static_cast<const std::uint32_t *>(b)));
}

bool ScanFolder(Folder *f, const struct stat &st) {
  Listing &l = f->listing;
  ClearListing(&l);
  if (!f->readable || lseek(f->fd, 0, SEEK_SET) != 0) {
    return false;
  }
  alignas(8) char buffer[32768];
  for (;;) {
    const ssize_t n = getdents64(f->fd, buffer, sizeof buffer);
    if (n < 0) {
      ClearListing(&l);
      return false;
    }
    if (n == 0) {
      break;
    }
    for (ssize_t at = 0; at < n;) {
      const auto *d = reinterpret_cast<const struct dirent64 *>(buffer + at);
      at += d->d_reclen;
      if (std::strcmp(d->d_name, ".") == 0 ||
          std::strcmp(d->d_name, "..") == 0) {
        continue;
      }
      bool isDir = d->d_type == DT_DIR;
      if (d->d_type == DT_UNKNOWN) {
        struct stat est {};
        isDir = fstatat(f->fd, d->d_name, &est, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(est.st_mode);
      }
      AddEntry(&l, d->d_name, isDir);
    }
  }
  l.byName.resize(l.entries.size());
  for (std::uint32_t e = 0; e < l.byName.size(); ++e) {
    l.byName[e] = e;
  }
  // libc's sort: std::sort would weigh more in the stub.
  if (l.byName.size() > 1) {
    qsort_r(l.byName.data(), l.byName.size(), sizeof(std::uint32_t), ByName,
            &l);
  }
  // In name order, 8.3 names first claim their own upper-case form; the
  // others, and a second name that differs only in case, get aliases.
  for (const std::uint32_t e : l.byName) {
    std::string oem;
    if (HostNameToOem(NameOf(l, e), &oem) && IsValid83(oem)) {
      ClaimShort(&l, e, OemUpper(oem));
    }
  }
  for (const std::uint32_t e : l.byName) {
    for (int n = 1; l.entries[e].shortName[0] == '\0'; ++n) {
      ClaimShort(&l, e, AliasCandidate(NameOf(l, e), n));
    }
    IndexFold(&l, e);
  }
  l.valid = true;
  l.st = st;
  l.trusted = StampIsOld(st);
  return true;
}

// The listing of a kept folder, checked against the folder's status once
// per DOS call and read again when it moved; null when it cannot be read.
const Listing *ListingOf(Folder *f) {
  Cache &c = C();
  Listing &l = f->listing;
  if (l.valid && f->checked == c.looks) {
    return &l;
  }
  struct stat st {};
  if (fstat(f->fd, &st) != 0) {
    l.valid = false;
    return nullptr;
  }
  f->checked = c.looks;
  if (l.valid && l.trusted && SameStatus(l.st, st)) {
    return &l;
  }
  return ScanFolder(f, st) ? &l : nullptr;
}

// The binding made an entry in a folder: it is added in place, and the
// folder's new status becomes the one the listing belongs to.
void NoteAdded(Folder *f, const std::string &name, bool isDir) {
  Listing &l = f->listing;
  if (!l.valid) {
    return;
  }
  const HostEntry names = NamesOf(name, isDir);
  struct stat st {};
  if (FindName(l, name) >= 0 || fstat(f->fd, &st) != 0) {
    l.valid = false;
    return;
  }
  const auto place = NamePlace(l, name.c_str()) - l.byName.begin();
  const std::uint32_t e = AddEntry(&l, name.c_str(), isDir);
  if (!ClaimShort(&l, e, names.shortName)) {
    l.valid = false; // an alias would move: read again
    return;
  }
  l.byName.insert(l.byName.begin() + place, e);
  IndexFold(&l, e);
  l.st = st;
  l.trusted = true;
}

void NoteRemoved(Folder *f, const std::string &name) {
  f->listing.valid = false;
  DropTree(Join(f->path, name));
}

// The host name of an existing entry that a DOS name matches in a folder.
bool LookupName(Folder *f, const std::string &oemName, Names names,
                std::string *hostName, bool *byKept = nullptr) {
  std::string exact;
  std::string wanted;
  if (names == Names::kLong) {
    if (!IsValidLongName(oemName)) {
      return false;
    }
    exact = OemNameToHost(oemName);
  } else {
    wanted = TruncateTo83(oemName);
    if (wanted.empty()) {
      return false;
    }
    exact = OemNameToHost(wanted);
  }
  // A folder kept under that very name answers at once.
  if (KeptChild(f, exact) != nullptr) {
    *hostName = exact;
    if (byKept != nullptr) {
      *byKept = true;
    }
    return true;
  }
  const Listing *l = ListingOf(f);
  if (l == nullptr) {
    // A folder that cannot be read: its exact names only.
    struct stat st {};
    if (fstatat(f->fd, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      *hostName = exact;
      return true;
    }
    return false;
  }
  // A host name spelled exactly as asked always owns it.
  if (FindName(*l, exact) >= 0) {
    *hostName = exact;
    return true;
  }
  auto byShort = [&](const std::string &shortName) {
    if (l->byShort.slots.empty()) {
      return false;
    }
    const std::uint32_t slot = l->byShort.slots[ShortSlot(
        *l, shortName.c_str(), HashBytes(shortName.c_str()))];
    if (slot == 0) {
      return false;
    }
    *hostName = NameOf(*l, slot - 1);
    return true;
  };
  if (names == Names::kLong) {
    if (!l->byFold.slots.empty()) {
      const std::u32string fold = FoldUtf8(exact);
      const std::uint32_t slot =
          l->byFold.slots[FoldSlot(*l, fold, HashFold(fold))];
      if (slot != 0) {
        *hostName = NameOf(*l, slot - 1);
        return true;
      }
    }
    // An 8.3 alias that a short path carries.
    return IsValid83(oemName) && byShort(OemUpper(oemName));
  }
  return byShort(wanted);
}

// A kept folder of a kept folder, opened when not kept yet.
Folder *ChildFolder(Folder *f, const std::string &name) {
  if (Folder *kept = KeptChild(f, name)) {
    return kept;
  }
  const std::string child = Join(f->path, name);
  bool readable = false;
  const int fd = OpenFolderAt(f->fd, name, BelowRoot(child), &readable);
  if (fd < 0) {
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    close(fd);
    errno = ENOTDIR;
    return nullptr;
  }
  return Keep(child, fd, readable, st);
}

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

void NoteFolder(DosPlace *place, Folder *f, std::size_t count) {
  place->folder = f;
  place->folderCount = count;
  place->folderEpoch = C().epoch;
}

Folder *ParentOf(const DosPlace &place) {
  if (place.parts.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  return FolderAt(place, place.parts.size() - 1);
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

// ---- Looks ------------------------------------------------------------------

void BeginLooks() {
  Cache &c = C();
  if (c.calls++ == 0) {
    ++c.looks;
    Trim();
  }
}

void EndLooks() {
  Cache &c = C();
  if (c.calls > 0) {
    --c.calls;
  }
}

void ForgetLooks() {
  ++C().looks;
}

void ForgetAllFolders() {
  for (auto &f : C().folders) {
    CloseFolder(f.get());
  }
  C().folders.clear();
  C().hashes.clear();
}

void NoteSearchFound(const DosPlace &place) {
  Cache &c = C();
  c.shown.clear();
  if (place.isOther && !S_ISLNK(place.st.st_mode)) {
    c.shown = place.HostPath();
  }
}

void UseOpenat2(bool on) {
  ForgetAllFolders();
  C().openat2 = on;
}

int KeptFolderCount() {
  return static_cast<int>(C().folders.size());
}

std::string DosPlace::HostPath() const {
  return HostOf(drive, parts);
}

void NameExtractFolder(const char *dosPath) {
  Cache &c = C();
  // Handles opened under the other rule are not reused.
  ForgetAllFolders();
  c.rootActive = false;
  c.root.clear();
  std::string host;
  if (dosPath == nullptr || *dosPath == '\0' ||
      !PosixDosToHost(dosPath, &host)) {
    return;
  }
  while (host.size() > 1 && host.back() == '/') {
    host.pop_back();
  }
  c.root = host;
  c.rootActive = true;
}

// ---- Changes
// ------------------------------------------------------------------

int OpenFileAt(const DosPlace &place, int flags, struct stat *st) {
  Folder *f = ParentOf(place);
  if (f == nullptr) {
    return -1;
  }
  if (!place.exists) {
    errno = ENOENT;
    return -1;
  }
  if (place.isDir) {
    errno = EISDIR;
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

// ---- Listings
// -----------------------------------------------------------------

std::vector<HostEntry> ListFolder(const DosPlace &folder) {
  std::vector<HostEntry> entries;
  Folder *f = FolderAt(folder, folder.parts.size());
  const Listing *l = f != nullptr ? ListingOf(f) : nullptr;
  if (l != nullptr) {
    entries.reserve(l->byName.size());
    for (const std::uint32_t e : l->byName) {
      entries.push_back(HostEntryOf(*l, e));
    }
  }
  return entries;
}

bool StatEntry(const DosPlace &folder, const std::string &name, struct stat *st,
               bool *isOther) {
  Folder *f = FolderAt(folder, folder.parts.size());
  return f != nullptr && StatAt(f, name, st, isOther);
}

bool EntryNames(const DosPlace &place, HostEntry *entry) {
  if (place.parts.empty()) {
    return false;
  }
  const std::string &name = place.parts.back();
  Folder *f = ParentOf(place);
  if (f != nullptr && f->listing.valid) {
    const long e = FindName(f->listing, name);
    if (e >= 0) {
      *entry = HostEntryOf(f->listing, static_cast<std::uint32_t>(e));
      return true;
    }
  }
  if (f != nullptr) {
    if (const Listing *l = ListingOf(f)) {
      const long e = FindName(*l, name);
      if (e >= 0) {
        *entry = HostEntryOf(*l, static_cast<std::uint32_t>(e));
        return true;
      }
    }
  }
  *entry = NamesOf(name, place.isDir);
  return true;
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
  if (m.epoch != c.epoch || m.names != names || m.chain.empty() ||
      m.chain[0] != f) {
    m.epoch = c.epoch;
    m.names = names;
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
    if (!IsValidLongName(last)) {
      return w16::DOSERR_PATH_NOT_FOUND;
    }
    created = OemNameToHost(last);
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

} // namespace posixdos

// ---- The binding's entry points ---------------------------------------------

bool PosixDosToHost(const char *dosPath, std::string *hostPath) {
  using namespace posixdos;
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
  using namespace posixdos;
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
