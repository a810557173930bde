// What a DOS path names on the host: the resolver of the posix binding.
// DOS compares names without regard to case and, without long names, knows
// only 8.3 names; the host has neither rule, so lookups that the exact host
// name does not settle read the host folder and apply DOS's rules to it.
// Listings of folders are kept between calls and kept true by the
// binding's own changes.
#pragma once

#include <string>
#include <vector>

#include "platform/posix/drives.h"
#include "platform/types.h"

#include <sys/stat.h>

namespace posixdos {

// A place a DOS path names: a drive and the host names below its root.
struct DosPlace {
  int drive = 0;
  std::vector<std::string> parts;
  bool exists = false; // when false, parts.back() is the name to create
  bool isDir = false;
  std::string HostPath() const;
};

// Resolves a path up to its last component, which is handed back as given
// (OEM; empty for a path that ends in a separator or names a root). Returns
// 0, or DOSERR_PATH_NOT_FOUND for an unmapped drive, a missing folder on the
// way, `..` above the root or a path that is too long.
w16::WORD ResolveFolder(const char *dosPath, Names names, DosPlace *folder,
                        std::string *last);
// Resolves a whole path; a missing last component is no error (exists is
// false then), a name no file can have is DOSERR_PATH_NOT_FOUND.
w16::WORD ResolvePath(const char *dosPath, Names names, DosPlace *place);
// The last step of ResolvePath: a name (as ResolveFolder hands it back)
// looked up in the resolved folder of place.
w16::WORD ResolveLast(const std::string &last, Names names, DosPlace *place);
// Makes an existing folder the current folder of its drive.
void SetCurrentFolder(const DosPlace &folder);
// The DOS form of a place: form 1 = 8.3 names, 2 = long names. False when it
// does not fit.
bool FormatDosPlace(const DosPlace &place, int form, char *out,
                    std::size_t size);

// One entry of a host folder with the 8.3 name DOS shows for it.
struct HostEntry {
  std::string name;      // host name, UTF-8
  std::string longName;  // OEM; the short name when the host name has no
                         // OEM form
  std::string shortName; // OEM, upper case
  bool isDir = false;
};
// Every entry but "." and "..", sorted by host name.
std::vector<HostEntry> ListHostFolder(const std::string &hostFolder);
// One entry by its host name.
bool FindHostEntry(const std::string &hostFolder, const std::string &name,
                   HostEntry *entry);
// The binding has just created the file or folder of a place (listings of
// its folder are kept between lookups).
void NoteCreated(const DosPlace &place, bool isDir);
// Drops every kept listing (the drive map was read again).
void ForgetAllFolders();

// A DOS call under way: the status of a host path is taken once. Begin and
// end bracket each call; Forget follows every change the binding makes.
// Outside a call LookAt is stat (follow) or lstat.
void BeginLooks();
void EndLooks();
void ForgetLooks();
int LookAt(const std::string &path, bool follow, struct stat *st);

} // namespace posixdos
