// Helpers of the decoder tests: running Inflate in memory mode over a
// byte vector, and a small deflate writer for hand-made streams.
#pragma once

#include "bytes/crc32.h"
#include "bytes/io.h"
#include "dosfile/dosfile.h"
#include "extract/extract.h"
#include "image/image.h"
#include "inflate/inflate.h"
#include "platform/posix/dos/testing.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace inflatetest {

using Bytes = std::vector<std::uint8_t>;

// The window for memory-mode runs. A fresh stream gets a zeroed window
// unless the test keeps the previous contents.
inline BYTE *TestWindow() {
  alignas(8) static BYTE window[WINDOW_BLOCK_SIZE];
  return window;
}

// The raw deflate stream of n bytes, made by zlib at the given level;
// empty (with a test failure) when zlib refuses.
inline Bytes ZlibRawDeflate(const void *data, std::size_t n, int level = 9) {
  Bytes stream(compressBound(static_cast<uLong>(n)) + 32);
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    ADD_FAILURE() << "deflateInit2";
    return {};
  }
  z.next_in = static_cast<Bytef *>(const_cast<void *>(data));
  z.avail_in = static_cast<uInt>(n);
  z.next_out = stream.data();
  z.avail_out = static_cast<uInt>(stream.size());
  const int done = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (done != Z_STREAM_END) {
    ADD_FAILURE() << "deflate did not finish";
    return {};
  }
  stream.resize(z.total_out);
  return stream;
}
inline Bytes ZlibRawDeflate(const std::string &text, int level = 9) {
  return ZlibRawDeflate(text.data(), text.size(), level);
}
inline Bytes ZlibRawDeflate(const Bytes &data, int level = 9) {
  return ZlibRawDeflate(data.data(), data.size(), level);
}

struct InflateRun {
  int result = -1;
  Bytes out;               // what reached the destination
  std::size_t fetched = 0; // bytes taken from the input and not given back
  WORD flushes = 0;
};

// Inflates data (at most 65,535 bytes, the layer's 16-bit count) into a
// destination of capacity bytes, which sits between guard bytes that must
// stay untouched.
inline InflateRun RunInflate(const Bytes &data, std::size_t capacity,
                             bool keepWindow = false) {
  constexpr std::size_t GUARD = 64;
  InflateRun run;
  Bytes area(capacity + 2 * GUARD, 0xA5);
  // Put the caller's window and state back however the run ends: a table
  // allocation failure unwinds through here.
  struct Restore {
    HLOCAL window = g_window;
    std::uint64_t remaining = g_memberCompressed;
    ~Restore() {
      g_window = window;
      g_memberCompressed = remaining;
    }
  } restore;
  g_window = reinterpret_cast<HLOCAL>(TestWindow());
  if (!keepWindow) {
    std::memset(TestWindow(), 0, WINDOW_BLOCK_SIZE);
  }
  g_memberCompressed = 0;
  run.result =
      InflateInMemory(data.data(), static_cast<WORD>(data.size()),
                      area.data() + GUARD, area.data() + GUARD + capacity);
  run.fetched = static_cast<std::size_t>(g_inPtr - data.data());
  run.out.assign(area.begin() + GUARD,
                 area.begin() + GUARD + (g_outPtr - (area.data() + GUARD)));
  for (std::size_t i = 0; i < GUARD; ++i) {
    if (area[i] != 0xA5 || area[GUARD + capacity + i] != 0xA5) {
      run.result = -2; // written outside the destination
    }
  }
  return run;
}

// Inflates stream in file mode: it is read as a member's data from a file
// of folder (mapped to drive C:) and written to another, whose bytes are
// handed back. The output's CRC is that of the bytes written.
struct FileRun {
  int result = -1;
  Bytes out;
  std::uint64_t remaining = 0; // member bytes the decoder left unread
  DWORD crc = 0;
};

