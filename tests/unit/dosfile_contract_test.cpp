// The file layer's contract, run on both of its paths: with long names
// (the 71xxh calls) and without (plain DOS after the "unsupported" answer),
// against real files in a temporary folder that is drive C:.
#include "dosfile/dosfile.h"
#include "platform/posix/dos/testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Everything that knows which binding runs the layer lives here: a folder
// for C: (and one for D:), the long-name switch, a short write, handle and
// call counts, and host-side looks at the files.
class DosSandbox {
public:
  // The binding's state is shared by the whole process, so it is reset before the drives and the
  // long-name switch are set; a reset after them could undo them.
  explicit DosSandbox(bool longNames) {
    posixdos::Reset();
    root_ = MakeTemp();
    other_ = MakeTemp();
    posixdos::MapDrive('C', root_);
    posixdos::MapDrive('D', other_);
    posixdos::SetLongNames(longNames);
  }
  // The binding is reset while the folders it maps still exist. The error_code form of remove_all
  // reports a failure instead of throwing, and a throw out of a destructor would end the whole
  // test program.
  ~DosSandbox() {
    posixdos::Reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    fs::remove_all(other_, ignored);
  }

  // Joins by plain concatenation, so rel is a host path: forward slashes and the exact case on
  // disk, as in "OUT/SUB", not the DOS spelling passed to the layer.
  std::string Host(const std::string &rel, bool onD = false) const {
    return (onD ? other_ : root_) + "/" + rel;
  }
  // The stream is a temporary that is flushed and closed at the end of the statement, so the bytes
  // are in the file before the next DOS call looks at it.
  void Put(const std::string &rel, const std::string &data) const {
    std::ofstream(Host(rel), std::ios::binary) << data;
  }
  // A file that is missing or cannot be opened also reads as "", so where a test must tell an
  // empty file from an absent one it needs Exists as well.
  std::string Get(const std::string &rel, bool onD = false) const {
    std::ifstream in(Host(rel, onD), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string &rel) const { return fs::exists(Host(rel)); }
  bool IsDir(const std::string &rel) const {
    return fs::is_directory(Host(rel));
  }
  void Dir(const std::string &rel) const { fs::create_directories(Host(rel)); }
  void DirOnD(const std::string &rel) const {
    fs::create_directories(Host(rel, true));
  }
  // The order of the directory iterator is unspecified; the tests that look at names[0] first
  // assert that there is exactly one name.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(root_)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
  // A file whose position cannot be set.
  bool MakeUnseekable(const std::string &rel) const {
    // A FIFO has no position, so the host refuses a seek on it. On Linux, opening one for both
    // reading and writing does not wait for a second party, so the test does not hang at the open.
    return mkfifo(Host(rel).c_str(), 0600) == 0;
  }
  // The struct starts zeroed, so a failed stat shows up as time 0, which no test expects.
  time_t ModTime(const std::string &rel) const {
    struct stat st {};
    stat(Host(rel).c_str(), &st);
    return st.st_mtime;
  }

  // The binding is given a call number counted from its start, so the calls made so far are added:
  // after three writes, n = 1 names the fourth, the very next one.
  void ShortWrite(long n) const {
    posixdos::ShortTransfer(posixdos::Call::kWrite,
                            posixdos::CallCount(posixdos::Call::kWrite) + n);
  }
  void HandleLimit(int n) const { posixdos::SetHandleLimit(n); }
  // The n-th open, read or write from now on fails once.
  void FailNth(posixdos::Call call, long n) const {
    posixdos::FailCall(call, posixdos::CallCount(call) + n);
  }
  void ClearFaults() const { posixdos::ClearFaults(); }
  int OpenHandles() const { return posixdos::OpenHandleCount(); }
  long OpenCalls() const { return posixdos::CallCount(posixdos::Call::kOpen); }
  std::string CurrentFolder(char drive) const {
    return posixdos::CurrentFolder(drive);
  }
  char CurrentDrive() const { return posixdos::CurrentDrive(); }

private:
  // mkdtemp replaces the X characters in place, so it needs a writable buffer with its own
  // terminating zero. A failure gives an empty string.
  static std::string MakeTemp() {
    std::string pattern = (fs::temp_directory_path() / "tvdosXXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    const char *made = mkdtemp(buf.data());
    return made != nullptr ? std::string(made) : std::string();
  }
  std::string root_;
  std::string other_;
};

// The parameter is the long-name switch. A new fixture, and with it a new sandbox with empty
// folders, is built for each test and each parameter value.
class DosFileContract : public ::testing::TestWithParam<bool> {
protected:
  DosFileContract() : box_(GetParam()) {}
  // Runs before box_ is destroyed and resets the binding, so the count still shows handles the
  // test left open.
  void TearDown() override { EXPECT_EQ(box_.OpenHandles(), 0); }
  bool LongNames() const { return GetParam(); }

  // EXPECT is used because gtest's ASSERT macros need a function returning void. After a failed
  // open the test therefore goes on with a negative handle.
  HFILE OpenOk(const char *path, WORD flags) {
    const HFILE h = DosOpen(path, flags);
    EXPECT_GE(h, 0) << path << " errno " << lastErrno;
    return h;
  }
  // Holds for 1 to 65,535 bytes: the count is a WORD, and an empty string would become the write
  // of no bytes that cuts the file. A failed ASSERT here leaves only this helper, not the calling
  // test.
  void WriteAll(HFILE h, const std::string &data) {
    ASSERT_EQ(DosWrite(h, data.data(), static_cast<WORD>(data.size())),
              static_cast<int>(data.size()));
  }

  DosSandbox box_;
};

// Opens an existing file for reading: a missing file is not created and a write on the handle is
// refused, as tests below check.
constexpr WORD kOwnFile = 0x8000;
// Creates the file or empties an existing one, and allows reading as well as writing.
constexpr WORD kOutputFile = 0x8302;

TEST_P(DosFileContract, BadFlagsFailWithEinvalBeforeAnyCall) {
  box_.Put("KEEP.TXT", "contents");
  // Several of these differ from kOutputFile in one place only: 0xC302 is 0x8302 with 0x4000
  // added, and 0x8303 and 0x8308 change just the last digit. One bad part must be enough for a
  // refusal.
  const WORD bad[] = {0x0003, 0x0008, 0x0400, 0x4000, 0x0200,
                      0x8303, 0x8308, 0x8700, 0xC302, 0x0300};
  for (WORD flags : bad) {
    // Both an existing and a missing path are tried, because a refusal that came too late could
    // empty the first or create the second.
    for (const char *path : {"C:\\KEEP.TXT", "C:\\NEW.TXT"}) {
      const long calls = box_.OpenCalls();
      lastErrno = 0;
      EXPECT_EQ(DosOpen(path, flags), -1) << std::hex << flags;
      EXPECT_EQ(lastErrno, ERR_EINVAL) << std::hex << flags;
      EXPECT_EQ(box_.OpenCalls(), calls) << std::hex << flags;
    }
  }
  EXPECT_EQ(box_.Get("KEEP.TXT"), "contents");
  EXPECT_FALSE(box_.Exists("NEW.TXT"));
}

TEST_P(DosFileContract, OutputFlagsCreateOrEmpty) {
  box_.Put("OLD.TXT", "old contents");
  HFILE h = OpenOk("C:\\OLD.TXT", kOutputFile);
  // Checked while the handle is still open: the emptying belongs to the open, not to the first
  // write or the close.
  EXPECT_EQ(box_.Get("OLD.TXT"), "");
  WriteAll(h, "new");
  EXPECT_EQ(DosClose(h), 0);
  EXPECT_EQ(box_.Get("OLD.TXT"), "new");

  h = OpenOk("C:\\FRESH.TXT", kOutputFile);
  WriteAll(h, "fresh");
  // Read and write access: the data can be read back.
  EXPECT_EQ(DosSeek(h, 0, SEEK_FROM_START), 0);
  char buf[8] = {};
  // Asks for 8 bytes and gets the 5 there are. The zeroed rest of buf ends the string for the
  // comparison that follows.
  EXPECT_EQ(DosRead(h, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "fresh");
  EXPECT_EQ(DosClose(h), 0);
  EXPECT_EQ(box_.Get("FRESH.TXT"), "fresh");
}

// The same flags give two results: with long names the existing contents stay, on the plain path
// they are gone. A caller that wants one outcome on both paths cannot rely on these flags alone.
TEST_P(DosFileContract, CreateAloneEmptiesOnlyOnThePlainPath) {
  box_.Put("DATA.TXT", "hello");
  const HFILE h = OpenOk("C:\\DATA.TXT", OPEN_CREATE | OPEN_WRITE);
  EXPECT_EQ(DosClose(h), 0);
  EXPECT_EQ(box_.Get("DATA.TXT"), LongNames() ? "hello" : "");
}

TEST_P(DosFileContract, OpenOfMissingFileIsEnoent) {
  // A missing file, a missing folder with and without creation, and a drive that is not mapped all
  // give the same errno.
  struct Case {
    const char *path;
    WORD flags;
  } cases[] = {{"C:\\MISSING.TXT", kOwnFile},
               {"C:\\NODIR\\FILE.TXT", kOwnFile},
               {"C:\\NODIR\\FILE.TXT", kOutputFile},
               {"Q:\\FILE.TXT", kOwnFile}};
  for (const auto &c : cases) {
    lastErrno = 0;
    EXPECT_EQ(DosOpen(c.path, c.flags), -1) << c.path;
    EXPECT_EQ(lastErrno, ERR_ENOENT) << c.path;
    // Unlike bad flags, which are turned down before any call, these failures come from DOS and
    // leave its error code behind.
    EXPECT_NE(lastDosError, 0) << c.path;
  }
  EXPECT_FALSE(box_.Exists("NODIR"));
}

TEST_P(DosFileContract, ReadWriteAndSeek) {
  box_.Put("OWN.BIN", "0123456789");
  // Lower case and a forward slash still reach OWN.BIN.
  const HFILE h = OpenOk("c:/own.bin", kOwnFile);
  char buf[16] = {};
  EXPECT_EQ(DosRead(h, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  // The read left the position at 4, so two further on is 6. The next read asks for 16 bytes and
  // gets the 4 that remain of 10.
  EXPECT_EQ(DosSeek(h, 2, SEEK_FROM_CURRENT), 6);
  EXPECT_EQ(DosRead(h, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(DosRead(h, buf, sizeof buf), 0); // end of file
  EXPECT_EQ(DosSeek(h, -3, SEEK_FROM_END), 7);
  EXPECT_EQ(DosSeek(h, 0, SEEK_FROM_START), 0);
  // Read access only: a write fails as a bad handle.
  EXPECT_EQ(DosWrite(h, "x", 1), -1);
  EXPECT_EQ(lastErrno, ERR_EBADF);
  EXPECT_EQ(DosClose(h), 0);
  EXPECT_EQ(box_.Get("OWN.BIN"), "0123456789");
}

// Archives past 4 GiB: the 64-bit seek (7142h) reaches any position, on
// both paths, where the plain seek answers only the low 32 bits. The file
// is sparse: one byte before and one past 5 GiB.
TEST_P(DosFileContract, SeekPastFourGiB) {
  // 5 GiB is 5,368,709,120, too large for 32 bits, so the shift is done on a 64-bit value.
  constexpr std::int64_t kFar = std::int64_t{5} << 30;
  HFILE h = OpenOk("C:\\HUGE.BIN", kOutputFile);
  WriteAll(h, "a");
  // Seeking past the end does not lengthen the file by itself; the one-byte write there does, to
  // kFar + 1.
  EXPECT_EQ(DosSeek64(h, kFar, SEEK_FROM_START), kFar);
  WriteAll(h, "z");
  EXPECT_EQ(DosClose(h), 0);
  EXPECT_EQ(fs::file_size(box_.Host("HUGE.BIN")),
            static_cast<std::uintmax_t>(kFar + 1));

  h = OpenOk("C:\\HUGE.BIN", kOwnFile);
  char c = 0;
  EXPECT_EQ(DosRead(h, &c, 1), 1);
  EXPECT_EQ(DosSeek64(h, 0, SEEK_FROM_END), kFar + 1);
  EXPECT_EQ(DosSeek64(h, -1, SEEK_FROM_CURRENT), kFar);
  // 5 GiB less the 4 GiB that 32 bits cannot hold leaves 1 GiB. Only the answer is cut: the next
  // read still finds the 'z' at kFar.
  EXPECT_EQ(DosSeek(h, 0, SEEK_FROM_CURRENT), LONG{1} << 30); // low half
  EXPECT_EQ(DosRead(h, &c, 1), 1);
  EXPECT_EQ(c, 'z');
  // Reading the 'z' moved the position to kFar + 1, so going back by kFar lands on 1.
  EXPECT_EQ(DosSeek64(h, -kFar, SEEK_FROM_CURRENT), 1);
  EXPECT_EQ(DosRead(h, &c, 1), 1);
  EXPECT_EQ(c, 0); // the hole between
  // Before the start, or from an origin DOS lacks: refused, position kept.
  EXPECT_EQ(DosSeek64(h, -kFar, SEEK_FROM_CURRENT), -1);
  EXPECT_EQ(DosSeek64(h, 0, 3), -1);
  EXPECT_EQ(DosSeek64(h, 0, SEEK_FROM_CURRENT), 2);
  EXPECT_EQ(DosClose(h), 0);
}

TEST_P(DosFileContract, WriteOfNoBytesCutsTheFile) {
  const HFILE h = OpenOk("C:\\CUT.TXT", kOutputFile);
  WriteAll(h, "0123456789");
  EXPECT_EQ(DosSeek(h, 4, SEEK_FROM_START), 4);
  // In DOS a write of zero bytes sets the file's size to the current position, here 4, so "456789"
  // is dropped. No data is read, hence the null pointer.
  EXPECT_EQ(DosWrite(h, nullptr, 0), 0);
  EXPECT_EQ(DosClose(h), 0);
  EXPECT_EQ(box_.Get("CUT.TXT"), "0123");
}

TEST_P(DosFileContract, ShortWriteIsEnospc) {
  const HFILE h = OpenOk("C:\\FULL.TXT", kOutputFile);
  box_.ShortWrite(1);
  const std::string data(100, 'x');
  EXPECT_EQ(DosWrite(h, data.data(), 100), -1);
  EXPECT_EQ(lastErrno, ERR_ENOSPC);
  // DOS itself reported no error, only a smaller count. The layer concludes from that count that
  // the disk is full, so lastDosError cannot be used to recognize this case.
  EXPECT_EQ(lastDosError, 0);
  // The next write goes through in full again.
  WriteAll(h, "y");
  EXPECT_EQ(DosClose(h), 0);
  // How many of the 100 bytes went in is left open. It is fewer than 100, so with the 'y' the file
  // has at most 100.
  EXPECT_LT(box_.Get("FULL.TXT").size(), 101u);
}

TEST_P(DosFileContract, SeekOriginAboveTwoIsEinval) {
  const HFILE h = OpenOk("C:\\SEEK.TXT", kOutputFile);
  WriteAll(h, "abcdef");
  lastErrno = 0;
  const LONG r = DosSeek(h, 1, 3);
  // The result is -1 as a LONG; the two halves are checked apart because DOS code reads such a
  // value as a pair of words.
  EXPECT_EQ(HIWORD(static_cast<DWORD>(r)), 0xFFFF);
  EXPECT_EQ(LOWORD(static_cast<DWORD>(r)), 0xFFFF);
  EXPECT_EQ(lastErrno, ERR_EINVAL);
  EXPECT_EQ(DosSeek(h, 0, SEEK_FROM_CURRENT), 6); // position untouched
  // 0xFFFF is -1 to the signed test: it reaches DOS, which refuses it.
  EXPECT_EQ(DosSeek(h, 0, 0xFFFF), -1);
  EXPECT_EQ(lastErrno, ERR_EBADF);
  EXPECT_EQ(DosClose(h), 0);
}

// Nothing is opened after the first close. An open in between could give out the same handle
// number again, and the calls would then succeed.
TEST_P(DosFileContract, HandleCallsOnAClosedHandleAreEbadf) {
  const HFILE h = OpenOk("C:\\ONCE.TXT", kOutputFile);
  EXPECT_EQ(DosClose(h), 0);
  char buf[4];
  EXPECT_EQ(DosClose(h), -1);
  EXPECT_EQ(lastErrno, ERR_EBADF);
  EXPECT_EQ(lastDosError, DOSERR_INVALID_HANDLE);
  EXPECT_EQ(DosRead(h, buf, 4), -1);
  EXPECT_EQ(lastErrno, ERR_EBADF);
  EXPECT_EQ(DosWrite(h, buf, 4), -1);
  EXPECT_EQ(lastErrno, ERR_EBADF);
  EXPECT_EQ(DosSeek(h, 0, SEEK_FROM_START), -1);
  EXPECT_EQ(lastErrno, ERR_EBADF);
}

TEST_P(DosFileContract, TooManyOpenFilesIsEmfile) {
  box_.Put("A.TXT", "a");
  // With a limit of one, the first open takes the only handle and the second must fail, though the
  // file itself can be read.
  box_.HandleLimit(1);
  const HFILE h = OpenOk("C:\\A.TXT", kOwnFile);
  EXPECT_EQ(DosOpen("C:\\A.TXT", kOwnFile), -1);
  EXPECT_EQ(lastErrno, ERR_EMFILE);
  EXPECT_EQ(DosClose(h), 0);
}

TEST_P(DosFileContract, TruncationThatFailsClosesTheHandle) {
  if (LongNames()) {
    GTEST_SKIP() << "the seek-and-cut step belongs to the plain path";
  }
  ASSERT_TRUE(box_.MakeUnseekable("PIPE"));
  // The open succeeds and the seek that prepares the cut then fails. The caller gets only -1 and
  // has no handle to close, so the layer must close it, which the handle count below confirms.
  EXPECT_EQ(DosOpen("C:\\PIPE", OPEN_TRUNCATE | OPEN_READWRITE), -1);
  EXPECT_NE(lastErrno, 0);
  EXPECT_EQ(box_.OpenHandles(), 0);
}

// A result of 0 does not prove that a folder is there, as the case with FILE.TXT shows. Only a
// missing parent is reported here, and it is not created along the way.
TEST_P(DosFileContract, MakeDir) {
  EXPECT_EQ(DosMakeDir("C:\\OUT"), 0);
  EXPECT_TRUE(box_.IsDir("OUT"));
  EXPECT_EQ(DosMakeDir("C:\\OUT"), 0); // already there: made
  EXPECT_EQ(DosMakeDir("c:/out/SUB"), 0);
  EXPECT_TRUE(box_.IsDir("OUT/SUB"));
  // A file in the way gets access denied, which also counts as made.
  box_.Put("FILE.TXT", "x");
  EXPECT_EQ(DosMakeDir("C:\\FILE.TXT"), 0);
  EXPECT_FALSE(box_.IsDir("FILE.TXT"));
  lastErrno = 0;
  EXPECT_EQ(DosMakeDir("C:\\NOPARENT\\CHILD"), -1);
  EXPECT_EQ(lastErrno, ERR_ENOENT);
  EXPECT_FALSE(box_.Exists("NOPARENT"));
}

TEST_P(DosFileContract, ChangeDirMakesRelativePathsLandThere) {
  box_.Dir("WORK");
  EXPECT_EQ(DosChangeDir("C:\\WORK"), 0);
  // With no backslash after the colon the name is relative to the current folder of drive C, which
  // the call above has just set.
  HFILE h = OpenOk("C:HERE.TXT", kOutputFile);
  EXPECT_EQ(DosClose(h), 0);
  EXPECT_TRUE(box_.Exists("WORK/HERE.TXT"));
  EXPECT_EQ(DosChangeDir("C:\\NOWHERE"), -1);
  EXPECT_EQ(lastErrno, ERR_ENOENT);
}

TEST_P(DosFileContract, SelectDriveMakesDriveAndFolderCurrent) {
  box_.DirOnD("X");
  EXPECT_EQ(DosSelectDrive("d:\\x"), 0);
  EXPECT_EQ(box_.CurrentDrive(), 'D');
  EXPECT_EQ(box_.CurrentFolder('D'), "D:\\X");
  // The name has neither drive nor folder, so it lands in D:\X only if both were made current.
  const HFILE h = OpenOk("NEW.TXT", kOutputFile);
  WriteAll(h, "on d");
  EXPECT_EQ(DosClose(h), 0);
  EXPECT_EQ(box_.Get("X/NEW.TXT", true), "on d");
  EXPECT_EQ(DosSelectDrive("d:\\missing"), -1);
  EXPECT_EQ(lastErrno, ERR_ENOENT);
}

TEST_P(DosFileContract, FindFile) {
  box_.Put("THERE.TXT", "12345");
  box_.Dir("FOLDER");
  EXPECT_EQ(DosFindFile("C:\\THERE.TXT", 2, nullptr), 0);
  // With a null third argument the result is read from the shared FindData, so the size is copied
  // out before the next search.
  const DWORD found = FindData.sizeLow;
  EXPECT_EQ(found, 5u);
  EXPECT_EQ(DosFindFile("c:\\there.txt", 0x12, nullptr), 0);
  EXPECT_EQ(DosFindFile("C:\\ABSENT.TXT", 2, nullptr), -1);
  EXPECT_EQ(DosFindFile("C:\\NODIR\\X.TXT", 2, nullptr), -1);
  // A folder is found by the long-name search only.
  EXPECT_EQ(DosFindFile("C:\\FOLDER", 0x12, nullptr), LongNames() ? 0 : -1);
  // The caller's transfer area is given back after the search.
  DOSFINDAREA mine{};
  DOSREGS regs{};
  regs.ax = static_cast<WORD>(DOS_SET_DTA << 8);
  regs.dsdx = &mine;
  DOS3Call(&regs);
  EXPECT_EQ(DosFindFile("C:\\THERE.TXT", 2, nullptr), 0);
  regs = DOSREGS{};
  regs.ax = static_cast<WORD>(DOS_GET_DTA << 8);
  DOS3Call(&regs);
  EXPECT_EQ(regs.esbx, &mine);
}

TEST_P(DosFileContract, LongPathName) {
  box_.Dir("Long Folder Name");
  box_.Put("Long Folder Name/long file name.text", "deep");
  // The case differs from the names on disk on purpose: the long form must come back in the disk's
  // spelling, with the drive letter in upper case.
  char path[262] = "c:\\LONG FOLDER NAME\\Long File Name.text";
  char out[262];
  if (!LongNames()) {
    // Without long names the path comes back as it was given.
    EXPECT_EQ(DosLongPathName(out, path, PATH_LONG_FORM), out);
    EXPECT_STREQ(out, path);
    // Source and destination may be the same buffer, on this path too.
    EXPECT_EQ(DosLongPathName(path, path, PATH_SHORT_FORM), path);
    EXPECT_STREQ(path, "c:\\LONG FOLDER NAME\\Long File Name.text");
    return;
  }
  EXPECT_STREQ(DosLongPathName(out, path, PATH_LONG_FORM),
               "C:\\Long Folder Name\\long file name.text");
  char shortPath[262];
  DosLongPathName(shortPath, path, PATH_SHORT_FORM);
  // Every component of the short form is an 8.3 name, and the short path
  // opens the same file.
  std::string s = shortPath;
  ASSERT_EQ(s.rfind("C:\\", 0), 0u) << s;
  // The first three characters, "C:\", are skipped and the rest is split at the backslashes.
  std::stringstream parts(s.substr(3));
  for (std::string part; std::getline(parts, part, '\\');) {
    // Without a dot, find gives npos and substr takes the whole component. With one, ABCDEFGH.TXT
    // gives 8 before it and 12 - 8 - 1 = 3 after it.
    const auto dot = part.find('.');
    EXPECT_LE(part.substr(0, dot).size(), 8u) << s;
    if (dot != std::string::npos) {
      EXPECT_LE(part.size() - dot - 1, 3u) << s;
    }
  }
  const HFILE h = OpenOk(shortPath, kOwnFile);
  char buf[8] = {};
  EXPECT_EQ(DosRead(h, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "deep");
  EXPECT_EQ(DosClose(h), 0);
  // In place; and a missing file leaves the path as it was.
  char missing[262] = "C:\\Long Folder Name\\nothing here";
  EXPECT_STREQ(DosLongPathName(missing, missing, PATH_LONG_FORM),
               "C:\\Long Folder Name\\nothing here");
}

TEST_P(DosFileContract, SetFileTime) {
  const HFILE h = OpenOk("C:\\DATED.TXT", kOutputFile);
  WriteAll(h, "x");
  // 2001-02-03 04:05:06.
  const WORD date = static_cast<WORD>(((2001 - 1980) << 9) | (2 << 5) | 3);
  // DOS keeps seconds in steps of two, so an even value is needed to come back exactly: 6 is
  // stored as 3, while 7 would return as 6. The packed words are 0x2A43 for the date and 0x20A3
  // for the time.
  const WORD time = static_cast<WORD>((4 << 11) | (5 << 5) | (6 / 2));
  DosSetFileTime(h, date, time);
  EXPECT_EQ(DosClose(h), 0);
  const time_t t = box_.ModTime("DATED.TXT");
  struct tm tm {};
  // DOS dates carry no time zone and are taken as local time, so the host's time is converted back
  // the same way.
  localtime_r(&t, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2001);
  EXPECT_EQ(tm.tm_mon + 1, 2);
  EXPECT_EQ(tm.tm_mday, 3);
  EXPECT_EQ(tm.tm_hour, 4);
  EXPECT_EQ(tm.tm_min, 5);
  EXPECT_EQ(tm.tm_sec, 6);
}

TEST_P(DosFileContract, OpenTakesAnsiOtherCallsOem) {
  // e acute: 0xE9 in ANSI, 0x82 in OEM.
  const HFILE h = OpenOk("C:\\caf\xE9.txt", kOutputFile);
  EXPECT_EQ(DosClose(h), 0);
  const std::vector<std::string> names = box_.Names();
  ASSERT_EQ(names.size(), 1u);
  // Host names are in UTF-8. The plain path stores them in upper case, the accented letter
  // included; the long-name path keeps the case given.
  EXPECT_EQ(names[0], LongNames() ? "caf\u00e9.txt" : "CAF\u00c9.TXT");
  // The search spells the letter as 0x82 where the open spelled it 0xE9, and both must reach the
  // same file.
  EXPECT_EQ(DosFindFile("C:\\CAF\x82.TXT", 2, nullptr), 0);
  // The T is not a hexadecimal digit, so it ends the escape before it; a letter from A to F there
  // would be read as part of the escape.
  EXPECT_EQ(DosMakeDir("C:\\\x82T\x82"), 0);
  EXPECT_TRUE(box_.IsDir(LongNames() ? "\u00e9T\u00e9" : "\u00c9T\u00c9"));
}

TEST_P(DosFileContract, TheOemOpenPassesItsNameOnAsItIs) {
  // Box corner 0xC9 and pi 0xE3 have no ANSI form; the OEM open keeps them
  // where the ANSI one would have read 0xC9 as E with an accent.
  const HFILE h = DosOpenOem("C:\\\xC9\xE3.txt", kOutputFile);
  ASSERT_GE(h, 0) << lastErrno;
  EXPECT_EQ(DosClose(h), 0);
  const std::vector<std::string> names = box_.Names();
  ASSERT_EQ(names.size(), 1u);
  // Upper-casing on the plain path changes only the extension: the box corner and the pi stay as
  // they are.
  EXPECT_EQ(names[0], LongNames() ? "\u2554\u03c0.txt" : "\u2554\u03c0.TXT");
  EXPECT_EQ(DosFindFile("C:\\\xC9\xE3.TXT", 2, nullptr), 0);
  const HFILE again = DosOpenOem("C:\\\xC9\xE3.txt", kOwnFile);
  ASSERT_GE(again, 0);
  EXPECT_EQ(DosClose(again), 0);
  // The same bytes as ANSI name another file, which does not exist.
  EXPECT_EQ(DosOpen("C:\\\xC9\xE3.txt", kOwnFile), -1);
  EXPECT_EQ(lastErrno, ERR_ENOENT);
}

TEST_P(DosFileContract, PathsLongerThanTheWorkAreaAreRefused) {
  const std::string longPath = "C:\\" + std::string(300, 'A');
  // These flags would create a file, so a path cut to fit instead of refused would leave one
  // behind, and the check for an empty folder at the end would find it.
  EXPECT_EQ(DosOpen(longPath.c_str(), kOutputFile), -1);
  EXPECT_EQ(lastErrno, ERR_ENOENT);
  EXPECT_EQ(DosMakeDir(longPath.c_str()), -1);
  EXPECT_EQ(lastErrno, ERR_ENOENT);
  EXPECT_EQ(DosChangeDir(longPath.c_str()), -1);
  EXPECT_EQ(DosFindFile(longPath.c_str(), 2, nullptr), -1);
  EXPECT_TRUE(box_.Names().empty());
}

// Copies a file the way the program handles its files; -1 at the first
// failure, with both files closed.
int CopyThroughLayer(const char *from, const char *to) {
  const HFILE in = DosOpen(from, kOwnFile);
  if (in == -1) {
    return -1;
  }
  const HFILE out = DosOpen(to, kOutputFile);
  if (out == -1) {
    DosClose(in);
    return -1;
  }
  // A small odd size makes even a short file take several reads and writes, so there are many
  // calls to fail one by one.
  char buf[7];
  int result = 0;
  for (;;) {
    const int n = DosRead(in, buf, sizeof buf);
    // Covers both ends of the loop: 0 at the end of the file becomes success, -1 from a failed
    // read becomes the result as it is.
    if (n <= 0) {
      result = n;
      break;
    }
    if (DosWrite(out, buf, static_cast<WORD>(n)) == -1) {
      result = -1;
      break;
    }
  }
  // Both handles are closed after success and failure alike. The closes must leave lastErrno
  // alone, since the test below reads the failed call's error after them.
  DosClose(in);
  DosClose(out);
  return result;
}

TEST_P(DosFileContract, EveryFailedCallIsReportedAndLeaksNothing) {
  box_.Put("SRC.TXT", "a text of twenty-nine bytes..");
  struct Kind {
    posixdos::Call call;
    WORD errnoValue;
  } kinds[] = {{posixdos::Call::kOpen, ERR_EACCES},
               {posixdos::Call::kRead, ERR_EBADF},
               {posixdos::Call::kWrite, ERR_EBADF}};
  for (const auto &kind : kinds) {
    int failures = 0;
    // Fails the first call of a kind, then the second, and so on, until a copy gets through
    // because n lies past its last call. The failures counted are then the number of such calls in
    // one copy; 100 only bounds the loop.
    for (long n = 1; n < 100; ++n) {
      box_.FailNth(kind.call, n);
      lastErrno = 0;
      const int result = CopyThroughLayer("C:\\SRC.TXT", "C:\\DST.TXT");
      EXPECT_EQ(box_.OpenHandles(), 0) << n;
      if (result == 0) {
        break;
      }
      ++failures;
      EXPECT_EQ(lastErrno, kind.errnoValue) << n;
    }
    // The last fault was never met and is still pending: for opens it waits for a third one, which
    // the next kind's first copies would reach.
    box_.ClearFaults();
    // 29 bytes in pieces of 7: two opens, six reads (the last one finds
    // the end), five writes.
    const int calls = kind.call == posixdos::Call::kOpen   ? 2
                      : kind.call == posixdos::Call::kRead ? 6
                                                           : 5;
    // 29 is four pieces of 7 and one of 1, which makes five writes; a sixth read returns 0.
    EXPECT_EQ(failures, calls);
    // The last copy was the one that succeeded, and its open emptied whatever the failed ones had
    // left.
    EXPECT_EQ(box_.Get("DST.TXT"), "a text of twenty-nine bytes..");
  }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, DosFileContract, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &param) {
                           return param.param ? "LongNames" : "PlainDos";
                         });

TEST(DosFileErrors, MapDosErrorTable) {
  struct Case {
    WORD dosError;
    WORD errnoValue;
    int result;
  } cases[] = {{0, 0, 0},
               {DOSERR_FILE_NOT_FOUND, ERR_ENOENT, -1},
               {DOSERR_PATH_NOT_FOUND, ERR_ENOENT, -1},
               {DOSERR_TOO_MANY_FILES, ERR_EMFILE, -1},
               {DOSERR_ACCESS_DENIED, ERR_EACCES, -1},
               {1, ERR_EACCES, -1},
               {DOSERR_NO_MORE_FILES, ERR_EACCES, -1}};
  // Codes without a mapping of their own, here 1 and DOSERR_NO_MORE_FILES, come out as ERR_EACCES.
  for (const auto &c : cases) {
    lastDosError = c.dosError;
    // A value no case expects, so the row for error 0 also proves that lastErrno is written, not
    // just left alone.
    lastErrno = 99;
    EXPECT_EQ(MapDosError(), c.result) << c.dosError;
    EXPECT_EQ(lastErrno, c.errnoValue) << c.dosError;
  }
}

TEST(DosFileBytes, CopyFillCompare) {
  char a[8] = "abcdefg";
  char b[8] = {};
  EXPECT_EQ(CopyBytes(b, a, 4), b);
  EXPECT_EQ(std::string(b, 4), "abcd");
  // The byte after the four copied is untouched.
  EXPECT_EQ(b[4], 0);
  // 0x141 cut to its low byte is 0x41, the letter A.
  EXPECT_EQ(FillBytes(b, 0x141, 3), b); // the low byte only
  EXPECT_EQ(std::string(b, 4), "AAAd");
  // Eight bytes take in the terminating zero of both strings.
  EXPECT_EQ(CompareBytes(a, "abcdefg", 8), 0);
  EXPECT_EQ(CompareBytes(a, "abcdefX", 7), 1);
  EXPECT_EQ(CompareBytes("b", "a", 1), 1); // no ordering
  // With a length of 0 no byte is compared, so different data counts as equal.
  EXPECT_EQ(CompareBytes("x", "y", 0), 0);
}

} // namespace
