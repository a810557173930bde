// Drive letters of the posix binding: each maps to a host folder.
// C: is "/" unless TARVIK_DRIVE_C says otherwise; Z: is always "/", so that
// every host path has a DOS form.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/types.h"

// The resolver (resolver.cpp) answers the first two.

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

// ---- Inside the binding: the drive map the resolver and the DOS share --
namespace posixhost {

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

// Longest DOS path a call takes (the file layer's work areas hold 260
// characters and a NUL).
constexpr std::size_t kMaxDosPath = 260;

// The order in which drives are tried for a host path: C: first.
constexpr int kDriveOrder[kDriveCount] = {2,  3,  4,  5,  6,  7,  8,  9,  10,
                                          11, 12, 13, 14, 15, 16, 17, 18, 19,
                                          20, 21, 22, 23, 24, 25, 0,  1};

void EnsureDrivesLoaded();
// The host folder a drive maps to ("" when unmapped).
const std::string &DriveRoot(int drive);
// The current folder of a drive: host names below its root.
const std::vector<std::string> &CurrentParts(int drive);
void SetCurrentParts(int drive, const std::vector<std::string> &parts);

// ---- Spelling of host and DOS paths --------------------------------------

// Host path to its names, . and .. applied (.. stops at the root).
std::vector<std::string> SplitHost(const std::string &path);
std::string JoinHost(const std::vector<std::string> &parts);
// Absolute, without . and .., symbolic links of the existing part resolved:
// the one spelling under which drive roots and paths are compared.
std::string CanonicalHost(const std::string &path);
// The host path of names below a drive's root.
std::string HostOf(int drive, const std::vector<std::string> &parts);

struct ParsedPath {
  int drive = 0;
  bool absolute = false;
  std::vector<std::string> parts; // OEM, as given, empty ones dropped
};
// A DOS path split into its drive and names; false when it is too long or
// its drive letter is none.
bool ParseDosPath(const char *dosPath, ParsedPath *out);

} // namespace posixhost
