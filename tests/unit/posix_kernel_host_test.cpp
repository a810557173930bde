// The posix KERNEL against the host: the environment block, the Windows
// directory and WIN.INI, WinExec and the module lookups, with drive C:
// mapped to a temporary folder.
#include "platform/kernel.h"
#include "platform/posix/dos/testing.h"
#include "platform/posix/hostfs/drives.h"
#include "platform/posix/hostfs/resolver.h"
#include "platform/posix/kernel/posix.h"
#include "platform/posix/kernel/testing.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace w16;
namespace fs = std::filesystem;

namespace {

// Runs the posix KERNEL calls against real host files, processes and environment variables, and
// checks the results from both the DOS side and the host side. Each test gets a fresh temporary
// folder mapped as drive C:, so a file written as root_ + "/OUT/X" is C:\OUT\X to the calls under
// test. A test sets its environment through scoped variables, makes its files, then makes the
// call. Programs started by WinExec run on their own, so a test has to wait for the child before
// it looks at what the child made.
class KernelHost : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/tv_kernel_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char real[PATH_MAX];
    // The real path is kept, so root_ holds no symbolic link even where /tmp is one, and names
    // built from it can be compared with resolved host paths.
    ASSERT_NE(realpath(pattern, real), nullptr);
    root_ = real;
    posixdos::Reset();
    ASSERT_TRUE(posixdos::MapDrive('C', root_));
  }
  void TearDown() override {
    posixdos::MapDrive('C', "");
    posixdos::Reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // The path is relative to the root of drive C: and uses host separators; missing parent folders
  // are made first, and an existing file is replaced.
  void Write(const std::string &relative, const std::string &text) {
    fs::create_directories(fs::path(root_ + "/" + relative).parent_path());
    std::ofstream(root_ + "/" + relative, std::ios::binary) << text;
  }
  // Waits for the program the last WinExec started; its exit status.
  static int WaitForChild() {
    // The -1 also stands for a child that was ended by a signal, so a check for 0 passes only
    // after a normal exit. The helper returns a value, which is why it uses EXPECT: gtest's ASSERT
    // macros need a void function.
    int status = -1;
    const pid_t pid = TestLastWinExecPid();
    EXPECT_GT(pid, 0);
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string root_;
};

std::vector<std::string> EnvironmentStrings() {
  std::vector<std::string> strings;
  // The block is a run of NUL-terminated strings closed by an empty one: "A=1\0B=2\0\0" gives two
  // strings, and the step past the second NUL lands on the empty string that ends the loop.
  for (const char *p = GetDOSEnvironment(); *p != '\0';
       p += std::strlen(p) + 1) {
    strings.emplace_back(p);
  }
  return strings;
}

int CountPrefix(const std::vector<std::string> &strings, const char *prefix) {
  int n = 0;
  for (const std::string &s : strings) {
    // With a start position of 0, rfind can match only at the beginning of the string. Tests ask
    // for a count so that a duplicate variable (2) fails as clearly as a missing one (0).
    n += s.rfind(prefix, 0) == 0 ? 1 : 0;
  }
  return n;
}

// TMPDIR is a host path, while the TEMP made from it has to be a DOS path on a mapped drive. The
// other two variables show the conversion to the OEM page: the two UTF-8 bytes of the accented e
// become the single byte 0x82, and a variable with a character the page lacks is left out of the
// block altogether.
TEST_F(KernelHost, EnvironmentGetsTempFromTmpdir) {
  fs::create_directories(root_ + "/SCRATCH");
  ScopedEnv temp("TEMP", nullptr);
  ScopedEnv tmpdir("TMPDIR", (root_ + "/SCRATCH/").c_str());
  ScopedEnv accented("TV_ACCENT", "caf\xC3\xA9"); // fits code page 437
  ScopedEnv euro("TV_EURO", "\xE2\x82\xAC");      // does not
  const std::vector<std::string> env = EnvironmentStrings();
  EXPECT_EQ(CountPrefix(env, "TEMP="), 1);
  EXPECT_EQ(CountPrefix(env, "TEMP=C:\\SCRATCH"), 1);
  EXPECT_EQ(CountPrefix(env, "TV_ACCENT=caf\x82"), 1);
  EXPECT_EQ(CountPrefix(env, "TV_EURO="), 0);
}

TEST_F(KernelHost, EnvironmentFallsBackToAPrivateFolderAndKeepsAGivenTemp) {
  {
    // The inner block ends the life of these two settings before TEMP is given a value below.
    ScopedEnv temp("TEMP", nullptr);
    ScopedEnv tmpdir("TMPDIR", nullptr);
    const std::string own = "/tmp/tarvik-" + std::to_string(geteuid());
    const std::vector<std::string> env = EnvironmentStrings();
    char dos[262];
    // The folder lies outside the one mapped as C:, so the expected DOS name is asked for instead
    // of spelled out. It is in the real /tmp, and TearDown, which removes only root_, leaves it
    // there.
    ASSERT_TRUE(PosixHostToDos(own, dos, sizeof dos));
    EXPECT_EQ(CountPrefix(env, (std::string("TEMP=") + dos).c_str()), 1);
    EXPECT_EQ(CountPrefix(env, "TEMP="), 1);
    struct stat st {};
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
  }
  ScopedEnv temp("TEMP", "D:\\MINE");
  const std::vector<std::string> env = EnvironmentStrings();
  EXPECT_EQ(CountPrefix(env, "TEMP="), 1);
  EXPECT_EQ(CountPrefix(env, "TEMP=D:\\MINE"), 1);
}

// The private folder is used only when it is a real folder of the user's
// own that nobody else may write; otherwise there is none (and the program
// falls back on the Windows directory), never the shared folder itself.
TEST_F(KernelHost, PrivateTempFolderIsARealFolderOnlyTheUserWrites) {
  const std::string base = root_ + "/shared";
  const std::string own = base + "/tarvik-" + std::to_string(geteuid());
  // plant puts something at the private folder's path before the call; used says whether the call
  // must then return that path or an empty string.
  struct Case {
    const char *name;
    std::function<void()> plant;
    bool used;
  };
  const Case cases[] = {
      {"missing: made 0700", [] {}, true},
      {"already there, 0700", [&] { mkdir(own.c_str(), 0700); }, true},
      {"a link to a folder",
       [&] {
         fs::create_directories(root_ + "/elsewhere");
         symlink((root_ + "/elsewhere").c_str(), own.c_str());
       },
       false},
      {"a dangling link",
       [&] { symlink((root_ + "/nowhere").c_str(), own.c_str()); }, false},
      {"group-writable",
       [&] {
         mkdir(own.c_str(), 0700);
         // The mode is set by chmod because mkdir's mode is cut by the umask: under 022, a mkdir
         // with 0770 would give 0750, which is not group-writable, and the case would test
         // nothing.
         chmod(own.c_str(), 0770);
       },
       false},
      {"other-writable",
       [&] {
         mkdir(own.c_str(), 0700);
         // Of the group and other bits, 0703 sets none for the group, so a refusal here can come
         // only from the bits for others.
         chmod(own.c_str(), 0703);
       },
       false},
      {"a file", [&] { std::ofstream(own) << "x"; }, false},
  };
  for (const Case &c : cases) {
    std::error_code ignored;
    // Each case starts from an empty base. Removing a planted link removes the link and not its
    // target, so "elsewhere" outlives its case and can be checked after the loop.
    fs::remove_all(base, ignored);
    fs::create_directories(base);
    c.plant();
    const std::string got = PosixPrivateTempFolder(base);
    EXPECT_EQ(got, c.used ? own : std::string()) << c.name;
    if (c.used) {
      struct stat st {};
      // lstat does not follow links, so a link to a folder could not pass for a folder here.
      ASSERT_EQ(lstat(own.c_str(), &st), 0) << c.name;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
      EXPECT_EQ(st.st_mode & 077, 0u) << c.name;
    }
  }
  // Nothing was created through the planted link.
  EXPECT_TRUE(fs::is_empty(root_ + "/elsewhere"));
  if (geteuid() == 0) {
    // Owned by someone else (only root can make that here).
    std::error_code ignored;
    fs::remove_all(base, ignored);
    fs::create_directories(base);
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
    EXPECT_EQ(PosixPrivateTempFolder(base), "");
  }
}

TEST_F(KernelHost, WindowsDirectoryFromSettingOrConfigFolder) {
  char dir[262];
  {
    ScopedEnv windows("TARVIK_WINDOWS_DIR", "C:\\WINDOWS\\");
    // The trailing backslash of the setting is dropped, leaving 10 characters. With the NUL that
    // takes 11 bytes, so the buffer size of 10 below is one short and the answer is 11.
    EXPECT_EQ(GetWindowsDirectory(dir, sizeof dir), 10u);
    EXPECT_STREQ(dir, "C:\\WINDOWS");
    // Too small: nothing stored, the size needed given.
    EXPECT_EQ(GetWindowsDirectory(dir, 10), 11u);
    EXPECT_STREQ(dir, "");
  }
  fs::create_directories(root_ + "/CFG");
  ScopedEnv windows("TARVIK_WINDOWS_DIR", nullptr);
  ScopedEnv config("XDG_CONFIG_HOME", (root_ + "/CFG").c_str());
  GetWindowsDirectory(dir, sizeof dir);
  // With no setting, the directory is a subfolder of the configuration folder, given as a DOS
  // path; the comparison ignores case.
  EXPECT_EQ(lstrcmpi(dir, "C:\\CFG\\tarvik"), 0) << dir;
}

TEST_F(KernelHost, ProfileStringsFromWinIni) {
  // The earlier section also has a "zip" entry, so a lookup that ignored sections would return
  // "not this one". The blanks inside the brackets, around the equals sign and at the line's end
  // must not reach the result.
  Write("WINDOWS/win.ini", "; settings\r\n"
                           "[windows]\r\n"
                           "zip=not this one\r\n"
                           "[ Extensions ]\r\n"
                           "txt=notepad.exe ^.txt\r\n"
                           "ZIP = C:\\TOOLS\\TARVIK.EXE ^.ZIP \r\n"
                           "quoted=\"a b\"\r\n"
                           "empty=\r\n");
  ScopedEnv windows("TARVIK_WINDOWS_DIR", "C:\\WINDOWS");
  char b[262];
  struct Case {
    const char *section;
    const char *entry;
    int size;
    const char *want;
  };
  const Case cases[] = {
      {"extensions", "zip", 261, "C:\\TOOLS\\TARVIK.EXE ^.ZIP"},
      {"EXTENSIONS", "Txt", 261, "notepad.exe ^.txt"},
      {"extensions", "zip", 5, "C:\\T"},
      {"extensions", "zip", 1, ""},
      {"extensions", "quoted", 261, "a b"},
      {"extensions", "empty", 261, ""},
      {"extensions", "doc", 261, "(default)"},
      {"nosuch", "zip", 261, "(default)"},
      {"windows", "zip", 261, "not this one"},
  };
  for (const Case &c : cases) {
    // The filler makes an overrun visible: the byte at index size must still be '#'. That is why
    // the largest size is 261 in a buffer of 262.
    std::memset(b, '#', sizeof b);
    const int n = GetProfileString(c.section, c.entry, "(default)", b, c.size);
    EXPECT_STREQ(b, c.want) << c.section << "/" << c.entry;
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.want)));
    EXPECT_EQ(b[c.size], '#') << "written past the size";
  }
  // The entry names of a section.
  std::memset(b, '#', sizeof b);
  const int n = GetProfileString("extensions", nullptr, "", b, sizeof b);
  // Names come in file order and spelling, each with its NUL, then one more NUL: 4 + 4 + 7 + 6 + 1
  // = 22 bytes. The returned count leaves out the last NUL, so it must be 21.
  EXPECT_EQ(std::string(b, static_cast<std::size_t>(n) + 1),
            std::string("txt\0ZIP\0quoted\0empty\0", 22));
  // No WIN.INI at all.
  ScopedEnv other("TARVIK_WINDOWS_DIR", "C:\\ELSEWHERE");
  EXPECT_EQ(GetProfileString("extensions", "zip", "", b, 261), 0);
  EXPECT_STREQ(b, "");
}

