// The decoder against other encoders: streams made by zlib (every level,
// strategy and window size), libdeflate (every level) and 7-Zip, from real
// files of this machine and from synthetic data. Each stream must decode
// to its input with result 0 and be consumed to its last byte, in memory
// mode and in file mode.
#include "inflate_support.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>

namespace fs = std::filesystem;
using inflatetest::Bytes;

namespace {

// Makes a raw deflate stream in a single call. If the set-up fails, the failure is recorded and an
// empty stream returned, which the decoder checks then reject as well.
Bytes ZlibDeflate(const Bytes &in, int level, int windowBits, int strategy) {
  z_stream z{};
  // Negative window bits tell zlib to leave out its header and checksum trailer, so the output is
  // the bare stream that the decoder expects.
  if (deflateInit2(&z, level, Z_DEFLATED, -windowBits, 8, strategy) != Z_OK) {
    ADD_FAILURE() << "deflateInit2";
    return {};
  }
  // The bound is asked for after deflateInit2 because it depends on the settings of the stream.
  // With that much room one Z_FINISH call must reach Z_STREAM_END.
  Bytes out(deflateBound(&z, in.size()) + 64);
  z.next_in = const_cast<Bytef *>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes LibdeflateDeflate(const Bytes &in, int level) {
  libdeflate_compressor *c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, in.size()) + 64);
  const std::size_t n = libdeflate_deflate_compress(c, in.data(), in.size(),
                                                    out.data(), out.size());
  libdeflate_free_compressor(c);
  // libdeflate returns 0 when the output does not fit. Even empty input needs a final block, so a
  // good result is never 0.
  EXPECT_GT(n, 0u);
  out.resize(n);
  return out;
}

// Low byte first: 50 4B gives 0x4B50. The caller must make sure that both bytes exist.
std::uint16_t Le16(const Bytes &b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t Le32(const Bytes &b, std::size_t at) {
  // Each half is widened before the shift, so the high half does not pass through a signed int: 50
  // 4B 05 06 gives 0x06054b50.
  return static_cast<std::uint32_t>(Le16(b, at)) |
         (static_cast<std::uint32_t>(Le16(b, at + 2)) << 16);
}

// 7-Zip's deflate encoder: a zip archive of one member, whose raw stream is
// taken from the central directory's sizes and the local header's offset.
bool SevenZipDeflate(const Bytes &in, const fs::path &folder, Bytes *stream) {
  if (std::system("command -v 7zz >/dev/null 2>&1") != 0) {
    return false;
  }
  const fs::path src = folder / "member.bin";
  const fs::path zip = folder / "member.zip";
  // The folder is shared by all inputs, and 7zz's "a" command updates an archive that already
  // exists, so the one from the previous input must go first.
  fs::remove(zip);
  {
    // The inner scope closes the file, and so writes out its buffer, before 7zz reads it.
    std::ofstream f(src, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(in.data()),
            static_cast<std::streamsize>(in.size()));
  }
  const std::string cmd = "cd '" + folder.string() +
                          "' && 7zz a -tzip -mm=Deflate -mx9 member.zip "
                          "member.bin >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    return false;
  }
  const Bytes z = inflatetest::ReadHostFile(zip);
  // End of central directory record, then the one central entry.
  std::size_t eocd = z.size() - 22;
  while (eocd > 0 && Le32(z, eocd) != 0x06054b50) {
    --eocd;
  }
  // Offset 16 of the end record holds the start of the central directory. In the entry there,
  // offset 10 is the method, 20 the compressed size and 42 the position of the local header.
  const std::size_t cd = Le32(z, eocd + 16);
  EXPECT_EQ(Le32(z, cd), 0x02014b50u);
  EXPECT_EQ(Le16(z, cd + 10), 8) << "method";
  const std::uint32_t size = Le32(z, cd + 20);
  const std::size_t local = Le32(z, cd + 42);
  // The local header has 30 fixed bytes, then a name and an extra field whose lengths are at 26
  // and 28. They are read from the local header because its extra field may differ from the
  // central one. For "member.bin" without an extra field the data starts at local + 40.
  const std::size_t data =
      local + 30 + Le16(z, local + 26) + Le16(z, local + 28);
  stream->assign(z.begin() + static_cast<long>(data),
                 z.begin() + static_cast<long>(data + size));
  return true;
}

Bytes ReadPrefix(const fs::path &path, std::size_t limit) {
  std::ifstream f(path, std::ios::binary);
  Bytes b(limit);
  f.read(reinterpret_cast<char *>(b.data()),
         static_cast<std::streamsize>(limit));
  // Cut to what was really read: a shorter file gives all its bytes, and one that cannot be opened
  // gives none.
  b.resize(static_cast<std::size_t>(f.gcount()));
  return b;
}