inline Bytes ReadHostFile(const std::filesystem::path &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f),
               std::istreambuf_iterator<char>());
}

inline FileRun RunInflateFile(const Bytes &stream,
                              const std::filesystem::path &folder,
                              bool keepWindow = false) {
  FileRun run;
  alignas(8) static BYTE inBuf[IO_BUFFER_SIZE];
  alignas(8) static BYTE outBuf[IO_BUFFER_SIZE];
  {
    std::ofstream f(folder / "in.bin", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(stream.data()),
            static_cast<std::streamsize>(stream.size()));
  }
  posixdos::MapDrive('C', folder.string());
  BuildCrcTable();
  const HLOCAL savedWindow = g_window;
  const HLOCAL savedIn = g_inBuf;
  const HLOCAL savedOut = g_outBuf;
  g_window = reinterpret_cast<HLOCAL>(TestWindow());
  if (!keepWindow) {
    std::memset(TestWindow(), 0, WINDOW_BLOCK_SIZE);
  }
  g_inBuf = reinterpret_cast<HLOCAL>(inBuf);
  g_outBuf = reinterpret_cast<HLOCAL>(outBuf);
  g_archiveFile = DosOpen("C:\\in.bin", OPEN_READ | OPEN_RAW);
  g_outputFile = DosOpen("C:\\out.bin", 0x8302, 0x180);
  g_outDue = 0xFFFFFFFF; // no declared size: the decoder alone is tested
  g_outPassed = 0;
  const bool opened = g_archiveFile != -1 && g_outputFile != -1;
  g_memberCompressed = static_cast<DWORD>(stream.size());
  g_inCount = 0;
  g_outCount = 0;
  g_outPtr = outBuf;
  g_crc = 0xFFFFFFFF;
  g_memoryMode = 0;
  run.result = opened ? Inflate() : -3;
  if (opened && g_outCount > 0) { // the final partial buffer, as a member ends
    Crc32Update(outBuf, g_outCount);
    DosWrite(g_outputFile, outBuf, g_outCount);
  }
  run.crc = ~g_crc;
  run.remaining = g_memberCompressed;
  DosClose(g_archiveFile);
  DosClose(g_outputFile);
  g_archiveFile = 0;
  g_outputFile = 0;
  g_memberCompressed = 0;
  g_window = savedWindow;
  g_inBuf = savedIn;
  g_outBuf = savedOut;
  run.out = ReadHostFile(folder / "out.bin");
  return run;
}

// Bits in deflate's order: values least significant bit first, Huffman
// codes most significant bit first.
class BitWriter {
public:
  void Put(std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
      PutBit((value >> i) & 1u);
    }
  }
  void Code(std::uint32_t code, int n) {
    for (int i = n - 1; i >= 0; --i) {
      PutBit((code >> i) & 1u);
    }
  }
  void AlignToByte() {
    while (count_ != 0) {
      PutBit(0);
    }
  }
  void Byte(std::uint8_t b) { Put(b, 8); }
  Bytes Finish() {
    AlignToByte();
    return bytes_;
  }

private:
  void PutBit(std::uint32_t bit) {
    if (count_ == 0) {
      bytes_.push_back(0);
    }
    bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (bit << count_));
    count_ = (count_ + 1) & 7;
  }
  Bytes bytes_;
  int count_ = 0;
};

// Canonical codes (RFC 1951, 3.2.2) of a list of code lengths.
inline std::vector<std::uint32_t> CanonicalCodes(const std::vector<int> &len) {
  int count[17] = {};
  for (int l : len) {
    ++count[l];
  }
  count[0] = 0;
  std::uint32_t next[17] = {};
  std::uint32_t code = 0;
  for (int bits = 1; bits <= 16; ++bits) {
    code = (code + static_cast<std::uint32_t>(count[bits - 1])) << 1;
    next[bits] = code;
  }
  std::vector<std::uint32_t> codes(len.size(), 0);
  for (std::size_t i = 0; i < len.size(); ++i) {
    if (len[i] != 0) {
      codes[i] = next[len[i]]++;
    }
  }
  return codes;
}

