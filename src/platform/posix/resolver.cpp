// The resolver of the posix binding: DOS paths to host places, with the
// listings of folders that case-insensitive and 8.3 lookups need.
#include "platform/posix/resolver.h"

#include "platform/common/codepages.h"
#include "platform/dos.h"
#include "platform/posix/names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

namespace posixdos {

namespace {

using w16::WORD;

// ---- Looks at host paths ----------------------------------------------------
//
// One DOS call looks at the same host paths several times (a search
// resolves the folder, checks the name, reads the folder's listing and
// takes the entry's status). Within a call the answers are kept; they are
// forgotten when the binding changes something and when the call ends.

struct KeptLook {
  std::string path;
  bool follow = true;
  int result = 0;
  int error = 0;
  struct stat st {};
};

struct Looks {
  int calls = 0; // DOS calls under way
  std::vector<KeptLook> kept;
};

Looks &LookState() {
  static Looks looks;
  return looks;
}

constexpr std::size_t kLooksKept = 32;

bool StatHost(const std::string &path, bool *isDir) {
  struct stat st {};
  if (LookAt(path, true, &st) != 0) {
    struct stat lst {};
    if (LookAt(path, false, &lst) != 0) {
      return false;
    }
    *isDir = false; // a dangling link: there, but nothing to open
    return true;
  }
  *isDir = S_ISDIR(st.st_mode);
  return true;
}
// ---- Folder listings --------------------------------------------------------
//
// Case-insensitive and 8.3 lookups need the whole folder. Reading it for
// every lookup makes unpacking n files into one folder cost n squared, so
// the last few listings are kept. A listing is checked against the
// folder's status before each use; entries the binding creates itself are
// added in place. A listing read while the folder's time stamp is still
// recent is not trusted (another change within the same clock tick would
// not move the stamp) until the binding's own change confirms it.

struct Listing {
  std::string path;
  struct stat st {};
  bool trusted = false;
  std::uint64_t used = 0;
  std::map<std::string, HostEntry> entries;               // by host name
  std::unordered_map<std::u32string, std::string> byFold; // first by name
  std::unordered_map<std::string, std::string> byShort;
};

constexpr std::size_t kListingsKept = 8;
constexpr long long kStampMarginNs = 50'000'000; // well over a clock tick

std::vector<std::unique_ptr<Listing>> &Listings() {
  static std::vector<std::unique_ptr<Listing>> listings;
  return listings;
}

std::uint64_t NextUse() {
  static std::uint64_t counter = 0;
  return ++counter;
}

bool SameStatus(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec && a.st_size == b.st_size &&
         a.st_nlink == b.st_nlink;
}

bool StampIsOld(const struct stat &st) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long age =
      (static_cast<long long>(now.tv_sec) - st.st_mtim.tv_sec) * 1000000000LL +
      (now.tv_nsec - st.st_mtim.tv_nsec);
  return age > kStampMarginNs;
}

void IndexEntry(Listing *listing, const HostEntry &e) {
  listing->byShort[e.shortName] = e.name;
  const std::u32string fold = FoldUtf8(e.name);
  const auto it = listing->byFold.find(fold);
  if (it == listing->byFold.end() || e.name < it->second) {
    listing->byFold[fold] = e.name;
  }
}

void ScanFolder(Listing *listing) {
  listing->entries.clear();
  listing->byFold.clear();
  listing->byShort.clear();
  DIR *dir = opendir(listing->path.c_str());
  if (dir == nullptr) {
    return;
  }
  while (const dirent *d = readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) {
      continue;
    }
    HostEntry e;
    e.name = d->d_name;
    if (d->d_type == DT_DIR) {
      e.isDir = true;
    } else if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) {
      bool isDir = false;
      e.isDir = StatHost(listing->path + "/" + e.name, &isDir) && isDir;
    }
    listing->entries.emplace(e.name, std::move(e));
  }
  closedir(dir);
  // In name order, 8.3 names first claim their own upper-case form; the
  // others, and a second name that differs only in case, get aliases.
  std::set<std::string> taken;
  for (auto &[name, e] : listing->entries) {
    const bool exact = HostNameToOem(name, &e.longName);
    if (exact && IsValid83(e.longName)) {
      std::string upper = OemUpper(e.longName);
      if (taken.insert(upper).second) {
        e.shortName = std::move(upper);
      }
    }
  }
  for (auto &[name, e] : listing->entries) {
    for (int n = 1; e.shortName.empty(); ++n) {
      std::string alias = AliasCandidate(name, n);
      if (taken.insert(alias).second) {
        e.shortName = std::move(alias);
      }
    }
    if (e.longName.empty()) {
      e.longName = e.shortName;
    }
    IndexEntry(listing, e);
  }
}

