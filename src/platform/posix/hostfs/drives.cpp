// The drive map of the posix binding: DOS drive letters over host folders,
// the current drive and folder of each, the long-name switch, and how DOS
// paths and host paths are spelled. What a path names on the host is the
// resolver's job.
#include "platform/posix/hostfs/drives.h"

#include "platform/posix/hostfs/resolver.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace posixhost {

namespace {

// Holds the drive map in one static state that is filled from the environment the first time an
// accessor asks for it. A drive is a canonical host root plus a list of host names for its current
// folder, so moving about on a drive never touches its root. Host paths are split into name lists,
// canonicalised and joined again, which lets loading compare the working folder with each root
// name by name. DOS paths are only cut into drive and parts here, with no look at the disk.
struct DriveState {
  bool loaded = false;
  bool longNames = true;
  std::array<std::string, kDriveCount> roots;                // "" unmapped
  std::array<std::vector<std::string>, kDriveCount> current; // per drive
  int currentDrive = kDriveC;
};

DriveState &State() {
  static DriveState state;
  return state;
}

} // namespace

void EnsureDrivesLoaded() {
  if (!State().loaded) {
    LoadDriveSettings();
  }
}

// The drive must be 0 to 25, as the index is not checked here. The reference points into the
// shared state, so a later MapDrive or LoadDriveSettings changes what it shows.
const std::string &DriveRoot(int drive) {
  EnsureDrivesLoaded();
  return State().roots[static_cast<std::size_t>(drive)];
}

const std::vector<std::string> &CurrentParts(int drive) {
  EnsureDrivesLoaded();
  return State().current[static_cast<std::size_t>(drive)];
}

void SetCurrentParts(int drive, const std::vector<std::string> &parts) {
  EnsureDrivesLoaded();
  State().current[static_cast<std::size_t>(drive)] = parts;
}
// ---- Host paths -------------------------------------------------------------

std::vector<std::string> SplitHost(const std::string &path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) {
      j = path.size();
    }
    std::string part = path.substr(i, j - i);
    // A ".." at the root is dropped, so "/a/../../b" gives just "b".
    if (part == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  return parts;
}

std::string JoinHost(const std::vector<std::string> &parts) {
  std::string path;
  for (const auto &part : parts) {
    path += '/';
    path += part;
  }
  return path.empty() ? "/" : path;
}

// Absolute, without . and .., symbolic links of the existing part resolved:
// the one spelling under which drive roots and paths are compared.
std::string CanonicalHost(const std::string &path) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) {
      absolute = std::string(cwd) + "/" + absolute;
    } else {
      absolute = "/" + absolute;
    }
  }
  std::vector<std::string> parts = SplitHost(absolute);
  // The longest prefix that exists is resolved; the rest is kept as given.
  for (std::size_t keep = parts.size() + 1; keep-- > 0;) {
    // Tries the whole path first, then one name less each round, down to "/". With /home/link
    // leading to /data and nothing below it, "/home/link/new/x" fails at four and three names,
    // resolves at two and comes out as "/data/new/x".
    std::vector<std::string> head(parts.begin(),
                                  parts.begin() + static_cast<long>(keep));
    char resolved[PATH_MAX];
    if (realpath(JoinHost(head).c_str(), resolved) != nullptr) {
      std::vector<std::string> out = SplitHost(resolved);
      out.insert(out.end(), parts.begin() + static_cast<long>(keep),
                 parts.end());
      return JoinHost(out);
    }
  }
  return JoinHost(parts);
}

// Reads the state without loading it, so the settings must be loaded first. An unmapped drive's
// empty root would give a path from "/", hence callers check the mapping. The slash test keeps
// root "/" with "usr" at "/usr", not "//usr".
std::string HostOf(int drive, const std::vector<std::string> &parts) {
  std::string path = State().roots[static_cast<std::size_t>(drive)];
  for (const auto &part : parts) {
    if (path.empty() || path.back() != '/') {
      path += '/';
    }
    path += part;
  }
  return path;
}
// ---- DOS paths --------------------------------------------------------------

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

} // namespace

// Parts are appended, so out must come in with an empty list. "." and ".." are kept as parts, and
// runs of separators yield no empty ones.
bool ParseDosPath(const char *dosPath, ParsedPath *out) {
  if (dosPath == nullptr) {
    return false;
  }
  // Looks at no more than one byte past the limit, enough to tell a path that is too long.
  const std::size_t length = strnlen(dosPath, kMaxDosPath + 1);
  if (length > kMaxDosPath) {
    return false;
  }
  const char *path = dosPath;
  out->drive = State().currentDrive;
  std::size_t i = 0;
  if (length >= 2 && path[1] == ':') {
    // Clearing bit 0x20 upper-cases a letter: 'c' (0x63) becomes 'C' (0x43).
    const char letter = static_cast<char>(path[0] & ~0x20);
    if (letter < 'A' || letter > 'Z') {
      return false;
    }
    out->drive = letter - 'A';
    i = 2;
  }
  // "C:\X" is absolute, while "C:X" names a drive and is still relative.
  out->absolute = i < length && IsSeparator(path[i]);
  out->parts.reserve(8);
  while (i < length) {
    std::size_t j = i;
    while (j < length && !IsSeparator(path[j])) {
      ++j;
    }
    if (j > i) {
      out->parts.emplace_back(path + i, j - i);
    }
    i = j + 1;
  }
  return true;
}
// ---- Settings ---------------------------------------------------------------

