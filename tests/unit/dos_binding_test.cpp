// The posix binding's DOS: the drive map, DOS's naming rules over host
// files, the register contract of each function, and the fault switches.
#include "common/dos_decoder_cases.h"
#include "dos_call.h"
#include "platform/dos.h"
#include "platform/posix/dos/testing.h"
#include "platform/posix/hostfs/drives.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace w16;

namespace {

namespace fs = std::filesystem;

// Makes a fresh folder and returns its path, or an empty string on failure. mkdtemp rewrites the X
// characters in place, so it needs a writable, NUL-terminated copy. The path is made canonical so
// that a symbolic link in the temporary path cannot upset the exact comparisons in the tests.
std::string MakeTemp() {
  std::string pattern = (fs::temp_directory_path() / "tvdrvXXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  const char *made = mkdtemp(buf.data());
  return made != nullptr ? fs::canonical(made).string() : std::string();
}

class DosBinding : public ::testing::Test {
protected:
  void SetUp() override {
    posixdos::Reset();
    c_ = MakeTemp();
    d_ = MakeTemp();
    posixdos::MapDrive('C', c_);
  }
  void TearDown() override {
    EXPECT_EQ(posixdos::OpenHandleCount(), 0);
    for (const char *name :
         {"TARVIK_FAIL_OPEN", "TARVIK_FAIL_READ", "TARVIK_FAIL_WRITE",
          "TARVIK_SHORT_READ", "TARVIK_SHORT_WRITE", "TARVIK_WRITE_DELAY_MS"}) {
      unsetenv(name);
    }
    posixdos::Reset();
    std::error_code ignored;
    fs::remove_all(c_, ignored);
    fs::remove_all(d_, ignored);
  }

  void Put(const std::string &host, const std::string &data) {
    fs::create_directories(fs::path(host).parent_path());
    // The temporary stream is closed at the end of the statement, so the data is in the file
    // before the next DOS call looks at it.
    std::ofstream(host, std::ios::binary) << data;
  }
  static std::string Get(const std::string &host) {
    std::ifstream in(host, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The marker cannot be mistaken for a DOS path, so a failed conversion shows up in a comparison.
  static std::string ToDos(const std::string &host) {
    char buf[300];
    return PosixHostToDos(host, buf, sizeof buf) ? std::string(buf)
                                                 : std::string("<none>");
  }

  // One call; the path goes where the function takes it.
  static DOSREGS Call(WORD ax, const char *path = nullptr, WORD bx = 0,
                      WORD cx = 0, WORD dx = 0) {
    return posixdos::PathCall(ax, path, bx, cx, dx);
  }
  static WORD Open(const char *path, WORD access = 0) {
    const DOSREGS r = Call(static_cast<WORD>(0x3D00 | access), path);
    return r.carry != 0 ? 0 : r.ax;
  }
  static WORD Create(const char *path) {
    const DOSREGS r = Call(0x3C00, path);
    return r.carry != 0 ? 0 : r.ax;
  }
  static std::string ReadAll(WORD h) {
    char buf[256];
    DOSREGS r{};
    r.ax = 0x3F00;
    r.bx = h;
    r.cx = sizeof buf;
    r.dsdx = buf;
    DOS3Call(&r);
    return r.carry != 0 ? "<error>" : std::string(buf, r.ax);
  }
  static DOSREGS Write(WORD h, const std::string &data) {
    DOSREGS r{};
    r.ax = 0x4000;
    r.bx = h;
    r.cx = static_cast<WORD>(data.size());
    r.dsdx = const_cast<char *>(data.data());
    DOS3Call(&r);
    return r;
  }
  static void Close(WORD h) { EXPECT_EQ(Call(0x3E00, nullptr, h).carry, 0); }

  std::string c_, d_;
};

TEST_F(DosBinding, HostPathsHaveOneDosFormOnTheFirstDriveCCounted) {
  posixdos::MapDrive('D', c_ + "/sub");
  posixdos::MapDrive('E', d_);
  fs::create_directories(c_ + "/sub/deep");
  struct Case {
    std::string host;
    std::string dos;
  } cases[] = {
      {c_, "C:\\"},
      {c_ + "/sub/deep", "C:\\sub\\deep"}, // D: covers it too; C: wins
      {c_ + "/sub/./deep/../deep", "C:\\sub\\deep"},
      {d_ + "/x.txt", "E:\\x.txt"},
      {"/etc/hostname", "Z:\\etc\\hostname"}, // only Z: covers it
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ToDos(c.host), c.dos) << c.host;
  }
  // A root reached through a symbolic link still covers the real folder.
  const std::string link = d_ + "/link";
  fs::create_directory_symlink(c_, link);
  posixdos::MapDrive('C', link);
  EXPECT_EQ(ToDos(c_ + "/sub"), "C:\\sub");
  char small[4];
  EXPECT_FALSE(PosixHostToDos(c_ + "/sub", small, sizeof small));
}

TEST_F(DosBinding, DriveCDefaultsToTheCurrentFolderAndZIsAlwaysTheRoot) {
  // Run in a folder, the program has C: there: C:\MYAPP is ./MYAPP.
  unsetenv("TARVIK_DRIVE_C");
  char before[PATH_MAX];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  const std::string here = fs::canonical(d_).string();
  ASSERT_EQ(chdir(here.c_str()), 0);
  setenv("TARVIK_DRIVE_Z", d_.c_str(), 1);
  posixdos::Reset();
  std::string host;
  ASSERT_TRUE(PosixDosToHost("C:\\MYAPP\\a.txt", &host));
  EXPECT_EQ(host, here + "/MYAPP/a.txt");
  EXPECT_EQ(ToDos(here + "/f"), "C:\\f");
  // Z: stays the root, whatever the environment says; what lies outside
  // C: is reached through it.
  EXPECT_EQ(ToDos("/etc"), "Z:\\etc");
  ASSERT_TRUE(PosixDosToHost("Z:\\etc", &host));
  EXPECT_EQ(host, "/etc");
  EXPECT_FALSE(posixdos::MapDrive('Z', d_));
  unsetenv("TARVIK_DRIVE_Z");
  // TARVIK_DRIVE_C still sets it; another drive from the environment.
  setenv("TARVIK_DRIVE_C", "/", 1);
  setenv("TARVIK_DRIVE_D", d_.c_str(), 1);
  posixdos::Reset();
  EXPECT_EQ(ToDos("/etc"), "C:\\etc");
  ASSERT_TRUE(PosixDosToHost("d:\\f", &host));
  EXPECT_EQ(host, here + "/f");
  unsetenv("TARVIK_DRIVE_D");
  unsetenv("TARVIK_DRIVE_C");
  ASSERT_EQ(chdir(before), 0);
  posixdos::Reset();
}

TEST_F(DosBinding, DosToHostMatchesNamesWithoutRegardToCase) {
  Put(c_ + "/Mixed Case/File.Txt", "data");
  std::string host;
  // Mixes both kinds of slash and the wrong case; the result must carry the spelling found on the
  // host.
  ASSERT_TRUE(PosixDosToHost("c:/MIXED CASE\\file.txt", &host));
  EXPECT_EQ(host, c_ + "/Mixed Case/File.Txt");
  // What does not exist yet keeps the names it was given.
  ASSERT_TRUE(PosixDosToHost("C:\\mixed case\\New\\a.b", &host));
  // The existing folder takes its host spelling, while the missing parts are copied as given.
  EXPECT_EQ(host, c_ + "/Mixed Case/New/a.b");
  EXPECT_FALSE(PosixDosToHost("Q:\\x", &host));
  // The exact spelling wins over a name that differs in case.
  Put(c_ + "/two/a.txt", "lower");
  Put(c_ + "/two/A.TXT", "upper");
  // Function 716Ch with action 1 opens an existing file. Two host files differ in case alone, so
  // the content read back tells which one was chosen.
  const DOSREGS r = Call(0x716C, "C:\\two\\a.txt", 0, 0, 1);
  ASSERT_EQ(r.carry, 0);
  EXPECT_EQ(ReadAll(r.ax), "lower");
  Close(r.ax);
}

// The error code depends on which part of the path fails. A missing last name is "file not found",
// while a missing folder, a file used as a folder, an unmapped drive or a climb above the root is
// "path not found".
TEST_F(DosBinding, PathErrorsAreThoseOfDos) {
  Put(c_ + "/file.txt", "x");
  fs::create_directory(c_ + "/dir");
  struct Case {
    WORD ax;
    const char *path;
    WORD dx;
    WORD error;
  } cases[] = {
      {0x3D00, "Q:\\file.txt", 0, DOSERR_PATH_NOT_FOUND}, // unmapped
      {0x3D00, "C:\\..\\file.txt", 0, DOSERR_PATH_NOT_FOUND},
      {0x3D00, "C:\\nodir\\file.txt", 0, DOSERR_PATH_NOT_FOUND},
      {0x3D00, "C:\\file.txt\\x", 0, DOSERR_PATH_NOT_FOUND},
      {0x3D00, "C:\\missing.txt", 0, DOSERR_FILE_NOT_FOUND},
      {0x3D00, "C:\\dir", 0, DOSERR_ACCESS_DENIED},
      {0x3D03, "C:\\file.txt", 0, 12}, // invalid access code
      {0x716C, "C:\\missing.txt", 1, DOSERR_FILE_NOT_FOUND},
      {0x716C, "C:\\file.txt", 0x10, 80}, // exists, no open action
      {0x7139, "C:\\dir", 0, DOSERR_ACCESS_DENIED},
      {0x7139, "C:\\file.txt", 0, DOSERR_ACCESS_DENIED},
      {0x7139, "C:\\nodir\\sub", 0, DOSERR_PATH_NOT_FOUND},
      {0x713B, "C:\\file.txt", 0, DOSERR_PATH_NOT_FOUND},
      {0x713B, "C:\\dir\\..\\..", 0, DOSERR_PATH_NOT_FOUND},
      {0x3C00, "C:\\dir", 0, DOSERR_ACCESS_DENIED},
      {0x3C00, "C:\\a*b.txt", 0, DOSERR_PATH_NOT_FOUND},
  };
  for (const auto &c : cases) {
    // dx matters to the 716Ch rows, where it holds the action; the other rows pass 0.
    DOSREGS r = Call(c.ax, c.path, 0, 0, c.dx);
    EXPECT_EQ(r.carry, 1) << std::hex << c.ax << " " << c.path;
    EXPECT_EQ(r.ax, c.error) << std::hex << c.ax << " " << c.path;
  }
  // A path that climbs and comes back down is fine.
  const WORD h = Open("C:\\dir\\..\\.\\file.txt");
  // The path goes down one level before it goes up, so it never rises above the root, unlike the
  // rows with ".." in the table.
  ASSERT_NE(h, 0);
  Close(h);
}

TEST_F(DosBinding, HandlesStartAtFiveAndCloseFreesThem) {
  Put(c_ + "/f", "x");
  const WORD a = Open("C:\\f");
  const WORD b = Open("C:\\f");
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 6);
  EXPECT_EQ(posixdos::OpenHandleCount(), 2);
  Close(a);
  EXPECT_EQ(Open("C:\\f"), 5);
  Close(5);
  Close(b);
  for (int bad : {0, 4, 5, 300}) {
    const DOSREGS r = Call(0x3E00, nullptr, static_cast<WORD>(bad));
    EXPECT_EQ(r.carry, 1);
    EXPECT_EQ(r.ax, DOSERR_INVALID_HANDLE);
  }
}

TEST_F(DosBinding, ResetClosesStrayHandlesAndSearches) {
  Put(c_ + "/f", "x");
  Open("C:\\f");
  LFNFINDDATA data{};
  DOSREGS r{};
  r.ax = 0x714E;
  r.dsdx = const_cast<char *>("C:\\f");
  r.esdi = &data;
  r.carry = 1;
  DOS3Call(&r);
  ASSERT_EQ(r.carry, 0);
  EXPECT_EQ(posixdos::OpenHandleCount(), 2);
  EXPECT_EQ(posixdos::Reset(), 2);
  EXPECT_EQ(posixdos::OpenHandleCount(), 0);
  posixdos::MapDrive('C', c_);
}

TEST_F(DosBinding, RequestsNoCallCanServeAreRefusedAsDosDoes) {
  Put(c_ + "/file.txt", "data");
  const WORD h = Open("C:\\file.txt", 2);
  ASSERT_NE(h, 0);
  char result[260] = {};
  for (const auto &c : decodertest::kDecoderCases) {
    DOSREGS r{};
    r.ax = c.ax;
    r.bx = c.onHandle ? h : c.bx;
    r.cx = c.cx;
    r.dx = c.dx;
    r.dsdx = r.dssi = const_cast<char *>("C:\\file.txt");
    r.esdi = result;
    r.carry = (c.ax >> 8) == DOS_LFN_GROUP ? 1 : 0;
    DOS3Call(&r);
    EXPECT_EQ(r.carry, 1) << c.what;
    EXPECT_EQ(r.ax, c.error) << c.what;
  }
  // The handle is still open and the file untouched.
  EXPECT_EQ(ReadAll(h), "data");
  Close(h);
}

// The offset is a signed 32-bit number with its high half in cx and its low half in dx, and the
// new position comes back in dx and ax.
TEST_F(DosBinding, SeekUsesCxDxAndAnswersInDxAx) {
  const WORD h = Create("C:\\BIG");
  ASSERT_NE(h, 0);
  DOSREGS r = Call(0x4200, nullptr, h, 0x0001, 0x2345); // 0x12345
  ASSERT_EQ(r.carry, 0);
  EXPECT_EQ(r.dx, 0x0001);
  EXPECT_EQ(r.ax, 0x2345);
  EXPECT_EQ(Write(h, "z").ax, 1);
  // The byte written at 0x12345 made the file 0x12346 long, so two back from the end is 0x12344.
  r = Call(0x4202, nullptr, h, 0xFFFF, 0xFFFE); // -2 from the end
  ASSERT_EQ(r.carry, 0);
  EXPECT_EQ((static_cast<DWORD>(r.dx) << 16) | r.ax, 0x12344u);
  // 0xFFFE0000 is -131072, which from position 74564 would land before the start of the file.
  r = Call(0x4201, nullptr, h, 0xFFFE, 0x0000); // before the start
  EXPECT_EQ(r.carry, 1);
  // There are three seek origins, 0 to 2, so 3 is refused with error 1, invalid function.
  r = Call(0x4203, nullptr, h);
  EXPECT_EQ(r.carry, 1);
  EXPECT_EQ(r.ax, 1);
  // A write of no bytes cuts the file here.
  Call(0x4200, nullptr, h, 0, 10);
  r = Write(h, "");
  EXPECT_EQ(r.carry, 0);
  EXPECT_EQ(r.ax, 0);
  Close(h);
  EXPECT_EQ(fs::file_size(c_ + "/BIG"), 10u);
}

TEST_F(DosBinding, WithoutLongNamesEveryLfnCallIsUnsupported) {
  posixdos::SetLongNames(false);
  Put(c_ + "/f", "x");
  for (int fn :
       {0x716C, 0x7139, 0x713B, 0x714E, 0x71A1, 0x7160, 0x71A0, 0x7147}) {
    const auto ax = static_cast<WORD>(fn);
    char out[300] = {};
    DOSREGS r{};
    r.ax = ax;
    r.dsdx = r.dssi = const_cast<char *>("C:\\f");
    r.esdi = out;
    r.cx = 16;
    r.carry = 1;
    (ax == 0x71A0 ? Int21h : DOS3Call)(&r);
    EXPECT_EQ(r.carry, 1) << std::hex << ax;
    EXPECT_EQ(r.ax, DOS_LFN_UNSUPPORTED) << std::hex << ax;
  }
  EXPECT_EQ(posixdos::OpenHandleCount(), 0);
}

TEST_F(DosBinding, VolumeQueryReportsLongNames) {
  char root[16] = "C:\\";
  char fsName[16] = {};
  DOSREGS r{};
  r.ax = 0x71A0;
  r.dsdx = root;
  r.esdi = fsName;
  r.cx = sizeof fsName;
  r.carry = 1;
  Int21h(&r);
  ASSERT_EQ(r.carry, 0);
  EXPECT_NE(r.bx & DOS_FS_LFN_APIS, 0);
  EXPECT_NE(fsName[0], 0);
  std::strcpy(root, "Q:\\");
  // The first call has overwritten ax and carry, so both are set again; dsdx still points at the
  // changed root text.
  r.ax = 0x71A0;
  r.carry = 1;
  Int21h(&r);
  EXPECT_EQ(r.carry, 1);
  EXPECT_EQ(r.ax, DOSERR_INVALID_DRIVE);
}

TEST_F(DosBinding, PlainCallsWithoutLongNamesSeeEightDotThreeNames) {
  posixdos::SetLongNames(false);
  WORD h = Create("C:\\my_file_1.txt");
  ASSERT_NE(h, 0);
  Write(h, "short");
  Close(h);
  EXPECT_TRUE(fs::exists(c_ + "/MY_FILE_.TXT"));
  EXPECT_FALSE(fs::exists(c_ + "/my_file_1.txt"));
  // Any long name that cuts down to the same 8.3 name opens it.
  h = Open("c:\\My_File_99.txtx");
  ASSERT_NE(h, 0);
  EXPECT_EQ(ReadAll(h), "short");
  Close(h);
  EXPECT_EQ(Call(0x3900, "C:\\longfoldername.ext1").carry, 0);
  EXPECT_TRUE(fs::is_directory(c_ + "/LONGFOLD.EXT"));
  EXPECT_EQ(Call(0x3B00, "C:\\LONGFOLDERNAMES.EXT").carry, 0);

  // A host file with a long name is reached by its alias, not by the name
  // cut down.
  Put(c_ + "/test-archive.exe", "stub");
  EXPECT_EQ(Open("C:\\test-archive.exe"), 0);
  const std::string dos = ToDos(c_ + "/test-archive.exe");
  EXPECT_NE(dos.find('~'), std::string::npos) << dos;
  h = Open(dos.c_str());
  ASSERT_NE(h, 0) << dos;
  EXPECT_EQ(ReadAll(h), "stub");
  Close(h);
  std::string host;
  ASSERT_TRUE(PosixDosToHost(dos.c_str(), &host));
  EXPECT_EQ(host, c_ + "/test-archive.exe");
}

TEST_F(DosBinding, ShortAndLongPathNames) {
  Put(c_ + "/Program Files/Some Tool/readme.txt", "r");
  Put(c_ + "/Program Files/Some Tool/a.b.c.d", "r");
  // Form 1 asks for the short path and form 2 for the long one. The buffer starts zeroed and is
  // copied out even on failure, so the last check can show that a failed call wrote nothing.
  auto pathName = [](const char *path, BYTE form, std::string *out) {
    char result[260] = {};
    DOSREGS r{};
    r.ax = 0x7160;
    r.cx = form;
    r.dssi = const_cast<char *>(path);
    r.esdi = result;
    r.carry = 1;
    DOS3Call(&r);
    *out = result;
    return r.carry == 0;
  };
  std::string shortForm, longForm;
  ASSERT_TRUE(
      pathName("c:\\program files\\SOME TOOL\\README.TXT", 1, &shortForm));
  ASSERT_TRUE(pathName(shortForm.c_str(), 2, &longForm));
  EXPECT_EQ(longForm, "C:\\Program Files\\Some Tool\\readme.txt");
  // Components already in 8.3 form stay, in upper case; others get ~N.
  EXPECT_EQ(shortForm.substr(shortForm.rfind('\\')), "\\README.TXT");
  EXPECT_NE(shortForm.find('~'), std::string::npos);
  // The alias stays the same when other entries come and go.
  Put(c_ + "/Program Files Old/x", "x");
  // Both new folders share their first letters with "Program Files" and compete for similar
  // aliases, but the alias already given must not move.
  Put(c_ + "/Programmer/x", "x");
  std::string again;
  ASSERT_TRUE(pathName("c:\\program files\\SOME TOOL\\README.TXT", 1, &again));
  EXPECT_EQ(again, shortForm);
  ASSERT_TRUE(pathName("C:\\Program Files\\Some Tool\\a.b.c.d", 1, &again));
  // The extension is taken after the last dot, not the first.
  EXPECT_EQ(again.substr(again.size() - 2), ".D") << again;
  EXPECT_FALSE(pathName("C:\\Program Files\\nothing", 2, &again));
  EXPECT_TRUE(again.empty());
}

TEST_F(DosBinding, ChangesMadeBesideTheBindingAreSeenAtOnce) {
  // A miss reads the folder; a file made on the host right after is there
  // for the next lookup under any spelling.
  EXPECT_EQ(Open("C:\\late.txt"), 0);
  Put(c_ + "/LATE.TXT", "late");
  const WORD h = Open("C:\\late.txt");
  ASSERT_NE(h, 0);
  EXPECT_EQ(ReadAll(h), "late");
  Close(h);
  posixdos::SetLongNames(false);
  EXPECT_EQ(Open("C:\\other.txt"), 0);
  Put(c_ + "/other.txt", "o");
  const WORD g = Open("C:\\OTHER.TXT");
  ASSERT_NE(g, 0);
  Close(g);
}

TEST_F(DosBinding, NamesMadeOneByOneGetTheShortNamesAFreshLookGives) {
  // Aliases of names the binding creates itself are worked out in place;
  // they must be those a fresh reading of the folder gives.
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back("C:\\Long Name Number " + std::to_string(i) + ".text");
    const DOSREGS r = Call(0x716C, names.back().c_str(), 2, 0, 0x12);
    ASSERT_EQ(r.carry, 0);
    Close(r.ax);
  }
  names.push_back("C:\\LONGNA~1.TEX"); // an 8.3 name that looks like one
  ASSERT_EQ(Call(0x716C, names.back().c_str(), 2, 0, 0x12).carry, 0);
  Close(5);
  auto shortForms = [&] {
    std::vector<std::string> forms;
    for (const auto &name : names) {
      char result[260] = {};
      DOSREGS r{};
      r.ax = 0x7160;
      r.cx = 1;
      r.dssi = const_cast<char *>(name.c_str());
      r.esdi = result;
      r.carry = 1;
      DOS3Call(&r);
      EXPECT_EQ(r.carry, 0) << name;
      forms.push_back(result);
    }
    return forms;
  };
  const std::vector<std::string> before = shortForms();
  posixdos::Reset();
  posixdos::MapDrive('C', c_);
  EXPECT_EQ(shortForms(), before);
  std::set<std::string> distinct(before.begin(), before.end());
  EXPECT_EQ(distinct.size(), before.size());
}

TEST_F(DosBinding, OemNamesAreUtf8OnTheHost) {
  // OEM 0x82 is e acute, 0x9A is U umlaut.
  const DOSREGS r = Call(0x716C, "C:\\caf\x82-\x9A.txt", 2, 0, 0x12);
  ASSERT_EQ(r.carry, 0);
  Close(r.ax);
  // The OEM bytes of the DOS name must arrive on the host as the UTF-8 form of the same letters.
  EXPECT_TRUE(fs::exists(c_ + "/caf\u00e9-\u00dc.txt"));
  // Found again in another case, the accented letter included.
  const WORD h = Open("C:\\CAF\x90-\x81.TXT");
  // 0x90 is the capital of the accented e and 0x81 the small form of the umlaut, so both letters
  // have their case reversed.
  EXPECT_NE(h, 0);
  Close(h);
  char found[300];
  ASSERT_TRUE(
      PosixHostToDos(c_ + "/caf\u00e9-\u00dc.txt", found, sizeof found));
  EXPECT_STREQ(found, "C:\\caf\x82-\x9A.txt");
}

TEST_F(DosBinding, PlainFindFillsTheTransferArea) {
  Put(c_ + "/one.txt", "12345");
  fs::create_directory(c_ + "/folder");
  DOSFINDAREA area{};
  // Function 1Ah sets the transfer area that the plain find calls fill, and 2Fh reads its address
  // back.
  DOSREGS r = Call(0x1A00, reinterpret_cast<char *>(&area));
  r = Call(0x2F00);
  EXPECT_EQ(r.esbx, &area);
  r = Call(0x4E00, "C:\\*.TXT", 0, 0);
  ASSERT_EQ(r.carry, 0);
  // The pattern matches regardless of case, and the plain find reports the lower-case host name in
  // upper case.
  EXPECT_STREQ(area.name, "ONE.TXT");
  const DWORD size = area.size;
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(area.attribute & 0x10, 0);
  // A folder matches only when its attribute is asked for.
  r = Call(0x4E00, "C:\\folder", 0, 0);
  EXPECT_EQ(r.carry, 1);
  r = Call(0x4E00, "C:\\folder", 0, 0x10);
  ASSERT_EQ(r.carry, 0);
  EXPECT_STREQ(area.name, "FOLDER");
  EXPECT_EQ(area.attribute & 0x10, 0x10);
  r = Call(0x4E00, "C:\\none.*", 0, 0x10);
  EXPECT_EQ(r.carry, 1);
  // The area is a local variable, so the binding must let go of its address before the test
  // returns.
  Call(0x1A00, nullptr);
}

TEST_F(DosBinding, LongFindGivesDataAndAHandleToClose) {
  Put(c_ + "/Long Name.text", "abc");
  LFNFINDDATA data{};
  DOSREGS r{};
  r.ax = 0x714E;
  r.cx = 0;
  r.si = 1; // DOS date and time
  r.dsdx = const_cast<char *>("c:\\long*");
  r.esdi = &data;
  r.carry = 1;
  DOS3Call(&r);
  ASSERT_EQ(r.carry, 0);
  EXPECT_STREQ(data.longName, "Long Name.text");
  EXPECT_NE(std::strchr(data.shortName, '~'), nullptr);
  const DWORD sizeLow = data.sizeLow;
  EXPECT_EQ(sizeLow, 3u);
  const DWORD written = data.writeTime[0];
  // With DOS format chosen in si, the date stands in the high half of the value and the time in
  // the low half.
  EXPECT_NE(written >> 16, 0u); // a DOS date
  const WORD search = r.ax;
  EXPECT_EQ(Call(0x71A1, nullptr, search).carry, 0);
  // The first close gave the search handle back, so closing it again must fail.
  EXPECT_EQ(Call(0x71A1, nullptr, search).carry, 1);
}

TEST_F(DosBinding, FileDateAndTimeRoundTrip) {
  const WORD h = Create("C:\\T");
  // DOS counts years from 1980 and seconds in steps of two, so these values stand for 14 July
  // 2000, 23:59:58. An even number of seconds is needed for an exact round trip.
  const WORD date = static_cast<WORD>((20 << 9) | (7 << 5) | 14);
  const WORD time = static_cast<WORD>((23 << 11) | (59 << 5) | 29);
  DOSREGS r = Call(0x5701, nullptr, h, time, date);
  ASSERT_EQ(r.carry, 0);
  r = Call(0x5700, nullptr, h);
  EXPECT_EQ(r.dx, date);
  EXPECT_EQ(r.cx, time);
  Close(h);
}

TEST_F(DosBinding, CurrentDriveAndFolder) {
  fs::create_directories(d_ + "/Work/Sub");
  posixdos::MapDrive('D', d_);
  DOSREGS r = Call(0x0E00, nullptr, 0, 0, 3);
  EXPECT_EQ(posixdos::CurrentDrive(), 'D');
  EXPECT_EQ(Call(0x1900).ax & 0xFF, 3);
  EXPECT_EQ(Call(0x3B00, "work").carry, 0);
  EXPECT_EQ(Call(0x3B00, "sub").carry, 0);
  EXPECT_EQ(posixdos::CurrentFolder('D'), "D:\\Work\\Sub");
  EXPECT_EQ(Call(0x3B00, "..").carry, 0);
  EXPECT_EQ(posixdos::CurrentFolder('D'), "D:\\Work");
  std::string host;
  ASSERT_TRUE(PosixCurrentHostFolder(&host));
  EXPECT_EQ(host, d_ + "/Work");
  // An unmapped drive number leaves the current drive alone.
  r = Call(0x0E00, nullptr, 0, 0, 16);
  EXPECT_EQ(posixdos::CurrentDrive(), 'D');
  // C:'s own current folder is untouched by the folder changes on D:.
  EXPECT_EQ(posixdos::CurrentFolder('C'), "C:\\");
}

TEST_F(DosBinding, TheHostsCurrentFolderIsTheStartingPlace) {
  fs::create_directories(c_ + "/start/here");
  const fs::path before = fs::current_path();
  fs::current_path(c_ + "/start/here");
  setenv("TARVIK_DRIVE_C", c_.c_str(), 1);
  posixdos::Reset();
  fs::current_path(before);
  unsetenv("TARVIK_DRIVE_C");
  EXPECT_EQ(posixdos::CurrentDrive(), 'C');
  EXPECT_EQ(posixdos::CurrentFolder('C'), "C:\\start\\here");
}

// One switch setting with the results expected from successive calls. A value of "2" hits the
// second call alone, and "2+" hits the second and those after it.
struct FaultCase {
  const char *name;
  const char *value;
  WORD function;            // 0x3D open, 0x3F read, 0x40 write
  std::vector<int> outcome; // per call: -1 fails, else the bytes moved
};

class DosFaults : public DosBinding,
                  public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DosFaults, SwitchHitsTheNthCall) {
  const FaultCase &c = GetParam();
  Put(c_ + "/in", std::string(4000, 'i'));
  setenv(c.name, c.value, 1);
  posixdos::Reset();
  posixdos::MapDrive('C', c_);
  const WORD out = c.function == 0x40 ? Create("C:\\out") : 0;
  for (std::size_t i = 0; i < c.outcome.size(); ++i) {
    int moved = -1;
    if (c.function == 0x3D) {
      const WORD h = Open("C:\\in");
      moved = h == 0 ? -1 : 0;
      if (h != 0) {
        Close(h);
      }
    } else if (c.function == 0x3F) {
      const WORD h = Open("C:\\in");
      char buf[100];
      DOSREGS r{};
      r.ax = 0x3F00;
      r.bx = h;
      r.cx = sizeof buf;
      r.dsdx = buf;
      DOS3Call(&r);
      moved = r.carry != 0 ? -1 : r.ax;
      Close(h);
    } else {
      const DOSREGS r = Write(out, std::string(100, 'o'));
      moved = r.carry != 0 ? -1 : r.ax;
    }
    EXPECT_EQ(moved, c.outcome[i])
        << c.name << "=" << c.value << " call " << i + 1;
  }
  if (out != 0) {
    Close(out);
  }
}

