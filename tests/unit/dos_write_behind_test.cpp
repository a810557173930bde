// The posix binding collects writes and hands them to the host in large
// pieces: what the program sees of each DOS call stays that of writing
// through (a full disk at the very write, a file-size limit at the very
// write, dates, sizes, reads through another handle), and the space it
// reserved ahead is given back.
#include "platform/dos.h"
#include "platform/posix/dos/testing.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace w16;

namespace {

namespace fs = std::filesystem;

DOSREGS Call(WORD ax, WORD bx = 0, WORD cx = 0, WORD dx = 0,
             const void *dsdx = nullptr) {
  DOSREGS r{};
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  r.dsdx = const_cast<void *>(dsdx);
  DOS3Call(&r);
  return r;
}

WORD Create(const char *path) {
  const DOSREGS r = Call(0x3C00, 0, 0, 0, path);
  EXPECT_EQ(r.carry, 0) << path;
  return r.ax;
}

WORD OpenRead(const char *path) {
  const DOSREGS r = Call(0x3D00, 0, 0, 0, path);
  EXPECT_EQ(r.carry, 0) << path;
  return r.ax;
}

DOSREGS Write(WORD h, const std::string &bytes) {
  return Call(0x4000, h, static_cast<WORD>(bytes.size()), 0, bytes.data());
}

DOSREGS Close(WORD h) {
  return Call(0x3E00, h);
}

// A pattern that shows a byte out of place: position i holds i mod 251.
std::string Pattern(std::size_t from, std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = static_cast<char>((from + i) % 251);
  }
  return s;
}

std::string HostBytes(const std::string &path) {
  std::string out;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
      out.append(chunk, n);
    }
    std::fclose(f);
  }
  return out;
}

