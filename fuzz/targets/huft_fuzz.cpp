// The table builder on fuzzed code lengths. Its result must agree with the
// Kraft sum of the lengths worked out directly (over-subscribed, complete,
// incomplete), every symbol's canonical code must decode to that symbol
// through the tables with exactly its length, and the chain must be given
// back whole. The same set built with a wide root beside the chain must
// give the same result, width, memory and chain, and the wide root what
// the canonical codes say.
//
// Input: byte 0 picks one of the decoder's five uses (n, s, base, extra,
// wished width); byte 1 trims n; every further byte is one length (low
// four bits, 16 when the high bit is set and the low bits are 15).
#include "fuzz_common.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

struct Use {
  WORD n, s;
  const WORD *base, *extra;
  WORD bits;
};

std::uint32_t Reverse(std::uint32_t code, int n) {
  std::uint32_t r = 0;
  for (int i = 0; i < n; ++i) {
    r = (r << 1) | ((code >> i) & 1u);
  }
  return r;
}

// Follows a code (first bit in bit 0) through the chain.
bool Decode(const HuftEntry *root, WORD rootBits, std::uint32_t bits,
            HuftEntry *found, int *consumed) {
  const HuftEntry *table = root;
  int width = rootBits;
  *consumed = 0;
  for (int level = 0; level < 17; ++level) {
    const HuftEntry e = table[bits & ((1u << width) - 1)];
    if (e.op > OP_LITERAL && e.op != OP_INVALID) {
      if (e.op - 16 < 1 || e.op - 16 > 16) {
        return false;
      }
      bits >>= e.bits;
      *consumed += e.bits;
      width = e.op - 16;
      table = HuftChainTable(root, e.val);
      if (table == nullptr) {
        return false;
      }
      continue;
    }
    *found = e;
    *consumed += e.bits;
    return true;
  }
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size < 3) {
    return 0;
  }
  fuzzsupport::StartProgram();
  const Use uses[] = {
      {288, 257, LengthBase, LengthExtra, 7},
      {30, 0, DistBase, DistExtra, 5},
      {19, 19, nullptr, nullptr, 7},
      {286, 257, LengthBase, LengthExtra, 9},
      {30, 0, DistBase, DistExtra, 6},
  };
  Use use = uses[data[0] % 5];
  WORD n = static_cast<WORD>(use.n - data[1] % (use.n == 19 ? 1 : 30));
  if (n == 0 || (use.s == 257 && n < 257)) {
    n = use.n;
  }
  std::vector<WORD> lengths(n, 0);
  for (std::size_t i = 2; i < size && i - 2 < n; ++i) {
    const std::uint8_t b = data[i];
    lengths[i - 2] = static_cast<WORD>((b & 0x8F) == 0x8F ? 16 : b & 15);
  }

  // The Kraft sum in units of 2^-16: over-subscribed above 2^16.
  std::uint64_t kraft = 0;
  int used = 0;
  int maxLen = 0;
  for (WORD len : lengths) {
    if (len != 0) {
      kraft += std::uint64_t{1} << (16 - len);
      ++used;
      maxLen = std::max<int>(maxLen, len);
    }
  }
  int want = HUFT_COMPLETE;
  if (kraft > (std::uint64_t{1} << 16)) {
    want = HUFT_OVERSUBSCRIBED;
  } else if (used != 0 && kraft < (std::uint64_t{1} << 16) && maxLen != 1) {
    want = HUFT_INCOMPLETE;
  }

  const DWORD blocksBefore = g_huftBlocksInUse;
  HuftEntry *root = nullptr;
  WORD bits = use.bits;
  winsys::testing::ClearTranscript();
  int got = -1;
  const int unwound = Catch(&g_abortFrame, [&] {
    got = BuildHuftTable(lengths.data(), n, use.s, use.base, use.extra, &root,
                         &bits);
  });
  if (unwound != 0) {
    // The root is as wide as the shortest code: a set of only long codes
    // needs a root larger than the local heap can give. That must end with
    // "not enough memory" and the chain given back.
    const std::string t = winsys::testing::Transcript();
    fuzzsupport::Require(unwound == 2 &&
                             t.find(std::string("text:\n") + TEXT_NO_MEMORY +
                                    "\n[end]") != std::string::npos,
                         "a failed build says not enough memory", t);
    fuzzsupport::Require(g_huftBlocksInUse == blocksBefore,
                         "a failed build left blocks");
    return 0;
  }
  fuzzsupport::Require(got == want, "result against the Kraft sum",
                       "got " + std::to_string(got) + " want " +
                           std::to_string(want));
  if (got == HUFT_OVERSUBSCRIBED) {
    fuzzsupport::Require(g_huftBlocksInUse == blocksBefore,
                         "an over-subscribed code allocated");
    return 0;
  }
  if (used == 0) {
    fuzzsupport::Require(root == nullptr, "an empty code made a table");
    return 0;
  }
  fuzzsupport::Require(root != nullptr && bits >= 1 && bits <= maxLen,
                       "root table and width");

  // The same set with a wide root beside the chain (counts handed in where
  // they can be): the same result, width, memory and chain, entry by
  // entry, and every index of the wide root saying what the chain says.
  {
    std::vector<DWORD> chainWord(n), word(n), perBit(n, 1);
    for (WORD v = 0; v < n; ++v) {
      const HuftEntry e = HuftEntryOf(v, use.s, use.base, use.extra);
      std::memcpy(&chainWord[v], &e, sizeof e);
      // A symbol of no use (extra 99) reads as an unused pattern.
      word[v] = e.op == OP_INVALID ? 0xFFFFFFFFu : DWORD{v} << 8;
      perBit[v] = e.op == OP_INVALID ? 0 : 1;
    }
    std::vector<WORD> counts(16, 0);
    bool countable = (data[0] & 0x80) != 0;
    for (WORD len : lengths) {
      countable = countable && len < 16;
      ++counts[len & 15];
    }
    constexpr unsigned kWidth = 8;
    std::vector<DWORD> wideRoot(1u << kWidth, 0x12345678u);
    const HuftWideRoot wide{countable ? counts.data() : nullptr,
                            wideRoot.data(),
                            kWidth,
                            chainWord.data(),
                            word.data(),
                            perBit.data(),
                            0x80000000u,
                            24,
                            0xFFFFFFFFu};
    const DWORD plainBytes = g_huftLastBytes;
    HuftEntry *chain = nullptr;
    WORD wideBits = use.bits;
    const int again = BuildHuftTableWide(lengths.data(), n, use.s, use.base,
                                         use.extra, &chain, &wideBits, &wide);
    fuzzsupport::Require(again == got && wideBits == bits &&
                             g_huftLastBytes == plainBytes,
                         "the wide build's result, width and memory");
    // Both chains side by side; a table's width comes from its link, which
    // an earlier table of the chain holds.
    std::vector<unsigned> widths(1, bits);
    const HuftEntry *a = root;
    const HuftEntry *b = chain;
    for (std::size_t t = 0; a != nullptr; ++t) {
      fuzzsupport::Require(b != nullptr && t < widths.size() && widths[t] != 0,
                           "the wide chain", "table " + std::to_string(t));
      fuzzsupport::Require(
          std::memcmp(a, b, sizeof(HuftEntry) << widths[t]) == 0,
          "the wide build's chain", "table " + std::to_string(t));
      for (unsigned i = 0; i < (1u << widths[t]); ++i) {
        if (a[i].op > OP_LITERAL && a[i].op != OP_INVALID) {
          if (widths.size() <= a[i].val) {
            widths.resize(a[i].val + 1u, 0);
          }
          widths[a[i].val] = a[i].op - 16u;
        }
      }
      a = HuftNextTable(a);
      b = HuftNextTable(b);
    }
    fuzzsupport::Require(b == nullptr, "the wide chain's length");
    // What the wide root must hold, from the canonical codes: a code of at
    // most kWidth bits at every index that begins with it, the first
    // kWidth bits of a longer one marked, and the patterns left over (the
    // filler codes of an incomplete set, all of the longest length) the
    // same as those.
    std::vector<DWORD> expected(wideRoot.size(),
                                maxLen > static_cast<int>(kWidth)
                                    ? 0x80000000u | DWORD{bits} << 24
                                    : 0xFFFFFFFFu);
    int lengthCount[17] = {};
    for (WORD len : lengths) {
      ++lengthCount[len];
    }
    lengthCount[0] = 0;
    std::uint32_t nextCode[17] = {};
    for (int len = 1, c = 0; len <= 16; ++len) {
      c = (c + lengthCount[len - 1]) << 1;
      nextCode[len] = static_cast<std::uint32_t>(c);
    }
    for (WORD v = 0; v < n; ++v) {
      const int len = lengths[v];
      if (len == 0) {
        continue;
      }
      const std::uint32_t rev = Reverse(nextCode[len]++, len);
      if (len > static_cast<int>(kWidth)) {
        expected[rev & ((1u << kWidth) - 1)] = 0x80000000u | DWORD{bits} << 24;
        continue;
      }
      for (std::uint32_t i = rev; i < expected.size(); i += 1u << len) {
        expected[i] = word[v] + perBit[v] * static_cast<DWORD>(len);
      }
    }
    fuzzsupport::Require(wideRoot == expected, "the wide root");
    FreeHuftTable(chain);
  }

  // Canonical codes, as RFC 1951 assigns them.
  int count[17] = {};
  for (WORD len : lengths) {
    ++count[len];
  }
  count[0] = 0;
  std::uint32_t next[18] = {};
  std::uint32_t code = 0;
  for (int len = 1; len <= 16; ++len) {
    code = (code + static_cast<std::uint32_t>(count[len - 1])) << 1;
    next[len] = code;
  }
  for (WORD v = 0; v < n; ++v) {
    const int len = lengths[v];
    if (len == 0) {
      continue;
    }
    HuftEntry e{};
    int consumed = 0;
    const bool ok =
        Decode(root, bits, Reverse(next[len]++, len), &e, &consumed);
    const std::string who = "symbol " + std::to_string(v);
    fuzzsupport::Require(ok && consumed == len, "code length", who);
    if (v < use.s) {
      fuzzsupport::Require(e.op == (v < 256 ? OP_LITERAL : OP_END_OF_BLOCK) &&
                               e.val == v,
                           "simple symbol", who);
    } else {
      fuzzsupport::Require(e.op == (use.extra[v - use.s] & 0xFF) &&
                               e.val == use.base[v - use.s],
                           "base and extra", who);
    }
  }
  FreeHuftTable(root);
  fuzzsupport::Require(g_huftBlocksInUse == blocksBefore,
                       "the chain was not given back whole");
  return 0;
}
