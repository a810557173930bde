// The fuzz target's corpus replayed as ordinary tests, so that every build
// (the sanitizer build among them) checks it: each input ends within its
// destination, and where zlib decodes it as a complete raw stream our
// result is 0 with the same output and the same bytes consumed.
#include "inflate_support.h"

#include "platform/winsys/testing.h"
#include "shell/shell.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using inflatetest::Bytes;

namespace {

TEST(InflateCorpus, EveryInputEndsAndAgreesWithZlib) {
  const char *data = std::getenv("TV_TEST_DATA");
  fs::path corpus = fs::path(data != nullptr ? data : "tests/data") / ".." /
                    ".." / "fuzz" / "corpus" / "inflate";
  corpus = corpus.lexically_normal();
  if (!fs::is_directory(corpus)) {
    GTEST_SKIP() << "no corpus at " << corpus;
  }
  static char msgBuf[MSG_BUF_SIZE];
  if (g_msgBuf == nullptr) {
    g_msgBuf = msgBuf;
  }
  constexpr std::size_t CAPACITY = 1 << 20;
  Bytes expect(CAPACITY);
  int files = 0;
  int agreed = 0;
  for (const auto &entry : fs::directory_iterator(corpus)) {
    const Bytes input = inflatetest::ReadHostFile(entry.path());
    if (input.size() > 0xFFFF) {
      continue;
    }
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    const DWORD blocks = g_huftBlocksInUse;
    inflatetest::InflateRun run;
    // Tables too wide for a local block end as "not enough memory".
    const int unwound = Catch(
        &g_abortFrame, [&] { run = inflatetest::RunInflate(input, CAPACITY); });
    winsys::testing::ClearTranscript();
    EXPECT_EQ(g_huftBlocksInUse, blocks);
    if (unwound == 0) {
      EXPECT_GE(run.result, 0) << "written outside the destination";
      EXPECT_LE(run.result, 2);
    }

    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<Bytef *>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = expect.data();
    z.avail_out = static_cast<uInt>(expect.size());
    const int zr = inflate(&z, Z_FINISH);
    const std::size_t zlibOut = z.total_out;
    const std::size_t zlibIn = z.total_in;
    inflateEnd(&z);
    if (zr == Z_STREAM_END) {
      ++agreed;
      ASSERT_EQ(unwound, 0);
      EXPECT_EQ(run.result, INFLATE_OK);
      EXPECT_EQ(run.out, Bytes(expect.begin(),
                               expect.begin() + static_cast<long>(zlibOut)));
      EXPECT_EQ(run.fetched, zlibIn);
    }
  }
  EXPECT_GT(files, 0);
  EXPECT_GT(agreed, 0) << "the corpus holds no complete stream";
}

} // namespace