// Files of the project's own tree (TV_SOURCE_DIR) below the given folders
// whose names end so, one after another in name order, up to limit bytes:
// the tests read only what the project ships or the build makes.
Bytes TreeFiles(std::initializer_list<const char *> folders,
                std::initializer_list<const char *> endings,
                std::size_t limit) {
  Bytes out;
  const fs::path top = TV_SOURCE_DIR;
  std::vector<fs::path> files;
  std::error_code ec;
  for (const char *folder : folders) {
    // With ec, a folder that cannot be opened yields an empty range instead of an exception, so it
    // is passed over.
    for (const auto &e : fs::recursive_directory_iterator(top / folder, ec)) {
      const std::string ext = e.path().extension().string();
      if (e.is_regular_file() &&
          std::find_if(endings.begin(), endings.end(), [&](const char *x) {
            return ext == x;
          }) != endings.end()) {
        files.push_back(e.path());
      }
    }
  }
  // Directory order is unspecified. Sorting fixes both the sequence and the point where the limit
  // cuts, so the same tree gives the same input each time.
  std::sort(files.begin(), files.end());
  for (const auto &p : files) {
    // The difference cannot wrap, since the loop ends as soon as the limit is reached. With a
    // limit of 60,000 and 59,000 bytes collected, the next file gives at most 1,000.
    const Bytes b = ReadPrefix(p, limit - out.size());
    out.insert(out.end(), b.begin(), b.end());
    if (out.size() >= limit) {
      break;
    }
  }
  return out;
}

// Text: the project's C++ sources.
Bytes SourceText(std::size_t limit) {
  return TreeFiles({"src", "tools", "tests"}, {".cpp", ".h"}, limit);
}

// A binary: this test program, from its start.
Bytes Executable(std::size_t limit) {
  std::error_code ec;
  // Where this link cannot be read, ec is set and the result is empty, which the callers take as a
  // reason to skip.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? Bytes{} : ReadPrefix(self, limit);
}

// Prose: the project's documents.
Bytes DocumentText(std::size_t limit) {
  return TreeFiles({"docs", "bench", "tests", "src", "tools"}, {".md"}, limit);
}

Bytes Random(std::size_t n, unsigned seed) {
  // The standard fixes the sequence of mt19937, so a seed gives the same bytes on every machine
  // and a failure can be repeated.
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto &c : b) {
    c = static_cast<std::uint8_t>(rng());
  }
  return b;
}

// Runs, repeated phrases at near and far distances, and random stretches.
Bytes Mixed(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    switch (rng() % 4) {
    case 0:
      b.insert(b.end(), 1 + rng() % 600, static_cast<std::uint8_t>(rng()));
      break;
    case 1:
      // A distance needs earlier bytes. When there are too few, this round adds nothing and the
      // loop draws again.
      if (b.size() > 10) {
        const std::size_t dist =
            1 + rng() % std::min<std::size_t>(b.size(), 32768);
        const std::size_t len = 3 + rng() % 300;
        for (std::size_t i = 0; i < len; ++i) {
          // b grows with each push, so the source moves along at a fixed distance and may run into
          // bytes just written, as a deflate copy does. At size 100 with distance 2 it reads 98,
          // 99, then 100, which this loop itself has added.
          b.push_back(b[b.size() - dist]);
        }
      }
      break;
    case 2:
      for (std::size_t i = 0, k = rng() % 200; i < k; ++i) {
        b.push_back(static_cast<std::uint8_t>(rng()));
      }
      break;
    default:
      for (std::size_t i = 0, k = rng() % 400; i < k; ++i) {
        // The string has exactly 20 characters before its NUL, so the index stays within them.
        // Letters are drawn singly, which gives a small alphabet rather than whole phrases.
        b.push_back(
            static_cast<std::uint8_t>("the quick brown fox "[rng() % 20]));
      }
      break;
    }
  }
  // The last piece usually runs past n; the excess is cut off.
  b.resize(n);
  return b;
}

// A random 32 KB followed by itself: matches at distance 32,768.
Bytes Doubled(std::size_t half, unsigned seed) {
  // Random bytes offer hardly any nearer match, so the repeat has to be found half bytes back;
  // 32,768 is the largest distance deflate can express.
  Bytes b = Random(half, seed);
  b.insert(b.end(), b.begin(), b.end());
  return b;
}

