// Drive letters of the posix binding: each maps to a host folder.
// C: is "/" unless TARVIK_DRIVE_C says otherwise; Z: is always "/", so that
// every host path has a DOS form.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/types.h"

#include <sys/stat.h>

// DOS path (OEM, either separator, relative to the current drive and folder
// when not absolute) to host path (UTF-8). False when its drive is not
// mapped.
bool PosixDosToHost(const char *dosPath, std::string *hostPath);

// Host path to its one canonical DOS form (OEM), on the first mapped drive
// that covers it, C: first. With long names off it is the 8.3 form, as such
// a system knows no other. False when it does not fit the buffer.
bool PosixHostToDos(const std::string &hostPath, char *dosPath,
                    std::size_t size);

// Host folder of the current DOS drive and folder (where WinExec starts a
// program).
bool PosixCurrentHostFolder(std::string *hostPath);

// ---- Inside the binding: what the DOS services and the drive map share --
namespace posixdos {

constexpr int kDriveCount = 26; // A: .. Z:, 0 = A:
constexpr int kDriveC = 2;
constexpr int kDriveZ = 25;

// Reads TARVIK_DRIVE_<letter> and TARVIK_LFN again, and makes the host's
// current folder the current DOS drive and folder. Runs by itself on first
// use.
void LoadDriveSettings();
bool LongNames();
void SetLongNames(bool on);
// An empty folder unmaps the drive; Z: stays "/".
bool MapDrive(int drive, const std::string &hostFolder);
bool DriveMapped(int drive);
int CurrentDrive();
bool SelectDrive(int drive); // false when the drive is not mapped

// How a call sees names: long names, or the 8.3 names of a plain call on a
// system without long names.
enum class Names { kLong, kShort };
// The view of plain (non-71xxh) calls under the present setting.
Names PlainNames();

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
// A DOS call under way: the status of a host path is taken once. Begin and
// end bracket each call; Forget follows every change the binding makes.
// Outside a call LookAt is stat (follow) or lstat.
void BeginLooks();
void EndLooks();
void ForgetLooks();
int LookAt(const std::string &path, bool follow, struct stat *st);
// Case-insensitive match of an OEM name against a pattern with * and ?.
bool MatchOemPattern(const std::string &pattern, const std::string &name);
bool HasWildcards(const std::string &name);
// The 8.3 name a plain call makes of a name: upper case, 8 characters and
// an extension of 3 taken after the last dot. Empty when no 8.3 name can be
// made of it.
std::string TruncateTo83(const std::string &oemName);

} // namespace posixdos
