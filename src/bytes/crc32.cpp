// CRC-32 of ZIP. Two ways to the same values:
//
// - Tables (every host, and short lengths): sixteen bytes a step over
//   sixteen tables derived from the one table of 256 entries (slicing by
//   sixteen); the sixteen lookups of a step are independent, so they
//   overlap.
// - Folding (x86-64 processors with carry-less multiply, checked at run
//   time): four 128-bit lanes of the data are folded forward with
//   carry-less products by constants x^k mod P, which keeps them congruent
//   to the data modulo P; what is left is one 16-byte block whose CRC the
//   tables give. Where the processor multiplies 256-bit registers too,
//   eight lanes at a time; with 512-bit registers, sixteen.
#include "bytes/crc32.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TV_CRC_FOLDING 1
#include <cpuid.h>
#include <immintrin.h>
#endif

using namespace w16;

DWORD g_crc;
DWORD g_crcTable[256];

namespace {
constexpr DWORD CRC_POLYNOMIAL = 0xEDB88320;
constexpr int CRC_SLICES = 16;
DWORD g_crcSlices[CRC_SLICES][256];

inline DWORD Load32(const BYTE *p) {
  DWORD v;
  std::memcpy(&v, p, 4); // little-endian hosts only, as the formats are
  return v;
}

DWORD TableUpdate(DWORD c, const BYTE *p, DWORD n) {
  const auto &t = g_crcSlices;
  while (n >= 16) {
    const DWORD a = Load32(p) ^ c;
    const DWORD b = Load32(p + 4);
    const DWORD d = Load32(p + 8);
    const DWORD e = Load32(p + 12);
    c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^
        t[12][a >> 24] ^ t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^
        t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^ t[7][d & 0xFF] ^
        t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^
        t[3][e & 0xFF] ^ t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^
        t[0][e >> 24];
    p += 16;
    n -= 16;
  }
  while (n-- > 0) {
    c = g_crcTable[(c ^ *p++) & 0xFF] ^ (c >> 8);
  }
  return c;
}

#ifdef TV_CRC_FOLDING

// The folding constants, computed here rather than written out.
//
// Bits in the CRC's reflected order: the first bit of the data (bit 0 of
// its first byte) is the highest power of x. A 16-byte lane loaded little-
// endian therefore holds V(x) with register bit i the coefficient of
// x^(127-i); its low 64 bits are the upper half H and its high 64 bits the
// lower half L: V = H x^64 + L.
//
// Moving a lane F bits further on multiplies it by x^F, and modulo P
//   V x^F = H x^(F+64) + L x^F == H (x^(F+64) mod P) + L (x^F mod P),
// which again fits in 128 bits (degree at most 63 + 31 + 1) and is added to
// the lane found F bits later.
//
// A carry-less product of two 64-bit values whose bit j stands for
// x^(63-j) lands in a 128-bit result whose bit k stands for x^(126-k),
// i.e. read as a lane it is x times the product. A constant for x^E mod P
// (degree at most 31) is kept with the coefficient of x^d in bit 32-d,
// which reads as x^31 times it; so the product with a half reads as
// x^32 * half * (x^E mod P), and the constants take E = F + 32 for H and
// E = F - 32 for L.
constexpr std::uint64_t CRC_POLY_NORMAL = 0x104C11DB7; // x^32 + ..., plain

constexpr std::uint64_t FoldConstant(int exponent) {
  std::uint64_t r = 1; // x^0, plain order: bit d is x^d
  for (int i = 0; i < exponent; ++i) {
    r <<= 1;
    if ((r & (std::uint64_t{1} << 32)) != 0) {
      r ^= CRC_POLY_NORMAL;
    }
  }
  std::uint64_t k = 0; // bit 32-d holds the coefficient of x^d
  for (int d = 0; d < 32; ++d) {
    if ((r >> d) & 1) {
      k |= std::uint64_t{1} << (32 - d);
    }
  }
  return k;
}

constexpr int LANE_BITS = 128;
constexpr int FOLD4_BITS = 4 * LANE_BITS; // four lanes at a time
constexpr std::uint64_t K_FOLD4_HIGH = FoldConstant(FOLD4_BITS + 32);
constexpr std::uint64_t K_FOLD4_LOW = FoldConstant(FOLD4_BITS - 32);
constexpr std::uint64_t K_FOLD1_HIGH = FoldConstant(LANE_BITS + 32);
constexpr std::uint64_t K_FOLD1_LOW = FoldConstant(LANE_BITS - 32);
// x^32 mod P is the polynomial without its top term, here in reflected
// order one bit up.
static_assert(FoldConstant(32) == std::uint64_t{CRC_POLYNOMIAL} << 1);

// Below this the tables are as fast as setting up the lanes.
constexpr DWORD FOLD_MIN_BYTES = 64;

__attribute__((target("pclmul,sse4.1"))) inline __m128i
Fold(__m128i lane, __m128i k, __m128i next) {
  const __m128i high = _mm_clmulepi64_si128(lane, k, 0x00); // H * k(H)
  const __m128i low = _mm_clmulepi64_si128(lane, k, 0x11);  // L * k(L)
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// The one lane left, with the whole 16-byte steps after it folded in and
// the bytes after those taken by the tables. The lane is congruent to all
// the data so far: its CRC from a register of 0 is the register after it.
__attribute__((target("pclmul,sse4.1"))) inline DWORD
FinishLane(__m128i v, const BYTE *p, DWORD n) {
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(K_FOLD1_LOW),
                                    static_cast<long long>(K_FOLD1_HIGH));
  while (n >= 16) {
    v = Fold(v, k1, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    p += 16;
    n -= 16;
  }
  BYTE last[16];
  _mm_storeu_si128(reinterpret_cast<__m128i *>(last), v);
  return TableUpdate(TableUpdate(0, last, 16), p, n);
}

__attribute__((target("pclmul,sse4.1"))) DWORD
FoldUpdate(DWORD c, const BYTE *p, DWORD n) {
  auto load = [](const BYTE *q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
  };
  // The register enters as the first 32 bits of the data.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += 64;
  n -= 64;
  const __m128i k4 = _mm_set_epi64x(static_cast<long long>(K_FOLD4_LOW),
                                    static_cast<long long>(K_FOLD4_HIGH));
  while (n >= 64) {
    x0 = Fold(x0, k4, load(p));
    x1 = Fold(x1, k4, load(p + 16));
    x2 = Fold(x2, k4, load(p + 32));
    x3 = Fold(x3, k4, load(p + 48));
    p += 64;
    n -= 64;
  }
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(K_FOLD1_LOW),
                                    static_cast<long long>(K_FOLD1_HIGH));
  __m128i v = Fold(x0, k1, x1);
  v = Fold(v, k1, x2);
  v = Fold(v, k1, x3);
  return FinishLane(v, p, n);
}

// Eight lanes in four 256-bit registers (two lanes each), on processors
// with the wide carry-less multiply: the 128-bit form is held up by its
// multiplier, not by the data, so the wide one folds more bytes a step.
// The eight lanes are then folded one into the next as above.
constexpr int FOLD8_BITS = 8 * LANE_BITS;
constexpr std::uint64_t K_FOLD8_HIGH = FoldConstant(FOLD8_BITS + 32);
constexpr std::uint64_t K_FOLD8_LOW = FoldConstant(FOLD8_BITS - 32);
constexpr DWORD WIDE_MIN_BYTES = 256;

__attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1"))) DWORD
WideUpdate(DWORD c, const BYTE *p, DWORD n) {
  const auto *w = reinterpret_cast<const __m256i *>(p);
  __m256i x[4];
  for (int i = 0; i < 4; ++i) {
    x[i] = _mm256_loadu_si256(w + i);
  }
  // The register enters as the first 32 bits of the data.
  x[0] = _mm256_xor_si256(
      x[0], _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(c))));
  w += 4;
  n -= 128;
  const __m256i k8 = _mm256_set_epi64x(static_cast<long long>(K_FOLD8_LOW),
                                       static_cast<long long>(K_FOLD8_HIGH),
                                       static_cast<long long>(K_FOLD8_LOW),
                                       static_cast<long long>(K_FOLD8_HIGH));
  while (n >= 128) {
    for (int i = 0; i < 4; ++i) {
      const __m256i high = _mm256_clmulepi64_epi128(x[i], k8, 0x00);
      const __m256i low = _mm256_clmulepi64_epi128(x[i], k8, 0x11);
      x[i] = _mm256_xor_si256(_mm256_xor_si256(high, low),
                              _mm256_loadu_si256(w + i));
    }
    w += 4;
    n -= 128;
  }
  p = reinterpret_cast<const BYTE *>(w);
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(K_FOLD1_LOW),
                                    static_cast<long long>(K_FOLD1_HIGH));
  // The lanes in the order of the data: each register holds two in a row.
  __m128i v = _mm256_castsi256_si128(x[0]);
  v = Fold(v, k1, _mm256_extracti128_si256(x[0], 1));
  for (int i = 1; i < 4; ++i) {
    v = Fold(v, k1, _mm256_castsi256_si128(x[i]));
    v = Fold(v, k1, _mm256_extracti128_si256(x[i], 1));
  }
  return FinishLane(v, p, n);
}

