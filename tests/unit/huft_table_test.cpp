// The table builder: result codes, the width used, the shape of the chain,
// and that every code of a set leads to its own symbol.
#include "inflate_support.h"

#include "image/image.h"
#include "platform/posix/kernel/testing.h"
#include "platform/winsys/testing.h"
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using inflatetest::CanonicalCodes;

namespace {

std::uint32_t Reverse(std::uint32_t code, int n) {
  std::uint32_t r = 0;
  for (int i = 0; i < n; ++i) {
    r = (r << 1) | ((code >> i) & 1u);
  }
  return r;
}

// Looks up a code (given most significant bit first, as RFC 1951 writes
// it) the way the decoder does; the bits after it are zero.
struct Lookup {
  HuftEntry entry{};
  int consumed = 0; // bits the entries accounted for
  bool ok = false;
};

Lookup Decode(const HuftEntry *root, WORD rootBits, std::uint32_t code,
              int length) {
  Lookup r;
  std::uint64_t bits = Reverse(code, length);
  const HuftEntry *table = root;
  int width = rootBits;
  for (int level = 0; level < 16; ++level) {
    const HuftEntry e = table[bits & ((1u << width) - 1)];
    if (e.op > OP_LITERAL && e.op != OP_INVALID) {
      bits >>= e.bits;
      r.consumed += e.bits;
      width = e.op - 16;
      table = HuftChainTable(root, e.val);
      if (table == nullptr) {
        return r;
      }
      continue;
    }
    r.entry = e;
    r.consumed += e.bits;
    r.ok = true;
    return r;
  }
  return r;
}

WORD ChainLength(const HuftEntry *root) {
  WORD n = 0;
  for (const HuftEntry *t = root; t != nullptr; t = HuftNextTable(t)) {
    ++n;
  }
  return n;
}

std::vector<WORD> Words(const std::vector<int> &v) {
  return std::vector<WORD>(v.begin(), v.end());
}

std::vector<int> FixedLiteralLengths() {
  std::vector<int> len(288);
  for (int v = 0; v < 288; ++v) {
    len[v] = v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8;
  }
  return len;
}

// Every symbol's canonical code finds an entry that accounts for exactly
// its length and carries its symbol or its base and extra bits.
void ExpectEveryCodeDecodes(const std::vector<int> &len, WORD s,
                            const WORD *base, const WORD *extra,
                            const HuftEntry *root, WORD bits) {
  const auto codes = CanonicalCodes(len);
  for (std::size_t v = 0; v < len.size(); ++v) {
    if (len[v] == 0) {
      continue;
    }
    const Lookup r = Decode(root, bits, codes[v], len[v]);
    ASSERT_TRUE(r.ok) << "symbol " << v;
    EXPECT_EQ(r.consumed, len[v]) << "symbol " << v;
    if (v < s) {
      EXPECT_EQ(r.entry.op, v < 256 ? OP_LITERAL : OP_END_OF_BLOCK) << v;
      EXPECT_EQ(r.entry.val, v);
    } else {
      EXPECT_EQ(r.entry.op, extra[v - s] & 0xFF) << "symbol " << v;
      EXPECT_EQ(r.entry.val, base[v - s]) << "symbol " << v;
    }
  }
}

class HuftTable : public ::testing::Test {
protected:
  void SetUp() override {
    blocks_ = g_huftBlocksInUse;
    live_ = TestLiveBlocks();
  }
  void TearDown() override {
    TestFailAllocation(0);
    EXPECT_EQ(g_huftBlocksInUse, blocks_);
    EXPECT_EQ(TestLiveBlocks(), live_);
  }
  DWORD blocks_ = 0;
  unsigned live_ = 0;
};

// The builder's listed cases, as one table.
TEST_F(HuftTable, ResultsWidthsAndShapes) {
  struct Case {
    const char *what;
    std::vector<int> lengths;
    WORD s;
    WORD wished;
    int result;
    WORD bits;   // width handed back
    WORD blocks; // in the chain
  };
  const std::vector<int> fixedDist(30, 5);
  const Case cases[] = {
      {"empty set", std::vector<int>(19, 0), 19, 7, 0, 0, 0},
      {"one code of length 1", {1, 0, 0}, 19, 7, 0, 1, 1},
      {"two codes of length 1", {1, 1}, 19, 7, 0, 1, 1},
      {"three codes of length 1", {1, 1, 1}, 19, 7, 2, 1, 0},
      {"lengths 1 and 2, width lowered", {1, 2}, 19, 6, 1, 2, 1},
      {"width raised to the shortest",
       {3, 3, 3, 3, 3, 3, 3, 3},
       19,
       2,
       0,
       3,
       1},
      {"width lowered to the longest", {2, 2, 2, 2}, 19, 9, 0, 2, 1},
      {"fixed literal/length set", FixedLiteralLengths(), 257, 7, 0, 7, 105},
      {"fixed distance set", fixedDist, 0, 5, 1, 5, 1},
      // The root, a 6-bit table for lengths 7..12, a 3-bit one for 13..15.
      {"deepest distance code",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15},
       0,
       6,
       0,
       6,
       3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto lengths = Words(c.lengths);
    HuftEntry *sentinel = reinterpret_cast<HuftEntry *>(&live_);
    HuftEntry *root = sentinel;
    WORD bits = c.wished;
    const unsigned before = TestAllocationCount();
    const WORD *base = c.s == 257 ? LengthBase : DistBase;
    const WORD *extra = c.s == 257 ? LengthExtra : DistExtra;
    const int r =
        BuildHuftTable(lengths.data(), static_cast<WORD>(lengths.size()), c.s,
                       base, extra, &root, &bits);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(bits, c.bits);
    if (r == HUFT_OVERSUBSCRIBED) {
      EXPECT_EQ(root, sentinel) << "the table is not set";
      EXPECT_EQ(TestAllocationCount(), before) << "nothing is allocated";
      continue;
    }
    EXPECT_EQ(TestAllocationCount() - before, c.blocks);
    EXPECT_EQ(ChainLength(root), c.blocks);
    if (c.blocks == 0) {
      EXPECT_EQ(root, nullptr);
      continue;
    }
    ExpectEveryCodeDecodes(c.lengths, c.s, base, extra, root, bits);
    FreeHuftTable(root);
  }
}

TEST_F(HuftTable, IncompleteSetsMarkTheirUnusedPatterns) {
  // Lengths 1 and 2: codes 0 and 10; pattern 11 (index 3) has no symbol.
  {
    const std::vector<WORD> len = {1, 2};
    HuftEntry *root = nullptr;
    WORD bits = 6;
    ASSERT_EQ(BuildHuftTable(len.data(), 2, 19, nullptr, nullptr, &root, &bits),
              HUFT_INCOMPLETE);
    ASSERT_EQ(bits, 2);
    EXPECT_EQ(root[0].val, 0);
    EXPECT_EQ(root[2].val, 0);
    EXPECT_EQ(root[0].bits, 1);
    EXPECT_EQ(root[1].val, 1);
    EXPECT_EQ(root[1].bits, 2);
    EXPECT_EQ(root[3].op, OP_INVALID);
    FreeHuftTable(root);
  }
  // One code of length 1: the other pattern has no symbol, yet result 0.
  {
    const std::vector<WORD> len = {0, 1};
    HuftEntry *root = nullptr;
    WORD bits = 7;
    ASSERT_EQ(BuildHuftTable(len.data(), 2, 19, nullptr, nullptr, &root, &bits),
              HUFT_COMPLETE);
    EXPECT_EQ(root[0].op, OP_LITERAL);
    EXPECT_EQ(root[0].val, 1);
    EXPECT_EQ(root[1].op, OP_INVALID);
    FreeHuftTable(root);
  }
  // The fixed distance code: 30 and 31 carry no symbol.
  {
    const std::vector<WORD> len(30, 5);
    HuftEntry *root = nullptr;
    WORD bits = 5;
    ASSERT_EQ(
        BuildHuftTable(len.data(), 30, 0, DistBase, DistExtra, &root, &bits),
        HUFT_INCOMPLETE);
    EXPECT_EQ(root[Reverse(30, 5)].op, OP_INVALID);
    EXPECT_EQ(root[Reverse(31, 5)].op, OP_INVALID);
    EXPECT_EQ(root[Reverse(29, 5)].val, 24577);
    EXPECT_EQ(root[Reverse(29, 5)].op, 13);
    FreeHuftTable(root);
  }
}

TEST_F(HuftTable, FixedLiteralSetShape) {
  const auto len = Words(FixedLiteralLengths());
  HuftEntry *root = nullptr;
  WORD bits = 7;
  ASSERT_EQ(BuildHuftTable(len.data(), 288, 257, LengthBase, LengthExtra, &root,
                           &bits),
            HUFT_COMPLETE);
  int oneBit = 0;
  int twoBit = 0;
  for (int i = 0; i < 128; ++i) {
    if (root[i].op == 17) {
      ++oneBit;
    } else if (root[i].op == 18) {
      ++twoBit;
    } else {
      EXPECT_EQ(root[i].bits, 7) << i; // the 7-bit codes 256..279
    }
    if (root[i].op > OP_LITERAL) {
      EXPECT_EQ(root[i].bits, 7) << "a link accounts for the root's width";
    }
  }
  EXPECT_EQ(oneBit, 76);
  EXPECT_EQ(twoBit, 28);
  // 256 is the end of block, 255 a literal, 286 and 287 nothing.
  const auto codes = CanonicalCodes(FixedLiteralLengths());
  EXPECT_EQ(Decode(root, bits, codes[256], 7).entry.op, OP_END_OF_BLOCK);
  EXPECT_EQ(Decode(root, bits, codes[255], 9).entry.op, OP_LITERAL);
  EXPECT_EQ(Decode(root, bits, codes[286], 8).entry.op, OP_INVALID);
  EXPECT_EQ(Decode(root, bits, codes[287], 8).entry.op, OP_INVALID);
  EXPECT_EQ(Decode(root, bits, codes[285], 8).entry.val, 258);
  EXPECT_EQ(Decode(root, bits, codes[285], 8).entry.op, 0);
  EXPECT_EQ(ChainLength(root), 105);
  FreeHuftTable(root);
  EXPECT_EQ(FreeHuftTable(nullptr), 0);
}

// Complete sets with codes up to 15 bits: three levels for a 6-bit root.
TEST_F(HuftTable, DeepAndRandomCompleteSets) {
  std::vector<std::vector<int>> sets;
  std::vector<int> chain;
  for (int l = 1; l <= 15; ++l) {
    chain.push_back(l);
  }
  chain.push_back(15);
  sets.push_back(chain);
  // Random complete sets: split leaves of a tree until the symbols are used.
  std::mt19937 rng(99);
  for (int round = 0; round < 200; ++round) {
    const int n = 2 + static_cast<int>(rng() % 287);
    std::vector<int> leaves = {1, 1};
    while (static_cast<int>(leaves.size()) < n) {
      const std::size_t i = rng() % leaves.size();
      if (leaves[i] == 15) {
        bool any = false;
        for (int l : leaves) {
          any = any || l < 15;
        }
        if (!any) {
          break;
        }
        continue;
      }
      ++leaves[i];
      leaves.push_back(leaves[i]);
    }
    std::shuffle(leaves.begin(), leaves.end(), rng);
    sets.push_back(leaves);
  }
  for (const auto &set : sets) {
    const auto len = Words(set);
    const WORD n = static_cast<WORD>(len.size());
    for (WORD wished : {WORD{6}, WORD{9}}) {
      // All symbols simple, and (where the set fits) as distance codes.
      for (WORD s : {n, WORD{0}}) {
        if (s == 0 && n > 30) {
          continue;
        }
        HuftEntry *root = nullptr;
        WORD bits = wished;
        ASSERT_EQ(
            BuildHuftTable(len.data(), n, s, DistBase, DistExtra, &root, &bits),
            HUFT_COMPLETE);
        ExpectEveryCodeDecodes(set, s, DistBase, DistExtra, root, bits);
        EXPECT_LE(ChainLength(root), n) << "fewer sub-tables than symbols";
        FreeHuftTable(root);
        if (HasFatalFailure()) {
          return;
        }
      }
    }
  }
}

// The wide root filled beside the chain, with the set's counts handed in
// or not: the chain, the result, the width and the memory taken are those
// of the plain build, entry by entry, and
// every index of the wide root says what the chain says for those bits
// (the code's own entry, a filler, or the mark of a longer code).
TEST_F(HuftTable, WideRootAgreesWithTheChain) {
  constexpr unsigned kWidth = 8;
  constexpr DWORD kFiller = 0xFFFFFFFFu;
  constexpr DWORD kLong = 0x80000000u;
  constexpr unsigned kLongShift = 24;
  // Symbols of the set are simple (s = n): a chain entry carries the
  // symbol, op 16 below 256 and 15 from there.
  std::vector<DWORD> chainWord(HUFT_MAX_SYMBOLS);
  for (unsigned v = 0; v < HUFT_MAX_SYMBOLS; ++v) {
    chainWord[v] = (v < 256 ? OP_LITERAL : OP_END_OF_BLOCK) | v << 16;
  }
  std::vector<DWORD> word(HUFT_MAX_SYMBOLS);
  std::vector<DWORD> perBit(HUFT_MAX_SYMBOLS, 1);
  for (unsigned v = 0; v < HUFT_MAX_SYMBOLS; ++v) {
    word[v] = v << 8;
  }
  std::mt19937 rng(7);
  std::vector<std::vector<WORD>> sets = {{1}, {0, 1}, {1, 2}, {13}, {1, 1, 1}};
  for (int round = 0; round < 400; ++round) {
    const auto n = static_cast<unsigned>(1 + rng() % HUFT_MAX_SYMBOLS);
    const auto top = static_cast<unsigned>(1 + rng() % 15); // longest length
    std::vector<WORD> len(n);
    for (auto &l : len) {
      l = static_cast<WORD>(rng() % 3 == 0 ? 0 : 1 + rng() % top);
    }
    sets.push_back(len);
  }
  // Complete sets too, most of the random ones being over-subscribed.
  for (int round = 0; round < 100; ++round) {
    std::vector<WORD> leaves = {1, 1};
    const auto n = static_cast<unsigned>(2 + rng() % 287);
    while (leaves.size() < n) {
      const std::size_t i = rng() % leaves.size();
      if (leaves[i] < 15) {
        ++leaves[i];
        leaves.push_back(leaves[i]);
      } else if (rng() % 64 == 0) {
        break;
      }
    }
    if (round % 2 == 1) {
      leaves.pop_back(); // one code short: incomplete
    }
    std::shuffle(leaves.begin(), leaves.end(), rng);
    sets.push_back(leaves);
  }
  int accepted = 0;
  for (const auto &len : sets) {
    const WORD n = static_cast<WORD>(len.size());
    WORD shortest = 16;
    for (const WORD l : len) {
      shortest = l != 0 && l < shortest ? l : shortest;
    }
    if (shortest > 13) {
      continue; // a root that wide is more than a local block holds
    }
    for (const WORD wished : {WORD{6}, WORD{9}}) {
      HuftEntry *plain = nullptr;
      WORD plainBits = wished;
      const int r = BuildHuftTable(len.data(), n, n, nullptr, nullptr, &plain,
                                   &plainBits);
      const DWORD plainBytes = g_huftLastBytes;
      std::vector<DWORD> root(1u << kWidth, 0x12345678u);
      // The counts handed in (as a dynamic header's reading makes them)
      // for the wider root, counted by the builder for the narrower.
      std::vector<WORD> counts(16, 0);
      bool countable = wished == 9;
      for (const WORD l : len) {
        countable = countable && l < 16;
        ++counts[l & 15];
      }
      const HuftWideRoot wide{countable ? counts.data() : nullptr,
                              root.data(),
                              kWidth,
                              chainWord.data(),
                              word.data(),
                              perBit.data(),
                              kLong,
                              kLongShift,
                              kFiller};
      HuftEntry *chain = nullptr;
      WORD bits = wished;
      ASSERT_EQ(BuildHuftTableWide(len.data(), n, n, nullptr, nullptr, &chain,
                                   &bits, &wide),
                r);
      ASSERT_EQ(bits, plainBits);
      ASSERT_EQ(g_huftLastBytes, plainBytes);
      ASSERT_EQ(ChainLength(chain), ChainLength(plain));
      // Table by table, as wide as the links of the plain chain say.
      std::vector<unsigned> widths(ChainLength(plain), 0);
      if (!widths.empty()) {
        widths[0] = plainBits;
      }
      for (WORD t = 0; t < widths.size(); ++t) {
        const HuftEntry *a = HuftChainTable(plain, t);
        const HuftEntry *b = HuftChainTable(chain, t);
        for (unsigned i = 0; i < (1u << widths[t]); ++i) {
          ASSERT_EQ(a[i].op, b[i].op);
          ASSERT_EQ(a[i].bits, b[i].bits);
          ASSERT_EQ(a[i].val, b[i].val);
          if (a[i].op > OP_LITERAL && a[i].op != OP_INVALID) {
            widths[a[i].val] = a[i].op - 16u;
          }
        }
      }
      if (r != HUFT_OVERSUBSCRIBED && chain != nullptr) {
        ++accepted;
        for (unsigned i = 0; i < root.size(); ++i) {
          // Walk the chain with the index's bits and zeros after them.
          std::uint64_t in = i;
          const HuftEntry *t = chain;
          unsigned width = bits;
          unsigned used = 0;
          HuftEntry e = t[in & ((1u << width) - 1)];
          while (e.op > OP_LITERAL && e.op != OP_INVALID) {
            in >>= e.bits;
            used += e.bits;
            width = e.op - 16u;
            t = HuftChainTable(chain, e.val);
            e = t[in & ((1u << width) - 1)];
          }
          used += e.bits;
          DWORD expected;
          if (used > kWidth) {
            expected = kLong | DWORD{bits} << kLongShift;
          } else if (e.op == OP_INVALID) {
            expected = kFiller;
          } else {
            expected = word[e.val] + used;
          }
          ASSERT_EQ(root[i], expected) << "index " << i;
        }
      }
      FreeHuftTable(plain);
      FreeHuftTable(chain);
    }
  }
  EXPECT_GT(accepted, 150); // the walk above ran over many sets
}

// Every block of the fixed literal/length set failing in turn: "not enough
// memory", an unwind with code 2, and every block of the chain released.
TEST_F(HuftTable, AllocationFailureReleasesTheChain) {
  winsys::testing::Reset();
  const auto len = Words(FixedLiteralLengths());
  for (unsigned n = 1; n <= 105; ++n) {
    SCOPED_TRACE(n);
    HuftEntry *root = nullptr;
    WORD bits = 7;
    TestFailAllocation(n);
    const int code = Catch(&g_abortFrame, [&] {
      BuildHuftTable(len.data(), 288, 257, LengthBase, LengthExtra, &root,
                     &bits);
    });
    TestFailAllocation(0);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(g_huftBlocksInUse, blocks_);
    EXPECT_EQ(TestLiveBlocks(), live_);
    const std::string t = winsys::testing::Transcript();
    EXPECT_NE(t.find("text:\nnot enough memory\n[end]"), std::string::npos)
        << t;
    EXPECT_NE(t.find("icon: hand"), std::string::npos);
    winsys::testing::ClearTranscript();
  }
}

// A table wider than a local block can hold is a memory failure, not a
// short block.
TEST_F(HuftTable, TableBeyondLocalBlockIsNotEnoughMemory) {
  winsys::testing::Reset();
  const std::vector<WORD> len = {15}; // one 15-bit code: a 32,768-entry root
  HuftEntry *root = nullptr;
  WORD bits = 6;
  const int code = Catch(&g_abortFrame, [&] {
    BuildHuftTable(len.data(), 1, 0, DistBase, DistExtra, &root, &bits);
  });
  EXPECT_EQ(code, 2);
  EXPECT_EQ(root, nullptr);
  EXPECT_NE(winsys::testing::Transcript().find("not enough memory"),
            std::string::npos);
  winsys::testing::ClearTranscript();
}

} // namespace
