// Raw deflate (RFC 1951) through a 32 KB window that is also the output's
// staging area: it is passed on whenever it fills and
// once when the stream ends, and it keeps its contents from one stream to
// the next.
//
// Why it is fast:
// - The bit buffer is 64 bits wide inside each routine. While the current
//   input chunk has 8 bytes left, one unaligned load tops it up to at least
//   56 counted bits, enough for a whole length/distance pair (15 + 5 + 15 +
//   13 = 48 bits), so the main loop fetches once per match or per run of
//   up to three literals and tests nothing per bit. The bits above the
//   count are input too, so a lookup may read them.
// - Beside each chain that BuildHuftTable makes, a wider root of packed
//   32-bit entries is made from the same code lengths (11 bits for
//   literals/lengths, 8 for distances): one lookup gives a literal, or a
//   length or distance with its extra bits, and one shift takes the code
//   and those bits together. Only codes longer than that root go on
//   through the chain's own tables.
// - Each entry is looked up as soon as its bits are there: the next code's
//   before a match is copied.
// - A stream's laps are written one after another into a block of four
//   laps (the last one moves to the first place when the block is full),
//   so from the second lap on the lap before the one being written lies
//   right before it, and a match's source is simply behind it. The bytes
//   ahead of the write position are stale, so matches are copied 8 bytes
//   at a time (distance 1 is a fill) and may run past their end with
//   nothing to put back. Each full lap goes out through FlushWindowFrom
//   from its place; when the stream ends, however it ends, the ring is put
//   together in g_window again, so what g_window holds between streams is
//   what one 32 KB ring would hold (and the first lap of a stream reads the
//   bytes before its start from there).
// - Near the end of the window, near the end of an input chunk and once the
//   input is used up, one symbol at a time goes the careful way: bytes are
//   fetched through NextByte exactly when a byte-at-a-time decoder would
//   need them, so the file is read exactly as it would be.
// Before a routine returns it gives back to the input the whole bytes it
// fetched ahead (they are still in the current chunk), so the state it
// leaves (g_bitBuf, g_bitCount) fits the 32-bit buffer.
#include "inflate/inflate.h"

#include "inflate/inflate_io.h"

#include <bit>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif
#include <cstdint>
#include <cstdlib>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "input words are loaded as little-endian");

// ---- Constant tables (RFC 1951, section 3.2.5 and 3.2.7) -------------------
const WORD CodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                  11, 4,  12, 3, 13, 2, 14, 1, 15};
// Symbols 257..285, then 286 and 287, which decode to OP_INVALID through
// the extra-bit count 99.
const WORD LengthBase[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                             17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                             99, 115, 131, 163, 195, 227, 258, 0,  0};
const WORD LengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                              3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const WORD DistBase[30] = {1,    2,    3,    4,     5,     7,    9,    13,
                           17,   25,   33,   49,    65,    97,   129,  193,
                           257,  385,  513,  769,   1025,  1537, 2049, 3073,
                           4097, 6145, 8193, 12289, 16385, 24577};
