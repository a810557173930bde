// The CRC-32 against zlib's and the check value of the standard, over every
// length and alignment the sixteen-byte steps and their tail can meet, and
// split into pieces at every point; the folding update (where the processor
// has it) and the tables alike.
#include "bytes/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

using w16::DWORD;

namespace {

DWORD Ours(const std::uint8_t *p, std::size_t n) {
  g_crc = 0xFFFFFFFF;
  Crc32Update(p, static_cast<DWORD>(n));
  return ~g_crc;
}

TEST(Crc32, CheckValueAndEmpty) {
  BuildCrcTable();
  const char *text = "123456789";
  EXPECT_EQ(Ours(reinterpret_cast<const std::uint8_t *>(text), 9), 0xCBF43926u);
  EXPECT_EQ(Ours(nullptr, 0), 0u);
  EXPECT_EQ(g_crcTable[1], 0x77073096u);
  EXPECT_EQ(g_crcTable[255], 0x2D02EF8Du);
}

TEST(Crc32, EveryLengthAndAlignmentMatchesZlib) {
  BuildCrcTable();
  std::mt19937 rng(5);
  std::vector<std::uint8_t> buf(4096 + 64);
  for (auto &b : buf) {
    b = static_cast<std::uint8_t>(rng());
  }
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t n = 0; n <= 300; ++n) {
      ASSERT_EQ(Ours(buf.data() + offset, n),
                crc32(0, buf.data() + offset, static_cast<uInt>(n)))
          << "offset " << offset << " length " << n;
    }
  }
  ASSERT_EQ(Ours(buf.data(), 4096), crc32(0, buf.data(), 4096));
}

TEST(Crc32, PiecesGiveTheWholeValue) {
  BuildCrcTable();
  std::vector<std::uint8_t> buf(1000);
  for (std::size_t i = 0; i < buf.size(); ++i) {
    buf[i] = static_cast<std::uint8_t>(i * 31 + 7);
  }
  const DWORD whole = Ours(buf.data(), buf.size());
  for (std::size_t cut = 0; cut <= buf.size(); cut += 7) {
    g_crc = 0xFFFFFFFF;
    Crc32Update(buf.data(), static_cast<DWORD>(cut));
    Crc32Update(buf.data() + cut, static_cast<DWORD>(buf.size() - cut));
    ASSERT_EQ(~g_crc, whole) << "cut at " << cut;
  }
}

// Random lengths and alignments, lengths around the point where folding
// starts and around its 64-, 128-, 256- and 16-byte steps, and a run split at
// random points, each through every register width the processor has and
// the tables.
TEST(Crc32, FoldingAndTablesMatchZlib) {
  BuildCrcTable();
  std::mt19937 rng(11);
  std::vector<std::uint8_t> buf(5000 + 64);
  for (auto &b : buf) {
    b = static_cast<std::uint8_t>(rng());
  }
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 400; ++n) {
    lengths.push_back(n);
  }
  for (int i = 0; i < 300; ++i) {
    lengths.push_back(rng() % 5001);
  }
  for (std::size_t n = 500; n <= 530; ++n) {
    lengths.push_back(n);
  }
  for (std::size_t n : {767, 768, 769, 2047, 2048, 2049, 2064, 2303, 5000}) {
    lengths.push_back(n);
  }
  const int widest = Crc32UseFolding(512);
  for (int width : {512, 256, 128, 0}) {
    if (Crc32UseFolding(width) != width) {
      continue; // not on this processor
    }
    for (std::size_t n : lengths) {
      const std::size_t offset = rng() % 64;
      ASSERT_EQ(Ours(buf.data() + offset, n),
                crc32(0, buf.data() + offset, static_cast<uInt>(n)))
          << "width " << width << ", offset " << offset << ", length " << n;
    }
    for (int round = 0; round < 50; ++round) {
      const std::size_t n = rng() % 5001;
      const std::size_t cut = rng() % (n + 1);
      g_crc = 0xFFFFFFFF;
      Crc32Update(buf.data(), static_cast<DWORD>(cut));
      Crc32Update(buf.data() + cut, static_cast<DWORD>(n - cut));
      ASSERT_EQ(~g_crc, crc32(0, buf.data(), static_cast<uInt>(n)))
          << "width " << width << ", " << n << " cut at " << cut;
    }
  }
  EXPECT_EQ(Crc32UseFolding(512), widest);
}

} // namespace
