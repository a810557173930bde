// The folding table; see namefold.h.
#include "platform/common/namefold.h"

#include "platform/common/codepages.h"

#include <array>
#include <iterator>

namespace namefold {

namespace {

// Runs of characters that fold by one distance: first..first + span, every
// step-th one (1 for a block of small letters, 2 where small and capital
// letters alternate), each to itself plus delta (modulo 2^16: the table
// stays within the first 65,536 characters). Sorted and not overlapping,
// so that it is searched by halves; a run of one character is a single
// mapping. Six bytes a run: the stub carries it.
struct Run {
  std::uint16_t first;
  std::uint16_t delta;
  std::uint8_t span; // last - first
  std::uint8_t step;
};

constexpr Run kRuns[] = {
#include "platform/common/namefold_table.inc"
};

constexpr bool RunsInOrder() {
  for (std::size_t i = 0; i < std::size(kRuns); ++i) {
    if (kRuns[i].step == 0 ||
        (i > 0 && kRuns[i].first <= kRuns[i - 1].first + kRuns[i - 1].span)) {
      return false;
    }
  }
  return true;
}
static_assert(RunsInOrder(), "the runs are sorted and apart");

} // namespace

char32_t FoldChar(char32_t c) {
  std::size_t lo = 0;
  std::size_t hi = std::size(kRuns);
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    const Run &run = kRuns[mid];
    if (c < run.first) {
      hi = mid;
    } else if (c > run.first + run.span) {
      lo = mid + 1;
    } else {
      return (c - run.first) % run.step == 0
                 ? static_cast<char32_t>(
                       static_cast<std::uint16_t>(c + run.delta))
                 : c;
    }
  }
  return c;
}

std::uint8_t FoldOem(std::uint8_t c) {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
      t[b] = static_cast<std::uint8_t>(b);
      const char32_t folded = FoldChar(cp::kOemToUnicode[b]);
      if (folded == cp::kOemToUnicode[b]) {
        continue;
      }
      for (unsigned k = 0; k < 256; ++k) {
        if (cp::kOemToUnicode[k] == folded) {
          t[b] = static_cast<std::uint8_t>(k);
          break;
        }
      }
    }
    return t;
  }();
  return table[c];
}

std::string FoldOemName(std::string oem) {
  for (char &c : oem) {
    c = static_cast<char>(FoldOem(static_cast<std::uint8_t>(c)));
  }
  return oem;
}

} // namespace namefold
