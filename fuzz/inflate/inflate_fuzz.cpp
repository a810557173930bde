// Inflate in memory mode on any bytes: it must end, write nothing outside
// its destination, leave no table behind, and whenever zlib decodes the
// same bytes as a complete raw stream, give result 0, the same output and
// the same count of bytes consumed.
#include "bytes/io.h"
#include "extract/extract.h"
#include "inflate/inflate.h"
#include "platform/winsys/testing.h"
#include "shell/shell.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t CAPACITY = 1 << 20; // output of one run at most
constexpr std::size_t GUARD = 64;

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "inflate fuzz: %s\n", what);
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size > 0xFFFF) {
    return 0; // the layer's input count is 16 bits
  }
  static std::vector<BYTE> window(WINDOW_BLOCK_SIZE);
  static std::vector<BYTE> area(CAPACITY + 2 * GUARD);
  static std::vector<BYTE> expect(CAPACITY);
  static char msgBuf[MSG_BUF_SIZE];
  g_msgBuf = msgBuf;
  std::memset(window.data(), 0, window.size());
  std::memset(area.data(), 0xA5, area.size());

  // A copy, so that the decoder cannot read past the input unnoticed.
  std::vector<std::uint8_t> input(data, data + size);
  const DWORD blocks = g_huftBlocksInUse;
  g_window = reinterpret_cast<HLOCAL>(window.data());
  g_localHeader.compressedSize = 0;
  g_inPtr = input.data();
  g_inCount = static_cast<WORD>(size);
  g_outPtr = area.data() + GUARD;
  g_outLimit = area.data() + GUARD + CAPACITY;
  g_outCount = 0;
  g_memoryMode = 1;
  int result = -1;
  // Tables too wide for a local block end as "not enough memory".
  const int unwound = Catch(&g_abortFrame, [&] { result = Inflate(); });
  g_memoryMode = 0;
  g_outLimit = nullptr;
  winsys::testing::ClearTranscript();
  const std::size_t produced =
      static_cast<std::size_t>(g_outPtr - (area.data() + GUARD));
  const std::size_t consumed = static_cast<std::size_t>(g_inPtr - input.data());

  for (std::size_t i = 0; i < GUARD; ++i) {
    if (area[i] != 0xA5 || area[GUARD + CAPACITY + i] != 0xA5) {
      Fail("written outside the destination");
    }
  }
  if (g_huftBlocksInUse != blocks) {
    Fail("tables left behind");
  }
  if (unwound == 0 && (result < 0 || result > 2)) {
    Fail("a result outside 0..2");
  }

  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) {
    return 0;
  }
  z.next_in = const_cast<Bytef *>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = expect.data();
  z.avail_out = static_cast<uInt>(expect.size());
  const int zr = inflate(&z, Z_FINISH);
  const std::size_t zlibOut = z.total_out;
  const std::size_t zlibIn = z.total_in;
  inflateEnd(&z);
  if (zr == Z_STREAM_END) {
    if (unwound != 0 || result != INFLATE_OK) {
      Fail("zlib decodes the stream, we do not");
    }
    if (produced != zlibOut ||
        std::memcmp(area.data() + GUARD, expect.data(), zlibOut) != 0) {
      Fail("the output differs from zlib's");
    }
    if (consumed != zlibIn) {
      Fail("bytes consumed differ from zlib's");
    }
  }
  return 0;
}
