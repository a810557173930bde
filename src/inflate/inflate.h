// The deflate decoder (raw deflate, RFC 1951) and its Huffman tables.
//
// Inflate reads its input and hands on its output only through the seam of
// inflate/inflate_io.h (read ahead, hand back, FlushWindow), which the byte
// layer defines; it does not know whether it works on a member of the
// archive or on a block in memory.
#pragma once

#include "platform/platform.h"

constexpr WORD WINDOW_SIZE = 32768;       // bytes of the window in use
constexpr WORD WINDOW_BLOCK_SIZE = 32776; // as allocated

// ---- Results --------------------------------------------------------------
// Inflate and its block routines:
constexpr int INFLATE_OK = 0;       // the last block ended normally
constexpr int INFLATE_DAMAGED = 1;  // malformed data, or input used up
constexpr int INFLATE_RESERVED = 2; // block type 3, or an over-subscribed code
// BuildHuftTable:
constexpr int HUFT_COMPLETE = 0;       // complete, empty, or one 1-bit code
constexpr int HUFT_INCOMPLETE = 1;     // tables built; the caller frees them
constexpr int HUFT_OVERSUBSCRIBED = 2; // nothing allocated

// ---- Huffman tables -------------------------------------------------------
// One entry of a lookup table. Entry index = the next j input bits, the
// first bit to arrive in bit 0.
//
//   | op       | meaning                             | val              |
//   |----------|-------------------------------------|------------------|
//   | 0..13    | base value; op extra bits follow    | base length/dist |
//   | 15       | end-of-block symbol (256 and above) | the symbol       |
//   | 16       | literal byte (below 256)            | the symbol       |
//   | 17..32   | link to a sub-table of op-16 bits   | sub-table number |
//   | 99       | no symbol (filler, or extra 99)     | 0                |
//
// bits: input bits this entry accounts for at its level; for a link, the
// index width of the table that holds it.
struct HuftEntry {
  BYTE op;
  BYTE bits;
  WORD val;
};
static_assert(sizeof(HuftEntry) == 4, "table entries are four bytes");

constexpr BYTE OP_END_OF_BLOCK = 15;
constexpr BYTE OP_LITERAL = 16;
constexpr BYTE OP_INVALID = 99;

// The chain's entry for symbol v of a set whose first s symbols are
// literals and the end of block, the rest taken from base and extra (its
// bits left 0).
inline HuftEntry HuftEntryOf(unsigned v, unsigned s, const WORD *base,
                             const WORD *extra) {
  HuftEntry e{};
  if (v < s) {
    e.op = v < 256 ? OP_LITERAL : OP_END_OF_BLOCK;
    e.val = static_cast<WORD>(v);
  } else {
    e.op = static_cast<BYTE>(extra[v - s] & 0xFF);
    e.val = base[v - s];
  }
  return e;
}

constexpr WORD HUFT_MAX_SYMBOLS = 288;
constexpr WORD HUFT_MAX_LENGTH = 16;

// Each table lives in its own local block: a header holding the link to the
// next table of the chain, then the 2^j entries. A link entry's val is the
// sub-table's place in its chain (the root is 0, the first block made after
// it 1, ...): a 16-bit number that any host can hold, where a pointer would
// not fit. The header is one pointer wide, rounded up to whole entries.
constexpr UINT HUFT_HEADER_BYTES =
    (sizeof(HuftEntry *) + sizeof(HuftEntry) - 1) / sizeof(HuftEntry) *
    sizeof(HuftEntry);

// Builds the tables for n code lengths (0 = no code). Symbols below s are
// simple (their own value, OP_LITERAL below 256, OP_END_OF_BLOCK from 256);
// symbol v >= s takes base[v - s] and the low byte of extra[v - s].
// *lookupBits: in, the wished root width; out, the width used. On results 0
// and 1 *table is the root, or none for an empty code; on result 2 neither
// is set. When a block cannot be had the chain is released, *table cleared
// and "not enough memory" shown (FatalMessage unwinds with code 2).
int BuildHuftTable(const WORD *lengths, WORD n, WORD s, const WORD *base,
                   const WORD *extra, HuftEntry **table, WORD *lookupBits);
