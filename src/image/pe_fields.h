// The two fields of a Windows image that the image CRC counts as zero, as
// it does its own field: the checksum and the certificate table's entry in
// the data directory. Signing the finished file rewrites both, and the
// signature leaves them out for the same reason, so a self-extractor keeps
// its CRC when it is signed. Shared by the stub, which checks, and the
// builder, which writes and inspects the CRC. Needs nothing but the basic
// types.
#pragma once

#include "platform/types.h"

struct ImageField {
  w16::DWORD at;
  w16::DWORD size;
};

constexpr int PE_CRC_FIELDS = 2;

// The fields of the image whose first 'n' bytes are at 'head', file offsets
// in 'fields'; returns how many (0 when the file is no PE image, or its
// headers do not lie wholly within those bytes).
inline int PeCrcFields(const w16::BYTE *head, w16::DWORD n,
                       ImageField fields[PE_CRC_FIELDS]) {
  const auto get16 = [head](w16::DWORD at) -> w16::DWORD {
    return static_cast<w16::DWORD>(head[at] | head[at + 1] << 8);
  };
  const auto get32 = [&get16](w16::DWORD at) -> w16::DWORD {
    return get16(at) | get16(at + 2) << 16;
  };
  if (n < 0x40 || head[0] != 'M' || head[1] != 'Z') {
    return 0;
  }
  const w16::DWORD pe = get32(0x3C);
  // The signature, the file header (20 bytes), then the optional header.
  const w16::DWORD optional = pe + 24;
  if (pe > n || n - pe < 24 + 2 || get32(pe) != 0x00004550) {
    return 0;
  }
  // The data directory starts after 96 bytes of a PE32 optional header and
  // after 112 of a PE32+ one; the certificate table is its fifth entry.
  const w16::DWORD magic = get16(optional);
  const w16::DWORD directory = magic == 0x10B   ? optional + 96
                               : magic == 0x20B ? optional + 112
                                                : 0;
  if (directory == 0 || directory + 5 * 8 > n ||
      get32(directory - 4) < 5) { // NumberOfRvaAndSizes
    return 0;
  }
  fields[0] = {optional + 64, 4};
  fields[1] = {directory + 4 * 8, 8};
  return PE_CRC_FIELDS;
}
