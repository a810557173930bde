// The environment block, the Windows directory and WIN.INI of the posix
// binding. Settings are read from the process environment when asked for,
// so that a change made by a test is seen at once.
#include "platform/common/codepages.h"
#include "platform/common/host_file.h"
#include "platform/common/strings.h"
#include "platform/kernel.h"
#include "platform/posix/hostfs/drives.h"
#include "platform/posix/kernel/testing.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace w16;

namespace {

bool IsFolder(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// A folder of the user's own below base, made with mode 0700 when missing,
// and used only when it is a real folder (not a link), owned by the user,
// with no write permission for group or others: anyone can make names in
// the shared folder, and links planted in a folder others can write would
// steer what is unzipped there. Empty when no such folder can be had.
std::string PosixPrivateTempFolder(const std::string &base) {
  char path[4096];
  const unsigned uid = geteuid();
  if (std::snprintf(path, sizeof path, "%s/tarvik-%u", base.c_str(), uid) >=
      static_cast<int>(sizeof path)) {
    return std::string();
  }
  if (::mkdir(path, 0700) != 0 && errno != EEXIST) {
    return std::string();
  }
  struct stat st {};
  if (::lstat(path, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
      (st.st_mode & 022) != 0) {
    return std::string();
  }
  return path;
}

namespace {

// TMPDIR when it names a folder, else the user's own folder below /tmp
// (never /tmp itself); empty when neither can be had.
std::string HostTempFolder() {
  const char *tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && tmp[0] == '/' && IsFolder(tmp)) {
    std::string path = tmp;
    while (path.size() > 1 && path.back() == '/') {
      path.pop_back();
    }
    return path;
  }
  return PosixPrivateTempFolder("/tmp");
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The Windows directory as a DOS path, without a trailing separator except
// at a drive's root.
bool WindowsDirectory(std::string *dos) {
  const char *setting = std::getenv("TARVIK_WINDOWS_DIR");
  if (setting == nullptr || *setting == '\0' || !cp::Utf8ToOem(setting, dos)) {
    std::string host;
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
      host = xdg;
      host += "/tarvik";
    } else {
      const char *home = std::getenv("HOME");
      if (home == nullptr || home[0] != '/') {
        const passwd *pw = ::getpwuid(::getuid());
        home = pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/tmp";
      }
      host = home;
      host += "/.config/tarvik";
    }
    char buffer[1024];
    if (!PosixHostToDos(host, buffer, sizeof buffer)) {
      return false;
    }
    *dos = buffer;
  }
  while (dos->size() > 1 && IsSeparator(dos->back()) &&
         !(dos->size() == 3 && (*dos)[1] == ':')) {
    dos->pop_back();
  }
  return !dos->empty();
}

// Host path of WIN.INI: the name is matched without regard to case, as
// DOS would, when no file of exactly that name exists.
bool WinIniPath(std::string *host) {
  std::string dos;
  if (!WindowsDirectory(&dos)) {
    return false;
  }
  std::string folder;
  if (!PosixDosToHost(dos.c_str(), &folder)) {
    return false;
  }
  while (folder.size() > 1 && folder.back() == '/') {
    folder.pop_back();
  }
  std::string exact = folder;
  exact += "/WIN.INI";
  if (::access(exact.c_str(), R_OK) == 0) {
    *host = exact;
    return true;
  }
  DIR *dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return false;
  }
  bool found = false;
  while (const dirent *entry = ::readdir(dir)) {
    if (lstrcmpi(entry->d_name, "WIN.INI") == 0) {
      *host = folder;
      *host += '/';
      *host += entry->d_name;
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::string_view Trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) {
    ++begin;
  }
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' ||
                         text[end - 1] == '\r')) {
    --end;
  }
  return text.substr(begin, end - begin);
}

// Calls visit(key, value) for each entry of the first section of that name
// (no case), in order, until it returns false; false when the file or the
// section is missing.
template <class Visit> bool ReadSection(const char *section, Visit visit) {
  std::string path;
  if (!WinIniPath(&path)) {
    return false;
  }
  std::string contents;
  if (!ReadWholeHostFile(path.c_str(), &contents)) {
    return false;
  }
  bool inSection = false;
  bool found = false;
  ForEachLine(contents, [&](const std::string &line) {
    const std::string_view text = Trim(line);
    if (text.empty() || text[0] == ';') {
      return true;
    }
    if (text[0] == '[') {
      if (found) {
        return false;
      }
      const std::size_t close = text.find(']');
      const std::string name(Trim(text.substr(
          1, close == std::string::npos ? std::string::npos : close - 1)));
      inSection = lstrcmpi(name.c_str(), section) == 0;
      found = inSection;
      return true;
    }
    const std::size_t equals = text.find('=');
    if (!inSection || equals == std::string::npos) {
      return true;
    }
    return visit(Trim(text.substr(0, equals)), Trim(text.substr(equals + 1)));
  });
  return found;
}

} // namespace

