// Decode speed of our Inflate against zlib's inflate (raw, window bits -15),
// libdeflate_deflate_decompress and ISA-L's isal_inflate (raw deflate) on
// the same streams, measured in one run and reported as MB/s of output and
// as ratios; then CRC-32 against
// zlib's crc32, and the most local heap the tables of one block took.
//
// Streams: real text and binaries of this machine compressed by zlib at
// levels 1, 6 and 9 and by libdeflate at level 12. Our decoder runs in
// memory mode, the mode without file calls, so each input is cut to the
// largest size whose every stream fits the layer's 16-bit input count.
#include "bytes/crc32.h"
#include "bytes/io.h"
#include "extract/extract.h"
#include "inflate/inflate.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// BestSeconds multiplies this by the number of engines it is given, so 0.3 with four engines is a
// shared budget of 1.2 s per stream. The --seconds option replaces it.
double g_secondsPerEngine = 0.3;

// The buffer starts at the full limit and is then cut to what was really read: a shorter file
// gives its own length, and one that cannot be opened gives an empty vector.
Bytes ReadPrefix(const fs::path &path, std::size_t limit) {
  std::ifstream f(path, std::ios::binary);
  Bytes b(limit);
  f.read(reinterpret_cast<char *>(b.data()),
         static_cast<std::streamsize>(limit));
  b.resize(static_cast<std::size_t>(f.gcount()));
  return b;
}

// Each file may fill only the room that is left: with a limit of 400000 and 390000 bytes gathered,
// the next one adds at most 10000. Stopping at the limit keeps that subtraction from going below
// zero.
Bytes Concatenated(const std::vector<fs::path> &files, std::size_t limit) {
  Bytes out;
  for (const auto &p : files) {
    const Bytes b = ReadPrefix(p, limit - out.size());
    out.insert(out.end(), b.begin(), b.end());
    if (out.size() >= limit) {
      break;
    }
  }
  return out;
}

// An empty ext or name switches that filter off. A folder that cannot be opened sets ec and yields
// no entries, so the result is an empty list.
std::vector<fs::path> Files(const fs::path &dir, const std::string &ext,
                            const std::string &name, bool recursive) {
  std::vector<fs::path> files;
  std::error_code ec;
  auto take = [&](const fs::directory_entry &e) {
    if (e.is_regular_file() && (ext.empty() || e.path().extension() == ext) &&
        (name.empty() || e.path().filename() == name)) {
      files.push_back(e.path());
    }
  };
  if (recursive) {
    for (const auto &e : fs::recursive_directory_iterator(dir, ec)) {
      take(e);
    }
  } else {
    for (const auto &e : fs::directory_iterator(dir, ec)) {
      take(e);
    }
  }
  // Directory order is unspecified; sorting makes the joined input the same on every run over the
  // same files.
  std::sort(files.begin(), files.end());
  return files;
}

// Window bits of -15 mean raw deflate with no zlib header or trailer, the form all four decoders
// read. The output has room for deflateBound, so a single Z_FINISH call can end the stream, and
// total_out then gives its real length.
Bytes ZlibCompress(const Bytes &in, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, in.size()) + 64);
  z.next_in = const_cast<Bytef *>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes LibdeflateCompress(const Bytes &in, int level) {
  libdeflate_compressor *c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, in.size()));
  // The compressor returns the number of bytes written, which trims the buffer from the worst-case
  // bound to the stream itself.
  out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(),
                                         out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// One test case: packed is the raw deflate stream of plain, and plain is kept to size the output
// buffer and to check the decoded bytes.
struct Stream {
  std::string name;
  Bytes plain;
  Bytes packed;
};