// A wider root beside the chain, filled in the same walk over the codes
// (no second sort, count or code stepping). An entry of a code of length
// len <= width is word[v] + len * perBit[v] for its symbol v, at the code's
// index and every index that begins with it; a longer code leaves
// longCode | l << longShift (l: the chain's root width) at the index of its
// first width bits; the filler codes of an incomplete set take filler
// (the fixed distance code's two unused codes, the unused code of a
// one-code set). When the result is complete or incomplete the root holds
// the set; when over-subscribed, nothing of use. chainWord gives each
// symbol's chain entry as stored (op | val << 16, bits left 0), the one
// that s, base and extra give.
struct HuftWideRoot {
  // When not null, how many of the n lengths are of each value 0..15 (none
  // is longer): the builder takes these instead of counting.
  const WORD *counts;
  DWORD *root; // 2^width entries
  unsigned width;
  const DWORD *chainWord; // by symbol
  const DWORD *word;      // by symbol
  const DWORD *perBit;    // by symbol
  DWORD longCode;
  unsigned longShift;
  DWORD filler;
};
// BuildHuftTable, and when wide is not null its wide root as well.
int BuildHuftTableWide(const WORD *lengths, WORD n, WORD s, const WORD *base,
                       const WORD *extra, HuftEntry **table, WORD *lookupBits,
                       const HuftWideRoot *wide);
// Releases every block of the chain that begins at table (none: nothing).
int FreeHuftTable(HuftEntry *table);
// The next table of the chain after table, or none.
HuftEntry *HuftNextTable(const HuftEntry *table);
// The table at place index of the chain that begins at root, or none.
const HuftEntry *HuftChainTable(const HuftEntry *root, WORD index);

// Owns one chain and releases it when it goes out of scope, also when an
// unwind passes (a write error, the user's abort, a failed allocation).
class HuftChain {
public:
  HuftChain() = default;
  HuftChain(const HuftChain &) = delete;
  HuftChain &operator=(const HuftChain &) = delete;
  ~HuftChain() { Free(); }
  HuftEntry **Out() { return &root_; }
  HuftEntry *Get() const { return root_; }
  void Free() {
    FreeHuftTable(root_);
    root_ = nullptr;
  }

private:
  HuftEntry *root_ = nullptr;
};

// Table blocks allocated and not yet freed (a leak shows here), the bytes
// of local heap that the last BuildHuftTable call took, and the most that
// the tables of one block held at once since the figure was set to 0.
extern DWORD g_huftBlocksInUse;
extern DWORD g_huftLastBytes;
extern DWORD g_huftBlockPeak;

// ---- Constant tables ------------------------------------------------------
extern const WORD CodeLengthOrder[19];
extern const WORD LengthBase[31];
extern const WORD LengthExtra[31];
extern const WORD DistBase[30];
extern const WORD DistExtra[30];
extern const WORD BitMasks[17];

// ---- Decoder state --------------------------------------------------------
extern DWORD g_bitBuf;
extern WORD g_bitCount;
extern WORD g_windowPos;
extern WORD g_inByte;
extern HLOCAL g_window;

// Decodes one raw deflate stream through the window. The caller has set up
// the input and output of the byte layer. The window keeps its contents
// from stream to stream.
int Inflate();
// Whether the fast loop takes its BMI2 form where the processor has it (the
// default); off, the plain form runs. Returns the form now in use.
bool InflateUseBmi2(bool on);
int InflateBlock(WORD *last);
int InflateStored();
int InflateFixed();
int InflateDynamic();
// Decodes the codes of one Huffman block up to its end-of-block code.
int InflateCodes(const HuftEntry *litTable, const HuftEntry *distTable,
                 WORD litBits, WORD distBits);