namespace w16 {

LPSTR GetDOSEnvironment() {
  // Every distinct block handed out stays valid for the life of the
  // process, as the one block of a real task would.
  // Each block on its own: growing the list never moves one.
  static std::vector<std::unique_ptr<std::vector<char>>> blocks;
  std::vector<char> block;
  bool hasTemp = false;
  for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string oem;
    if (!cp::Utf8ToOem(*e, &oem) || oem.empty()) {
      continue; // a string the OEM page cannot hold is left out
    }
    hasTemp = hasTemp || oem.starts_with("TEMP=");
    block.insert(block.end(), oem.begin(), oem.end());
    block.push_back('\0');
  }
  if (!hasTemp) {
    char dos[1024];
    const std::string folder = HostTempFolder();
    // Without one the program falls back on the Windows directory.
    if (!folder.empty() && PosixHostToDos(folder, dos, sizeof dos)) {
      static const char kTemp[] = "TEMP=";
      block.insert(block.end(), kTemp, kTemp + sizeof kTemp - 1);
      block.insert(block.end(), dos, dos + std::strlen(dos) + 1);
    }
  }
  block.push_back('\0');
  if (blocks.empty() || *blocks.back() != block) {
    blocks.push_back(std::make_unique<std::vector<char>>(std::move(block)));
  }
  return blocks.back()->data();
}

UINT GetWindowsDirectory(LPSTR buffer, UINT size) {
  std::string dir;
  if (!WindowsDirectory(&dir)) {
    if (buffer != nullptr && size > 0) {
      buffer[0] = '\0';
    }
    return 0;
  }
  if (buffer == nullptr || dir.size() + 1 > size) {
    // Too small: nothing is stored and the size needed is returned.
    if (buffer != nullptr && size > 0) {
      buffer[0] = '\0';
    }
    return static_cast<UINT>(dir.size() + 1);
  }
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return static_cast<UINT>(dir.size());
}

int GetProfileString(LPCSTR section, LPCSTR entry, LPCSTR defaultText,
                     LPSTR buffer, int size) {
  if (buffer == nullptr || size <= 0) {
    return 0;
  }
  if (section == nullptr) {
    return CopyText(defaultText != nullptr ? defaultText : "", buffer, size);
  }
  if (entry == nullptr) {
    // The names of the section's entries, each ended by a NUL, and a
    // second NUL after the last; cut where the buffer ends.
    int count = 0;
    const bool found =
        ReadSection(section, [&](std::string_view key, std::string_view) {
          for (const char c : key) {
            if (count + 2 >= size) {
              break;
            }
            buffer[count++] = c;
          }
          if (count + 1 >= size) {
            return false;
          }
          buffer[count++] = '\0';
          return true;
        });
    if (found) {
      buffer[count < size ? count : size - 1] = '\0';
      return count;
    }
  } else {
    int copied = -1;
    ReadSection(section, [&](std::string_view key, std::string_view value) {
      if (lstrcmpi(std::string(key).c_str(), entry) != 0) {
        return true;
      }
      // A value enclosed in matching quotes is given without them.
      if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
          value.back() == value[0]) {
        value = value.substr(1, value.size() - 2);
      }
      copied = CopyText(value, buffer, size);
      return false;
    });
    if (copied >= 0) {
      return copied;
    }
  }
  return CopyText(defaultText != nullptr ? defaultText : "", buffer, size);
}

} // namespace w16
