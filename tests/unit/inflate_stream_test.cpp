// Hand-made streams: one for each way a stream can be damaged, each choice
// the decoder makes where the format leaves room, and the corners of the
// format (window laps, far distances, long repeats, stored blocks).
#include "inflate_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

using inflatetest::BitWriter;
using inflatetest::Bytes;
using inflatetest::CanonicalCodes;
using inflatetest::RunInflate;

namespace {

Bytes Text(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

// The 19 code-length symbols, each with a code (see the support header).
struct CodeLengthWriter {
  std::vector<int> len = inflatetest::CodeLengthCodeLengths();
  std::vector<std::uint32_t> code = CanonicalCodes(len);
  void Sym(BitWriter &w, int sym, std::uint32_t extra = 0) const {
    w.Code(code[static_cast<std::size_t>(sym)],
           len[static_cast<std::size_t>(sym)]);
    if (sym == 16) {
      w.Put(extra, 2);
    } else if (sym == 17) {
      w.Put(extra, 3);
    } else if (sym == 18) {
      w.Put(extra, 7);
    }
  }
};

// A literal/length set (at least 257 symbols) where only the given ones
// have codes.
std::vector<int> LitLengths(std::initializer_list<std::pair<int, int>> codes) {
  std::size_t n = 257;
  for (auto [sym, l] : codes) {
    n = std::max(n, static_cast<std::size_t>(sym) + 1);
  }
  std::vector<int> len(n, 0);
  for (auto [sym, l] : codes) {
    len[static_cast<std::size_t>(sym)] = l;
  }
  return len;
}

struct Damaged {
  const char *what;
  Bytes stream;
  int result;
};

Bytes StoredWithBadNlen() {
  return {0x01, 0x05, 0x00, 0xFA ^ 0x01, 0xFF, 'a', 'b', 'c', 'd', 'e'};
}

Bytes ReservedType() {
  BitWriter w;
  w.Put(1, 1);
  w.Put(3, 2);
  return w.Finish();
}

Bytes TooManyCodes(int nLit, int nDist) {
  BitWriter w;
  inflatetest::DynamicHeaderStart(w, true, nLit, nDist,
                                  inflatetest::CodeLengthCodeLengths());
  return w.Finish();
}

// A dynamic header whose code-length code has these lengths (in symbol
// order); nothing follows.
Bytes CodeLengthCode(const std::vector<int> &clLen) {
  BitWriter w;
  inflatetest::DynamicHeaderStart(w, true, 257, 1, clLen);
  for (int i = 0; i < 40; ++i) {
    w.Byte(0);
  }
  return w.Finish();
}

// A whole dynamic block: the given sets, then these literal/length symbols
// (a symbol above 256 is followed by distance code 0 and no extra bits, or
// by a bare 1 bit when otherPattern is set).
Bytes DynamicBlock(const std::vector<int> &lit, const std::vector<int> &dist,
                   std::initializer_list<int> symbols,
                   bool otherPattern = false) {
  BitWriter w;
  const auto codes = inflatetest::DynamicHeader(w, true, lit, dist);
  for (int sym : symbols) {
    w.Code(codes.lit[static_cast<std::size_t>(sym)],
           lit[static_cast<std::size_t>(sym)]);
    if (sym > 256) {
      if (otherPattern) {
        w.Put(1, 1);
      } else {
        w.Code(codes.dist[0], dist[0]);
      }
    }
  }
  return w.Finish();
}

Bytes FixedSymbol(int symbol) {
  BitWriter w;
  w.Put(1, 1);
  w.Put(1, 2);
  inflatetest::FixedLiteral(w, 'a');
  inflatetest::FixedLiteral(w, symbol);
  w.Code(0, 5);
  inflatetest::FixedLiteral(w, 256);
  return w.Finish();
}

Bytes FixedDistanceCode(int code) {
  BitWriter w;
  w.Put(1, 1);
  w.Put(1, 2);
  inflatetest::FixedLiteral(w, 'a');
  inflatetest::FixedLiteral(w, 257); // length 3
  w.Code(static_cast<std::uint32_t>(code), 5);
  inflatetest::FixedLiteral(w, 256);
  return w.Finish();
}

// Code lengths written with a repeat that runs past the last length.
Bytes RepeatPastEnd(int sym, std::uint32_t extra) {
  BitWriter w;
  const CodeLengthWriter cl;
  inflatetest::DynamicHeaderStart(w, true, 257, 1, cl.len);
  for (int i = 0; i < 256; ++i) {
    cl.Sym(w, 8);
  }
  cl.Sym(w, sym, extra); // two lengths are left; the repeat gives 3 or more
  return w.Finish();
}

TEST(InflateDamaged, EveryFailureEndsWithItsResult) {
  const Damaged cases[] = {
      {"stored block, NLEN not the complement of LEN", StoredWithBadNlen(), 1},
      {"block type 3", ReservedType(), 2},
      {"287 literal/length codes", TooManyCodes(287, 1), 1},
      {"288 literal/length codes", TooManyCodes(288, 1), 1},
      {"31 distance codes", TooManyCodes(257, 31), 1},
      {"32 distance codes", TooManyCodes(257, 32), 1},
      {"code-length code over-subscribed",
       CodeLengthCode(std::vector<int>(19, 1)), 2},
      {"code-length code incomplete",
       CodeLengthCode(
           {2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       1},
      {"literal/length code over-subscribed",
       DynamicBlock(std::vector<int>(257, 8), {1}, {256}), 2},
      {"literal/length code incomplete",
       DynamicBlock(LitLengths({{'a', 1}, {256, 2}}), {1}, {'a', 256}), 1},
      {"distance code over-subscribed",
       DynamicBlock(LitLengths({{'a', 1}, {256, 1}}), {1, 1, 1}, {'a', 256}),
       2},
      {"distance code incomplete",
       DynamicBlock(LitLengths({{'a', 1}, {256, 1}}), {1, 2}, {'a', 256}), 1},
      {"repeat 16 past the last length", RepeatPastEnd(16, 0), 1},
      {"repeat 17 past the last length", RepeatPastEnd(17, 0), 1},
      {"repeat 18 past the last length", RepeatPastEnd(18, 0), 1},
      {"fixed code, symbol 286", FixedSymbol(286), 1},
      {"fixed code, symbol 287", FixedSymbol(287), 1},
      {"fixed code, distance code 30", FixedDistanceCode(30), 1},
      {"fixed code, distance code 31", FixedDistanceCode(31), 1},
      // Where the format leaves the choice to us:
      {"no literal/length code at all",
       DynamicBlock(std::vector<int>(257, 0), {1}, {}), 1},
      {"a length with no distance code",
       DynamicBlock(LitLengths({{'a', 2}, {256, 2}, {257, 1}}), {0},
                    {'a', 257, 256}),
       1},
      {"one 1-bit code-length code, its other pattern",
       [] {
         BitWriter w;
         std::vector<int> clLen(19, 0);
         clLen[8] = 1;
         inflatetest::DynamicHeaderStart(w, true, 257, 1, clLen);
         w.Put(1, 1);
         return w.Finish();
       }(),
       1},
      {"one 1-bit distance code, its other pattern",
       DynamicBlock(LitLengths({{'a', 2}, {'b', 2}, {256, 2}, {257, 2}}), {1},
                    {'a', 257, 256}, true),
       1},
      {"input ends inside a block", {0x4B, 0x4C}, 1},
      {"input ends before the first block", {}, 1},
      // The same streams made well, so that each row above fails for its
      // own reason and not for a fault of the writer.
      {"control: stored block", {0x01, 0x01, 0x00, 0xFE, 0xFF, 'a'}, 0},
      {"control: fixed code, a literal", FixedSymbol('b'), 0},
      {"control: fixed code, distance code 0", FixedDistanceCode(0), 0},
      {"control: complete dynamic sets",
       DynamicBlock(LitLengths({{'a', 1}, {256, 1}}), {1, 1}, {'a', 256}), 0},
  };
  for (const Damaged &c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = RunInflate(c.stream, 4096);
    EXPECT_EQ(run.result, c.result);
  }
}

TEST(InflateChoices, EmptyDistanceCodeServesLiteralsOnly) {
  const auto run = RunInflate(
      DynamicBlock(LitLengths({{'a', 1}, {256, 1}}), {0}, {'a', 'a', 256}), 16);
  EXPECT_EQ(run.result, INFLATE_OK);
  EXPECT_EQ(run.out, Text("aa"));
}

TEST(InflateChoices, OneDistanceCodeOfLengthOneDecodes) {
  const auto run = RunInflate(
      DynamicBlock(LitLengths({{'a', 2}, {'b', 2}, {256, 2}, {257, 2}}), {1},
                   {'a', 'b', 257, 256}),
      16);
  EXPECT_EQ(run.result, INFLATE_OK);
  EXPECT_EQ(run.out, Text("abbbb"));
}

// Every proper prefix of a real stream ends as damaged, and ends.
TEST(InflateChoices, EveryCutStreamEndsAsDamaged) {
  std::string text;
  for (int i = 0; i < 300; ++i) {
    text += "line " + std::to_string(i * 7919 % 1000) + " of the text\n";
  }
  const Bytes stream = inflatetest::ZlibRawDeflate(text);
  ASSERT_FALSE(stream.empty());
  ASSERT_EQ(RunInflate(stream, text.size()).out, Text(text));
  for (std::size_t n = 0; n < stream.size(); ++n) {
    const Bytes cut(stream.begin(), stream.begin() + static_cast<long>(n));
    const auto run = RunInflate(cut, text.size());
    ASSERT_EQ(run.result, INFLATE_DAMAGED) << "cut at " << n;
    ASSERT_EQ(run.fetched, n);
  }
}

// Streams made of one byte repeated (some decode to endless output when the
// last byte is served again) all end, within the destination.
TEST(InflateChoices, RepeatedByteStreamsEnd) {
  for (int b = 0; b < 256; ++b) {
    const auto run =
        RunInflate(Bytes(200, static_cast<std::uint8_t>(b)), 1 << 20);
    EXPECT_GE(run.result, 0) << "byte " << b;
    EXPECT_LE(run.result, 2) << "byte " << b;
  }
}

TEST(InflateFormat, EmptyStoredStream) {
  const auto run = RunInflate({0x01, 0x00, 0x00, 0xFF, 0xFF}, 0);
  EXPECT_EQ(run.result, INFLATE_OK);
  EXPECT_TRUE(run.out.empty());
  EXPECT_EQ(run.fetched, 5u);
}

TEST(InflateFormat, StoredBlockAfterBitsStartsAtTheNextByte) {
  BitWriter w;
  w.Put(0, 1);
  w.Put(1, 2);
  inflatetest::FixedLiteral(w, 'x');
  inflatetest::FixedLiteral(w, 256);
  w.Put(1, 1);
  w.Put(0, 2);
  w.AlignToByte();
  w.Put(3, 16);
  w.Put(0xFFFC, 16);
  for (char c : std::string("abc")) {
    w.Byte(static_cast<std::uint8_t>(c));
  }
  const auto run = RunInflate(w.Finish(), 16);
  EXPECT_EQ(run.result, INFLATE_OK);
  EXPECT_EQ(run.out, Text("xabc"));
}

TEST(InflateFormat, LongestMatchesAndTheirTwoSymbols) {
  BitWriter w;
  w.Put(1, 1);
  w.Put(1, 2);
  inflatetest::FixedLiteral(w, 'x');
  inflatetest::FixedMatch(w, 258, 1); // symbol 285
  inflatetest::FixedLiteral(w, 284);  // 227 + 31 extra = 258
  w.Put(31, 5);
  w.Code(0, 5);
  inflatetest::FixedLiteral(w, 'y');
  inflatetest::FixedMatch(w, 10, 2); // overlapping at distance 2
  inflatetest::FixedLiteral(w, 256);
  const auto run = RunInflate(w.Finish(), 1000);
  ASSERT_EQ(run.result, INFLATE_OK);
  Bytes expect(1 + 258 + 258, 'x');
  expect.push_back('y');
  for (int i = 0; i < 10; ++i) {
    expect.push_back(i % 2 == 0 ? 'x' : 'y');
  }
  EXPECT_EQ(run.out, expect);
}

TEST(InflateFormat, CodeLengthRepeatsAtTheStartAndAcrossTheSets) {
  // 260 literal/length lengths and 4 distance lengths, one sequence: a 16
  // first repeats 0, and a run of zeros (17) goes from the last literal/
  // length lengths into the first distance lengths.
  std::vector<int> lit(260, 0);
  lit['a'] = 2;
  lit['b'] = 3;
  lit[256] = 3;
  lit[257] = 1;
  const std::vector<int> dist = {0, 0, 1, 1};
  const CodeLengthWriter cl;
  BitWriter w;
  inflatetest::DynamicHeaderStart(w, true, 260, 4, cl.len);
  cl.Sym(w, 16, 0);   // 0..2
  cl.Sym(w, 18, 83);  // 3..96
  cl.Sym(w, 2);       // 'a'
  cl.Sym(w, 3);       // 'b'
  cl.Sym(w, 18, 127); // 99..236
  cl.Sym(w, 18, 8);   // 237..255
  cl.Sym(w, 3);       // 256
  cl.Sym(w, 1);       // 257
  cl.Sym(w, 17, 1);   // 258, 259 and distances 0, 1
  cl.Sym(w, 1);       // distance 2
  cl.Sym(w, 1);       // distance 3
  const auto litCode = CanonicalCodes(lit);
  const auto distCode = CanonicalCodes(dist);
  auto sym = [&](int v) {
    w.Code(litCode[static_cast<std::size_t>(v)],
           lit[static_cast<std::size_t>(v)]);
  };
  for (int v : {'a', 'b', 'a', 'b'}) {
    sym(v);
  }
  sym(257);
  w.Code(distCode[2], 1); // distance 3
  sym(257);
  w.Code(distCode[3], 1); // distance 4
  sym(256);
  const auto run = RunInflate(w.Finish(), 64);
  EXPECT_EQ(run.result, INFLATE_OK);
  EXPECT_EQ(run.out, Text("ababbabbba"));
}

// Distances reaching before the stream's start read what the window holds:
// zeros when it is fresh, an earlier stream's bytes when it is kept. A
// distance of exactly 32,768 copies the byte already in place.
TEST(InflateFormat, FarDistancesReadTheKeptWindow) {
  Bytes first;
  for (int i = 0; i < 32768; ++i) {
    first.push_back(static_cast<std::uint8_t>(i * 7 + (i >> 8)));
  }
  BitWriter a;
  a.Put(1, 1);
  a.Put(0, 2);
  a.AlignToByte();
  a.Put(32768, 16);
  a.Put(0xFFFF ^ 32768, 16);
  for (auto c : first) {
    a.Byte(c);
  }
  const auto one = RunInflate(a.Finish(), first.size());
  ASSERT_EQ(one.result, INFLATE_OK);
  ASSERT_EQ(one.out, first);

  BitWriter b;
  b.Put(1, 1);
  b.Put(1, 2);
  inflatetest::FixedLiteral(b, 'Q');
  inflatetest::FixedMatch(b, 5, 10);      // from 32,759 of the old window
  inflatetest::FixedMatch(b, 258, 32768); // the slots being overwritten
  inflatetest::FixedMatch(b, 20, 32760);  // just ahead of the write position
  inflatetest::FixedLiteral(b, 256);
  const Bytes second = b.Finish();

  const auto kept = RunInflate(second, 4096, /*keepWindow=*/true);
  ASSERT_EQ(kept.result, INFLATE_OK);
  Bytes expect = {'Q'};
  for (int i = 0; i < 5; ++i) {
    expect.push_back(first[static_cast<std::size_t>(32759 + i)]);
  }
  for (std::size_t i = 6; i < 6 + 258; ++i) {
    expect.push_back(first[i]);
  }
  const std::size_t pos = expect.size();
  for (std::size_t i = 0; i < 20; ++i) {
    expect.push_back(first[pos + 8 + i]);
  }
  EXPECT_EQ(kept.out, expect);

  const auto fresh = RunInflate(second, 4096);
  ASSERT_EQ(fresh.result, INFLATE_OK);
  Bytes zeros = {'Q'};
  zeros.resize(1 + 5 + 258 + 20, 0);
  EXPECT_EQ(fresh.out, zeros);
}

// What a stream leaves in the window for the next one is the last 32 KB it
// wrote, each byte at its place in the ring, whichever way it ends: a
// stream of a part of one lap, exactly one, or several with a part of the
// next, or so many that the decoder's laps move back to the start of its
// block (it writes a stream's laps one after another, and puts the ring
// together when the stream ends), one that ends damaged after writing
// part of a lap, and one whose destination is too small. The next stream
// copies the whole ring back out, 256 bytes at a time from 32,768 back.
TEST(InflateFormat, KeptWindowAfterStreamsOfEveryLength) {
  // Words in a varying order: matches from near and from the previous lap.
  const auto text = [](std::size_t n) {
    static const char *const words[] = {"alpha ", "beta ",   "gamma\n",
                                        "delta ", "epsilon", "zeta, ",
                                        "eta ",   "theta.",  "iota "};
    Bytes t;
    std::uint32_t x = 12345;
    while (t.size() < n) {
      x = x * 1103515245u + 12345u;
      const char *w = words[(x >> 16) % 9];
      while (*w != '\0' && t.size() < n) {
        t.push_back(static_cast<std::uint8_t>(*w++));
      }
      if ((x >> 8) % 7 == 0 && t.size() < n) {
        t.push_back(
            static_cast<std::uint8_t>(x >> 24)); // now and then any byte
      }
    }
    return t;
  };
  struct Case {
    const char *name;
    Bytes stream;
    std::size_t capacity;
    int result;
    Bytes written; // what the decoder put into the window
  };
  std::vector<Case> cases;
  for (const std::size_t n :
       {std::size_t{1000}, std::size_t{32763}, std::size_t{32768},
        std::size_t{40000}, std::size_t{70000}, std::size_t{100000},
        std::size_t{230000}}) {
    const Bytes t = text(n);
    cases.push_back(
        {"whole", inflatetest::ZlibRawDeflate(t, 6), n, INFLATE_OK, t});
  }
  {
    // 40,000 literals, then a length whose distance code is 30: damaged.
    const Bytes t = text(40000);
    BitWriter w;
    w.Put(1, 1);
    w.Put(1, 2);
    for (const auto c : t) {
      inflatetest::FixedLiteral(w, c);
    }
    inflatetest::FixedLiteral(w, 257);
    w.Code(30, 5);
    cases.push_back({"damaged", w.Finish(), t.size(), INFLATE_DAMAGED, t});
  }
  {
    const Bytes t = text(50000);
    cases.push_back({"destination too small", inflatetest::ZlibRawDeflate(t, 6),
                     40000, INFLATE_DAMAGED, t});
  }

  BitWriter copy;
  copy.Put(1, 1);
  copy.Put(1, 2);
  for (int i = 0; i < 128; ++i) {
    inflatetest::FixedMatch(copy, 256, 32768);
  }
  inflatetest::FixedLiteral(copy, 256);
  const Bytes copyRing = copy.Finish();

  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.written.size()) +
                 " bytes");
    ASSERT_LT(c.stream.size(), 65536u);
    const auto first = RunInflate(c.stream, c.capacity);
    ASSERT_EQ(first.result, c.result);
    Bytes ring(32768, 0);
    for (std::size_t i = 0; i < c.written.size(); ++i) {
      ring[i % 32768] = c.written[i];
    }
    const auto next = RunInflate(copyRing, 32768, /*keepWindow=*/true);
    ASSERT_EQ(next.result, INFLATE_OK);
    EXPECT_TRUE(next.out == ring);
  }
}

// The destination bounds memory mode: output is cut at its end, the stream
// ends as damaged, and the guard bytes around it stay untouched.
TEST(InflateFormat, MemoryDestinationIsNeverOverrun) {
  Bytes text;
  for (int i = 0; i < 40000; ++i) {
    text.push_back(static_cast<std::uint8_t>("abcdefghij"[i % 10] + i / 4000));
  }
  const Bytes stream = inflatetest::ZlibRawDeflate(text, 6);
  ASSERT_FALSE(stream.empty());

  for (std::size_t cap :
       {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{32767},
        std::size_t{32768}, std::size_t{32769}, text.size() - 1}) {
    SCOPED_TRACE(cap);
    const auto run = RunInflate(stream, cap);
    EXPECT_EQ(run.result, INFLATE_DAMAGED);
    ASSERT_EQ(run.out.size(), cap);
    EXPECT_TRUE(std::equal(run.out.begin(), run.out.end(), text.begin()));
  }
  const auto exact = RunInflate(stream, text.size());
  EXPECT_EQ(exact.result, INFLATE_OK);
  EXPECT_EQ(exact.out, text);

  // Without a limit nothing may be written.
  const HLOCAL savedWindow = g_window;
  g_window = reinterpret_cast<HLOCAL>(inflatetest::TestWindow());
  BYTE dest[16] = {};
  g_inPtr = stream.data();
  g_inCount = static_cast<WORD>(stream.size());
  g_outPtr = dest;
  g_outLimit = nullptr;
  g_memoryMode = 1;
  EXPECT_EQ(Inflate(), INFLATE_DAMAGED);
  g_memoryMode = 0;
  EXPECT_EQ(g_outPtr, dest);
  g_window = savedWindow;
}

TEST(InflateFormat, ExactlyOneWindowOfOutput) {
  Bytes data(32768);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>(i % 251);
  }
  BitWriter w;
  w.Put(1, 1);
  w.Put(0, 2);
  w.AlignToByte();
  w.Put(32768, 16);
  w.Put(0x7FFF, 16);
  for (auto c : data) {
    w.Byte(c);
  }
  const auto run = RunInflate(w.Finish(), data.size());
  EXPECT_EQ(run.result, INFLATE_OK);
  EXPECT_EQ(run.out, data);
}

} // namespace