// Sixteen lanes in four 512-bit registers (four lanes each), where the
// processor has them. A chunk of 2 KB is only eight steps, so the lanes are
// brought together as a tree (each register folded into the one two or one
// further on, then the halves of what is left) rather than one after
// another, and three-way exclusive ors halve the dependent steps of a fold.
// Left to the 256-bit form in the Windows build, whose compiler cannot
// align a 64-byte register spilled to the stack.
#ifndef _WIN32
#define TV_CRC_FOLD16 1
constexpr int FOLD16_BITS = 16 * LANE_BITS;
constexpr std::uint64_t K_FOLD16_HIGH = FoldConstant(FOLD16_BITS + 32);
constexpr std::uint64_t K_FOLD16_LOW = FoldConstant(FOLD16_BITS - 32);
constexpr int FOLD2_BITS = 2 * LANE_BITS;
constexpr std::uint64_t K_FOLD2_HIGH = FoldConstant(FOLD2_BITS + 32);
constexpr std::uint64_t K_FOLD2_LOW = FoldConstant(FOLD2_BITS - 32);
constexpr DWORD FOLD16_MIN_BYTES = 256;

#define TV_TARGET_FOLD16                                                       \
  __attribute__((target("avx512f,avx512vl,avx2,vpclmulqdq,pclmul,sse4.1")))

