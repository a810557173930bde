// Files opened for reading are read from the host in large blocks; what the
// program sees must stay that of one host read per DOS read: the bytes,
// the positions after seeks of every origin, the fault switches counted
// per DOS read, and writes through a second handle seen at once.
#include "dosfile/dosfile.h"
#include "platform/posix/dos/testing.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ReadAheadTest : public ::testing::Test {
protected:
  void SetUp() override {
    posixdos::Reset();
    char pattern[] = "/tmp/tv-readahead-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    posixdos::MapDrive('C', root_);
    posixdos::SetLongNames(true);
    // Larger than one block, with no period that a wrong offset could hide.
    data_.resize(100'000);
    std::uint32_t x = 12345;
    for (auto &c : data_) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    std::ofstream(root_ + "/data.bin", std::ios::binary) << data_;
  }
  void TearDown() override {
    posixdos::Reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string Read(HFILE h, WORD n) {
    std::string out(n, '\0');
    const int got = DosRead(h, out.data(), n);
    EXPECT_GE(got, 0);
    out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return out;
  }

  std::string root_;
  std::string data_;
};

TEST_F(ReadAheadTest, SeeksOfEveryOriginLandWhereAHostReadWould) {
  const HFILE h = DosOpen("C:\\data.bin", OPEN_READ);
  ASSERT_NE(h, -1);
  // Small reads across block ends, then seeks inside the block read, behind
  // it, far ahead, relative both ways and from the end.
  std::size_t pos = 0;
  for (int i = 0; i < 40; ++i) {
    const WORD n = static_cast<WORD>(1 + (i * 977) % 3000);
    ASSERT_EQ(Read(h, n), data_.substr(pos, n)) << "read " << i;
    pos += n;
  }
  struct Step {
    LONG offset;
    WORD origin;
  };
  const std::vector<Step> steps = {
      {10, 1},     // forward within the block
      {-5000, 1},  // back past its start
      {70'000, 0}, // far ahead
      {-1, 2},     // from the end
      {3, 0},      // back to the start
      {0, 1},      // where it is
      {-2048, 1},  // back over what was just read
  };
  long at = static_cast<long>(pos);
  const long size = static_cast<long>(data_.size());
  for (const Step &s : steps) {
    const long expect = s.origin == 0   ? s.offset
                        : s.origin == 1 ? at + s.offset
                                        : size + s.offset;
    ASSERT_EQ(DosSeek(h, s.offset, s.origin), expect);
    const std::string got = Read(h, 2048);
    EXPECT_EQ(got, data_.substr(static_cast<std::size_t>(expect), 2048))
        << "after seek to " << expect;
    at = expect + static_cast<long>(got.size());
  }
  // A seek before the start fails and leaves the position alone.
  const LONG here = DosSeek(h, 0, 1);
  EXPECT_EQ(DosSeek(h, -1'000'000, 1), -1);
  EXPECT_EQ(DosSeek(h, 0, 1), here);
  // At and past the end: nothing more, and the position stays readable.
  ASSERT_EQ(DosSeek(h, 0, 2), static_cast<LONG>(data_.size()));
  EXPECT_EQ(Read(h, 100), "");
  ASSERT_EQ(DosSeek(h, static_cast<LONG>(data_.size()) + 50, 0),
            static_cast<LONG>(data_.size()) + 50);
  EXPECT_EQ(Read(h, 100), "");
  EXPECT_EQ(DosClose(h), 0);
}

TEST_F(ReadAheadTest, LargeReadsAcrossABlockEndAndShortReadAtTheEnd) {
  const HFILE h = DosOpen("C:\\data.bin", OPEN_READ);
  ASSERT_NE(h, -1);
  EXPECT_EQ(Read(h, 7), data_.substr(0, 7));
  // The largest DOS read, across the end of the first block.
  EXPECT_EQ(Read(h, 65'535), data_.substr(7, 65'535));
  EXPECT_EQ(Read(h, 20'000), data_.substr(65'542, 20'000));
  EXPECT_EQ(Read(h, 50'000), data_.substr(85'542));
  // After a seek the first block ends at the next block boundary of the
  // file; a read across it goes on into the whole block after.
  ASSERT_EQ(DosSeek(h, 60'001, 0), 60'001);
  EXPECT_EQ(Read(h, 30'000), data_.substr(60'001, 30'000));
  EXPECT_EQ(DosClose(h), 0);
}

TEST_F(ReadAheadTest, FaultSwitchesCountDosReadsNotHostReads) {
  const HFILE h = DosOpen("C:\\data.bin", OPEN_READ);
  ASSERT_NE(h, -1);
  posixdos::ShortTransfer(posixdos::Call::kRead, 3);
  posixdos::FailCall(posixdos::Call::kRead, 5);
  EXPECT_EQ(Read(h, 100), data_.substr(0, 100));
  EXPECT_EQ(Read(h, 100), data_.substr(100, 100));
  EXPECT_EQ(Read(h, 100), data_.substr(200, 50)); // the short one
  EXPECT_EQ(Read(h, 100), data_.substr(250, 100));
  char buffer[100];
  EXPECT_EQ(DosRead(h, buffer, 100), -1); // the failing one moves nothing
  EXPECT_EQ(Read(h, 100), data_.substr(350, 100));
  EXPECT_EQ(posixdos::CallCount(posixdos::Call::kRead), 6);
  EXPECT_EQ(DosClose(h), 0);
}

TEST_F(ReadAheadTest, AWriteThroughAnotherHandleIsSeenByTheReader) {
  const HFILE reader = DosOpen("C:\\data.bin", OPEN_READ);
  ASSERT_NE(reader, -1);
  EXPECT_EQ(Read(reader, 10), data_.substr(0, 10));
  const HFILE writer = DosOpen("C:\\data.bin", OPEN_READWRITE);
  ASSERT_NE(writer, -1);
  ASSERT_EQ(DosSeek(writer, 10, 0), 10);
  ASSERT_EQ(DosWrite(writer, "NEW", 3), 3);
  EXPECT_EQ(Read(reader, 5), "NEW" + data_.substr(13, 2));
  EXPECT_EQ(DosSeek(reader, 0, 1), 15);
  EXPECT_EQ(DosClose(writer), 0);
  EXPECT_EQ(DosClose(reader), 0);
  EXPECT_EQ(posixdos::OpenHandleCount(), 0);
}

// 2 K writes held for a file while a second handle reads the same file
// between them: each read sees the bytes written just before it, whether
// the reader's block was read before the write or after it.
TEST_F(ReadAheadTest, HeldWritesAreSeenByAReaderOfTheSameFileBetweenThem) {
  const HFILE reader = DosOpen("C:\\data.bin", OPEN_READ);
  const HFILE writer = DosOpen("C:\\data.bin", OPEN_READWRITE);
  ASSERT_NE(reader, -1);
  ASSERT_NE(writer, -1);
  std::string expect = data_;
  for (std::size_t at = 0; at < 40 * 1024; at += 2048) {
    const std::string bytes(2048, static_cast<char>('a' + at / 2048 % 26));
    ASSERT_EQ(DosWrite(writer, bytes.data(), 2048), 2048);
    expect.replace(at, 2048, bytes);
    // Half of it, then the rest: the second half comes from the block.
    ASSERT_EQ(Read(reader, 1024), expect.substr(at, 1024)) << at;
    ASSERT_EQ(Read(reader, 1024), expect.substr(at + 1024, 1024)) << at;
  }
  EXPECT_EQ(DosClose(writer), 0);
  EXPECT_EQ(Read(reader, 4096), expect.substr(40 * 1024, 4096));
  EXPECT_EQ(DosClose(reader), 0);
  std::ifstream in(root_ + "/data.bin", std::ios::binary);
  const std::string host((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  EXPECT_EQ(host, expect);
}

// Paths whose names exist on the host as given take a shorter way; the
// results must be those of the name-by-name lookup.
TEST_F(ReadAheadTest, ExactAndCaseFoldedPathsResolveAlike) {
  fs::create_directories(root_ + "/Sub/Deep");
  std::ofstream(root_ + "/Sub/Deep/File.txt") << "x";
  const std::vector<std::string> paths = {
      "C:\\Sub\\Deep\\File.txt", "C:\\sub\\deep\\file.txt",
      "C:/Sub/Deep/File.txt", "C:\\Sub\\.\\Deep\\..\\Deep\\File.txt"};
  for (const std::string &p : paths) {
    const HFILE h = DosOpen(p.c_str(), OPEN_READ);
    EXPECT_NE(h, -1) << p;
    if (h != -1) {
      EXPECT_EQ(Read(h, 10), "x") << p;
      DosClose(h);
    }
  }
  // A file on the way is no folder, by either way.
  EXPECT_EQ(DosOpen("C:\\Sub\\Deep\\File.txt\\x", OPEN_READ), -1);
  // Creating through a folder spelled in another case makes the file in
  // the existing folder, not a second one.
  const HFILE h = DosOpen("C:\\SUB\\deep\\new.txt",
                          OPEN_CREATE | OPEN_TRUNCATE | OPEN_READWRITE);
  ASSERT_NE(h, -1);
  DosClose(h);
  EXPECT_TRUE(fs::exists(root_ + "/Sub/Deep/new.txt"));
  EXPECT_FALSE(fs::exists(root_ + "/SUB"));
}

} // namespace
