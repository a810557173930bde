// The header record and the start-up checks of the
// program's own file: opening it, the CRC over everything before the
// archive, and the archive's end record at its recorded place.
#include "bytes/crc32.h"
#include "common/common.h"
#include "dosfile/dosfile.h"
#include "image/image.h"
#include "image/pe_fields.h"

// The record a builder patches after linking. It must sit in initialised
// data, be kept although nothing but this program's own code refers to it,
// and hold the marker bytes once only: the initialiser spells them out one
// by one so that no string literal puts a second copy in the program. The
// Linux stub's link makes its section read-only after start-up (tests
// write it, the stub does not).
#ifdef _WIN32
#define TV_HEADER_SECTION
#else
#define TV_HEADER_SECTION [[gnu::section(".data.tv_stub_header")]]
#endif
TV_HEADER_SECTION [[gnu::used]] volatile StubHeader g_stubHeader = {
    {STUB_MARKER_BYTES}, 0, 0, 0, 0, 0, 0, {0, 0, 0}, 0, 0};

void OpenOwnFile() {
  // DosOpen takes the ANSI path and makes its own OEM copy.
  g_archiveFile = DosOpen(g_ownPath, OPEN_RAW | OPEN_READ);
  if (g_archiveFile == -1) {
    ReportHeaderCorrupt();
  }
}

namespace {

// Bytes read per piece of the prefix; a DOS read takes a 16-bit count.
constexpr WORD CRC_PIECE_SIZE = 32768;
// A marker that starts in the last bytes of one piece ends in the next, so
// that many bytes are carried over for the search.
constexpr WORD MARKER_CARRY = sizeof(StubHeader::marker) - 1;

} // namespace

void VerifyImageCrc(DWORD length, DWORD expectedCrc,
                    const volatile StubHeader *header) {
  // The marker of the loaded record is what we look for; the program holds
  // no other copy of it.
  BYTE marker[sizeof header->marker];
  for (WORD i = 0; i < sizeof marker; ++i) {
    marker[i] = header->marker[i];
  }

  const WORD piece =
      length < CRC_PIECE_SIZE ? static_cast<WORD>(length) : CRC_PIECE_SIZE;
  // The prefix buffer, released however the check ends (an unwind included).
  LockedGlobal block(GMEM_MOVEABLE | GMEM_ZEROINIT,
                     static_cast<DWORD>(MARKER_CARRY) + piece);
  BYTE *buffer = block.data();
  if (buffer == nullptr) {
    ReportHeaderCorrupt();
  }
  if (DosSeek(g_archiveFile, 0, SEEK_FROM_START) != 0 || length == 0) {
    ReportHeaderCorrupt();
  }

  // The file is read piece by piece behind a carry of the previous piece's
  // last bytes. Offsets are those of the file; buffer[0] is file offset
  // base - carry.
  bool found = false;
  DWORD recordAt = 0;
  DWORD base = 0; // file offset of the piece just read
  WORD carry = 0; // bytes kept in front of it
  ImageField fields[PE_CRC_FIELDS];
  int peFields = 0;
  g_crc = 0xFFFFFFFF;
  while (base < length) {
    const DWORD left = length - base;
    const WORD n =
        left < CRC_PIECE_SIZE ? static_cast<WORD>(left) : CRC_PIECE_SIZE;
    BYTE *fresh = buffer + carry;
    if (DosRead(g_archiveFile, fresh, n) != n) {
      ReportHeaderCorrupt();
    }
    const DWORD held = static_cast<DWORD>(carry) + n;
    const DWORD start = base - carry; // file offset of buffer[0]
    if (!found && held >= sizeof marker) {
      for (DWORD p = 0; p + sizeof marker <= held; ++p) {
        if (buffer[p] == marker[0] &&
            CompareBytes(buffer + p, marker, sizeof marker) == 0) {
          found = true;
          recordAt = start + p;
          break;
        }
      }
    }
    // A signature rewrites the checksum and the certificate entry of a
    // Windows image; the headers lie in the first piece, read whole.
    if (base == 0) {
      peFields = PeCrcFields(fresh, n, fields);
    }
    for (int f = 0; f < peFields; ++f) {
      for (DWORD at = fields[f].at; at < fields[f].at + fields[f].size; ++at) {
        if (at >= base && at < base + n) {
          fresh[at - base] = 0;
        }
      }
    }
    // The record's CRC field counts as zero. It follows the whole marker,
    // so whatever of it lies in this round lies in the fresh bytes.
    if (found) {
      const DWORD fieldFrom = recordAt + offsetof(StubHeader, imageCrc);
      const DWORD fieldTo = fieldFrom + sizeof(DWORD);
      for (DWORD at = fieldFrom; at < fieldTo; ++at) {
        if (at >= base && at < base + n) {
          fresh[at - base] = 0;
        }
      }
    }
    Crc32Update(fresh, n);
    base += n;

    const WORD keep =
        held < MARKER_CARRY ? static_cast<WORD>(held) : MARKER_CARRY;
    CopyBytes(buffer, buffer + held - keep, keep);
    carry = keep;
  }
  g_crc = ~g_crc;
  if (!found || g_crc != expectedCrc) {
    ReportHeaderCorrupt();
  }
}

std::uint64_t HeaderTotalSize() {
  return (g_stubHeader.options & OPT_ZIP64) != 0 ? g_stubHeader.totalSize64
                                                 : g_stubHeader.totalSize;
}

std::uint64_t HeaderEndRecordOffset() {
  return (g_stubHeader.options & OPT_ZIP64) != 0
             ? g_stubHeader.endRecordOffset64
             : g_stubHeader.endRecordOffset;
}

void CheckEndRecord() {
  static const BYTE END_SIGNATURE[4] = {0x50, 0x4B, 0x05, 0x06};
  const std::uint64_t at = HeaderEndRecordOffset();
  BYTE signature[4];
  if (at > INT64_MAX ||
      DosSeek64(g_archiveFile, static_cast<std::int64_t>(at),
                SEEK_FROM_START) != static_cast<std::int64_t>(at) ||
      DosRead(g_archiveFile, signature, sizeof signature) !=
          static_cast<int>(sizeof signature) ||
      CompareBytes(signature, END_SIGNATURE, sizeof signature) != 0) {
    FatalMessage(GetMessageText(MSG_ARCHIVE_CHANGED));
  }
}