// A short transfer moves half of the 100 bytes asked for, hence the 50s. Values that are not a
// number with an optional plus sign leave the calls as they are.
INSTANTIATE_TEST_SUITE_P(
    Switches, DosFaults,
    ::testing::Values(
        FaultCase{"TARVIK_FAIL_OPEN", "2", 0x3D, {0, -1, 0, 0}},
        FaultCase{"TARVIK_FAIL_OPEN", "2+", 0x3D, {0, -1, -1, -1}},
        FaultCase{"TARVIK_FAIL_READ", "1", 0x3F, {-1, 100, 100}},
        FaultCase{"TARVIK_FAIL_READ", "3+", 0x3F, {100, 100, -1, -1}},
        FaultCase{"TARVIK_FAIL_WRITE", "2", 0x40, {100, -1, 100}},
        FaultCase{"TARVIK_FAIL_WRITE", "1+", 0x40, {-1, -1}},
        FaultCase{"TARVIK_SHORT_READ", "2", 0x3F, {100, 50, 100}},
        FaultCase{"TARVIK_SHORT_WRITE", "3", 0x40, {100, 100, 50, 100}},
        FaultCase{"TARVIK_FAIL_READ", "junk", 0x3F, {100, 100}},
        // Refused as the allocation switch refuses it, not taken as 2.
        FaultCase{"TARVIK_FAIL_OPEN", "2x", 0x3D, {0, 0, 0}},
        FaultCase{"TARVIK_SHORT_WRITE", "2x", 0x40, {100, 100, 100}}));

