// Huffman decoding tables. A code set given as code lengths becomes a root
// table indexed by the next few input bits; longer codes continue through
// link entries into sub-tables, each sized for the codes under its prefix.
// Codes are generated bit-reversed so that the tables are indexed directly
// by the low bits of the decoder's bit buffer.
#include "common/common.h"
#include "inflate/inflate.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

DWORD g_huftBlocksInUse;
DWORD g_huftLastBytes;
DWORD g_huftBlockPeak;

namespace {

BYTE *BlockOf(const HuftEntry *table) {
  return const_cast<BYTE *>(reinterpret_cast<const BYTE *>(table)) -
         HUFT_HEADER_BYTES;
}

HuftEntry *ReadLink(const HuftEntry *table) {
  HuftEntry *next;
  std::memcpy(&next, BlockOf(table), sizeof next);
  return next;
}

void WriteLink(HuftEntry *table, HuftEntry *next) {
  std::memcpy(BlockOf(table), &next, sizeof next);
}

// A zero-filled block for a table of the given number of entries, or none.
// A local block holds at most 65,535 bytes: a wider table cannot be had.
HuftEntry *AllocTable(DWORD entries) {
  const DWORD bytes = HUFT_HEADER_BYTES + entries * DWORD{sizeof(HuftEntry)};
  if (bytes > 0xFFFF) {
    return nullptr;
  }
  BYTE *block = reinterpret_cast<BYTE *>(
      LocalAlloc(LMEM_ZEROINIT, static_cast<UINT>(bytes)));
  if (block == nullptr) {
    return nullptr;
  }
  ++g_huftBlocksInUse;
  g_huftLastBytes += bytes;
  HuftEntry *table = reinterpret_cast<HuftEntry *>(block + HUFT_HEADER_BYTES);
  WriteLink(table, nullptr);
  return table;
}

} // namespace

int BuildHuftTable(const WORD *lengths, WORD n, WORD s, const WORD *base,
                   const WORD *extra, HuftEntry **table, WORD *lookupBits) {
  return BuildHuftTableWide(lengths, n, s, base, extra, table, lookupBits,
                            nullptr);
}

namespace {

// An entry as the word it is stored as (little-endian: op, bits, val).
constexpr unsigned ENTRY_BITS_SHIFT = 8;
static_assert(offsetof(HuftEntry, op) == 0 && offsetof(HuftEntry, bits) == 1 &&
                  offsetof(HuftEntry, val) == 2,
              "an entry's word is op | bits << 8 | val << 16");

// Doubles the wide root (a copy of what it holds) until it has the given
// number of entries: a code repeats over every index that begins with it.
void WidenTo(DWORD *root, DWORD *filled, DWORD entries) {
  for (DWORD f = *filled; f < entries; f *= 2) {
    std::memcpy(root + f, root, f * sizeof *root);
  }
  if (*filled < entries) {
    *filled = entries;
  }
}

} // namespace

