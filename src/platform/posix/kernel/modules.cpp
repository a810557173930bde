// Modules of the posix binding. The running executable and the shared
// objects mapped into the process are the "loaded modules" (what a target
// file may collide with); LoadLibrary knows only the fake libraries that
// tests register, since nothing of ours needs to load real code on Linux.
#include "platform/common/host_file.h"
#include "platform/kernel.h"
#include "platform/posix/hostfs/drives.h"
#include "platform/posix/kernel/posix.h"
#include "platform/posix/kernel/testing.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace w16;

namespace {

enum class Kind { kExecutable, kShared, kFake, kRemoved };

struct Module {
  Kind kind;
  std::string hostPath; // real path, for the executable and shared objects
  std::string name;     // registered name, for a fake library
  std::vector<TestFakeProc> procs;
  unsigned loads = 0;
};

// Entries never move or go away, so their addresses serve as handles. A
// list rather than a deque: its code is a fraction of the size.
std::list<Module> &Modules() {
  static std::list<Module> modules{{Kind::kExecutable, {}, {}, {}, 0}};
  return modules;
}

Module *FindModule(HINSTANCE handle) {
  if (handle == nullptr) {
    return &Modules().front();
  }
  for (Module &m : Modules()) {
    if (reinterpret_cast<HINSTANCE>(&m) == handle) {
      return m.kind == Kind::kRemoved ? nullptr : &m;
    }
  }
  return nullptr;
}

HINSTANCE HandleOf(Module &m) {
  return reinterpret_cast<HINSTANCE>(&m);
}

bool RealPath(const std::string &path, std::string *real) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) {
    return false;
  }
  *real = buffer;
  return true;
}

// The program file does not change while it runs: resolved once.
const std::string &ExecutablePath() {
  static const std::string path = [] {
    std::string real;
    return RealPath("/proc/self/exe", &real) ? real : std::string();
  }();
  return path;
}

// Real path of a mapped object, remembered: the in-use test asks for every
// existing target file.
bool MappedRealPath(const std::string &path, std::string *real) {
  static std::map<std::string, std::string> known;
  const auto it = known.find(path);
  if (it != known.end()) {
    *real = it->second;
    return !real->empty();
  }
  if (!RealPath(path, real)) {
    real->clear();
  }
  known.emplace(path, *real);
  return !real->empty();
}

// Files mapped executable into the process: the program and its shared
// objects (data files mapped for reading are not modules).
std::vector<std::string> MappedObjects() {
  std::vector<std::string> paths;
  std::string maps;
  ReadWholeHostFile("/proc/self/maps", &maps);
  ForEachLine(maps, [&](const std::string &line) {
    char perms[8] = {};
    int pathStart = 0;
    if (std::sscanf(line.c_str(), "%*s %7s %*s %*s %*s %n", perms, &pathStart) <
            1 ||
        pathStart <= 0 || static_cast<std::size_t>(pathStart) >= line.size()) {
      return true;
    }
    const std::string path = line.substr(static_cast<std::size_t>(pathStart));
    if (perms[2] != 'x' || path.empty() || path[0] != '/') {
      return true;
    }
    bool known = false;
    for (const std::string &p : paths) {
      known = known || p == path;
    }
    if (!known) {
      paths.push_back(path);
    }
    return true;
  });
  return paths;
}

// The file-name part of a library name: after the last separator or drive.
const char *FileNamePart(const char *name) {
  const char *part = name;
  for (const char *p = name; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') {
      part = p + 1;
    }
  }
  return part;
}

Module *FindFake(const char *name) {
  for (Module &m : Modules()) {
    if (m.kind == Kind::kFake && lstrcmpi(m.name.c_str(), name) == 0) {
      return &m;
    }
  }
  return nullptr;
}

} // namespace

HINSTANCE PosixInstanceHandle() {
  return HandleOf(Modules().front());
}

