// The header record's layout, its marker and its option bits: shared by the
// stub, which carries the record, and the builder, which finds it by its
// marker and fills it in after linking. Needs nothing but the basic types.
#pragma once

#include "platform/types.h"

#include <cstdint>

struct StubHeader {
  w16::BYTE marker[8];
  w16::DWORD imageCrc;
  w16::DWORD archiveOffset;
  w16::DWORD configOffset;
  w16::DWORD endRecordOffset;
  w16::DWORD totalSize;
  w16::BYTE options;
  w16::BYTE reserved[3];
  // Read only with OPT_ZIP64, in place of totalSize and endRecordOffset:
  // an archive past 4 GiB needs both in 64 bits.
  std::uint64_t totalSize64;
  std::uint64_t endRecordOffset64;
};
static_assert(offsetof(StubHeader, imageCrc) == 8);
static_assert(offsetof(StubHeader, archiveOffset) == 12);
static_assert(offsetof(StubHeader, configOffset) == 16);
static_assert(offsetof(StubHeader, endRecordOffset) == 20);
static_assert(offsetof(StubHeader, totalSize) == 24);
static_assert(offsetof(StubHeader, options) == 28);
static_assert(offsetof(StubHeader, totalSize64) == 32);
static_assert(offsetof(StubHeader, endRecordOffset64) == 40);
static_assert(sizeof(StubHeader) == 48);

// The marker a builder looks for. It must occur once only in the stub's
// file, so it is a list of bytes for an initialiser and no variable: a
// constant would be stored again (in the debug information, for one).
#define STUB_MARKER_BYTES 'k', 't', 'v', 0x01, 's', 'f', 'x', 0x02

constexpr w16::BYTE OPT_3D_CONTROLS = 0x01;
constexpr w16::BYTE OPT_OVERWRITE_DEFAULT = 0x02;
constexpr w16::BYTE OPT_WARN_NO_LONG_NAMES = 0x08;
// The record's 64-bit total and end-record offset hold; set only for an
// archive that needs them, so every other record reads as before.
constexpr w16::BYTE OPT_ZIP64 = 0x10;