TV_TARGET_FOLD16 inline __m512i Fold512(__m512i x, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                   _mm512_clmulepi64_epi128(x, k, 0x11), next,
                                   0x96); // a ^ b ^ c
}

TV_TARGET_FOLD16 inline __m512i Constant512(std::uint64_t high,
                                            std::uint64_t low) {
  return _mm512_broadcast_i32x4(_mm_set_epi64x(static_cast<long long>(low),
                                               static_cast<long long>(high)));
}

TV_TARGET_FOLD16 DWORD Fold16Update(DWORD c, const BYTE *p, DWORD n) {
  __m512i x[4];
  for (int i = 0; i < 4; ++i) {
    x[i] = _mm512_loadu_si512(p + 64 * i);
  }
  // The register enters as the first 32 bits of the data.
  x[0] = _mm512_xor_si512(
      x[0], _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(c))));
  p += 256;
  n -= 256;
  const __m512i k16 = Constant512(K_FOLD16_HIGH, K_FOLD16_LOW);
  while (n >= 256) {
    for (int i = 0; i < 4; ++i) {
      x[i] = Fold512(x[i], k16, _mm512_loadu_si512(p + 64 * i));
    }
    p += 256;
    n -= 256;
  }
  // Registers two apart are eight lanes apart, neighbours four.
  const __m512i k8 = Constant512(K_FOLD8_HIGH, K_FOLD8_LOW);
  x[0] = Fold512(x[0], k8, x[2]);
  x[1] = Fold512(x[1], k8, x[3]);
  x[0] = Fold512(x[0], Constant512(K_FOLD4_HIGH, K_FOLD4_LOW), x[1]);
  // Its halves are two lanes apart, their halves one.
  const __m256i k2 =
      _mm512_castsi512_si256(Constant512(K_FOLD2_HIGH, K_FOLD2_LOW));
  const __m256i y = _mm256_ternarylogic_epi64(
      _mm256_clmulepi64_epi128(_mm512_castsi512_si256(x[0]), k2, 0x00),
      _mm256_clmulepi64_epi128(_mm512_castsi512_si256(x[0]), k2, 0x11),
      _mm512_extracti64x4_epi64(x[0], 1), 0x96);
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(K_FOLD1_LOW),
                                    static_cast<long long>(K_FOLD1_HIGH));
  __m128i v =
      Fold(_mm256_castsi256_si128(y), k1, _mm256_extracti128_si256(y, 1));
  return FinishLane(v, p, n);
}
#endif // _WIN32

