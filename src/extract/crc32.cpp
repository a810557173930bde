// CRC-32 of ZIP. The update runs eight bytes a step over eight tables
// derived from the one table of 256 entries (slicing by eight); the values
// are those of the byte-at-a-time method.
#include "extract/crc32.h"

#include <cstring>

using namespace w16;

DWORD g_crc;
DWORD g_crcTable[256];

namespace {
constexpr DWORD CRC_POLYNOMIAL = 0xEDB88320;
DWORD g_crcSlices[8][256];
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
  for (int s = 1; s < 8; ++s) {
    for (int n = 0; n < 256; ++n) {
      const DWORD prev = g_crcSlices[s - 1][n];
      g_crcSlices[s][n] = (prev >> 8) ^ g_crcSlices[0][prev & 0xFF];
    }
  }
}

void Crc32Update(const void* data, DWORD n) {
  const BYTE* p = static_cast<const BYTE*>(data);
  DWORD c = g_crc;
  while (n >= 8) {
    DWORD lo;
    DWORD hi;
    std::memcpy(&lo, p, 4); // little-endian hosts only, as the formats are
    std::memcpy(&hi, p + 4, 4);
    lo ^= c;
    c = g_crcSlices[7][lo & 0xFF] ^ g_crcSlices[6][(lo >> 8) & 0xFF] ^
        g_crcSlices[5][(lo >> 16) & 0xFF] ^ g_crcSlices[4][lo >> 24] ^
        g_crcSlices[3][hi & 0xFF] ^ g_crcSlices[2][(hi >> 8) & 0xFF] ^
        g_crcSlices[1][(hi >> 16) & 0xFF] ^ g_crcSlices[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) {
    c = g_crcTable[(c ^ *p++) & 0xFF] ^ (c >> 8);
  }
  g_crc = c;
}