int BuildHuftTableWide(const WORD *lengths, WORD n, WORD s, const WORD *base,
                       const WORD *extra, HuftEntry **table, WORD *lookupBits,
                       const HuftWideRoot *wide) {
  DWORD count[HUFT_MAX_LENGTH + 1] = {}; // codes of each length
  DWORD offset[HUFT_MAX_LENGTH + 1];     // next place in sorted per length
  WORD sorted[HUFT_MAX_SYMBOLS];         // symbols ordered by code length
  HuftEntry *open[HUFT_MAX_LENGTH];      // the open table of each level
  DWORD saved[HUFT_MAX_LENGTH + 1];      // the code that opened each level

  g_huftLastBytes = 0;
  // The callers never pass more; anything else would run off the work areas.
  if (n > HUFT_MAX_SYMBOLS) {
    return HUFT_OVERSUBSCRIBED;
  }
  if (wide != nullptr && wide->counts != nullptr) {
    for (int len = 0; len < HUFT_MAX_LENGTH; ++len) {
      count[len] = wide->counts[len];
    }
#ifndef NDEBUG
    // The caller's counts must be those of the lengths.
    DWORD check[HUFT_MAX_LENGTH + 1] = {};
    for (WORD v = 0; v < n; ++v) {
      if (lengths[v] >= HUFT_MAX_LENGTH) {
        std::abort();
      }
      ++check[lengths[v]];
    }
    if (std::memcmp(check, count, sizeof check) != 0) {
      std::abort();
    }
#endif
  } else {
    for (WORD v = 0; v < n; ++v) {
      if (lengths[v] > HUFT_MAX_LENGTH) {
        return HUFT_OVERSUBSCRIBED;
      }
      ++count[lengths[v]];
    }
  }
  if (count[0] == n) {
    *table = nullptr;
    *lookupBits = 0;
    return HUFT_COMPLETE;
  }

  int minLen = 1;
  while (count[minLen] == 0) {
    ++minLen;
  }
  int maxLen = HUFT_MAX_LENGTH;
  while (count[maxLen] == 0) {
    --maxLen;
  }
  int l = *lookupBits;
  if (l < minLen) {
    l = minLen;
  }
  if (l > maxLen) {
    l = maxLen;
  }
  *lookupBits = static_cast<WORD>(l);

  // Kraft test; an incomplete set is completed with filler codes of the
  // longest length. Wider than 16 bits so that length 16 cannot wrap.
  long left = 1L << minLen;
  for (int len = minLen; len < maxLen; ++len) {
    left -= static_cast<long>(count[len]);
    if (left < 0) {
      return HUFT_OVERSUBSCRIBED;
    }
    left *= 2;
  }
  left -= static_cast<long>(count[maxLen]);
  if (left < 0) {
    return HUFT_OVERSUBSCRIBED;
  }

  offset[1] = 0;
  for (int len = 1; len < maxLen; ++len) {
    offset[len + 1] = offset[len] + count[len];
  }
  // Symbols without a code go after the others, where nothing reads them:
  // a store for every symbol costs less than a branch on its length.
  const WORD symbols = static_cast<WORD>(n - count[0]);
  offset[0] = symbols;
  for (WORD v = 0; v < n; ++v) {
    sorted[offset[lengths[v]]++] = v;
  }
  count[maxLen] += static_cast<DWORD>(left);

  DWORD code = 0; // current code, bit-reversed
  WORD next = 0;  // next symbol of sorted
  int level = -1; // level of the current table
  int w = -l;     // input bits decoded before the current table
  HuftEntry *current = nullptr;
  DWORD entries = 0;         // entries of the current table
  HuftEntry *last = nullptr; // block made last: its header takes the link
  DWORD blocks = 0;          // blocks made: the place of the next in the chain
  saved[0] = 0;

  // The wide root: entries so far (the first ones not yet meaningful; the
  // codes overwrite every index they begin before it doubles past them).
  DWORD *const acc = wide != nullptr ? wide->root : nullptr;
  const unsigned accWidth = wide != nullptr ? wide->width : 0;
  const DWORD accMask = (1u << accWidth) - 1;
  DWORD accFilled =
      1u << (static_cast<unsigned>(minLen) < accWidth ? minLen : accWidth);
  const DWORD accLong = wide != nullptr
                            ? wide->longCode | DWORD{static_cast<unsigned>(l)}
                                                   << wide->longShift
                            : 0;

  for (int len = minLen; len <= maxLen; ++len) {
    DWORD remaining = count[len];
    const bool accShort = static_cast<unsigned>(len) <= accWidth;
    if (acc != nullptr) {
      WidenTo(acc, &accFilled, accShort ? 1u << len : accMask + 1);
    }
    while (remaining > 0) {
      --remaining;
      // Open tables down to the level that holds this code.
      while (len > w + l) {
        ++level;
        w += l;
        int z = maxLen - w; // the table takes no more index bits than this
        if (z > l) {
          z = l;
        }
        int j = len - w;
        DWORD f = 1u << j;
        if (f > remaining + 1 && j < z) {
          // Too few codes of this length to fill j bits: try wider tables
          // while the codes that follow leave patterns unused.
          f -= remaining + 1;
          for (;;) {
            ++j;
            if (j >= z) {
              break;
            }
            f <<= 1;
            if (f <= count[w + j]) {
              break;
            }
            f -= count[w + j];
          }
        }
        if (j > z) {
          j = z;
        }
        entries = 1u << j;
        HuftEntry *t = blocks < 0xFFFF ? AllocTable(entries) : nullptr;
        if (t == nullptr) {
          if (level > 0) {
            FreeHuftTable(*table);
          }
          *table = nullptr;
          FatalMessage(TEXT_NO_MEMORY);
        }
        if (last == nullptr) {
          *table = t;
        } else {
          WriteLink(last, t);
        }
        last = t;
        current = t;
        open[level] = t;
        if (level > 0) {
          saved[level] = code;
          HuftEntry &link = open[level - 1][code >> (w - l)];
          link.op = static_cast<BYTE>(16 + j);
          link.bits = static_cast<BYTE>(l);
          link.val = static_cast<WORD>(blocks);
        }
        ++blocks;
      }

      // This code and those of its length after it that stay within the
      // current table's prefix: no table opens or closes between them, so
      // the bits, the step and the prefix are the same for the whole run.
      const auto drop = static_cast<unsigned>(len - w);
      const DWORD step = 1u << drop;
      const DWORD reps = entries >> drop;
      const DWORD prefixMask = (1u << w) - 1;
      const DWORD prefix = saved[level];
      auto *const cells = reinterpret_cast<BYTE *>(current);
      for (;;) {
        // Every index whose low bits are this code gets the entry, stored
        // as one word: the members stored apart cost three stores an index.
        std::uint32_t word;
        if (next >= symbols) {
          word = OP_INVALID | drop << ENTRY_BITS_SHIFT; // a filler
          if (acc != nullptr) {
            acc[code & accMask] = accShort ? wide->filler : accLong;
          }
        } else if (acc != nullptr) {
          // The entries by symbol are at hand: no tests on the symbol.
          const WORD v = sorted[next++];
          word = wide->chainWord[v] | drop << ENTRY_BITS_SHIFT;
          acc[code & accMask] =
              accShort
                  ? wide->word[v] + static_cast<DWORD>(len) * wide->perBit[v]
                  : accLong;
        } else {
          HuftEntry entry = HuftEntryOf(sorted[next++], s, base, extra);
          entry.bits = static_cast<BYTE>(drop);
          std::memcpy(&word, &entry, sizeof word);
        }
        // It repeats entries / step times, a power of 2.
        const DWORD first = code >> w;
        if (reps >= 4) {
          for (DWORD i = first; i < entries; i += 4 * step) {
            std::memcpy(cells + i * sizeof word, &word, sizeof word);
            std::memcpy(cells + (i + step) * sizeof word, &word, sizeof word);
            std::memcpy(cells + (i + 2 * step) * sizeof word, &word,
                        sizeof word);
            std::memcpy(cells + (i + 3 * step) * sizeof word, &word,
                        sizeof word);
          }
        } else {
          std::memcpy(cells + first * sizeof word, &word, sizeof word);
          if (reps == 2) {
            std::memcpy(cells + (first + step) * sizeof word, &word,
                        sizeof word);
          }
        }

        // Next code: a counter incremented from the code's last bit back.
        DWORD bit = 1u << (len - 1);
        while (code & bit) {
          code ^= bit;
          bit >>= 1;
        }
        code |= bit;

        if ((code & prefixMask) != prefix) {
          // Close the tables whose prefix the new code has left.
          do {
            --level;
            w -= l;
          } while ((code & ((1u << w) - 1)) != saved[level]);
          break;
        }
        if (remaining == 0) {
          break;
        }
        --remaining;
      }
    }
  }
  if (acc != nullptr) {
    WidenTo(acc, &accFilled, accMask + 1);
  }
  return left != 0 && maxLen != 1 ? HUFT_INCOMPLETE : HUFT_COMPLETE;
}

int FreeHuftTable(HuftEntry *table) {
  while (table != nullptr) {
    HuftEntry *next = ReadLink(table);
    LocalFree(reinterpret_cast<HLOCAL>(BlockOf(table)));
    --g_huftBlocksInUse;
    table = next;
  }
  return 0;
}

HuftEntry *HuftNextTable(const HuftEntry *table) {
  return table == nullptr ? nullptr : ReadLink(table);
}

const HuftEntry *HuftChainTable(const HuftEntry *root, WORD index) {
  const HuftEntry *t = root;
  for (WORD i = 0; i < index && t != nullptr; ++i) {
    t = ReadLink(t);
  }
  return t;
}