// Best time of each engine over repeated rounds of about g_secondsPerEngine
// seconds per engine; the engines take turns within a round, so that a
// change in the machine's load touches all of them alike.
std::vector<double>
BestSeconds(const std::vector<std::function<void()>> &runs) {
  using Clock = std::chrono::steady_clock;
  // A start value larger than any real run, so the first round always replaces it. The minimum is
  // kept because outside load can only add time.
  std::vector<double> best(runs.size(), 1e30);
  const auto end =
      Clock::now() + std::chrono::duration<double>(
                         g_secondsPerEngine * static_cast<double>(runs.size()));
  int rounds = 0;
  // At least five rounds run even when the time is already up. The clock is looked at only between
  // rounds, so every engine gets the same number of runs.
  while (rounds < 5 || Clock::now() < end) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const auto t0 = Clock::now();
      runs[i]();
      const double s = std::chrono::duration<double>(Clock::now() - t0).count();
      best[i] = std::min(best[i], s);
    }
    ++rounds;
  }
  return best;
}

alignas(8) BYTE g_benchWindow[WINDOW_BLOCK_SIZE];

// Inflate takes its input and destination through globals, so all of them are set again for each
// call. The count is cast to WORD: 65535 fits, but 65536 would become 0, which is why
// FitToMemoryMode must have limited the input. The advance of g_outPtr gives the length produced.
bool OursDecode(const Stream &s, Bytes &out) {
  g_inPtr = s.packed.data();
  g_inCount = static_cast<WORD>(s.packed.size());
  g_outPtr = out.data();
  g_outLimit = out.data() + out.size();
  g_outCount = 0;
  g_memoryMode = 1;
  const int r = Inflate();
  g_memoryMode = 0;
  return r == INFLATE_OK &&
         static_cast<std::size_t>(g_outPtr - out.data()) == s.plain.size();
}

// The state is set up on the first call and only reset afterwards, so the repeated timed runs do
// not pay for inflateInit2. The reset also returns total_out to zero, which the length check
// relies on.
bool ZlibDecode(const Stream &s, Bytes &out) {
  static z_stream z{};
  static bool ready = false;
  if (!ready) {
    inflateInit2(&z, -15);
    ready = true;
  } else {
    inflateReset(&z);
  }
  z.next_in = const_cast<Bytef *>(s.packed.data());
  z.avail_in = static_cast<uInt>(s.packed.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  return inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == s.plain.size();
}

bool LibdeflateDecode(const Stream &s, Bytes &out) {
  // Allocated on the first call and kept for the life of the process, which leaves allocation out
  // of the later timed runs.
  static libdeflate_decompressor *d = libdeflate_alloc_decompressor();
  std::size_t n = 0;
  // Because a pointer for the real length is passed, a stream shorter than the buffer still counts
  // as success; hence the separate comparison of n.
  return libdeflate_deflate_decompress(d, s.packed.data(), s.packed.size(),
                                       out.data(), out.size(),
                                       &n) == LIBDEFLATE_SUCCESS &&
         n == s.plain.size();
}

bool IsalDecode(const Stream &s, Bytes &out) {
  static inflate_state st;
  isal_inflate_init(&st); // raw deflate, no checksum
  st.next_in = const_cast<std::uint8_t *>(s.packed.data());
  st.avail_in = static_cast<std::uint32_t>(s.packed.size());
  st.next_out = out.data();
  st.avail_out = static_cast<std::uint32_t>(out.size());
  // ISAL_DECOMP_OK alone does not say that the stream has ended, so the block state and the length
  // are checked too.
  return isal_inflate(&st) == ISAL_DECOMP_OK &&
         st.block_state == ISAL_BLOCK_FINISH && st.total_out == s.plain.size();
}

// The longest prefix of data (in 4 KB steps) whose every stream fits the
// 16-bit input count of memory mode.
Bytes FitToMemoryMode(Bytes data) {
  for (;;) {
    bool fits = true;
    for (int level : {1, 6, 9}) {
      // Once one level fails, the short circuit skips the remaining compressions of this size.
      fits = fits && ZlibCompress(data, level).size() <= 0xFFFF;
    }
    fits = fits && LibdeflateCompress(data, 12).size() <= 0xFFFF;
    // The lower bound ends the loop and keeps the subtraction below from wrapping. Input of 4096
    // bytes or less fits in any case, since deflate adds only a little to data it cannot shrink.
    if (fits || data.size() <= 4096) {
      return data;
    }
    data.resize(data.size() - 4096);
  }
}

} // namespace