// The listing of a folder, read again when the folder changed; null when
// the folder cannot be read.
const Listing *GetListing(const std::string &hostFolder) {
  struct stat st {};
  if (LookAt(hostFolder, true, &st) != 0 || !S_ISDIR(st.st_mode)) {
    return nullptr;
  }
  auto &listings = Listings();
  Listing *slot = nullptr;
  for (auto &l : listings) {
    if (l->path == hostFolder) {
      slot = l.get();
      break;
    }
  }
  if (slot != nullptr && slot->trusted && SameStatus(slot->st, st)) {
    slot->used = NextUse();
    return slot;
  }
  if (slot == nullptr) {
    if (listings.size() < kListingsKept) {
      listings.push_back(std::make_unique<Listing>());
      slot = listings.back().get();
    } else {
      slot = listings.front().get();
      for (auto &l : listings) {
        slot = l->used < slot->used ? l.get() : slot;
      }
    }
    slot->path = hostFolder;
  }
  ScanFolder(slot);
  slot->st = st;
  slot->trusted = StampIsOld(st);
  slot->used = NextUse();
  return slot;
}

void DropListing(const std::string &hostFolder) {
  auto &listings = Listings();
  for (auto it = listings.begin(); it != listings.end(); ++it) {
    if ((*it)->path == hostFolder) {
      listings.erase(it);
      return;
    }
  }
}

// The binding made an entry: add it as a new reading would, or read the
// folder again next time when its 8.3 name would move another one's.
void NoteEntryAdded(const std::string &hostFolder, const std::string &name,
                    bool isDir) {
  Listing *listing = nullptr;
  for (auto &l : Listings()) {
    if (l->path == hostFolder) {
      listing = l.get();
    }
  }
  if (listing == nullptr) {
    return;
  }
  HostEntry e;
  e.name = name;
  e.isDir = isDir;
  const bool exact = HostNameToOem(name, &e.longName);
  e.shortName = exact && IsValid83(e.longName) ? OemUpper(e.longName)
                                               : AliasCandidate(name, 1);
  struct stat st {};
  if (listing->entries.count(name) != 0 ||
      listing->byShort.count(e.shortName) != 0 ||
      stat(hostFolder.c_str(), &st) != 0) {
    DropListing(hostFolder);
    return;
  }
  if (e.longName.empty()) {
    e.longName = e.shortName;
  }
  IndexEntry(listing, e);
  listing->entries.emplace(name, std::move(e));
  listing->st = st;
  listing->trusted = true;
}

// The host name of an existing entry that a DOS name matches in a folder.
bool LookupName(const std::string &hostFolder, const std::string &oemName,
                Names names, std::string *hostName) {
  struct stat st {};
  if (names == Names::kLong) {
    if (!IsValidLongName(oemName)) {
      return false;
    }
    const std::string utf8 = cp::OemToUtf8(oemName);
    if (LookAt(hostFolder + "/" + utf8, false, &st) == 0) {
      *hostName = utf8;
      return true;
    }
    const Listing *listing = GetListing(hostFolder);
    if (listing == nullptr) {
      return false;
    }
    const auto it = listing->byFold.find(FoldUtf8(utf8));
    if (it != listing->byFold.end()) {
      *hostName = it->second;
      return true;
    }
    // An 8.3 alias that a short path carries.
    if (IsValid83(oemName)) {
      const auto alias = listing->byShort.find(OemUpper(oemName));
      if (alias != listing->byShort.end()) {
        *hostName = alias->second;
        return true;
      }
    }
    return false;
  }
  const std::string wanted = TruncateTo83(oemName);
  if (wanted.empty()) {
    return false;
  }
  // A host name spelled exactly as the 8.3 name always owns it: it sorts
  // before every other spelling of it.
  const std::string exact = cp::OemToUtf8(wanted);
  if (LookAt(hostFolder + "/" + exact, false, &st) == 0) {
    *hostName = exact;
    return true;
  }
  const Listing *listing = GetListing(hostFolder);
  if (listing == nullptr) {
    return false;
  }
  const auto it = listing->byShort.find(wanted);
  if (it == listing->byShort.end()) {
    return false;
  }
  *hostName = it->second;
  return true;
}

