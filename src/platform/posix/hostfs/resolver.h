// What a DOS path names on the host: the resolver of the posix binding.
//
// Paths are resolved one name at a time from handles of folders, never as
// strings: each folder reached is opened relative to the one before, and
// the handles are kept, so that a walk over one archive opens each folder
// once. DOS compares names without regard to case and, without long names,
// knows only 8.3 names; names the exact host spelling does not settle are
// looked up in the folder's listing, read once and kept true by the
// binding's own changes and by the folder's status.
//
// The folder an Unzip extracts into may be named (SetExtractFolder): below
// it no link is ever followed. A link met as a folder on the way stops the
// resolution; a link (or any entry that is no file or folder) where the
// last name goes is an entry of its own, which a create replaces and an
// open refuses.
#pragma once

#include <string>
#include <vector>

#include "platform/posix/hostfs/drives.h"
#include "platform/types.h"

#include <sys/stat.h>

namespace posixhost {

// A place a DOS path names: a drive and the host names below its root.
struct DosPlace {
  int drive = 0;
  std::vector<std::string> parts;
  bool exists = false; // when false, parts.back() is the name to create
  bool isDir = false;
  // The entry is a link or a special file (pipe, socket, device) that
  // stands below the extract folder: never followed, never opened.
  bool isOther = false;
  // parts.back() lies below the extract folder: no link is followed there.
  bool below = false;
  // The folder that holds parts.back(): a handle kept by the resolver,
  // valid until the next resolution.
  int parentFd = -1;
  struct stat st {}; // of the entry when it exists
  // The resolver's note of the kept folder that parts[0, folderCount)
  // name, good while it drops no kept folder: no second walk to reach it.
  const void *folder = nullptr;
  std::size_t folderCount = 0;
  unsigned long long folderEpoch = 0;
  std::string HostPath() const;
};

// Resolves a path up to its last component, which is handed back as given
// (OEM; empty for a path that ends in a separator or names a root). Returns
// 0, or DOSERR_PATH_NOT_FOUND for an unmapped drive, a missing folder on the
// way, a link on the way below the extract folder, `..` above the root or a
// path that is too long.
w16::WORD ResolveFolder(const char *dosPath, Names names, DosPlace *folder,
                        std::string *last);
// Resolves a whole path; a missing last component is no error (exists is
// false then), a name no file can have is DOSERR_PATH_NOT_FOUND.
w16::WORD ResolvePath(const char *dosPath, Names names, DosPlace *place);
// Resolves a path to the host name of its existing last entry, without
// looking at the entry itself (exists set, its status not read): for the
// rename of a file the binding has just written.
w16::WORD ResolveNamed(const char *dosPath, Names names, DosPlace *place);
// The last step of ResolvePath: a name (as ResolveFolder hands it back)
// looked up in the resolved folder of place.
w16::WORD ResolveLast(const std::string &last, Names names, DosPlace *place);
// Makes an existing folder the current folder of its drive.
void SetCurrentFolder(const DosPlace &folder);
// The DOS form of a place: form 1 = 8.3 names, 2 = long names. False when it
// does not fit.
bool FormatDosPlace(const DosPlace &place, int form, char *out,
                    std::size_t size);

// The folder an Unzip extracts into (a DOS path, links in it followed as
// the user chose it); null or "" names none. Below it no link is followed.
void NameExtractFolder(const char *dosPath);

// ---- Changes through the resolver's handles --------------------------------
// Each works on a place just resolved, relative to its folder's handle, and
// keeps the cache true. -1 with errno on failure.

// Opens the file of place (exists, not a folder, not isOther) with flags
// (O_NOFOLLOW below the extract folder; O_NONBLOCK always, so that nothing
// blocks) and checks it is a regular file (errno EACCES otherwise); *st
// receives its status.
int OpenFileAt(const DosPlace &place, int flags, struct stat *st);
// Makes the file of a missing place (O_CREAT | O_EXCL), or, with replace,
// takes the place of what stands there: a file is emptied, a link below
// the extract folder is removed first (its target is never touched), and a
// special file there too, but only when the search just before showed it
// (EACCES otherwise). A folder is EISDIR.
int CreateFileAt(DosPlace *place, int flags, mode_t mode, bool replace,
                 struct stat *st);
// Removes the file (or link, or special file) of place: the entry itself.
int RemoveFileAt(const DosPlace &place);
// Gives the file of from (ResolveNamed) the name of to, in one step: an entry
// at to that is no folder is replaced itself (a link is never followed, its
// target never touched); a pipe, socket or device only when confirmed.
// EISDIR for a folder at to, EACCES for a special file unconfirmed.
int RenameFileAt(const DosPlace &from, const DosPlace &to, bool confirmed);
// Makes the folder of a missing place.
int MakeFolderAt(const DosPlace &place);

// One entry of a host folder with the 8.3 name DOS shows for it.
struct HostEntry {
  std::string name;      // host name, UTF-8
  std::string longName;  // OEM; the short name when the host name has no
                         // OEM form
  std::string shortName; // OEM, upper case
  bool isDir = false;
};
// Every entry but "." and "..", sorted by host name, of a resolved folder.
std::vector<HostEntry> ListFolder(const DosPlace &folder);
// The status of an entry of a resolved folder by its host name, as the
// link rule sees it. False when it is gone.
bool StatEntry(const DosPlace &folder, const std::string &name, struct stat *st,
               bool *isOther);
// The names DOS shows for the entry of an existing place.
bool EntryNames(const DosPlace &place, HostEntry *entry);
// A search has just shown the entry of place to the caller (a special file
// there may be replaced by the next call's create: the overwrite question
// was asked about it).
void NoteSearchFound(const DosPlace &place);
// Drops every kept handle and listing (the drive map was read again, or
// the binding cannot vouch for them).
void ForgetAllFolders();
// Handles kept now (for tests of the cache).
int KeptFolderCount();
// Whether folders below the extract folder are opened with openat2 when
// the kernel has it (tests turn it off to run the O_NOFOLLOW way).
void UseOpenat2(bool on);

// A DOS call under way: Begin and end bracket each call; Forget follows
// every change the binding makes to a file's status.
void BeginLooks();
void EndLooks();
void ForgetLooks();

} // namespace posixhost
