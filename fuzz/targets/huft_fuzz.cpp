// The table builder on fuzzed code lengths. Its result must agree with the
// Kraft sum of the lengths worked out directly (over-subscribed, complete,
// incomplete), every symbol's canonical code must decode to that symbol
// through the tables with exactly its length, and the chain must be given
// back whole.
//
// Input: byte 0 picks one of the decoder's five uses (n, s, base, extra,
// wished width); byte 1 trims n; every further byte is one length (low
// four bits, 16 when the high bit is set and the low bits are 15).
#include "fuzz_common.h"

#include <cstddef>
#include <cstdint>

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