int main(int argc, char **argv) {
  std::string only; // run only the streams whose name contains this
  // Both options take a value, so the loop stops one short of the end and argv[i + 1] always
  // exists; --seconds as the last argument is ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) {
      // Text that is not a number gives 0, and then the five-round minimum alone decides how long
      // a measurement lasts.
      g_secondsPerEngine = std::atof(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--only") == 0) {
      only = argv[i + 1];
    }
  }
  // --plain: our plain fast loop where the processor has BMI2 too.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plain") == 0) {
      InflateUseBmi2(false);
      std::printf("(the plain fast loop)\n");
    }
  }
  // This must come before the first OursDecode, and the CRC table before the first Crc32Update.
  g_window = reinterpret_cast<HLOCAL>(g_benchWindow);
  g_localHeader.compressedSize = 0;
  BuildCrcTable();

  std::vector<std::pair<std::string, Bytes>> inputs;
  inputs.emplace_back(
      "headers", Concatenated(Files("/usr/include", ".h", "", false), 400000));
  inputs.emplace_back(
      "docs",
      Concatenated(Files("/usr/share/doc", "", "copyright", true), 400000));
  for (const char *bin : {"/usr/bin/cmake", "/usr/bin/perl", "/usr/bin/bash"}) {
    if (fs::exists(bin)) {
      // The stream is named after the path as listed, while the bytes come from the file that any
      // symbolic link leads to.
      inputs.emplace_back(fs::path(bin).filename().string(),
                          ReadPrefix(fs::canonical(bin), 400000));
    }
  }

  std::vector<Stream> streams;
  for (auto &[name, data] : inputs) {
    if (data.empty()) {
      continue;
    }
    // Streams that --only leaves out are not made (profiling runs stay
    // short).
    auto wanted = [&](const std::string &s) {
      return only.empty() || s.find(only) != std::string::npos;
    };
    // Asked before FitToMemoryMode, which may compress the data many times over. The text can
    // match any part of a name: "cmake" keeps four streams, "zlib-6" one of each input.
    if (!wanted(name + " zlib-1") && !wanted(name + " zlib-6") &&
        !wanted(name + " zlib-9") && !wanted(name + " libdeflate-12")) {
      continue;
    }
    // Fitted to all four compressors even when --only wants one, so a stream has the same plain
    // data with and without the option.
    const Bytes plain = FitToMemoryMode(data);
    for (int level : {1, 6, 9}) {
      const std::string s = name + " zlib-" + std::to_string(level);
      if (wanted(s)) {
        streams.push_back({s, plain, ZlibCompress(plain, level)});
      }
    }
    if (wanted(name + " libdeflate-12")) {
      streams.push_back(
          {name + " libdeflate-12", plain, LibdeflateCompress(plain, 12)});
    }
  }

  std::printf("Decode speed, MB/s of output (best of repeated runs, %.1f s "
              "per engine and stream)\n\n",
              g_secondsPerEngine);
  std::printf("%-24s %8s %8s | %8s %8s %10s %8s | %7s %8s %7s\n", "stream",
              "in KB", "out KB", "ours", "zlib", "libdeflate", "isa-l", "/zlib",
              "/libdefl", "/isa-l");
  double minZlib = 1e9;
  double minLibdeflate = 1e9;
  double sumZlib = 0;
  double sumLibdeflate = 0;
  double minIsal = 1e9;
  double sumIsal = 0;
  DWORD peak = 0;
  for (const Stream &s : streams) {
    if (!only.empty() && s.name.find(only) == std::string::npos) {
      continue;
    }
    Bytes out(s.plain.size());
    // Window and peak start afresh for each stream, so neither carries anything over from the
    // stream before.
    std::memset(g_benchWindow, 0, sizeof g_benchWindow);
    g_huftBlockPeak = 0;
    // The result is checked here once, outside the timing; the timed calls further down ignore
    // what the decoders return.
    if (!OursDecode(s, out) || out != s.plain) {
      std::printf("%-24s: our decoder gave a wrong result\n", s.name.c_str());
      return 1;
    }
    peak = std::max(peak, g_huftBlockPeak);
    if (!ZlibDecode(s, out) || !LibdeflateDecode(s, out) ||
        !IsalDecode(s, out) || out != s.plain) {
      std::printf("%-24s: a peer failed\n", s.name.c_str());
      return 1;
    }
    const double mb = static_cast<double>(s.plain.size()) / 1e6;
    const auto t = BestSeconds(
        {[&] { OursDecode(s, out); }, [&] { ZlibDecode(s, out); },
         [&] { LibdeflateDecode(s, out); }, [&] { IsalDecode(s, out); }});
    // Output size over best time: 200000 bytes are 0.2 MB, and at 0.0004 s that makes 500 MB/s.
    // The indexes follow the order of the lambdas above.
    const double ours = mb / t[0];
    const double zlib = mb / t[1];
    const double libd = mb / t[2];
    const double isal = mb / t[3];
    std::printf(
        "%-24s %8zu %8zu | %8.0f %8.0f %10.0f %8.0f | %7.2f %8.2f %7.2f\n",
        s.name.c_str(), s.packed.size() / 1024, s.plain.size() / 1024, ours,
        zlib, libd, isal, ours / zlib, ours / libd, ours / isal);
    minZlib = std::min(minZlib, ours / zlib);
    minLibdeflate = std::min(minLibdeflate, ours / libd);
    // The mean is taken over the ratios, so a small stream weighs as much as a large one.
    sumZlib += ours / zlib;
    sumLibdeflate += ours / libd;
    minIsal = std::min(minIsal, ours / isal);
    sumIsal += ours / isal;
  }
  double n = 0;
  for (const Stream &s : streams) {
    // The || binds tighter than the ?:, so this adds 1 for each stream that was measured.
    n += only.empty() || s.name.find(only) != std::string::npos ? 1 : 0;
  }
  std::printf("\nours/zlib: lowest %.2f, mean %.2f; ours/libdeflate: lowest "
              "%.2f, mean %.2f; ours/isa-l: lowest %.2f, mean %.2f\n",
              minZlib, sumZlib / n, minLibdeflate, sumLibdeflate / n, minIsal,
              sumIsal / n);

  // CRC-32 over 1 MB.
  Bytes buf(1 << 20);
  for (std::size_t i = 0; i < buf.size(); ++i) {
    // Repeatable mixed bytes without a file: the product is shifted and its low byte kept, so
    // index 0 gives 0 and index 1 gives 187.
    buf[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  }
  // g_crc holds the running value before the final inversion: it starts as all ones and is
  // complemented for the comparison, whereas zlib's crc32 does both steps itself.
  g_crc = 0xFFFFFFFF;
  Crc32Update(buf.data(), static_cast<DWORD>(buf.size()));
  if (~g_crc != crc32(0, buf.data(), static_cast<uInt>(buf.size()))) {
    std::printf("CRC-32 differs from zlib's\n");
    return 1;
  }
  // Writing to a volatile keeps the compiler from dropping a checksum whose value nobody uses.
  volatile uLong sink = 0;
  const double mb = static_cast<double>(buf.size()) / 1e6;
  const auto t = BestSeconds(
      {[&] {
         g_crc = 0xFFFFFFFF;
         Crc32Update(buf.data(), static_cast<DWORD>(buf.size()));
         sink = g_crc;
       },
       [&] { sink = crc32(0, buf.data(), static_cast<uInt>(buf.size())); }});
  const double ourCrc = mb / t[0];
  const double zlibCrc = mb / t[1];
  (void)sink;
  std::printf(
      "\nCRC-32 over 1 MB: ours %.0f MB/s, zlib %.0f MB/s, ratio %.2f\n",
      ourCrc, zlibCrc, ourCrc / zlibCrc);
  // The largest peak over all measured streams, taken from the checked decode of each one.
  std::printf("\nPeak local heap held by the tables of one block: %u bytes\n",
              static_cast<unsigned>(peak));
  return 0;
}
