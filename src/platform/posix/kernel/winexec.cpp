// WinExec over posix_spawn: no shell sees the command. The command line is
// ANSI text, split into words; the program part and every word that is a
// DOS path on a mapped drive become host paths so that a Linux program can
// open what it is given. The child starts in the host folder of the
// current DOS drive and folder and is not waited for.
#include "platform/common/codepages.h"
#include "platform/kernel.h"
#include "platform/posix/hostfs/drives.h"
#include "platform/posix/hostfs/resolver.h"
#include "platform/posix/kernel/testing.h"
#include "platform/winsys/presenter.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace w16;

namespace {

// Windows' failure values of WinExec.
constexpr UINT kOutOfMemory = 0;
constexpr UINT kFileNotFound = 2;
constexpr UINT kPathNotFound = 3;
constexpr UINT kAccessDenied = 5;
constexpr UINT kBadFormat = 11;

std::vector<pid_t> &Children() {
  static std::vector<pid_t> children;
  return children;
}
pid_t g_lastPid = 0;

// Collects children that have ended, so that none stays a zombie for long.
void ReapChildren() {
  std::vector<pid_t> &children = Children();
  for (std::size_t i = 0; i < children.size();) {
    int status = 0;
    const pid_t r = ::waitpid(children[i], &status, WNOHANG);
    if (r == 0) {
      ++i;
    } else {
      children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

// Words are separated by spaces or tabs. A double quote starts or ends a
// stretch in which spaces do not separate; the quotes themselves are
// dropped, and "" gives an empty word. A backslash is an ordinary
// character (it separates DOS folders).
std::vector<std::string> SplitWords(const char *line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (const char *p = line; *p != '\0'; ++p) {
    if (*p == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (*p == ' ' || *p == '\t')) {
      if (inWord) {
        words.push_back(word);
        word.clear();
        inWord = false;
      }
    } else {
      word.push_back(*p);
      inWord = true;
    }
  }
  if (inWord) {
    words.push_back(word);
  }
  return words;
}

std::string AnsiToOemText(const std::string &ansi) {
  std::string oem = ansi;
  for (char &c : oem) {
    c = static_cast<char>(cp::AnsiToOemChar(static_cast<std::uint8_t>(c)));
  }
  return oem;
}

bool IsDrivePath(const std::string &word) {
  return word.size() >= 3 &&
         ((word[0] >= 'A' && word[0] <= 'Z') ||
          (word[0] >= 'a' && word[0] <= 'z')) &&
         word[1] == ':' && (word[2] == '\\' || word[2] == '/');
}

bool FolderOfExists(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return true;
  }
  struct stat st {};
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The program file of a resolved place, opened (O_PATH, inherited by the
// child, which runs it as /proc/self/fd/N) relative to its folder's handle:
// below the Unzip To folder never through a link. The failure value when
// it is no file this program may run.
UINT OpenProgramAt(const posixhost::DosPlace &place, int *programFd) {
  if (place.isDir || place.isOther) {
    // A folder is no program, nor is a link or special file in the folder:
    // never a program of the same name on the PATH instead.
    return kAccessDenied;
  }
  const int fd = ::openat(place.parentFd, place.parts.back().c_str(),
                          O_PATH | (place.below ? O_NOFOLLOW : 0));
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) {
      ::close(fd);
    }
    return kAccessDenied;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::access(self.c_str(), X_OK) != 0) {
    // As on Windows, the current folder comes before the PATH: a file of
    // that name there that cannot run fails, as not executable.
    ::close(fd);
    return kAccessDenied;
  }
  *programFd = fd;
  return 0;
}

// The program to start: a DOS path to an executable file (a bare name is
// looked for in the current folder first), opened into *programFd; else,
// for a word without DOS punctuation, the host path it names or a name
// looked up in PATH (*search set). Otherwise the failure value.
UINT ResolveProgram(const std::string &word, std::string *program, bool *search,
                    int *programFd) {
  *search = false;
  *programFd = -1;
  const std::string oem = AnsiToOemText(word);
  posixhost::DosPlace place;
  const WORD error =
      posixhost::ResolvePath(oem.c_str(),
                             posixhost::LongNames() ? posixhost::Names::kLong
                                                    : posixhost::PlainNames(),
                             &place);
  if (error == 0 && place.exists) {
    *program = place.HostPath();
    return OpenProgramAt(place, programFd);
  }
  if (word.find('\\') == std::string::npos &&
      word.find(':') == std::string::npos) {
    *program = cp::AnsiToUtf8(word);
    *search = program->find('/') == std::string::npos;
    return 0;
  }
  std::string host;
  if (error != 0 || !PosixDosToHost(oem.c_str(), &host)) {
    return kPathNotFound;
  }
  return FolderOfExists(host) ? kFileNotFound : kPathNotFound;
}

UINT FailureOf(int error) {
  switch (error) {
  case ENOENT:
    return kFileNotFound;
  case ENOTDIR:
    return kPathNotFound;
  case EACCES:
  case EPERM:
    return kAccessDenied;
  case ENOEXEC:
    return kBadFormat;
  case ENOMEM:
    return kOutOfMemory;
  default:
    return kFileNotFound;
  }
}

} // namespace

namespace w16 {

UINT WinExec(LPCSTR commandLine, UINT) {
  ReapChildren();
  if (commandLine == nullptr) {
    return kFileNotFound;
  }
  const std::vector<std::string> words = SplitWords(commandLine);
  if (words.empty()) {
    return kFileNotFound;
  }
  std::string program;
  bool search = false;
  int programFd = -1;
  if (const UINT failure =
          ResolveProgram(words[0], &program, &search, &programFd)) {
    return failure;
  }
  // The program found is the one started, whatever its name meets since.
  struct ProgramFile {
    int fd;
    ~ProgramFile() {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  } const opened{programFd};
  const std::string started =
      programFd >= 0 ? "/proc/self/fd/" + std::to_string(programFd) : program;
  std::vector<std::string> args;
  args.push_back(program);
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string host;
    if (IsDrivePath(words[i]) &&
        PosixDosToHost(AnsiToOemText(words[i]).c_str(), &host)) {
      args.push_back(host);
    } else {
      args.push_back(cp::AnsiToUtf8(words[i]));
    }
  }
  std::vector<char *> argv;
  for (std::string &a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    return kOutOfMemory;
  }
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return kOutOfMemory;
  }
  std::string folder;
  if (PosixCurrentHostFolder(&folder)) {
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  }
  // The child starts with no signal blocked and the usual dispositions.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGXFSZ); // ignored here, not for the program started
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(
      &attributes,
      static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

  // The program gets the terminal in its normal mode, not the dialog's.
  WinsysHandOverTerminal();
  pid_t pid = 0;
  const int error = search ? posix_spawnp(&pid, started.c_str(), &actions,
                                          &attributes, argv.data(), environ)
                           : posix_spawn(&pid, started.c_str(), &actions,
                                         &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    return FailureOf(error);
  }
  Children().push_back(pid);
  g_lastPid = pid;
  // Windows hands back the new task's instance; any value above 31 means
  // success.
  return static_cast<UINT>(32 + static_cast<unsigned>(pid) % 0xFF00u);
}

} // namespace w16

int TestLastWinExecPid() {
  return static_cast<int>(g_lastPid);
}
