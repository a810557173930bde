// CRC-32 of ZIP. The update runs sixteen bytes a step over sixteen tables
// derived from the one table of 256 entries (slicing by sixteen): the
// sixteen lookups of a step are independent, so they overlap. The values
// are those of the byte-at-a-time method.
#include "extract/crc32.h"

#include <cstring>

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
  DWORD c = g_crc;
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
  g_crc = c;
}