// The helpers report through fatal assertions, which leave only the function they stand in. Each
// caller therefore has to ask HasFatalFailure() itself before going on.
class InflateDifferential : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's files.
    folder_ = fs::temp_directory_path() /
              ("tv_inflate_diff_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    posixdos::Reset();
  }
  static void TearDownTestSuite() {
    posixdos::Reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // The stream decodes to input, all of it is consumed, nothing more: in
  // memory mode (when it fits the 16-bit count), also with bytes after it,
  // and in file mode.
  static void Check(const Bytes &input, const Bytes &stream,
                    const std::string &what, bool fileMode = true) {
    // The margin of 16 is for the bytes appended below: 65,519 + 16 = 65,535, the largest 16-bit
    // count.
    if (stream.size() <= 0xFFFF - 16) {
      const auto run = inflatetest::RunInflate(stream, input.size());
      ASSERT_EQ(run.result, INFLATE_OK) << what;
      // Compared as a bool so that a failure prints the label and not two buffers of many thousand
      // bytes.
      ASSERT_TRUE(run.out == input) << what;
      ASSERT_EQ(run.fetched, stream.size()) << what;

      Bytes trailing = stream;
      trailing.insert(trailing.end(), 16, 0xC3);
      const auto more = inflatetest::RunInflate(trailing, input.size());
      ASSERT_EQ(more.result, INFLATE_OK) << what << " (bytes after it)";
      ASSERT_TRUE(more.out == input) << what << " (bytes after it)";
      // Still the length without the appended bytes: whatever the decoder reads ahead for its bit
      // buffer must not count as consumed.
      ASSERT_EQ(more.fetched, stream.size()) << what << " (bytes after it)";
    }
    // A stream too long for memory mode is run from a file even if the caller did not ask for it;
    // otherwise it would pass without any check.
    if (fileMode || stream.size() > 0xFFFF - 16) {
      const auto run = inflatetest::RunInflateFile(stream, folder_);
      ASSERT_EQ(run.result, INFLATE_OK) << what << " (file)";
      ASSERT_EQ(run.out.size(), input.size()) << what << " (file)";
      ASSERT_TRUE(run.out == input) << what << " (file)";
      ASSERT_EQ(run.remaining, 0u) << what << " (file)";
      // zlib's crc32 serves as the independent reference for the checksum of the output. For empty
      // input it is 0.
      ASSERT_EQ(run.crc,
                crc32(0, input.data(), static_cast<uInt>(input.size())))
          << what << " (file)";
    }
  }

  // Every zlib level, strategy and window size.
  static void ZlibMatrix(const Bytes &input, const std::string &name) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY,
                              Z_RLE, Z_FIXED};
    for (int level = 0; level <= 9; ++level) {
      for (int strategy : strategies) {
        // From a 512-byte window (9) to 32,768 bytes (15). That makes 10 levels, 5 strategies and
        // 7 windows, 350 streams per input; file mode is requested only for the largest window.
        for (int wbits = 9; wbits <= 15; ++wbits) {
          const Bytes s = ZlibDeflate(input, level, wbits, strategy);
          Check(input, s,
                name + " zlib level " + std::to_string(level) + " strategy " +
                    std::to_string(strategy) + " window " +
                    std::to_string(wbits),
                wbits == 15);
          if (HasFatalFailure()) {
            return;
          }
        }
      }
    }
  }

  static void LibdeflateLevels(const Bytes &input, const std::string &name) {
    for (int level = 1; level <= 12; ++level) {
      Check(input, LibdeflateDeflate(input, level),
            name + " libdeflate level " + std::to_string(level));
      if (HasFatalFailure()) {
        return;
      }
    }
  }

  static fs::path folder_;
};

fs::path InflateDifferential::folder_;

TEST_F(InflateDifferential, SourceTextEveryZlibSetting) {
  // At 60,000 bytes even a stored stream, slightly longer than its input, stays below the limit
  // for memory mode in Check.
  const Bytes text = SourceText(60000);
  if (text.empty()) {
    GTEST_SKIP() << "no sources in " << TV_SOURCE_DIR;
  }
  ZlibMatrix(text, "sources");
}

TEST_F(InflateDifferential, ExecutableEveryZlibSetting) {
  const Bytes bin = Executable(60000);
  if (bin.empty()) {
    GTEST_SKIP() << "no executable found";
  }
  ZlibMatrix(bin, "executable");
}

TEST_F(InflateDifferential, MixedDataEveryZlibSetting) {
  ZlibMatrix(Mixed(60000, 7), "mixed");
}