TEST_F(KernelHost, WinExecTranslatesDosPathsAndStartsInTheCurrentFolder) {
  fs::create_directories(root_ + "/OUT/My Dir");
  EXPECT_GT(
      WinExec("/usr/bin/touch C:\\OUT\\MADE.TXT \"C:\\OUT\\My Dir\\a b.txt\"",
              SW_SHOWNORMAL),
      31u);
  EXPECT_EQ(WaitForChild(), 0);
  EXPECT_TRUE(fs::exists(root_ + "/OUT/MADE.TXT"));
  EXPECT_TRUE(fs::exists(root_ + "/OUT/My Dir/a b.txt"));

  // Other words go unchanged; the child starts in the current DOS folder.
  posixhost::DosPlace out;
  ASSERT_EQ(posixhost::ResolvePath("C:\\OUT", posixhost::Names::kLong, &out),
            0);
  // Two steps are needed: this sets the folder, and SelectDrive makes C: the current drive.
  posixhost::SetCurrentFolder(out);
  ASSERT_TRUE(posixhost::SelectDrive(posixhost::kDriveC));
  EXPECT_GT(WinExec("touch -d 2001-02-03 relative.txt", SW_SHOWNORMAL), 31u);
  EXPECT_EQ(WaitForChild(), 0);
  struct stat st {};
  ASSERT_EQ(stat((root_ + "/OUT/relative.txt").c_str(), &st), 0);
  // tm_year counts from 1900, so 101 is 2001, which shows that the date reached touch unchanged.
  // Only the year is compared, so the local time zone cannot matter.
  EXPECT_EQ(gmtime(&st.st_mtime)->tm_year, 101);
}

