// The kept folder handles of the host file system: folders opened one name
// at a time from a drive's root, never through a link below the extract
// folder, and kept so that a walk opens each folder once.
#include "platform/posix/hostfs/cache.h"

#include "platform/common/codepages.h"
#include "platform/common/utf8.h"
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

__attribute__((noinline)) Folder::~Folder() = default;

Cache &C() {
  static Cache cache;
  return cache;
}

namespace {

constexpr std::size_t kFoldersKept = 64;
constexpr long long kStampMarginNs = 50'000'000; // well over a clock tick

bool NeedsSlash(const std::string &folder) {
  return folder.empty() || folder.back() != '/';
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

bool SameStamp(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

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

} // namespace

std::string Join(const std::string &folder, const std::string &name) {
  if (NeedsSlash(folder)) {
    return folder + "/" + name;
  }
  return folder + name;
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

// ---- Kept folders -----------------------------------------------------------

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

bool g_utf8Below;

[[gnu::noinline]] bool DosNameToHost(const std::string &folder,
                                     const std::string &name,
                                     std::string *host) {
  if (!IsValidLongName(name)) {
    return false;
  }
  if (g_utf8Below && ChildBelowRoot(folder)) {
    std::size_t pos = 0;
    char32_t ch = 0;
    while (pos < name.size()) {
      if (!utf8::Decode(name, &pos, &ch)) {
        return false; // bytes that are no UTF-8 name no file
      }
    }
    *host = name;
    return true;
  }
  *host = OemNameToHost(name);
  return true;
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

} // namespace posixhost

void w16::SetMemberNameForm(BOOL utf8) {
  posixhost::g_utf8Below = utf8 != FALSE;
}