class WriteBehind : public ::testing::Test {
protected:
  void SetUp() override {
    posixdos::Reset();
    std::string pattern = (fs::temp_directory_path() / "tvwbXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    EXPECT_EQ(posixdos::OpenHandleCount(), 0);
    posixdos::Reset();
    if (mounted_) {
      umount(dir_.c_str());
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // A file system of the given size of its own, where the host allows it,
  // in pages of 4 KB: where the host gives memory file systems huge pages,
  // a file's allocated space depends on whether 2 MB of contiguous memory
  // happened to be free, and the tests that count it would come and go
  // with the machine's load.
  bool MountSmall(std::size_t bytes) {
    if (HugePagesForced()) {
      return false;
    }
    const std::string size = "size=" + std::to_string(bytes);
    const std::string small = size + ",huge=never";
    // A kernel without huge pages knows no huge= option.
    mounted_ = mount("tvwb", dir_.c_str(), "tmpfs", 0, small.c_str()) == 0 ||
               mount("tvwb", dir_.c_str(), "tmpfs", 0, size.c_str()) == 0;
    return mounted_;
  }
  // Forced huge pages override every mount's own choice.
  static bool HugePagesForced() {
    const std::string setting =
        HostBytes("/sys/kernel/mm/transparent_hugepage/shmem_enabled");
    return setting.find("[force]") != std::string::npos;
  }

  std::string dir_;
  bool mounted_ = false;
};

TEST_F(WriteBehind, AFullDiskIsToldAtTheWriteThatDoesNotFitAndNothingIsLost) {
  // Disks that fill inside a file's first piece, at a piece's end, inside
  // a later piece, and (from 600 K) while the binding's writing thread has
  // the file.
  const long aside = posixdos::PiecesWrittenAside();
  // The thread is wanted on one processor too; the delay ends with the
  // test, skipped or not.
  posixdos::SetAsideDelay(1);
  struct NoDelay {
    NoDelay() = default;
    NoDelay(const NoDelay &) = delete;
    NoDelay &operator=(const NoDelay &) = delete;
    ~NoDelay() { posixdos::SetAsideDelay(0); }
  } const noDelay;
  for (const std::size_t disk :
       {48 * 1024, 256 * 1024, 200 * 1024, 600 * 1024, 1000 * 1024}) {
    SCOPED_TRACE(disk);
    if (!MountSmall(disk)) {
      GTEST_SKIP() << "no small file system can be mounted here";
    }
    ASSERT_TRUE(posixdos::MapDrive('C', dir_));
    const WORD h = Create("C:\\FULL.BIN");
    // 2 K writes as the program makes them: every one that fits is taken
    // whole, the first that does not comes back short, later ones take 0.
    std::size_t taken = 0;
    std::size_t shortAt = 0;
    for (std::size_t call = 1; call <= disk / 2048 + 40; ++call) {
      const DOSREGS r = Write(h, Pattern(taken, 2048));
      ASSERT_EQ(r.carry, 0) << "write " << call;
      if (shortAt == 0 && r.ax < 2048) {
        shortAt = call;
      }
      if (shortAt != 0 && call > shortAt) {
        EXPECT_EQ(r.ax, 0) << "write " << call;
      }
      taken += r.ax;
    }
    EXPECT_EQ(shortAt, disk / 2048 + 1);
    EXPECT_EQ(taken, disk);
    EXPECT_EQ(Close(h).carry, 0);
    EXPECT_EQ(HostBytes(dir_ + "/FULL.BIN"), Pattern(0, taken));
    posixdos::Reset();
    ASSERT_EQ(umount(dir_.c_str()), 0);
    mounted_ = false;
  }
  EXPECT_GT(posixdos::PiecesWrittenAside(), aside);
}

// A file's last, shorter write that meets a full disk is told, at that
// very write, how much of it fit, and every byte held before it is in the
// file.
TEST_F(WriteBehind, AShortLastWriteThatMeetsAFullDiskIsToldAtItself) {
  constexpr std::size_t kDisk = 17 * 4096;
  struct Case {
    std::size_t first; // a short first write, or 0
    std::size_t full;  // then this many 2 K writes
    std::size_t last;  // then one short write
    WORD fits;         // of which this much fits
  };
  const Case cases[] = {
      {0, kDisk / 2048, 1000, 0},                 // the disk is full before it
      {1000, 33, 1500, kDisk - 1000 - 33 * 2048}, // part of it fits
  };
  for (const Case &c : cases) {
    if (!MountSmall(kDisk)) {
      GTEST_SKIP() << "no small file system can be mounted here";
    }
    ASSERT_TRUE(posixdos::MapDrive('C', dir_));
    const WORD h = Create("C:\\LAST.BIN");
    std::size_t taken = 0;
    if (c.first > 0) {
      ASSERT_EQ(Write(h, Pattern(0, c.first)).ax, c.first);
      taken = c.first;
    }
    for (std::size_t i = 0; i < c.full; ++i) {
      ASSERT_EQ(Write(h, Pattern(taken, 2048)).ax, 2048) << taken;
      taken += 2048;
    }
    const DOSREGS last = Write(h, Pattern(taken, c.last));
    EXPECT_EQ(last.carry, 0);
    EXPECT_EQ(last.ax, c.fits) << "first " << c.first;
    taken += last.ax;
    EXPECT_EQ(Write(h, Pattern(taken, 100)).ax, 0);
    EXPECT_EQ(Close(h).carry, 0);
    const std::string got = HostBytes(dir_ + "/LAST.BIN");
    EXPECT_EQ(got.size(), taken);
    EXPECT_TRUE(got == Pattern(0, taken)) << "first " << c.first;
    posixdos::Reset();
    ASSERT_EQ(umount(dir_.c_str()), 0);
    mounted_ = false;
  }
}

TEST_F(WriteBehind, SpaceReservedAheadIsGivenBackAndTheDateStays) {
  if (!MountSmall(1024 * 1024)) {
    GTEST_SKIP() << "no small file system can be mounted here";
  }
  ASSERT_TRUE(posixdos::MapDrive('C', dir_));
  const WORD h = Create("C:\\SMALL.TXT");
  ASSERT_EQ(Write(h, Pattern(0, 2048)).ax, 2048);
  ASSERT_EQ(Write(h, Pattern(2048, 1000)).ax, 1000);
  // 57h set: 2020-06-15 12:30:00 local time.
  const WORD date = static_cast<WORD>(((2020 - 1980) << 9) | (6 << 5) | 15);
  const WORD time = static_cast<WORD>((12 << 11) | (30 << 5));
  ASSERT_EQ(Call(0x5701, h, time, date).carry, 0);
  ASSERT_EQ(Close(h).carry, 0);

  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/SMALL.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3048);
  // One page for 3,048 bytes: nothing of the reservation stays allocated.
  EXPECT_LE(st.st_blocks * 512, 4096);
  struct tm when {};
  const time_t mtime = st.st_mtime;
  localtime_r(&mtime, &when);
  EXPECT_EQ(when.tm_year + 1900, 2020);
  EXPECT_EQ(when.tm_mon + 1, 6);
  EXPECT_EQ(when.tm_mday, 15);
  EXPECT_EQ(when.tm_hour, 12);
  EXPECT_EQ(when.tm_min, 30);
  EXPECT_EQ(HostBytes(dir_ + "/SMALL.TXT"), Pattern(0, 3048));
}

// Most files of an archive are small, and a reservation allocates (and
// clears) what it covers: a small file has no more than a page reserved
// ahead while its bytes are held, and the pieces double from there.
TEST_F(WriteBehind, ASmallFileHasAtMostAPageReservedAhead) {
  if (!MountSmall(1024 * 1024)) {
    GTEST_SKIP() << "no small file system can be mounted here";
  }
  ASSERT_TRUE(posixdos::MapDrive('C', dir_));
  const WORD h = Create("C:\\TINY.TXT");
  struct Step {
    std::size_t bytes;     // written in all after this step
    std::size_t allocated; // the most the host may have allocated then
  };
  const Step steps[] = {{700, 4096}, {2748, 4096}, {4096, 4096}, {6144, 8192}};
  std::size_t written = 0;
  for (const Step &step : steps) {
    ASSERT_EQ(Write(h, Pattern(written, step.bytes - written)).ax,
              step.bytes - written);
    written = step.bytes;
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/TINY.TXT").c_str(), &st), 0);
    EXPECT_LE(static_cast<std::size_t>(st.st_blocks) * 512, step.allocated)
        << "after " << written << " bytes";
  }
  ASSERT_EQ(Close(h).carry, 0);
  EXPECT_EQ(HostBytes(dir_ + "/TINY.TXT"), Pattern(0, written));
}

// Space reserved past the end is allocated for nothing until it is given
// back: while a large file is written, no more than the piece being filled
// and the one after it lie reserved ahead.
TEST_F(WriteBehind, ALargeFileHasAtMostTwoPiecesReservedAhead) {
  if (!MountSmall(8 * 1024 * 1024)) {
    GTEST_SKIP() << "no small file system can be mounted here";
  }
  ASSERT_TRUE(posixdos::MapDrive('C', dir_));
  const WORD h = Create("C:\\LARGE.BIN");
  constexpr std::size_t kPiece = 64 * 1024;
  std::size_t written = 0;
  for (int call = 0; call < 1000; ++call) {
    ASSERT_EQ(Write(h, Pattern(written, 2048)).ax, 2048);
    written += 2048;
    if (call % 100 == 99) {
      struct stat st {};
      ASSERT_EQ(stat((dir_ + "/LARGE.BIN").c_str(), &st), 0);
      EXPECT_LE(static_cast<std::size_t>(st.st_blocks) * 512,
                written + 2 * kPiece)
          << "after " << written << " bytes";
    }
  }
  ASSERT_EQ(Close(h).carry, 0);
  EXPECT_EQ(HostBytes(dir_ + "/LARGE.BIN"), Pattern(0, written));
}

TEST_F(WriteBehind, OtherCallsSeeEveryByteWrittenBefore) {
  ASSERT_TRUE(posixdos::MapDrive('C', dir_));
  {
    FILE *f = std::fopen((dir_ + "/OTHER.BIN").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("another file", f);
    std::fclose(f);
  }
  const WORD other = OpenRead("C:\\OTHER.BIN");
  const WORD h = Create("C:\\SEEN.BIN");
  // 2 K writes with reads of another file between them, as a stored member
  // is copied out of the archive.
  for (std::size_t at = 0; at < 5 * 2048; at += 2048) {
    ASSERT_EQ(Write(h, Pattern(at, 2048)).ax, 2048);
    char byte = 0;
    ASSERT_EQ(Call(0x3F00, other, 1, 0, &byte).ax, 1);
    EXPECT_EQ(byte, "another file"[at / 2048]);
  }
  Close(other);

  // A read through another handle of the same file.
  const WORD reader = OpenRead("C:\\SEEN.BIN");
  std::string got(5 * 2048, '\0');
  const DOSREGS rd = Call(0x3F00, reader, 5 * 2048, 0, got.data());
  ASSERT_EQ(rd.carry, 0);
  EXPECT_EQ(rd.ax, 5 * 2048);
  EXPECT_EQ(got, Pattern(0, 5 * 2048));
  Close(reader);

  // The size by a seek to the end, then a write where it left off and a
  // shorter last one.
  DOSREGS sk = Call(0x4202, h);
  ASSERT_EQ(sk.carry, 0);
  EXPECT_EQ(sk.ax, 5 * 2048);
  ASSERT_EQ(Write(h, Pattern(5 * 2048, 2048)).ax, 2048);
  ASSERT_EQ(Write(h, Pattern(6 * 2048, 952)).ax, 952);
  sk = Call(0x4201, h);
  ASSERT_EQ(sk.carry, 0);
  EXPECT_EQ(sk.ax, 6 * 2048 + 952);
  // Back to 1,000 and over what is there; the rest stays.
  sk = Call(0x4200, h, 0, 1000);
  ASSERT_EQ(sk.carry, 0);
  ASSERT_EQ(Write(h, std::string(10, 'z')).ax, 10);
  // The date read back is the file's, after every byte is in.
  ASSERT_EQ(Call(0x5700, h).carry, 0);
  ASSERT_EQ(Close(h).carry, 0);
  std::string expect = Pattern(0, 6 * 2048 + 952);
  expect.replace(1000, 10, std::string(10, 'z'));
  EXPECT_EQ(HostBytes(dir_ + "/SEEN.BIN"), expect);
}

// Past its first pieces a file's full pieces are written by the binding's
// own thread while the next fill: a read through another handle, a seek
// back and a write over what is there, and the size at the end all see
// every byte written before them.
TEST_F(WriteBehind, PiecesWrittenAsideAreSeenByEveryLaterCall) {
  ASSERT_TRUE(posixdos::MapDrive('C', dir_));
  const long aside = posixdos::PiecesWrittenAside();
  posixdos::SetAsideDelay(1);
  const WORD h = Create("C:\\ASIDE.BIN");
  std::size_t at = 0;
  const auto writeUpTo = [&](std::size_t end) {
    for (; at < end; at += 2048) {
      ASSERT_EQ(Write(h, Pattern(at, 2048)).ax, 2048) << at;
    }
  };
  writeUpTo(1024 * 1024);
  EXPECT_GT(posixdos::PiecesWrittenAside(), aside);

  const WORD reader = OpenRead("C:\\ASIDE.BIN");
  std::string got;
  std::string chunk(60000, '\0');
  for (;;) {
    const DOSREGS r = Call(0x3F00, reader, 60000, 0, chunk.data());
    ASSERT_EQ(r.carry, 0);
    got.append(chunk, 0, r.ax);
    if (r.ax == 0) {
      break;
    }
  }
  Close(reader);
  EXPECT_TRUE(got == Pattern(0, at)) << got.size() << " bytes read";

  // To 300,000 (CX:DX) and over 2 K there, then on from the end.
  ASSERT_EQ(Call(0x4200, h, 0x0004, 0x93E0).carry, 0);
  ASSERT_EQ(Write(h, std::string(2048, 'z')).ax, 2048);
  const DOSREGS end = Call(0x4202, h);
  ASSERT_EQ(end.carry, 0);
  EXPECT_EQ((static_cast<std::size_t>(end.dx) << 16) | end.ax, at);
  writeUpTo(2 * 1024 * 1024);
  ASSERT_EQ(Close(h).carry, 0);

  posixdos::SetAsideDelay(0);
  std::string expect = Pattern(0, at);
  expect.replace(300000, 2048, std::string(2048, 'z'));
  EXPECT_TRUE(HostBytes(dir_ + "/ASIDE.BIN") == expect);
}

// On one processor the thread would only take turns with the caller: the
// caller writes every piece itself, and the file is whole.
TEST_F(WriteBehind, OneProcessorWritesEveryPieceOnTheCallingThread) {
  ASSERT_TRUE(posixdos::MapDrive('C', dir_));
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const long aside = posixdos::PiecesWrittenAside();
  const WORD h = Create("C:\\ONE.BIN");
  constexpr std::size_t kBytes = 1024 * 1024;
  for (std::size_t at = 0; at < kBytes; at += 2048) {
    ASSERT_EQ(Write(h, Pattern(at, 2048)).ax, 2048) << at;
  }
  ASSERT_EQ(Close(h).carry, 0);
  const long afterOne = posixdos::PiecesWrittenAside();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(afterOne, aside);
  EXPECT_TRUE(HostBytes(dir_ + "/ONE.BIN") == Pattern(0, kBytes));
}

// A program that ends in the middle of a member (the unwind returns to its
// end without closing) still leaves every byte it was told was written,
// those with the writing thread too (the child of the fork starts its own).
TEST_F(WriteBehind, WhatIsHeldReachesTheFileWhenTheProgramEnds) {
  ASSERT_TRUE(posixdos::MapDrive('C', dir_));
  EXPECT_EXIT(
      {
        const WORD h = Create("C:\\ENDED.BIN");
        for (std::size_t at = 0; at < 600 * 1024; at += 2048) {
          if (Write(h, Pattern(at, 2048)).ax != 2048) {
            std::_Exit(3);
          }
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string got = HostBytes(dir_ + "/ENDED.BIN");
  EXPECT_EQ(got.size(), 600u * 1024);
  EXPECT_TRUE(got == Pattern(0, 600 * 1024));
}

TEST_F(WriteBehind, AFileSizeLimitIsMetAtTheWriteThatCrossesIt) {
  ASSERT_TRUE(posixdos::MapDrive('C', dir_));
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = 10000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  posixdos::Reset(); // the binding reads the limit when it loads
  ASSERT_TRUE(posixdos::MapDrive('C', dir_));

  const WORD h = Create("C:\\LIMIT.BIN");
  std::vector<DOSREGS> results;
  for (int call = 0; call < 6; ++call) {
    results.push_back(Write(h, Pattern(0, 2048)));
  }
  Close(h);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  for (int call = 0; call < 4; ++call) {
    EXPECT_EQ(results[call].carry, 0);
    EXPECT_EQ(results[call].ax, 2048);
  }
  // The fifth write crosses 10,000 bytes: its own call tells it.
  EXPECT_EQ(results[4].carry, 1);
  EXPECT_EQ(fs::file_size(dir_ + "/LIMIT.BIN"), 10000u);
}

} // namespace