void LoadDriveSettings() {
  DriveState &s = State();
  // Set before the work, so an accessor called during the load does not start another one.
  s.loaded = true;
  ForgetAllFolders();
  const char *lfn = std::getenv("TARVIK_LFN");
  s.longNames = true;
  if (lfn != nullptr) {
    std::string v = lfn;
    for (auto &c : v) {
      // Lower-cases letters and leaves '0' (0x30) alone, which already has the bit. Any value not
      // listed below keeps long names on.
      c = static_cast<char>(c | 0x20);
    }
    if (v == "0" || v == "off" || v == "no" || v == "false") {
      s.longNames = false;
    }
  }
  for (int d = 0; d < kDriveCount; ++d) {
    s.roots[static_cast<std::size_t>(d)].clear();
    s.current[static_cast<std::size_t>(d)].clear();
    std::string name = "TARVIK_DRIVE_";
    name += static_cast<char>('A' + d);
    const char *value = std::getenv(name.c_str());
    if (value != nullptr && *value != 0) {
      s.roots[static_cast<std::size_t>(d)] = CanonicalHost(value);
    }
  }
  // C: is where the program is run, as unzip unpacks where one stands: an
  // author's C:\MYAPP becomes ./MYAPP, never /MYAPP.
  char cwd[PATH_MAX];
  const bool haveCwd = getcwd(cwd, sizeof cwd) != nullptr;
  if (s.roots[kDriveC].empty()) {
    s.roots[kDriveC] = haveCwd ? CanonicalHost(cwd) : std::string(1, '/');
  }
  // Comes after the loop, so it overrides a TARVIK_DRIVE_Z setting.
  s.roots[kDriveZ].assign(1, '/');
  // The host's current folder is the program's current drive and folder.
  s.currentDrive = kDriveC;
  if (haveCwd) {
    const std::vector<std::string> here = SplitHost(CanonicalHost(cwd));
    for (int d : kDriveOrder) {
      const std::string &root = s.roots[static_cast<std::size_t>(d)];
      if (root.empty()) {
        continue;
      }
      const std::vector<std::string> rootParts = SplitHost(root);
      // The size test must come first, since std::equal would otherwise read past the end of here.
      // Comparing whole names keeps a root /home/us from covering /home/user. With root /home/u
      // and working folder /home/u/work, the drive's current folder becomes "work".
      if (rootParts.size() <= here.size() &&
          std::equal(rootParts.begin(), rootParts.end(), here.begin())) {
        s.currentDrive = d;
        s.current[static_cast<std::size_t>(d)].assign(
            here.begin() + static_cast<long>(rootParts.size()), here.end());
        break;
      }
    }
  }
}

bool LongNames() {
  EnsureDrivesLoaded();
  return State().longNames;
}

void SetLongNames(bool on) {
  // Loading first matters: a load on a later first use would overwrite the switch.
  EnsureDrivesLoaded();
  State().longNames = on;
}

bool MapDrive(int drive, const std::string &hostFolder) {
  EnsureDrivesLoaded();
  if (drive < 0 || drive >= kDriveCount || drive == kDriveZ) {
    return false;
  }
  const auto d = static_cast<std::size_t>(drive);
  State().roots[d] =
      hostFolder.empty() ? std::string() : CanonicalHost(hostFolder);
  // The old names lay below the former root and mean nothing under the new one.
  State().current[d].clear();
  // Falls back to Z:, which cannot be unmapped, so the current drive stays a mapped one.
  if (hostFolder.empty() && State().currentDrive == drive) {
    State().currentDrive = kDriveZ;
  }
  return true;
}

bool DriveMapped(int drive) {
  EnsureDrivesLoaded();
  // The range test guards the index, so any number may be asked about.
  return drive >= 0 && drive < kDriveCount &&
         !State().roots[static_cast<std::size_t>(drive)].empty();
}

int CurrentDrive() {
  EnsureDrivesLoaded();
  return State().currentDrive;
}

bool SelectDrive(int drive) {
  if (!DriveMapped(drive)) {
    return false;
  }
  State().currentDrive = drive;
  return true;
}

Names PlainNames() {
  return LongNames() ? Names::kLong : Names::kShort;
}

} // namespace posixhost

bool PosixCurrentHostFolder(std::string *hostPath) {
  using namespace posixhost;
  // This call also loads the settings, which HostOf relies on.
  const int d = CurrentDrive();
  if (!DriveMapped(d)) {
    return false;
  }
  *hostPath = HostOf(d, CurrentParts(d));
  return true;
}
