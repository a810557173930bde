// Shared helpers of the image tests: a temporary folder mapped to drive C:,
// a reference CRC-32, and a raw deflate writer small enough to trust.
#pragma once

#include "bytes/crc32.h"
#include "dosfile/dosfile.h"
#include "image/image.h"
#include "inflate/inflate.h"
#include "platform/posix/dos/testing.h"
#include "platform/winsys/testing.h"
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace imagetest {

using Bytes = std::vector<std::uint8_t>;

// Bit by bit, straight from the polynomial: independent of the table code.
inline std::uint32_t ReferenceCrc(const Bytes &data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : data) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

// Raw deflate of 'data' as stored blocks (at most 65,535 bytes each).
inline Bytes StoredDeflate(const std::string &data) {
  Bytes out;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(data.size() - at, 65535);
    const bool last = at + n == data.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(~n & 0xFF));
    out.push_back(static_cast<std::uint8_t>((~n >> 8) & 0xFF));
    out.insert(out.end(), data.begin() + static_cast<long>(at),
               data.begin() + static_cast<long>(at + n));
    at += n;
  } while (at < data.size());
  return out;
}

// One fixed-Huffman block: literals, and copies of 258 bytes at distance 1
// wherever a byte repeats that long; compact for long runs.
inline Bytes FixedDeflate(const std::string &data) {
  Bytes out;
  std::uint32_t bits = 0;
  int count = 0;
  auto put = [&](std::uint32_t v, int n) { // LSB first
    bits |= v << count;
    count += n;
    while (count >= 8) {
      out.push_back(static_cast<std::uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  };
  auto code = [&](std::uint32_t v, int n) { // Huffman codes MSB first
    for (int i = n - 1; i >= 0; --i) {
      put((v >> i) & 1u, 1);
    }
  };
  put(1, 1); // last block
  put(1, 2); // fixed codes
  std::size_t i = 0;
  while (i < data.size()) {
    if (i > 0 && data.size() - i >= 258 &&
        data.compare(i, 258, std::string(258, data[i - 1])) == 0) {
      code(0xC5, 8); // length 258 (symbol 285)
      code(0, 5);    // distance 1
      i += 258;
      continue;
    }
    const auto c = static_cast<std::uint8_t>(data[i++]);
    if (c < 144) {
      code(0x30u + c, 8);
    } else {
      code(0x190u + (c - 144u), 9);
    }
  }
  code(0, 7); // end of block
  put(0, 7);  // flush
  return out;
}

// The decoder's window, as start-up takes it; kept for the whole run.
inline void EnsureWindow() {
  if (g_window == nullptr) {
    g_window = LocalAlloc(LMEM_ZEROINIT, WINDOW_BLOCK_SIZE);
  }
}

// The header record is volatile; these copy it byte by byte.
inline StubHeader ReadStubHeader() {
  StubHeader h;
  const volatile BYTE *from =
      reinterpret_cast<const volatile BYTE *>(&g_stubHeader);
  BYTE *to = reinterpret_cast<BYTE *>(&h);
  for (std::size_t i = 0; i < sizeof h; ++i) {
    to[i] = from[i];
  }
  return h;
}
inline void WriteStubHeader(const StubHeader &h) {
  volatile BYTE *to = reinterpret_cast<volatile BYTE *>(&g_stubHeader);
  const BYTE *from = reinterpret_cast<const BYTE *>(&h);
  for (std::size_t i = 0; i < sizeof h; ++i) {
    to[i] = from[i];
  }
}

// Exactly one message box since the last look, without an owner, with
// the program's title, the hand icon and this text; forgets it.
inline void ExpectOneBox(const std::string &text) {
  const std::string t = winsys::testing::Transcript();
  std::size_t boxes = 0;
  for (std::size_t at = t.find("[box]"); at != std::string::npos;
       at = t.find("[box]", at + 1)) {
    ++boxes;
  }
  EXPECT_EQ(boxes, 1u) << t;
  EXPECT_NE(t.find("text:\n" + text + "\n[end]"), std::string::npos) << t;
  EXPECT_NE(t.find("owner: none\n"), std::string::npos) << t;
  EXPECT_NE(t.find("caption: Tarvik Self-Extractor\n"), std::string::npos) << t;
  EXPECT_NE(t.find("icon: hand\n"), std::string::npos) << t;
  winsys::testing::ClearTranscript();
}
inline void ExpectNoBox() {
  EXPECT_EQ(winsys::testing::Transcript().find("[box]"), std::string::npos)
      << winsys::testing::Transcript();
  winsys::testing::ClearTranscript();
}

// A temporary folder as drive C: and a clean DOS state around each test.
class DriveC : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/tv-image-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    posixdos::Reset();
    winsys::testing::Reset();
    ASSERT_TRUE(posixdos::MapDrive('C', root_));
    saved_ = ReadStubHeader();
    EnsureWindow();
    BuildCrcTable();
  }
  void TearDown() override {
    if (g_archiveFile != 0 && g_archiveFile != -1) {
      DosClose(g_archiveFile);
    }
    g_archiveFile = 0;
    WriteStubHeader(saved_);
    posixdos::ClearFaults();
    EXPECT_EQ(posixdos::OpenHandleCount(), 0);
    posixdos::Reset();
    std::filesystem::remove_all(root_);
  }

  // Writes a file under C:\ and opens it as the program's own file.
  void OpenAsOwnFile(const Bytes &data, const char *name = "own.bin") {
    std::ofstream(root_ + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char *>(data.data()),
               static_cast<std::streamsize>(data.size()));
    const std::string dosPath = std::string("C:\\") + name;
    g_archiveFile = DosOpen(dosPath.c_str(), OPEN_RAW | OPEN_READ);
    ASSERT_NE(g_archiveFile, -1);
  }

  std::string root_;
  StubHeader saved_;
};

} // namespace imagetest