const WORD DistExtra[30] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                            4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                            9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const WORD BitMasks[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                           0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                           0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// ---- Decoder state ---------------------------------------------------------
DWORD g_bitBuf;
WORD g_bitCount;
WORD g_windowPos;
WORD g_inByte;
HLOCAL g_window;

namespace {

using BitWord = std::uint64_t;

// Root widths asked of the table builder.
constexpr WORD FIXED_LIT_BITS = 7;
constexpr WORD FIXED_DIST_BITS = 5;
constexpr WORD CODE_LENGTH_BITS = 7;
constexpr WORD DYNAMIC_LIT_BITS = 9;
constexpr WORD DYNAMIC_DIST_BITS = 6;

constexpr unsigned MAX_MATCH = 258;
// Bytes after a match that a fast copy may write (or read from the
// previous lap).
constexpr unsigned MATCH_SLACK = 32;
// Below this window position a literal or a whole match, and the slack
// after it, fit in the window block.
constexpr unsigned FAST_POS_LIMIT = WINDOW_BLOCK_SIZE - MATCH_SLACK - MAX_MATCH;
static_assert(FAST_POS_LIMIT + MAX_MATCH <= WINDOW_SIZE,
              "a fast match ends within the window");
// Bits one length/distance pair can take, and what a top-up guarantees.
constexpr unsigned PAIR_BITS = 15 + 5 + 15 + 13;
constexpr unsigned REFILL_BITS = 56;
static_assert(PAIR_BITS <= REFILL_BITS, "one top-up serves a whole pair");

// A stream's laps are written one after another into s_laps, from its
// second lap's place on, so that from the second lap on the lap before the
// one being written lies right before it. When the last place is full it
// moves to the first. The window position is that of the current lap; the
// lap before it is s_prevLap (g_window, the kept ring, in a stream's first
// lap). The bytes after the last place take a fast step's overrun.
constexpr unsigned LAP_PLACES = 4;
constexpr std::size_t LAP_BLOCK_BYTES =
    LAP_PLACES * WINDOW_SIZE + WINDOW_BLOCK_SIZE - WINDOW_SIZE;
alignas(64) BYTE s_laps[LAP_BLOCK_BYTES];
BYTE *s_lap; // set at each stream's start
const BYTE *s_prevLap;

// Hands on the full lap and goes on in the next place. False when
// memory-mode output passed its limit.
[[nodiscard]] bool NextLap() {
  g_windowPos = WINDOW_SIZE; // where the stream stands if the flush unwinds
  if (FlushWindowFrom(s_lap, WINDOW_SIZE) != 0) {
    return false;
  }
  if (s_lap == s_laps + (LAP_PLACES - 1) * WINDOW_SIZE) {
    std::memcpy(s_laps, s_lap, WINDOW_SIZE);
    s_lap = s_laps + WINDOW_SIZE;
  } else {
    s_lap += WINDOW_SIZE;
  }
  s_prevLap = s_lap - WINDOW_SIZE;
  g_windowPos = 0;
  return true;
}

// Puts the ring together in g_window at the stream's end (g_windowPos is
// where it stands, whichever way it ended): below the position the current
// lap, from it on the lap before (already there in a stream's first lap).
void RestoreWindow() {
  BYTE *const win = reinterpret_cast<BYTE *>(g_window);
  const unsigned pos = g_windowPos;
  std::memcpy(win, s_lap, pos);
  if (s_prevLap != win) {
    std::memcpy(win + pos, s_prevLap + pos, WINDOW_SIZE - pos);
  }
}

// First byte of the input chunk now being read: bytes from there to g_inPtr
// are still in memory and may be given back.
const BYTE *s_chunkStart;

// The bit buffer as a routine holds it. Once the input is used up the
// decoder receives the last byte again (lookahead for the last code must be
// served); those copies sit above the real bits and are counted in phantom.
// Consuming any of them means the stream is damaged.
struct Bits {
  BitWord buf;
  unsigned count;
  unsigned phantom;
};

inline BitWord LowBits(BitWord v, unsigned k) {
  return k >= 64 ? v : v & ((BitWord{1} << k) - 1);
}

Bits LoadBits() {
  return Bits{g_bitBuf, g_bitCount, 0};
}

void StoreBits(const Bits &b) {
  unsigned count = b.count - b.phantom;
  unsigned back = count >> 3;
  const auto inChunk = static_cast<unsigned>(g_inPtr - s_chunkStart);
  if (back > inChunk) {
    back = inChunk;
  }
  g_inPtr -= back;
  g_inCount = static_cast<WORD>(g_inCount + back);
  count -= back * 8;
  g_bitBuf = static_cast<DWORD>(LowBits(b.buf, count));
  g_bitCount = static_cast<WORD>(count);
}

// One byte through NextByte, or a copy of the last one when there is none.
void FetchByte(Bits &b) {
  const WORD before = g_inCount;
  if (before == 0 && g_inPtr != s_chunkStart) {
    g_inByte = g_inPtr[-1]; // bytes taken in bulk did not pass through here
  }
  if (NextByte(&g_inByte) != 0) {
    if (before == 0) {
      s_chunkStart = g_inPtr - 1; // a new chunk was read
    }
  } else {
    b.phantom += 8;
  }
  b.buf |= static_cast<BitWord>(g_inByte) << b.count;
  b.count += 8;
}

inline void NeedBits(Bits &b, unsigned k) {
  while (b.count < k) {
    FetchByte(b);
  }
}

// False when the bits would reach past the end of the input.
[[nodiscard]] inline bool DropBits(Bits &b, unsigned k) {
  if (k + b.phantom > b.count) {
    return false;
  }
  b.buf >>= k;
  b.count -= k;
  return true;
}

inline unsigned TakeBits(const Bits &b, unsigned k) {
  return static_cast<unsigned>(b.buf) & BitMasks[k];
}

void NoteBlockPeak(DWORD bytes) {
  if (bytes > g_huftBlockPeak) {
    g_huftBlockPeak = bytes;
  }
}

// The tables of a chain by their place, for resolving link entries. A
// complete code of n symbols has fewer than n sub-tables; a chain that does
// not fit is refused.
bool ChainDirectory(const HuftEntry *root, const HuftEntry **places) {
  unsigned i = 0;
  for (const HuftEntry *t = root; t != nullptr; t = HuftNextTable(t)) {
    if (i == HUFT_MAX_SYMBOLS) {
      return false;
    }
    places[i++] = t;
  }
  return true;
}

// ---- Acceleration tables ---------------------------------------------------
// An entry of the wide roots, indexed like the chain's tables by the next
// input bits, first bit in bit 0:
//
//   31 | 30 ........ 16 | 15 | 14 13 | 12 ...... 8 | 7 ........ 0
//   L  |     value      | X  | kind  |  code bits  | bits taken
//
//   L = 1          a literal; value is the byte (bits 16..23)
//   L = 0, X = 0   a length or distance: value is its base, code bits the
//                  length of its code, bits taken the code and its extra
//                  bits together (the extra bits follow the code)
//   X = 1          kind ACC_LINK: a code longer than the root; bits taken
//                  is the width of the chain's root (0: walk from the
//                  root), value the place of the sub-table to go on with
//                  (bits 16..24) and its index width (bits 25..29);
//                  kind ACC_END: the end-of-block code;
//                  kind ACC_BAD: no symbol (an unused pattern)
//
// The literal flag in the sign bit and the common shift by the low byte
// keep the hot path to one test per symbol. The tables are made from the
// code lengths the chain was built from, with the same codes (debug builds
// check them against the chain: a lookup here must say what walking the
// chain says); BuildAccel converts a chain where no lengths are at hand.
using Accel = std::uint32_t;
constexpr Accel ACC_LITERAL = 0x80000000u;
constexpr Accel ACC_EXCEPTION = 0x8000u;
constexpr Accel ACC_KIND_MASK = 0x6000u;
constexpr Accel ACC_LINK = 0x0000u;
constexpr Accel ACC_END = 0x2000u;
constexpr Accel ACC_BAD = 0x4000u;
constexpr unsigned ACC_VALUE_SHIFT = 16;
constexpr unsigned ACC_CODE_SHIFT = 8;
constexpr unsigned ACC_PLACE_BITS = 9;
static_assert(HUFT_MAX_SYMBOLS <= (1u << ACC_PLACE_BITS),
              "a place of the chain fits its field");
constexpr unsigned MAX_BASE = 24577; // DistBase[29]
static_assert(MAX_BASE < 0x8000u, "a base fits the value field");

constexpr unsigned LIT_ACCEL_BITS = 11;
constexpr unsigned DIST_ACCEL_BITS = 8;
constexpr unsigned MAX_CODE_BITS = 15;
// Static, not on the stack or the local heap: 9 KB that one decoder at a
// time uses, outside the tables' memory accounting.
Accel s_litAccel[1u << LIT_ACCEL_BITS];
Accel s_distAccel[1u << DIST_ACCEL_BITS];

// Bit budgets of the fast loop. A top-up leaves at least REFILL_BITS
// counted, and every one of the buffer's 64 bits is input: the bits above
// the count are the next input bits (counted by the next top-up), so a
// look-up may read them. Bits are taken only while counted.
constexpr unsigned BUFFER_BITS = 64;
// A literal of any length, two found in the root, and the look-up of the
// next entry:
static_assert(MAX_CODE_BITS + 2 * LIT_ACCEL_BITS <= REFILL_BITS,
              "three literals per top-up");
static_assert(MAX_CODE_BITS + 3 * LIT_ACCEL_BITS <= BUFFER_BITS,
              "and the look-up after them");
// A whole pair per top-up, and after it the look-up of the next entry:
static_assert(PAIR_BITS <= REFILL_BITS, "a length and its distance");
static_assert(PAIR_BITS + LIT_ACCEL_BITS <= BUFFER_BITS,
              "and the look-up after them");

inline unsigned AccBits(Accel e) {
  return e & 0xFFu;
}

inline unsigned AccValue(Accel e) {
  return (e >> ACC_VALUE_SHIFT) & 0x7FFFu;
}

// The base plus the extra bits that follow the code, from the buffer as it
// was before the entry's bits were taken.
// Only for a length or distance entry: its bits 13 to 15 and 31 are 0, so
// the shift counts need no masks beyond the six bits a shift uses anyway.
inline unsigned AccWithExtra(Accel e, BitWord before) {
  const BitWord upTo = before & ((BitWord{1} << (e & 63)) - 1);
  return (e >> ACC_VALUE_SHIFT) +
         static_cast<unsigned>(upTo >> ((e >> ACC_CODE_SHIFT) & 63));
}

// A terminal entry of the chain, reached after c bits of code in all.
Accel AccFromHuft(const HuftEntry &t, unsigned c) {
  if (t.op == OP_INVALID) {
    return ACC_EXCEPTION | ACC_BAD;
  }
  if (t.op == OP_LITERAL) {
    return ACC_LITERAL | Accel{t.val} << ACC_VALUE_SHIFT | c;
  }
  if (t.op == OP_END_OF_BLOCK) {
    return ACC_EXCEPTION | ACC_END | c;
  }
  return Accel{t.val} << ACC_VALUE_SHIFT | c << ACC_CODE_SHIFT | (c + t.op);
}

inline bool IsHuftLink(const HuftEntry &t) {
  return t.op > OP_LITERAL && t.op != OP_INVALID;
}

constexpr Accel AccLink(unsigned bitsBefore, unsigned place, unsigned width) {
  return ACC_EXCEPTION | ACC_LINK |
         (place | width << ACC_PLACE_BITS) << ACC_VALUE_SHIFT | bitsBefore;
}

// Walks the chain for an ACC_LINK entry: the terminal entry its bits lead
// to, as an entry of the wide root (bits taken count from the code's start).
Accel AccResolve(Accel e, BitWord buf, const HuftEntry *const *places) {
  unsigned c = AccBits(e);
  const unsigned v = AccValue(e);
  HuftEntry t = places[v & ((1u << ACC_PLACE_BITS) - 1)]
                      [(buf >> c) & BitMasks[v >> ACC_PLACE_BITS]];
  while (IsHuftLink(t)) {
    c += t.bits;
    t = places[t.val][(buf >> c) & BitMasks[t.op - 16]];
  }
  return AccFromHuft(t, c + t.bits);
}

// Fills the wide root of 2^width entries from the chain whose root is
// rootBits wide: the root's entries first, copied up by doubling, then the
// sub-tables' entries whose codes end within the wide root.
void BuildAccel(Accel *acc, unsigned width, const HuftEntry *const *places,
                unsigned rootBits) {
  const unsigned size = 1u << width;
  if (rootBits > width) {
    for (unsigned i = 0; i < size; ++i) {
      acc[i] = AccLink(0, 0, rootBits); // every code from the chain's root
    }
    return;
  }
  const HuftEntry *const root = places[0];
  const unsigned rootSize = 1u << rootBits;
  bool links = false;
  for (unsigned r = 0; r < rootSize; ++r) {
    const HuftEntry e = root[r];
    if (IsHuftLink(e)) {
      acc[r] = AccLink(rootBits, e.val, e.op - 16u);
      links = true;
    } else {
      acc[r] = AccFromHuft(e, e.bits);
    }
  }
  for (unsigned filled = rootSize; filled < size; filled *= 2) {
    std::memcpy(acc + filled, acc, filled * sizeof *acc);
  }
  if (!links) {
    return;
  }
  const unsigned span = width - rootBits; // index bits past the root
  for (unsigned r = 0; r < rootSize; ++r) {
    const HuftEntry e = root[r];
    if (!IsHuftLink(e)) {
      continue;
    }
    const unsigned k = e.op - 16u;
    const unsigned used = k < span ? k : span;
    const HuftEntry *const sub = places[e.val];
    const unsigned step = 1u << (rootBits + used);
    for (unsigned s = 0; s < (1u << used); ++s) {
      const HuftEntry t = sub[s];
      if (IsHuftLink(t) || t.bits > span) {
        continue; // stays the link to the sub-table
      }
      const Accel a = AccFromHuft(t, rootBits + t.bits);
      for (unsigned i = r | s << rootBits; i < size; i += step) {
        acc[i] = a;
      }
    }
  }
}

// Which code the wide roots hold, so that a run of fixed blocks builds
// them once.
enum AccelHolds { ACCEL_NONE, ACCEL_FIXED, ACCEL_READY };
AccelHolds s_accelHolds = ACCEL_NONE;

// The entries by symbol for the table builder's walk (see HuftWideRoot):
// the chain's entry as stored, the wide root's entry less its length, and
// what each bit of the length adds to it (the code's length, and for a
// length or distance also the bits taken).
template <unsigned N> struct WideWords {
  DWORD chainWord[N];
  DWORD word[N];
  DWORD perBit[N];
};
WideWords<288> s_litWords;
WideWords<30> s_distWords;
bool s_wideWordsMade = false;

template <unsigned N>
void MakeWideWords(WideWords<N> *w, unsigned s, const WORD *base,
                   const WORD *extra) {
  for (unsigned v = 0; v < N; ++v) {
    const HuftEntry e = HuftEntryOf(v, s, base, extra);
    std::memcpy(&w->chainWord[v], &e, sizeof e);
    if (v < s) {
      w->word[v] = v < 256 ? ACC_LITERAL | Accel{v} << ACC_VALUE_SHIFT
                           : ACC_EXCEPTION | ACC_END;
      w->perBit[v] = 1;
    } else if ((extra[v - s] & 0xFF) == OP_INVALID) {
      w->word[v] = ACC_EXCEPTION | ACC_BAD;
      w->perBit[v] = 0;
    } else {
      w->word[v] =
          Accel{base[v - s]} << ACC_VALUE_SHIFT | (extra[v - s] & 0xFF);
      w->perBit[v] = 1u << ACC_CODE_SHIFT | 1u;
    }
  }
}

void MakeWideWordsOnce() {
  if (!s_wideWordsMade) {
    MakeWideWords(&s_litWords, 257, LengthBase, LengthExtra);
    MakeWideWords(&s_distWords, 0, DistBase, DistExtra);
    s_wideWordsMade = true;
  }
}

// What the table builder needs to fill a wide root in its walk; counts as
// in HuftWideRoot (null: the builder counts).
template <unsigned N>
HuftWideRoot WideRootOf(Accel *root, unsigned width, const WideWords<N> &w,
                        const WORD *counts) {
  // A code longer than the wide root walks the chain from its root.
  constexpr Accel longCode = AccLink(0, 0, 0);
  constexpr unsigned longShift = ACC_VALUE_SHIFT + ACC_PLACE_BITS;
  return HuftWideRoot{counts,      root,      width,
                      w.chainWord, w.word,    w.perBit,
                      longCode,    longShift, ACC_EXCEPTION | ACC_BAD};
}

#ifndef NDEBUG
// Debug builds check every table made from the code lengths against the
// one made from the chain: any difference ends the program.
void CheckAccelAgainstChains(const HuftEntry *const *litPlaces,
                             const HuftEntry *const *distPlaces,
                             unsigned litBits, unsigned distBits) {
  static Accel lit[1u << LIT_ACCEL_BITS];
  static Accel dist[1u << DIST_ACCEL_BITS];
  BuildAccel(lit, LIT_ACCEL_BITS, litPlaces, litBits);
  // Codes longer than the wide root: one walks the chain from its root, the
  // other from the sub-table its root names; both end at the same entry.
  const auto same = [](Accel a, Accel b, unsigned index, unsigned width,
                       const HuftEntry *const *places) {
    if (a == b) {
      return true;
    }
    if ((a & (ACC_EXCEPTION | ACC_KIND_MASK)) != (ACC_EXCEPTION | ACC_LINK) ||
        (b & (ACC_EXCEPTION | ACC_KIND_MASK)) != (ACC_EXCEPTION | ACC_LINK)) {
      return false;
    }
    for (BitWord high = 0; high < (BitWord{1} << (MAX_CODE_BITS - width));
         ++high) {
      const BitWord bits = index | high << width;
      if (AccResolve(a, bits, places) != AccResolve(b, bits, places)) {
        return false;
      }
    }
    return true;
  };
  for (unsigned i = 0; i < (1u << LIT_ACCEL_BITS); ++i) {
    if (!same(s_litAccel[i], lit[i], i, LIT_ACCEL_BITS, litPlaces)) {
      std::abort();
    }
  }
  if (distPlaces == nullptr) {
    for (const Accel a : s_distAccel) {
      if (a != (ACC_EXCEPTION | ACC_BAD)) {
        std::abort();
      }
    }
    return;
  }
  BuildAccel(dist, DIST_ACCEL_BITS, distPlaces, distBits);
  for (unsigned i = 0; i < (1u << DIST_ACCEL_BITS); ++i) {
    if (!same(s_distAccel[i], dist[i], i, DIST_ACCEL_BITS, distPlaces)) {
      std::abort();
    }
  }
}
#endif

inline void Copy8(BYTE *dst, const BYTE *src) {
  std::uint64_t v;
  std::memcpy(&v, src, 8);
  std::memcpy(dst, &v, 8);
}

// A match of len (3..258) bytes at dst in the current lap, that ends at
// least MATCH_SLACK bytes before the lap's block ends, with the result of
// copying byte by byte: an overlapping source repeats itself. Sources from
// low on lie straight behind dst (the lap before is right before this one);
// below it, in a stream's first lap, the kept ring (ring) holds them.
// Whole steps may write up to 31 bytes past the match: those bytes are
// stale, ahead of the write position.
[[gnu::always_inline]] inline void CopyMatch(BYTE *lap, const BYTE *low,
                                             const BYTE *ring, BYTE *dst,
                                             unsigned dist, unsigned len) {
  BYTE *const end = dst + len;
  const BYTE *src = dst - dist;
  // Whole 8-byte steps need a source at least 8 bytes back: each step then
  // reads only bytes already final.
  if (dist < 8 || src < low) [[unlikely]] {
    if (src < low) {
      // Behind the stream's start, and perhaps on into this lap.
      auto from = static_cast<unsigned>(dst - lap) + WINDOW_SIZE - dist;
      for (unsigned i = 0; i < len; ++i, ++from) {
        dst[i] = from < WINDOW_SIZE ? ring[from] : lap[from - WINDOW_SIZE];
      }
    } else if (dist == 1) {
      const std::uint64_t v = 0x0101010101010101u * dst[-1];
      do {
        std::memcpy(dst, &v, 8);
        dst += 8;
      } while (dst < end);
    } else {
      do {
        *dst++ = *src++;
      } while (dst < end);
    }
    return;
  }
  // Most matches are at most 32 bytes: four steps whatever the length.
  Copy8(dst, src);
  Copy8(dst + 8, src + 8);
  Copy8(dst + 16, src + 16);
  Copy8(dst + 24, src + 24);
  if (len > 32) {
    dst += 32;
    src += 32;
    do {
      Copy8(dst, src);
      Copy8(dst + 8, src + 8);
      dst += 16;
      src += 16;
    } while (dst < end);
  }
}

// Where the fast loop stands: its input, bit buffer and window position,
// and the block of the previous lap.
struct FastRun {
  const BYTE *in;
  BitWord buf;
  unsigned count;
  unsigned pos;
  const BYTE *prev;
};

// The lowest source a match may take straight from behind it: the lap
// before when it lies right before this one, else this lap's start.
inline const BYTE *StraightFrom(const BYTE *lap, const BYTE *prev) {
  return prev == lap - WINDOW_SIZE ? prev : lap;
}

// Input the fast loop needs at its top: one top-up loads 8 bytes.
constexpr unsigned FAST_IN_MARGIN = 8;

// The fast loop of InflateCodes, on its own so that its state stays in
// registers: symbols while in is at most inLimit (FAST_IN_MARGIN bytes of
// the chunk left) and pos below FAST_POS_LIMIT. INFLATE_OK after the
// end-of-block code, INFLATE_DAMAGED, or -1 when it leaves for the careful
// way.
[[gnu::always_inline]] inline int
FastCodesBody(FastRun &run, const BYTE *const inLimit, BYTE *const win,
              const HuftEntry *const *litPlaces,
              const HuftEntry *const *distPlaces) {
  constexpr unsigned litMask = (1u << LIT_ACCEL_BITS) - 1;
  constexpr unsigned distMask = (1u << DIST_ACCEL_BITS) - 1;
  const Accel *const litAccel = s_litAccel;
  const Accel *const distAccel = s_distAccel;
  const BYTE *in = run.in;
  BitWord buf = run.buf;
  // The bits held are the low byte; what lies above it is never looked at,
  // so a whole entry can be subtracted (its low byte is the bits it takes).
  unsigned count = run.count;
  BYTE *out = win + run.pos;
  BYTE *const outLimit = win + FAST_POS_LIMIT;
  const BYTE *const prev = run.prev;
  const BYTE *const low = StraightFrom(win, prev);
  int result = -1;
  // Top up to 56..63 bits; the bits above count may hold part of the next
  // byte, which the next top-up ORs in again unchanged.
  auto refill = [&] {
    BitWord word;
    std::memcpy(&word, in, 8);
    buf |= word << (count & 63);
    in += (~count >> 3) & 7;
    count |= REFILL_BITS;
  };
  // An entry's bits taken are below 64, so its low six bits are the shift.
  auto consume = [&](Accel e) {
    buf >>= e & 63;
    count -= e;
  };
  refill();
  // The entry of the next literal/length code is looked up as soon as its
  // bits are there, before the previous match is copied.
  Accel e = litAccel[buf & litMask];
  for (;;) {
    if (e & ACC_LITERAL) {
      consume(e);
      *out++ = static_cast<BYTE>(e >> ACC_VALUE_SHIFT);
      e = litAccel[buf & litMask];
      if (e & ACC_LITERAL) {
        consume(e);
        *out++ = static_cast<BYTE>(e >> ACC_VALUE_SHIFT);
        e = litAccel[buf & litMask];
        if (e & ACC_LITERAL) {
          consume(e);
          *out++ = static_cast<BYTE>(e >> ACC_VALUE_SHIFT);
          e = litAccel[buf & litMask];
        }
      }
      if (in > inLimit || out >= outLimit) {
        break;
      }
      // The top-up adds bits above those the entry was looked up with.
      refill();
      continue;
    }
    if (e & ACC_EXCEPTION) {
      const Accel kind = e & ACC_KIND_MASK;
      if (kind == ACC_LINK) {
        e = AccResolve(e, buf, litPlaces); // a long code: the chain
        continue;
      }
      if (kind == ACC_END) {
        consume(e);
        result = INFLATE_OK;
      } else {
        result = INFLATE_DAMAGED;
      }
      break;
    }
    // The code and its extra bits go in one shift.
    const unsigned length = AccWithExtra(e, buf);
    consume(e);
    // The distance's entry, and after it the next code's entry before the
    // match is copied. A block without distance codes has a root of
    // ACC_BAD.
    e = distAccel[buf & distMask];
    if (e & ACC_EXCEPTION) {
      if ((e & ACC_KIND_MASK) == ACC_LINK) {
        e = AccResolve(e, buf, distPlaces);
      }
      if (e & ACC_EXCEPTION) {
        result = INFLATE_DAMAGED;
        break;
      }
    }
    const unsigned dist = AccWithExtra(e, buf);
    consume(e);
    e = litAccel[buf & litMask];
    CopyMatch(win, low, prev, out, dist, length);
    out += length;
    if (in > inLimit || out >= outLimit) {
      break;
    }
    refill(); // above the bits of the entry just looked up
  }
  run.in = in;
  run.buf = buf;
  run.count = count & 0xFF;
  run.pos = static_cast<unsigned>(out - win);
  return result;
}

// The fast loop alone is optimised harder than the rest of the file in an
// optimised gcc build: a fiftieth faster for 4 KB of stub. Where a BMI2
// copy stands beside it, the plain copy serves only processors without
// BMI2 and stays at the file's level: 480 bytes of stub.
#if defined(NDEBUG) && defined(__GNUC__) && !defined(__clang__)
#define TV_FAST_LOOP_OPTIMIZE gnu::optimize("O3"),
#else
#define TV_FAST_LOOP_OPTIMIZE
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TV_PLAIN_LOOP_OPTIMIZE
#else
#define TV_PLAIN_LOOP_OPTIMIZE TV_FAST_LOOP_OPTIMIZE
#endif

[[TV_PLAIN_LOOP_OPTIMIZE gnu::noinline]] int
FastCodesPlain(FastRun &run, const BYTE *inLimit, BYTE *win,
               const HuftEntry *const *lit, const HuftEntry *const *dist) {
  return FastCodesBody(run, inLimit, win, lit, dist);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same loop where the processor has BMI2: shifts by a register and
// "the low n bits" become one instruction each (a twentieth faster).
[[ TV_FAST_LOOP_OPTIMIZE gnu::noinline, gnu::target("bmi2") ]] int
FastCodesBmi2(FastRun &run, const BYTE *inLimit, BYTE *win,
              const HuftEntry *const *lit, const HuftEntry *const *dist) {
  return FastCodesBody(run, inLimit, win, lit, dist);
}

bool HaveBmi2() {
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_BMI2) != 0;
}

const bool g_haveBmi2 = HaveBmi2();
bool g_useBmi2 = g_haveBmi2;

int FastCodes(FastRun &run, const BYTE *inLimit, BYTE *win,
              const HuftEntry *const *lit, const HuftEntry *const *dist) {
  return g_useBmi2 ? FastCodesBmi2(run, inLimit, win, lit, dist)
                   : FastCodesPlain(run, inLimit, win, lit, dist);
}
#else
constexpr bool g_haveBmi2 = false;
bool g_useBmi2 = false;

int FastCodes(FastRun &run, const BYTE *inLimit, BYTE *win,
              const HuftEntry *const *lit, const HuftEntry *const *dist) {
  return FastCodesPlain(run, inLimit, win, lit, dist);
}
#endif

} // namespace

bool InflateUseBmi2(bool on) {
  g_useBmi2 = on && g_haveBmi2;
  return g_useBmi2;
}

int Inflate() {
  g_bitBuf = 0;
  g_bitCount = 0;
  g_windowPos = 0;
  s_chunkStart = g_inPtr;
  // The ring is in g_window: the first lap goes into the second place. The
  // routines keep g_windowPos where they stand at every exit and before
  // every call that may unwind, so that the ring can be put together.
  s_prevLap = reinterpret_cast<const BYTE *>(g_window);
  s_lap = s_laps + WINDOW_SIZE;
  struct Rest {
    Rest() = default;
    Rest(const Rest &) = delete;
    Rest &operator=(const Rest &) = delete;
    ~Rest() { RestoreWindow(); }
  } const rest;
  WORD last = 0;
  do {
    const int r = InflateBlock(&last);
    if (r != INFLATE_OK) {
      return r;
    }
  } while (last == 0);
  // Bits left after the last block are dropped.
  if (FlushWindowFrom(s_lap, g_windowPos) != 0) {
    return INFLATE_DAMAGED;
  }
  return INFLATE_OK;
}

int InflateBlock(WORD *last) {
  Bits b = LoadBits();
  NeedBits(b, 1);
  *last = static_cast<WORD>(TakeBits(b, 1));
  if (!DropBits(b, 1)) {
    return INFLATE_DAMAGED;
  }
  NeedBits(b, 2);
  const unsigned type = TakeBits(b, 2);
  if (!DropBits(b, 2)) {
    return INFLATE_DAMAGED;
  }
  StoreBits(b);
  switch (type) {
  case 0:
    return InflateStored();
  case 1:
    return InflateFixed();
  case 2:
    return InflateDynamic();
  default:
    return INFLATE_RESERVED;
  }
}

int InflateStored() {
  Bits b = LoadBits();
  // The block starts at the next byte boundary.
  if (!DropBits(b, b.count & 7)) {
    return INFLATE_DAMAGED;
  }
  NeedBits(b, 16);
  unsigned len = TakeBits(b, 16);
  if (!DropBits(b, 16)) {
    return INFLATE_DAMAGED;
  }
  NeedBits(b, 16);
  if (len != (~TakeBits(b, 16) & 0xFFFF)) {
    return INFLATE_DAMAGED;
  }
  if (!DropBits(b, 16)) {
    return INFLATE_DAMAGED;
  }

  BYTE *win = s_lap;
  unsigned pos = g_windowPos;
  while (len > 0) {
    if (b.count == 0 && g_inCount > 0) {
      // Straight from the input chunk.
      unsigned k = g_inCount;
      if (k > len) {
        k = len;
      }
      if (k > WINDOW_SIZE - pos) {
        k = WINDOW_SIZE - pos;
      }
      std::memcpy(win + pos, g_inPtr, k);
      g_inPtr += k;
      g_inCount = static_cast<WORD>(g_inCount - k);
      pos += k;
      len -= k;
    } else {
      g_windowPos = static_cast<WORD>(pos);
      NeedBits(b, 8);
      const BYTE byte = static_cast<BYTE>(b.buf);
      if (!DropBits(b, 8)) {
        return INFLATE_DAMAGED; // nothing past the input reaches the window
      }
      win[pos++] = byte;
      --len;
    }
    if (pos == WINDOW_SIZE) {
      if (!NextLap()) {
        return INFLATE_DAMAGED;
      }
      win = s_lap;
      pos = 0;
    }
  }
  StoreBits(b);
  g_windowPos = static_cast<WORD>(pos);
  return INFLATE_OK;
}

int InflateFixed() {
  WORD lengths[HUFT_MAX_SYMBOLS];
  WORD v = 0;
  for (; v < 144; ++v) {
    lengths[v] = 8;
  }
  for (; v < 256; ++v) {
    lengths[v] = 9;
  }
  for (; v < 280; ++v) {
    lengths[v] = 7;
  }
  for (; v < 288; ++v) {
    lengths[v] = 8;
  }
  // The fixed code's wide roots are made once, in the builder's walk as a
  // dynamic block's are, and kept while no dynamic block replaces them.
  const bool makeRoots = s_accelHolds != ACCEL_FIXED;
  if (makeRoots) {
    MakeWideWordsOnce();
    s_accelHolds = ACCEL_NONE; // until both are whole
  }
  const HuftWideRoot litWide =
      WideRootOf(s_litAccel, LIT_ACCEL_BITS, s_litWords, nullptr);
  HuftChain lit;
  WORD litBits = FIXED_LIT_BITS;
  int r =
      BuildHuftTableWide(lengths, 288, 257, LengthBase, LengthExtra, lit.Out(),
                         &litBits, makeRoots ? &litWide : nullptr);
  if (r != HUFT_COMPLETE) {
    return r;
  }
  const DWORD litBytes = g_huftLastBytes;

  for (v = 0; v < 30; ++v) {
    lengths[v] = 5;
  }
  const HuftWideRoot distWide =
      WideRootOf(s_distAccel, DIST_ACCEL_BITS, s_distWords, nullptr);
  HuftChain dist;
  WORD distBits = FIXED_DIST_BITS;
  // Incomplete: codes 30 and 31 carry no symbol. Accepted.
  r = BuildHuftTableWide(lengths, 30, 0, DistBase, DistExtra, dist.Out(),
                         &distBits, makeRoots ? &distWide : nullptr);
  if (r > HUFT_INCOMPLETE) {
    return r;
  }
  NoteBlockPeak(litBytes + g_huftLastBytes);
  if (makeRoots) {
    s_accelHolds = ACCEL_FIXED;
  }
  r = InflateCodes(lit.Get(), dist.Get(), litBits, distBits);
  return r != INFLATE_OK ? INFLATE_DAMAGED : INFLATE_OK;
}

namespace {

// The repeat codes 16, 17 and 18 of a dynamic header: their extra bits and
// the count those start from. 16 repeats the length before it, 17 and 18
// repeat zeros, which then count as the length before.
struct RepeatCode {
  unsigned bits;
  unsigned base;
};
constexpr RepeatCode RepeatCodes[3] = {{2, 3}, {3, 3}, {7, 11}};

inline WORD RepeatedLength(WORD sym, WORD previous) {
  return sym == 16 ? previous : WORD{0};
}

// Reads code lengths from the input chunk while 8 bytes are left in it,
// with the bit buffer in registers and one load per top-up: at most 7 + 7
// bits a length, so a buffer of 14 or more bits needs no test per field.
// Stops at the first length it cannot be sure of (fewer than 8 bytes left)
// and leaves the rest, and any damage, to the byte-at-a-time loop, with the
// buffer's bits above its count clear as that loop expects. Returns false
// on a damaged length.
bool ReadLengthsFromChunk(Bits &b, const HuftEntry *clTable, unsigned clBits,
                          WORD *lengths, unsigned total, unsigned *at,
                          WORD *previous, WORD *counts) {
  if (b.phantom != 0) {
    return true;
  }
  const BYTE *in = g_inPtr;
  unsigned left = g_inCount;
  BitWord buf = b.buf;
  unsigned count = b.count;
  unsigned i = *at;
  WORD prev = *previous;
  const unsigned mask = (1u << clBits) - 1;
  bool ok = true;
  while (i < total) {
    if (count < 14) {
      if (left < 8) {
        break;
      }
      std::uint64_t word;
      std::memcpy(&word, in, sizeof word);
      const unsigned take = (63 - count) >> 3;
      in += take;
      left -= take;
      buf |= word << count;
      count += take * 8;
    }
    const HuftEntry t = clTable[buf & mask];
    if (t.op == OP_INVALID) {
      break; // damaged: the careful loop says so
    }
    buf >>= t.bits;
    count -= t.bits;
    const WORD sym = t.val;
    if (sym < 16) {
      lengths[i++] = sym;
      ++counts[sym];
      prev = sym;
      continue;
    }
    const RepeatCode rc = RepeatCodes[sym - 16];
    unsigned repeat =
        rc.base + static_cast<unsigned>(buf & ((BitWord{1} << rc.bits) - 1));
    buf >>= rc.bits;
    count -= rc.bits;
    const WORD value = RepeatedLength(sym, prev);
    prev = value;
    if (i + repeat > total) {
      ok = false;
      break;
    }
    counts[value] = static_cast<WORD>(counts[value] + repeat);
    while (repeat-- > 0) {
      lengths[i++] = value;
    }
  }
  g_inPtr = in;
  g_inCount = static_cast<WORD>(left);
  b.buf = LowBits(buf, count);
  b.count = count;
  *at = i;
  *previous = prev;
  return ok;
}

} // namespace

int InflateDynamic() {
  Bits b = LoadBits();
  NeedBits(b, 5);
  const unsigned nLit = 257 + TakeBits(b, 5);
  if (!DropBits(b, 5)) {
    return INFLATE_DAMAGED;
  }
  NeedBits(b, 5);
  const unsigned nDist = 1 + TakeBits(b, 5);
  if (!DropBits(b, 5)) {
    return INFLATE_DAMAGED;
  }
  NeedBits(b, 4);
  const unsigned nCodeLen = 4 + TakeBits(b, 4);
  if (!DropBits(b, 4)) {
    return INFLATE_DAMAGED;
  }
  if (nLit > 286 || nDist > 30) {
    return INFLATE_DAMAGED;
  }

  // The code-length lengths first, then the literal/length and distance
  // lengths as one sequence in the same array.
  WORD lengths[286 + 30];
  unsigned j = 0;
  for (; j < nCodeLen; ++j) {
    NeedBits(b, 3);
    lengths[CodeLengthOrder[j]] = static_cast<WORD>(TakeBits(b, 3));
    if (!DropBits(b, 3)) {
      return INFLATE_DAMAGED;
    }
  }
  for (; j < 19; ++j) {
    lengths[CodeLengthOrder[j]] = 0;
  }
  HuftChain codeLengths;
  WORD clBits = CODE_LENGTH_BITS;
  int r = BuildHuftTable(lengths, 19, 19, nullptr, nullptr, codeLengths.Out(),
                         &clBits);
  if (r != HUFT_COMPLETE) {
    return r;
  }
  const DWORD clBytes = g_huftLastBytes;
  const HuftEntry *const clTable = codeLengths.Get();

  // Its root is as wide as its longest code: one lookup per length.
  const unsigned total = nLit + nDist;
  unsigned i = 0;
  WORD previous = 0;
  // How many of all the lengths read are of each value: the literal/length
  // set's counts are these less the distance set's, and its builder need
  // not count them again. The count rides on the reading, which waits on
  // each length's look-up anyway.
  WORD counts[16] = {};
  if (clTable != nullptr &&
      !ReadLengthsFromChunk(b, clTable, clBits, lengths, total, &i, &previous,
                            counts)) {
    return INFLATE_DAMAGED;
  }
  while (i < total) {
    if (clTable == nullptr) {
      return INFLATE_DAMAGED; // no code-length code at all
    }
    NeedBits(b, clBits);
    const HuftEntry t = clTable[TakeBits(b, clBits)];
    if (t.op == OP_INVALID) {
      return INFLATE_DAMAGED; // the unused pattern of a one-code set
    }
    if (!DropBits(b, t.bits)) {
      return INFLATE_DAMAGED;
    }
    const WORD sym = t.val;
    if (sym < 16) {
      lengths[i++] = sym;
      ++counts[sym];
      previous = sym;
      continue;
    }
    const RepeatCode rc = RepeatCodes[sym - 16];
    NeedBits(b, rc.bits);
    unsigned repeat = rc.base + TakeBits(b, rc.bits);
    if (!DropBits(b, rc.bits)) {
      return INFLATE_DAMAGED;
    }
    const WORD value = RepeatedLength(sym, previous); // before any, 0
    previous = value;
    // A repeat may run from the literal/length lengths into the distance
    // lengths, but not past the last.
    if (i + repeat > total) {
      return INFLATE_DAMAGED;
    }
    counts[value] = static_cast<WORD>(counts[value] + repeat);
    while (repeat-- > 0) {
      lengths[i++] = value;
    }
  }
  codeLengths.Free();
  StoreBits(b);

  // The wide roots are filled in the builder's walk: from here on they hold
  // this block's code or nothing of use, whatever the outcome.
  MakeWideWordsOnce();
  s_accelHolds = ACCEL_NONE;
  HuftChain lit;
  WORD litBits = DYNAMIC_LIT_BITS;
  for (unsigned k = nLit; k < total; ++k) {
    --counts[lengths[k]]; // what is left counts the literal/length set
  }
  const HuftWideRoot litWide =
      WideRootOf(s_litAccel, LIT_ACCEL_BITS, s_litWords, counts);
  r = BuildHuftTableWide(lengths, static_cast<WORD>(nLit), 257, LengthBase,
                         LengthExtra, lit.Out(), &litBits, &litWide);
  if (r != HUFT_COMPLETE) {
    return r;
  }
  const DWORD litBytes = g_huftLastBytes;
  HuftChain dist;
  WORD distBits = DYNAMIC_DIST_BITS;
  const HuftWideRoot distWide =
      WideRootOf(s_distAccel, DIST_ACCEL_BITS, s_distWords, nullptr);
  r = BuildHuftTableWide(lengths + nLit, static_cast<WORD>(nDist), 0, DistBase,
                         DistExtra, dist.Out(), &distBits, &distWide);
  if (r != HUFT_COMPLETE) {
    return r;
  }
  NoteBlockPeak(clBytes > litBytes + g_huftLastBytes
                    ? clBytes
                    : litBytes + g_huftLastBytes);

  if (lit.Get() != nullptr) {
    if (dist.Get() == nullptr) {
      for (Accel &a : s_distAccel) {
        a = ACC_EXCEPTION | ACC_BAD; // a length with no distance code
      }
    }
    s_accelHolds = ACCEL_READY;
  }
  r = InflateCodes(lit.Get(), dist.Get(), litBits, distBits);
  return r != INFLATE_OK ? INFLATE_DAMAGED : INFLATE_OK;
}

int InflateCodes(const HuftEntry *litTable, const HuftEntry *distTable,
                 WORD litBits, WORD distBits) {
  if (litTable == nullptr) {
    return INFLATE_DAMAGED; // an empty literal/length code: nothing to read
  }
  const HuftEntry *litPlaces[HUFT_MAX_SYMBOLS];
  const HuftEntry *distPlaces[HUFT_MAX_SYMBOLS];
  if (!ChainDirectory(litTable, litPlaces) ||
      !ChainDirectory(distTable, distPlaces)) {
    return INFLATE_DAMAGED;
  }

  // The block's routine has filled the wide roots from the code lengths
  // (a fixed block perhaps in an earlier block); otherwise they are made
  // from the chains here.
  if (s_accelHolds == ACCEL_NONE) {
    BuildAccel(s_litAccel, LIT_ACCEL_BITS, litPlaces, litBits);
    if (distTable != nullptr) {
      BuildAccel(s_distAccel, DIST_ACCEL_BITS, distPlaces, distBits);
    } else {
      for (Accel &a : s_distAccel) {
        a = ACC_EXCEPTION | ACC_BAD; // a length with no distance code
      }
    }
  }
#ifndef NDEBUG
  else {
    CheckAccelAgainstChains(litPlaces,
                            distTable != nullptr ? distPlaces : nullptr,
                            litBits, distBits);
  }
#endif
  if (s_accelHolds == ACCEL_READY) {
    s_accelHolds = ACCEL_NONE; // good for this block only
  }

  Bits b = LoadBits();
  BYTE *win = s_lap;
  unsigned pos = g_windowPos;

  for (;;) {
    // ---- Fast loop: enough input in the chunk and room in the window.
    if (g_inCount >= FAST_IN_MARGIN && pos < FAST_POS_LIMIT) {
      FastRun run{g_inPtr, b.buf, b.count, pos, s_prevLap};
      const int result = FastCodes(run, g_inPtr + (g_inCount - FAST_IN_MARGIN),
                                   win, litPlaces, distPlaces);
      const BYTE *const in = run.in;
      const BitWord buf = run.buf;
      const unsigned count = run.count;
      pos = run.pos;
      g_inCount = static_cast<WORD>(g_inCount - (in - g_inPtr));
      g_inPtr = in;
      b.buf = LowBits(buf, count);
      b.count = count;
      if (result == INFLATE_OK) {
        StoreBits(b);
        g_windowPos = static_cast<WORD>(pos);
        return INFLATE_OK;
      }
      if (result == INFLATE_DAMAGED) {
        g_windowPos = static_cast<WORD>(pos);
        return INFLATE_DAMAGED;
      }
    }

    // ---- One symbol the careful way.
    g_windowPos = static_cast<WORD>(pos); // a fetch may unwind
    NeedBits(b, litBits);
    HuftEntry t = litTable[TakeBits(b, litBits)];
    while (t.op > OP_LITERAL) {
      if (t.op == OP_INVALID || !DropBits(b, t.bits)) {
        return INFLATE_DAMAGED;
      }
      const unsigned k = t.op - 16u;
      NeedBits(b, k);
      t = litPlaces[t.val][TakeBits(b, k)];
    }
    if (!DropBits(b, t.bits)) {
      return INFLATE_DAMAGED;
    }
    if (t.op == OP_LITERAL) {
      win[pos++] = static_cast<BYTE>(t.val);
      if (pos == WINDOW_SIZE) {
        if (!NextLap()) {
          return INFLATE_DAMAGED;
        }
        win = s_lap;
        pos = 0;
      }
      continue;
    }
    if (t.op == OP_END_OF_BLOCK) {
      StoreBits(b);
      g_windowPos = static_cast<WORD>(pos);
      return INFLATE_OK;
    }
    unsigned e = t.op;
    NeedBits(b, e);
    unsigned length = t.val + TakeBits(b, e);
    if (!DropBits(b, e)) {
      return INFLATE_DAMAGED;
    }

    if (distTable == nullptr) {
      return INFLATE_DAMAGED;
    }
    NeedBits(b, distBits);
    t = distTable[TakeBits(b, distBits)];
    while (t.op > OP_LITERAL) {
      if (t.op == OP_INVALID || !DropBits(b, t.bits)) {
        return INFLATE_DAMAGED;
      }
      const unsigned k = t.op - 16u;
      NeedBits(b, k);
      t = distPlaces[t.val][TakeBits(b, k)];
    }
    if (!DropBits(b, t.bits)) {
      return INFLATE_DAMAGED;
    }
    e = t.op;
    NeedBits(b, e);
    unsigned from = (pos - t.val - TakeBits(b, e)) & 0xFFFF;
    if (!DropBits(b, e)) {
      return INFLATE_DAMAGED;
    }

    // Copy in pieces that end at the window's end, byte by byte, so that a
    // source overlapping the bytes being written repeats them.
    while (length > 0) {
      from &= WINDOW_SIZE - 1;
      unsigned piece = WINDOW_SIZE - (from > pos ? from : pos);
      if (piece > length) {
        piece = length;
      }
      length -= piece;
      // From the position on, the ring's bytes are the previous lap's.
      const BYTE *const src = from < pos ? win : s_prevLap;
      do {
        win[pos++] = src[from++];
      } while (--piece > 0);
      if (pos == WINDOW_SIZE) {
        if (!NextLap()) {
          return INFLATE_DAMAGED;
        }
        win = s_lap;
        pos = 0;
      }
    }
  }
}