// Symbols of the fixed code.
inline void FixedLiteral(BitWriter &w, int symbol) {
  if (symbol < 144) {
    w.Code(0x30u + static_cast<std::uint32_t>(symbol), 8);
  } else if (symbol < 256) {
    w.Code(0x190u + static_cast<std::uint32_t>(symbol - 144), 9);
  } else if (symbol < 280) {
    w.Code(static_cast<std::uint32_t>(symbol - 256), 7);
  } else {
    w.Code(0xC0u + static_cast<std::uint32_t>(symbol - 280), 8);
  }
}

// A length (3..258) and a distance (1..32,768) in the fixed code.
inline void FixedMatch(BitWriter &w, int length, int distance) {
  static const int kLenBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                   15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                   67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const int kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static const int kDistBase[30] = {
      1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
      33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static const int kDistExtra[30] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                     4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                     9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  int l = 28;
  while (kLenBase[l] > length) {
    --l;
  }
  // 258 has its own symbol; 284 with all extra bits set is the other form.
  FixedLiteral(w, 257 + l);
  w.Put(static_cast<std::uint32_t>(length - kLenBase[l]), kLenExtra[l]);
  int d = 29;
  while (kDistBase[d] > distance) {
    --d;
  }
  w.Code(static_cast<std::uint32_t>(d), 5);
  w.Put(static_cast<std::uint32_t>(distance - kDistBase[d]), kDistExtra[d]);
}

// A dynamic block header for the given lengths, written with a code-length
// code in which every one of the 19 symbols has a code (13 of 4 bits and 6
// of 5), and the lengths written one by one without repeats. Returns the
// canonical codes of the literal/length and distance sets.
struct DynamicCodes {
  std::vector<std::uint32_t> lit;
  std::vector<std::uint32_t> dist;
  std::vector<std::uint32_t> cl;
  std::vector<int> clLen;
};

inline std::vector<int> CodeLengthCodeLengths() {
  std::vector<int> clLen(19, 4);
  for (int s = 13; s < 19; ++s) {
    clLen[static_cast<std::size_t>(s)] = 5;
  }
  return clLen;
}

inline void DynamicHeaderStart(BitWriter &w, bool last, int nLit, int nDist,
                               const std::vector<int> &clLen) {
  static const int kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                 11, 4,  12, 3, 13, 2, 14, 1, 15};
  w.Put(last ? 1 : 0, 1);
  w.Put(2, 2);
  w.Put(static_cast<std::uint32_t>(nLit - 257), 5);
  w.Put(static_cast<std::uint32_t>(nDist - 1), 5);
  w.Put(19 - 4, 4);
  for (int i = 0; i < 19; ++i) {
    w.Put(
        static_cast<std::uint32_t>(clLen[static_cast<std::size_t>(kOrder[i])]),
        3);
  }
}

inline DynamicCodes DynamicHeader(BitWriter &w, bool last,
                                  const std::vector<int> &litLen,
                                  const std::vector<int> &distLen) {
  DynamicCodes codes;
  codes.clLen = CodeLengthCodeLengths();
  codes.cl = CanonicalCodes(codes.clLen);
  DynamicHeaderStart(w, last, static_cast<int>(litLen.size()),
                     static_cast<int>(distLen.size()), codes.clLen);
  for (int l : litLen) {
    w.Code(codes.cl[static_cast<std::size_t>(l)],
           codes.clLen[static_cast<std::size_t>(l)]);
  }
  for (int l : distLen) {
    w.Code(codes.cl[static_cast<std::size_t>(l)],
           codes.clLen[static_cast<std::size_t>(l)]);
  }
  codes.lit = CanonicalCodes(litLen);
  codes.dist = CanonicalCodes(distLen);
  return codes;
}

} // namespace inflatetest