TEST_F(DosBinding, WriteDelaySleepsBeforeEachWrite) {
  setenv("TARVIK_WRITE_DELAY_MS", "40", 1);
  posixdos::Reset();
  posixdos::MapDrive('C', c_);
  const WORD h = Create("C:\\slow");
  const auto start = std::chrono::steady_clock::now();
  Write(h, "a");
  Write(h, "b");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(80));
  Close(h);
  EXPECT_EQ(Get(c_ + "/slow"), "ab");
}

// Only regular files are opened: a pipe, a socket or a device is never
// written and never blocks the call, whatever call reaches it. Outside a
// folder named for extraction it is refused; below one, a create replaces
// the entry itself.
TEST_F(DosBinding, OnlyRegularFilesAreOpened) {
  ASSERT_TRUE(posixdos::MapDrive('D', "/dev"));
  ASSERT_EQ(mkfifo((c_ + "/pipe").c_str(), 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = c_ + "/sock";
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  for (const char *path :
       {"C:\\pipe", "C:\\sock", "D:\\null", "D:\\full", "D:\\zero"}) {
    for (const WORD ax : {WORD{0x3D00}, WORD{0x3D01}, WORD{0x3D02}}) {
      EXPECT_EQ(Call(ax, path).carry, 1) << path << " " << ax;
    }
    const DOSREGS created = Call(0x3C00, path);
    EXPECT_EQ(created.carry, 1) << path;
    EXPECT_EQ(created.ax, DOSERR_ACCESS_DENIED) << path;
    // 716Ch: open, replace, and create-or-replace.
    for (const WORD action : {WORD{0x01}, WORD{0x02}, WORD{0x12}}) {
      EXPECT_EQ(Call(0x716C, path, 1, 0, action).carry, 1)
          << path << " " << action;
    }
  }
  struct stat st {};
  ASSERT_EQ(lstat((c_ + "/pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // Below the folder named for extraction a create refuses it as well,
  // unless the search just before showed it (the overwrite question was
  // asked about it): then the entry itself is replaced.
  SetExtractFolder("C:\\");
  for (const char *name : {"pipe", "sock"}) {
    const std::string dos = std::string("C:\\") + name;
    EXPECT_EQ(Create(dos.c_str()), 0) << name;
    LFNFINDDATA data{};
    DOSREGS find{};
    find.ax = DOS_LFN_FIND_FIRST;
    find.cx = 0x16;
    find.dsdx = const_cast<char *>(dos.c_str());
    find.esdi = &data;
    find.carry = 1;
    DOS3Call(&find);
    ASSERT_EQ(find.carry, 0) << name;
    EXPECT_EQ(data.attributes, 0x20u) << name; // shown as a file
    EXPECT_EQ(Call(DOS_LFN_FIND_CLOSE, nullptr, find.ax).carry, 0);
    const WORD h = Create(dos.c_str());
    ASSERT_NE(h, 0) << name;
    EXPECT_EQ(Write(h, "data").ax, 4);
    Close(h);
    EXPECT_EQ(Get(c_ + "/" + name), "data") << name;
  }
  SetExtractFolder(nullptr);
  close(sock);
}

// The rename into place looks at what stands at the target now, not at
// what the create saw: a pipe made there while the file was written is
// refused (overwriting on, no question asked), a plain file is replaced as
// one found there is.
TEST_F(DosBinding, RenameIntoPlaceLooksAtWhatAppearedSinceTheCreate) {
  SetExtractFolder("C:\\");
  struct Case {
    const char *name;
    bool pipe;
    WORD error;
  };
  for (const Case c :
       {Case{"pipe", true, DOSERR_ACCESS_DENIED}, Case{"file", false, 0}}) {
    const WORD h = Call(0x716C, "C:\\~TV00001.TMP", 2, 0, 0x10).ax;
    ASSERT_NE(h, 0) << c.name;
    EXPECT_EQ(Write(h, "new").ax, 3);
    Close(h);
    const std::string host = c_ + "/" + c.name;
    if (c.pipe) {
      ASSERT_EQ(mkfifo(host.c_str(), 0600), 0);
    } else {
      Put(host, "old");
    }
    const std::string dos = std::string("C:\\") + c.name;
    EXPECT_EQ(RenameOverFile("C:\\~TV00001.TMP", dos.c_str(), FALSE), c.error)
        << c.name;
    struct stat st {};
    ASSERT_EQ(lstat(host.c_str(), &st), 0);
    if (c.pipe) {
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
      EXPECT_EQ(Get(c_ + "/~TV00001.TMP"), "new");
      ASSERT_EQ(unlink((c_ + "/~TV00001.TMP").c_str()), 0);
    } else {
      EXPECT_EQ(Get(host), "new");
    }
  }
  SetExtractFolder(nullptr);
}

TEST_F(DosBinding, FailedOpenCarriesTheChosenError) {
  Put(c_ + "/f", "x");
  posixdos::FailCall(posixdos::Call::kOpen, 1, false, DOSERR_TOO_MANY_FILES);
  DOSREGS r = Call(0x716C, "C:\\f", 0, 0, 1);
  EXPECT_EQ(r.carry, 1);
  EXPECT_EQ(r.ax, DOSERR_TOO_MANY_FILES);
  r = Call(0x716C, "C:\\f", 0, 0, 1);
  ASSERT_EQ(r.carry, 0);
  Close(r.ax);
  EXPECT_EQ(posixdos::CallCount(posixdos::Call::kOpen), 2);
}

} // namespace