namespace w16 {

int GetModuleFileName(HINSTANCE module, LPSTR name, int size) {
  if (name == nullptr || size <= 0) {
    return 0;
  }
  name[0] = '\0';
  Module *m = FindModule(module);
  if (m == nullptr) {
    return 0;
  }
  char dos[1024];
  switch (m->kind) {
  case Kind::kExecutable:
    if (ExecutablePath().empty() ||
        !PosixHostToDos(ExecutablePath(), dos, sizeof dos)) {
      return 0;
    }
    break;
  case Kind::kShared:
    if (!PosixHostToDos(m->hostPath, dos, sizeof dos)) {
      return 0;
    }
    break;
  default:
    std::snprintf(dos, sizeof dos, "%s", m->name.c_str());
    break;
  }
  int count = 0;
  while (dos[count] != '\0' && count < size - 1) {
    name[count] = dos[count];
    ++count;
  }
  name[count] = '\0';
  return count;
}

// Could a file of this name (the part after the folder) be a loaded
// module? The in-use test asks for every file an Unzip writes; a name that
// is no module's file name, in any case, and no 8.3 alias (which could
// stand for one) needs no look at the disk.
static bool MayNameAModule(const char *part) {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> all = MappedObjects();
    all.push_back(ExecutablePath());
    return all;
  }();
  if (std::strchr(part, '~') != nullptr) {
    return true;
  }
  for (const std::string &path : paths) {
    if (strcasecmp(path.c_str() + path.rfind('/') + 1, part) == 0) {
      return true;
    }
  }
  return false;
}

HMODULE GetModuleHandle(LPCSTR name) {
  if (name == nullptr || *name == '\0') {
    return nullptr;
  }
  std::string host;
  std::string real;
  struct stat st {};
  if (MayNameAModule(FileNamePart(name)) && PosixDosToHost(name, &host) &&
      stat(host.c_str(), &st) == 0 && RealPath(host, &real)) {
    if (real == ExecutablePath()) {
      return PosixInstanceHandle();
    }
    for (const std::string &path : MappedObjects()) {
      std::string mapped;
      if (!MappedRealPath(path, &mapped) || mapped != real) {
        continue;
      }
      for (Module &m : Modules()) {
        if (m.kind == Kind::kShared && m.hostPath == real) {
          return HandleOf(m);
        }
      }
      Modules().push_back({Kind::kShared, real, {}, {}, 0});
      return HandleOf(Modules().back());
    }
  }
  // A fake library that has been loaded answers to its name.
  Module *fake = FindFake(FileNamePart(name));
  if (fake != nullptr && fake->loads > 0 &&
      lstrcmpi(FileNamePart(name), name) == 0) {
    return HandleOf(*fake);
  }
  return nullptr;
}

HINSTANCE LoadLibrary(LPCSTR name) {
  constexpr std::uintptr_t kFileNotFound = 2;
  Module *fake = name != nullptr ? FindFake(FileNamePart(name)) : nullptr;
  if (fake == nullptr) {
    return reinterpret_cast<HINSTANCE>(kFileNotFound);
  }
  ++fake->loads;
  return HandleOf(*fake);
}

FARPROC GetProcAddress(HINSTANCE module, LPCSTR name) {
  // A "name" below 64 K is an ordinal, which no fake library exports.
  if (module == nullptr || name == nullptr ||
      reinterpret_cast<std::uintptr_t>(name) < 0x10000) {
    return nullptr;
  }
  Module *m = FindModule(module);
  if (m == nullptr || m->kind != Kind::kFake) {
    return nullptr;
  }
  for (const TestFakeProc &p : m->procs) {
    if (lstrcmpi(p.name.c_str(), name) == 0) {
      return p.proc;
    }
  }
  return nullptr;
}

} // namespace w16

void TestRegisterFakeLibrary(const std::string &name,
                             std::initializer_list<TestFakeProc> procs) {
  Module *fake = FindFake(name.c_str());
  if (fake == nullptr) {
    Modules().push_back({Kind::kFake, {}, name, {}, 0});
    fake = &Modules().back();
  }
  fake->procs.assign(procs.begin(), procs.end());
}

void TestClearFakeLibraries() {
  for (Module &m : Modules()) {
    if (m.kind == Kind::kFake) {
      m.kind = Kind::kRemoved;
      m.procs.clear();
    }
  }
}

unsigned TestFakeLibraryLoads(const std::string &name) {
  const Module *fake = FindFake(name.c_str());
  return fake != nullptr ? fake->loads : 0;
}
