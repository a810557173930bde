// The listings of kept folders: each folder's names, case-folded and with
// their 8.3 names, read once and kept true by the binding's own changes.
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

void ClearListing(Listing *l) {
  l->valid = false;
  l->names.clear();
  l->entries.clear();
  l->byName.clear();
  l->byFold = {};
  l->byShort = {};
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

} // namespace

// The entry of a host name; -1 when there is none.
long FindName(const Listing &l, const std::string &name) {
  const auto it = NamePlace(l, name.c_str());
  return it != l.byName.end() && name == NameOf(l, *it) ? static_cast<long>(*it)
                                                        : -1;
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

namespace {

// Takes entry e out of an index by shifting back the entries after it in
// its run, so that every probe still finds them. False when e is not there.
bool Unindex(Listing *l, bool fold, std::uint32_t e) {
  HashIndex &index = fold ? l->byFold : l->byShort;
  if (index.slots.empty()) {
    return false;
  }
  const std::size_t mask = index.slots.size() - 1;
  const Entry &entry = l->entries[e];
  std::size_t i = (fold ? entry.fold : HashBytes(entry.shortName)) & mask;
  while (index.slots[i] != e + 1) {
    if (index.slots[i] == 0) {
      return false;
    }
    i = (i + 1) & mask;
  }
  index.slots[i] = 0;
  --index.used;
  for (std::size_t j = (i + 1) & mask; index.slots[j] != 0;
       j = (j + 1) & mask) {
    const Entry &other = l->entries[index.slots[j] - 1];
    const std::size_t home =
        (fold ? other.fold : HashBytes(other.shortName)) & mask;
    // The entry at j may move to the hole at i unless its home lies
    // cyclically in (i, j].
    const bool stays =
        i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (!stays) {
      index.slots[i] = index.slots[j];
      index.slots[j] = 0;
      i = j;
    }
  }
  return true;
}

} // namespace

// The folder's listing without the entry of a file the binding removed or
// renamed away. The entry added last (a member's own file is made just
// before it goes) is taken out; any other makes the listing be read again.
void NoteGone(Folder *f, const std::string &name) {
  Listing &l = f->listing;
  const long found = l.valid ? FindName(l, name) : -1;
  if (found < 0 || static_cast<std::size_t>(found) + 1 != l.entries.size() ||
      l.entries[found].isDir) {
    NoteRemoved(f, name);
    return;
  }
  const auto e = static_cast<std::uint32_t>(found);
  if (!Unindex(&l, true, e) || !Unindex(&l, false, e)) {
    l.valid = false;
    return;
  }
  l.byName.erase(NamePlace(l, name.c_str()));
  l.names.resize(l.entries[e].name);
  l.entries.pop_back();
}

// The folder's status after the binding's own change, which left the
// listing true.
void NoteStatus(Folder *f) {
  struct stat st {};
  if (!f->listing.valid || fstat(f->fd, &st) != 0) {
    f->listing.valid = false;
    return;
  }
  f->listing.st = st;
}

// The host name of an existing entry that a DOS name matches in a folder.
bool LookupName(Folder *f, const std::string &oemName, Names names,
                std::string *hostName, bool *byKept) {
  std::string exact;
  std::string wanted;
  if (names == Names::kLong) {
    if (!DosNameToHost(f->path, oemName, &exact)) {
      return false;
    }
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

// ---- Listings of DOS places ------------------------------------------------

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

} // namespace posixhost