// Names spelled on the host exactly as given need no lookup one by one: a
// host path that exists as a whole settles every component of it at once,
// just as the exact tries of LookupName would. False when a name is one
// that only the lookup may judge.
bool AppendExactNames(const std::vector<std::string> &given,
                      std::vector<std::string> *parts) {
  for (const auto &part : given) {
    if (!IsValidLongName(part)) {
      return false;
    }
    parts->push_back(cp::OemToUtf8(part));
  }
  return true;
}
} // namespace

// ---- Looks ------------------------------------------------------------------

void BeginLooks() {
  Looks &l = LookState();
  if (l.calls++ == 0) {
    l.kept.clear();
  }
}

void EndLooks() {
  Looks &l = LookState();
  if (l.calls > 0 && --l.calls == 0) {
    l.kept.clear();
  }
}

void ForgetLooks() {
  LookState().kept.clear();
}

int LookAt(const std::string &path, bool follow, struct stat *st) {
  Looks &l = LookState();
  if (l.calls > 0) {
    for (const KeptLook &k : l.kept) {
      if (k.follow == follow && k.path == path) {
        *st = k.st;
        errno = k.error;
        return k.result;
      }
    }
  }
  const int result = follow ? stat(path.c_str(), st) : lstat(path.c_str(), st);
  if (l.calls > 0 && l.kept.size() < kLooksKept) {
    const int error = result != 0 ? errno : 0;
    KeptLook k;
    k.path = path;
    k.follow = follow;
    k.result = result;
    k.error = error;
    if (result == 0) {
      k.st = *st;
    }
    l.kept.push_back(std::move(k));
    errno = error;
  }
  return result;
}
std::vector<HostEntry> ListHostFolder(const std::string &hostFolder) {
  std::vector<HostEntry> entries;
  if (const Listing *listing = GetListing(hostFolder)) {
    entries.reserve(listing->entries.size());
    for (const auto &[name, e] : listing->entries) {
      entries.push_back(e);
    }
  }
  return entries;
}

bool FindHostEntry(const std::string &hostFolder, const std::string &name,
                   HostEntry *entry) {
  const Listing *listing = GetListing(hostFolder);
  if (listing == nullptr) {
    return false;
  }
  const auto it = listing->entries.find(name);
  if (it == listing->entries.end()) {
    return false;
  }
  *entry = it->second;
  return true;
}

void ForgetAllFolders() {
  Listings().clear();
}

std::string DosPlace::HostPath() const {
  return HostOf(drive, parts);
}

void NoteCreated(const DosPlace &place, bool isDir) {
  if (place.parts.empty()) {
    return;
  }
  std::vector<std::string> parent(place.parts.begin(), place.parts.end() - 1);
  NoteEntryAdded(HostOf(place.drive, parent), place.parts.back(), isDir);
}
// ---- Resolution -------------------------------------------------------------