TEST_F(KernelHost, WinExecFailsBelow32) {
  Write("plain.txt", "not a program");
  Write("noprog.exe", "not a program either");
  ::chmod((root_ + "/noprog.exe").c_str(), 0755);
  struct Case {
    const char *command;
    UINT result;
  };
  // Results up to 31 are errors. A file missing from an existing folder gives 2; a missing folder
  // or an unmapped drive gives 3.
  const Case cases[] = {
      {"", 2},
      {"   ", 2},
      {"tv-no-such-program-anywhere", 2},
      {"C:\\missing.exe", 2},
      {"C:\\NOFOLDER\\missing.exe", 3},
      {"Q:\\unmapped\\x.exe", 3},
      {"C:\\plain.txt", 5},   // not executable
      {"C:\\noprog.exe", 11}, // executable, yet no program
  };
  const pid_t before = TestLastWinExecPid();
  for (const Case &c : cases) {
    EXPECT_EQ(WinExec(c.command, SW_SHOWNORMAL), c.result) << c.command;
  }
  // Failed starts leave the recorded process id alone, so WaitForChild still refers to the last
  // program that did start.
  EXPECT_EQ(TestLastWinExecPid(), before);
}

TEST_F(KernelHost, WinExecLooksInTheCurrentFolderBeforeThePath) {
  // A program of the PATH, and a file of the same name in the current
  // folder: as on Windows, the folder's file is the program.
  fs::create_directories(root_ + "/BIN");
  fs::create_directories(root_ + "/OUT");
  const std::string marker = root_ + "/ran.txt";
  // Each script writes its own word to the marker file, so the marker tells which of the twins
  // ran.
  Write("BIN/tv-twin", "#!/bin/sh\necho path > \"" + marker + "\"\n");
  ::chmod((root_ + "/BIN/tv-twin").c_str(), 0755);
  ScopedEnv path("PATH", (root_ + "/BIN:/usr/bin:/bin").c_str());
  posixhost::DosPlace out;
  ASSERT_EQ(posixhost::ResolvePath("C:\\OUT", posixhost::Names::kLong, &out),
            0);
  posixhost::SetCurrentFolder(out);
  ASSERT_TRUE(posixhost::SelectDrive(posixhost::kDriveC));

  struct Case {
    const char *inFolder; // the folder's file; nullptr: none
    mode_t mode;
    UINT result; // 0: started
    const char *ran;
  } cases[] = {
      {nullptr, 0, 0, "path\n"},
      {"#!/bin/sh\necho folder > \"MARK\"\n", 0755, 0, "folder\n"},
      {"not a program", 0644, 5, ""},
  };
  for (const Case &c : cases) {
    // A marker left by the case before would otherwise count as this case's output. When nothing
    // runs, the file stays missing and reads as an empty string.
    fs::remove(marker);
    fs::remove(root_ + "/OUT/tv-twin");
    if (c.inFolder != nullptr) {
      std::string text = c.inFolder;
      const std::size_t at = text.find("MARK");
      if (at != std::string::npos) {
        text.replace(at, 4, marker);
      }
      Write("OUT/tv-twin", text);
      ::chmod((root_ + "/OUT/tv-twin").c_str(), c.mode);
    }
    const UINT result = WinExec("tv-twin", SW_SHOWNORMAL);
    if (c.result == 0) {
      ASSERT_GT(result, 31u);
      EXPECT_EQ(WaitForChild(), 0);
    } else {
      EXPECT_EQ(result, c.result);
    }
    std::ifstream in(marker);
    std::string ran((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
    EXPECT_EQ(ran, c.ran) << (c.inFolder ? c.inFolder : "none");
  }
}

TEST_F(KernelHost, ModuleHandleFindsOnlyModulesOfThisProcess) {
  char own[262];
  const int n = GetModuleFileName(PosixInstanceHandle(), own, sizeof own);
  ASSERT_GT(n, 0);
  EXPECT_EQ(n, static_cast<int>(std::strlen(own)));
  char expected[262];
  char exe[PATH_MAX];
  // The expected name is worked out separately, from the kernel's link to the running program.
  ASSERT_NE(realpath("/proc/self/exe", exe), nullptr);
  ASSERT_TRUE(PosixHostToDos(exe, expected, sizeof expected));
  EXPECT_STREQ(own, expected);

  EXPECT_EQ(GetModuleHandle(own), PosixInstanceHandle());
  std::string upper = own;
  for (char &c : upper) {
    // toupper is undefined for negative values, which a plain char outside ASCII can have, hence
    // the cast.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  EXPECT_EQ(GetModuleHandle(upper.c_str()), PosixInstanceHandle());

  // A shared object the process has loaded is a module too.
  char libc[PATH_MAX] = {};
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    // In a maps line the path comes last and holds the first slash, so the rest of the line from
    // there is the file name. The library is mapped in several pieces, and the first is enough.
    const std::size_t slash = line.find('/');
    if (slash != std::string::npos &&
        line.find("libc.so") != std::string::npos) {
      ASSERT_NE(realpath(line.substr(slash).c_str(), libc), nullptr);
      break;
    }
  }
  ASSERT_NE(libc[0], '\0');
  char libcDos[262];
  ASSERT_TRUE(PosixHostToDos(libc, libcDos, sizeof libcDos));
  HMODULE lib = GetModuleHandle(libcDos);
  ASSERT_NE(lib, nullptr);
  EXPECT_NE(lib, PosixInstanceHandle());
  char name[262];
  GetModuleFileName(lib, name, sizeof name);
  EXPECT_EQ(lstrcmpi(name, libcDos), 0);

  // Other files are not modules.
  Write("SETUP.EXE", "MZ");
  // This file exists on drive C: but is not loaded, so being on disk does not make it a module;
  // the next name does not exist at all.
  EXPECT_EQ(GetModuleHandle("C:\\SETUP.EXE"), nullptr);
  EXPECT_EQ(GetModuleHandle("C:\\NOTHERE.EXE"), nullptr);

  // A short buffer gets as much as fits, terminated.
  char shortName[6];
  std::memset(shortName, '#', sizeof shortName);
  // A null module means the program itself. The size of 5 gives four characters and a NUL, and the
  // sixth byte must keep its filler.
  EXPECT_EQ(GetModuleFileName(nullptr, shortName, 5), 4);
  EXPECT_EQ(std::string(shortName, 4), std::string(own, 4));
  EXPECT_EQ(shortName[4], '\0');
  EXPECT_EQ(shortName[5], '#');
}

} // namespace