// Asked of the processor itself: the runtime's feature probe would link
// its whole table of processor models for two bits.
bool HaveFolding() {
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_PCLMUL) != 0 &&
         (c & bit_SSE4_1) != 0;
}

// The wide multiply and 256-bit registers, which the system must also
// save on a switch.
bool HaveWideFolding() {
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) {
    return false;
  }
  unsigned lo = 0;
  unsigned hi = 0;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6) != 6) {
    return false; // the system keeps no 256-bit registers
  }
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0 &&
         (c & (1u << 10)) != 0; // VPCLMULQDQ
}

#ifdef TV_CRC_FOLD16
// 512-bit registers, and a system that saves them; asked only where the
// 256-bit multiply is there (so xgetbv is known to exist).
bool HaveFold16() {
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  unsigned lo = 0;
  unsigned hi = 0;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  constexpr unsigned kZmmState = 0xE6; // SSE, AVX, opmask, both zmm halves
  constexpr unsigned kAvx512F = 1u << 16;
  constexpr unsigned kAvx512VL = 1u << 31;
  return (lo & kZmmState) == kZmmState &&
         __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 &&
         (b & (kAvx512F | kAvx512VL)) == (kAvx512F | kAvx512VL);
}
#endif

// The widest way the processor has: 0 (tables), 128, 256 or 512 bits.
int WidestFolding() {
  if (!HaveFolding()) {
    return 0;
  }
  if (!HaveWideFolding()) {
    return 128;
  }
#ifdef TV_CRC_FOLD16
  if (HaveFold16()) {
    return 512;
  }
#endif
  return 256;
}

const int g_widestFolding = WidestFolding();
int g_folding = g_widestFolding;

#endif // TV_CRC_FOLDING

} // namespace

void BuildCrcTable() {
  for (DWORD n = 0; n < 256; ++n) {
    DWORD c = n;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1) ? (c >> 1) ^ CRC_POLYNOMIAL : c >> 1;
    }
    g_crcTable[n] = c;
    g_crcSlices[0][n] = c;
  }
  for (int s = 1; s < CRC_SLICES; ++s) {
    for (int n = 0; n < 256; ++n) {
      const DWORD prev = g_crcSlices[s - 1][n];
      g_crcSlices[s][n] = (prev >> 8) ^ g_crcSlices[0][prev & 0xFF];
    }
  }
}

void Crc32Update(const void *data, DWORD n) {
  const BYTE *p = static_cast<const BYTE *>(data);
#ifdef TV_CRC_FOLDING
  if (g_folding != 0 && n >= FOLD_MIN_BYTES) {
#ifdef TV_CRC_FOLD16
    if (g_folding == 512 && n >= FOLD16_MIN_BYTES) {
      g_crc = Fold16Update(g_crc, p, n);
      return;
    }
#endif
    g_crc = g_folding >= 256 && n >= WIDE_MIN_BYTES ? WideUpdate(g_crc, p, n)
                                                    : FoldUpdate(g_crc, p, n);
    return;
  }
#endif
  g_crc = TableUpdate(g_crc, p, n);
}

int Crc32UseFolding(int bits) {
#ifdef TV_CRC_FOLDING
  static constexpr int kWidths[] = {512, 256, 128};
  g_folding = 0;
  for (const int width : kWidths) {
    if (width <= bits && width <= g_widestFolding) {
      g_folding = width;
      break;
    }
  }
  return g_folding;
#else
  (void)bits;
  return 0;
#endif
}