WORD ResolveFolder(const char *dosPath, Names names, DosPlace *folder,
                   std::string *last) {
  EnsureDrivesLoaded();
  ParsedPath parsed;
  if (!ParseDosPath(dosPath, &parsed) || !DriveMapped(parsed.drive)) {
    return w16::DOSERR_PATH_NOT_FOUND;
  }
  folder->drive = parsed.drive;
  folder->parts.clear();
  if (!parsed.absolute) {
    folder->parts = CurrentParts(parsed.drive);
  }
  last->clear();
  if (!parsed.parts.empty()) {
    *last = parsed.parts.back();
    parsed.parts.pop_back();
  }
  if (names == Names::kLong) {
    std::vector<std::string> exact = folder->parts;
    struct stat st {};
    if (AppendExactNames(parsed.parts, &exact) &&
        LookAt(HostOf(parsed.drive, exact), true, &st) == 0 &&
        S_ISDIR(st.st_mode)) {
      folder->parts = std::move(exact);
      folder->exists = true;
      folder->isDir = true;
      return 0;
    }
  }
  for (const auto &part : parsed.parts) {
    if (part == ".") {
      continue;
    }
    if (part == "..") {
      if (folder->parts.empty()) {
        return w16::DOSERR_PATH_NOT_FOUND;
      }
      folder->parts.pop_back();
      continue;
    }
    std::string hostName;
    if (!LookupName(folder->HostPath(), part, names, &hostName)) {
      return w16::DOSERR_PATH_NOT_FOUND;
    }
    folder->parts.push_back(hostName);
  }
  bool isDir = false;
  if (!StatHost(folder->HostPath(), &isDir) || !isDir) {
    return w16::DOSERR_PATH_NOT_FOUND;
  }
  folder->exists = true;
  folder->isDir = true;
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
    return 0;
  }
  std::string hostName;
  if (LookupName(place->HostPath(), last, names, &hostName)) {
    place->parts.push_back(hostName);
    bool isDir = false;
    place->exists = StatHost(place->HostPath(), &isDir);
    place->isDir = place->exists && isDir;
    return 0;
  }
  // Missing: the name a new file or folder would get.
  std::string created;
  if (names == Names::kLong) {
    if (!IsValidLongName(last)) {
      return w16::DOSERR_PATH_NOT_FOUND;
    }
    created = cp::OemToUtf8(last);
  } else {
    const std::string shortName = TruncateTo83(last);
    if (shortName.empty()) {
      return w16::DOSERR_PATH_NOT_FOUND;
    }
    created = cp::OemToUtf8(shortName);
  }
  place->parts.push_back(created);
  place->exists = false;
  place->isDir = false;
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
  std::vector<std::string> walked;
  for (std::size_t i = 0; i < place.parts.size(); ++i) {
    const std::string &part = place.parts[i];
    const std::string parent = HostOf(place.drive, walked);
    std::string name;
    bool found = false;
    std::string oem;
    if (form != 1 && HostNameToOem(part, &oem)) {
      name = oem;
      found = true;
    } else {
      HostEntry e;
      if (FindHostEntry(parent, part, &e)) {
        name = form == 1 ? e.shortName : e.longName;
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
    walked.push_back(part);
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
  ParsedPath parsed;
  if (!ParseDosPath(dosPath, &parsed) || !DriveMapped(parsed.drive)) {
    return false;
  }
  std::vector<std::string> parts;
  if (!parsed.absolute) {
    parts = CurrentParts(parsed.drive);
  }
  if (PlainNames() == Names::kLong && !parsed.parts.empty()) {
    // The whole path, or all but its last name, as given.
    std::vector<std::string> exact = parts;
    const std::vector<std::string> folder(parsed.parts.begin(),
                                          parsed.parts.end() - 1);
    struct stat st {};
    if (AppendExactNames(folder, &exact) &&
        stat(HostOf(parsed.drive, exact).c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode)) {
      std::string hostName;
      if (LookupName(HostOf(parsed.drive, exact), parsed.parts.back(),
                     Names::kLong, &hostName)) {
        exact.push_back(hostName);
      } else if (parsed.parts.back() == "..") {
        if (!exact.empty()) {
          exact.pop_back();
        }
      } else if (parsed.parts.back() != ".") {
        exact.push_back(cp::OemToUtf8(parsed.parts.back()));
      }
      *hostPath = HostOf(parsed.drive, exact);
      return true;
    }
  }
  // Existing names as the host spells them; from the first missing one on,
  // the names as given.
  bool existing = true;
  for (const auto &part : parsed.parts) {
    if (part == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      }
      continue;
    }
    if (part == ".") {
      continue;
    }
    std::string hostName;
    if (existing && LookupName(HostOf(parsed.drive, parts), part, PlainNames(),
                               &hostName)) {
      parts.push_back(hostName);
    } else {
      existing = false;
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