// The fast loop has a plain form and one for processors with BMI2: both
// decode alike (the other tests run the form this processor picks).
TEST_F(InflateDifferential, PlainFastLoopEveryZlibSetting) {
  // The destructor turns the BMI2 form back on however the test is left, so the tests that follow
  // in this process are not affected.
  struct Restore {
    ~Restore() { InflateUseBmi2(true); }
  } restore;
  EXPECT_FALSE(InflateUseBmi2(false));
  ZlibMatrix(Mixed(60000, 7), "mixed, plain loop");
  const Bytes text = SourceText(60000);
  if (!text.empty()) {
    LibdeflateLevels(text, "sources, plain loop");
  }
}

TEST_F(InflateDifferential, RealFilesEveryLibdeflateLevel) {
  for (const auto &[name, data] :
       {std::pair<std::string, Bytes>{"sources", SourceText(60000)},
        {"executable", Executable(60000)},
        {"documents", DocumentText(60000)}}) {
    // An input that is not available is passed over, so the others are still tested.
    if (data.empty()) {
      continue;
    }
    LibdeflateLevels(data, name);
    // Ends the test after a failure inside the helper, which by itself would return here and let
    // the loop go on.
    ASSERT_FALSE(HasFatalFailure());
  }
}

// Long inputs go through many input chunks and window laps in file mode.
TEST_F(InflateDifferential, LargeRealFilesInFileMode) {
  // The sizes are upper limits, and a small tree gives less. The full 1,500,000 bytes go round a
  // 32 KB window about 45 times.
  for (const auto &[name, data] :
       {std::pair<std::string, Bytes>{"sources", SourceText(1500000)},
        {"executable", Executable(1500000)},
        {"documents", DocumentText(800000)}}) {
    if (data.empty()) {
      continue;
    }
    for (int level : {1, 6, 9}) {
      Check(data, ZlibDeflate(data, level, 15, Z_DEFAULT_STRATEGY),
            name + " zlib " + std::to_string(level));
      ASSERT_FALSE(HasFatalFailure());
    }
    for (int level : {1, 6, 12}) {
      Check(data, LibdeflateDeflate(data, level),
            name + " libdeflate " + std::to_string(level));
      ASSERT_FALSE(HasFatalFailure());
    }
  }
}

TEST_F(InflateDifferential, SyntheticEdgeInputs) {
  Bytes text32k = SourceText(32768);
  // Pads the text when the tree holds less, and so guarantees the exact window size as length.
  text32k.resize(32768, 'x');
  Bytes text64k = SourceText(65536);
  text64k.resize(65536, 'y');
  const std::pair<std::string, Bytes> inputs[] = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"random 1000", Random(1000, 1)},
      {"random 60000", Random(60000, 2)},
      {"run of 100000", Bytes(100000, 'a')},
      {"two-byte pattern",
       [] {
         Bytes b;
         for (int i = 0; i < 50000; ++i) {
           b.push_back(static_cast<std::uint8_t>("ab"[i & 1]));
         }
         return b;
       }()},
      {"seven-byte pattern",
       [] {
         Bytes b;
         for (int i = 0; i < 50000; ++i) {
           b.push_back(static_cast<std::uint8_t>("abcdefg"[i % 7]));
         }
         return b;
       }()},
      {"distance 32768", Doubled(32768, 3)},
      {"exactly 32768", text32k},
      {"exactly 65536", text64k},
      {"mixed 300000", Mixed(300000, 11)},
  };
  for (const auto &[name, data] : inputs) {
    // Level 0 stores without compressing. A stored block holds at most 65,535 bytes, so the input
    // of exactly 65,536 needs at least two.
    for (int level = 0; level <= 9; ++level) {
      Check(data, ZlibDeflate(data, level, 15, Z_DEFAULT_STRATEGY),
            name + " zlib " + std::to_string(level));
      ASSERT_FALSE(HasFatalFailure());
    }
    LibdeflateLevels(data, name);
    ASSERT_FALSE(HasFatalFailure());
  }
}

TEST_F(InflateDifferential, SevenZipDeflateEncoder) {
  const std::pair<std::string, Bytes> inputs[] = {
      {"sources", SourceText(60000)},
      {"executable", Executable(60000)},
      {"distance 32768", Doubled(32768, 5)},
      {"mixed 400000", Mixed(400000, 13)},
  };
  for (const auto &[name, data] : inputs) {
    if (data.empty()) {
      continue;
    }
    Bytes stream;
    if (!SevenZipDeflate(data, folder_, &stream)) {
      // Leaves the whole test at the first input with data, so that without the tool it shows as
      // skipped and not as passed.
      GTEST_SKIP() << "7zz is not installed";
    }
    Check(data, stream, name + " 7-Zip");
    ASSERT_FALSE(HasFatalFailure());
  }
}

} // namespace
