// What the resolver's parts share inside the host file system: the kept
// folder handles (folders.cpp), their listings (listing.cpp) and the
// resolution that walks them (resolver.cpp).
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
#pragma once

#include "platform/posix/hostfs/resolver.h"

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace posixhost {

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
  bool utf8 = false;            // the names below the extract folder were UTF-8
  std::vector<std::string> dos; // the DOS names of the steps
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

Cache &C();

// ---- The kept folders (folders.cpp) -----------------------------------------

std::string Join(const std::string &folder, const std::string &name);
bool BelowRoot(const std::string &path);
bool ChildBelowRoot(const std::string &folder);
// The host form of a DOS long name that goes in the folder at host path
// folder: UTF-8 as it stands below the extract folder while the member's
// name is UTF-8, else converted from OEM. False for a name no file can have.
// Names below the extract folder are UTF-8 (SetMemberNameForm), not OEM.
extern bool g_utf8Below;
bool DosNameToHost(const std::string &folder, const std::string &name,
                   std::string *host);
bool SameStatus(const struct stat &a, const struct stat &b);
bool StampIsOld(const struct stat &st);
// -1 with errno; *readable says whether the folder may be listed.
int OpenFolderAt(int dirFd, const std::string &name, bool noLinks,
                 bool *readable);
void DropTree(const std::string &path);
Folder *Keep(const std::string &path, int fd, bool readable,
             const struct stat &st);
Folder *KeptChild(const Folder *parent, const std::string &name);
void Trim();
Folder *RootFolder(int drive);
Folder *FolderOf(int drive, const std::vector<std::string> &parts,
                 std::size_t count);
Folder *ChildFolder(Folder *f, const std::string &name);

// ---- Listings (listing.cpp) -------------------------------------------------

long FindName(const Listing &l, const std::string &name);
HostEntry HostEntryOf(const Listing &l, std::uint32_t e);
const Listing *ListingOf(Folder *f);
void NoteAdded(Folder *f, const std::string &name, bool isDir);
void NoteRemoved(Folder *f, const std::string &name);
void NoteGone(Folder *f, const std::string &name);
void NoteStatus(Folder *f);
bool LookupName(Folder *f, const std::string &oemName, Names names,
                std::string *hostName, bool *byKept = nullptr);

// ---- Resolution (resolver.cpp) ----------------------------------------------

bool StatAt(Folder *f, const std::string &name, struct stat *st, bool *isOther);
Folder *FolderAt(const DosPlace &place, std::size_t count);
Folder *ParentOf(const DosPlace &place);

} // namespace posixhost
