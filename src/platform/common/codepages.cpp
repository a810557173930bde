// Code page 437 (the OEM page of DOS in the US and western Europe) and code
// page 1252 (the ANSI page of Windows), as tables to Unicode, with UTF-8
// conversions and byte-to-byte conversions between the two pages.
#include "platform/common/codepages.h"

#include <algorithm>
#include <array>
#include <utility>

namespace cp {

// 0x00..0x7F are ASCII in both pages; the control codes stay control codes
// (the DOS glyphs of 0x01..0x1F are a display matter, and texts carry line
// feeds).
#define CP_ASCII                                                               \
  0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,      \
      0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,  \
      0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23,  \
      0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,  \
      0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B,  \
      0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,  \
      0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53,  \
      0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,  \
      0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B,  \
      0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,  \
      0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F

// clang-format off
const char16_t kOemToUnicode[256] = {
    CP_ASCII,
    // 0x80: accented letters
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    // 0x90
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // 0xA0
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0: shades and box drawing
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    // 0xC0
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    // 0xD0
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0: Greek and mathematics
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    // 0xF0
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// No code point stands twice in this table, nor in the OEM one, so a byte turned into Unicode
// finds its way back: 0x80 gives 0x20AC, and 0x20AC looked up in the same page gives 0x80 again.
const char16_t kAnsiToUnicode[256] = {
    CP_ASCII,
    // 0x80: punctuation and letters of the Windows range
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    // 0x90
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    // 0xA0..0xFF: ISO 8859-1
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

// Characters one page lacks, with the nearest thing the other page may have
// (tried in order: the first one the page has is taken).
struct LookAlike {
  char16_t ch;
  // Candidates are code points, not bytes, because Convert looks them up in the target page. A row
  // that names one candidate leaves the second slot 0, which means none.
  char16_t subst[2];
};
// One table serves both directions. Convert stops at the first row whose ch matches, so a second
// row for the same character would never be reached; further choices belong in subst. A character
// without a row becomes '_', as ANSI 0x81 does on its way to the OEM page.
const LookAlike kLookAlikes[] = {
    // box drawing, shades and blocks
    {0x2500, {'-'}}, {0x2550, {'='}}, {0x2502, {'|'}}, {0x2551, {'|'}},
    {0x250C, {'+'}}, {0x2510, {'+'}}, {0x2514, {'+'}}, {0x2518, {'+'}},
    {0x251C, {'+'}}, {0x2524, {'+'}}, {0x252C, {'+'}}, {0x2534, {'+'}},
    {0x253C, {'+'}}, {0x2552, {'+'}}, {0x2553, {'+'}}, {0x2554, {'+'}},
    {0x2555, {'+'}}, {0x2556, {'+'}}, {0x2557, {'+'}}, {0x2558, {'+'}},
    {0x2559, {'+'}}, {0x255A, {'+'}}, {0x255B, {'+'}}, {0x255C, {'+'}},
    {0x255D, {'+'}}, {0x255E, {'+'}}, {0x255F, {'+'}}, {0x2560, {'+'}},
    {0x2561, {'+'}}, {0x2562, {'+'}}, {0x2563, {'+'}}, {0x2564, {'+'}},
    {0x2565, {'+'}}, {0x2566, {'+'}}, {0x2567, {'+'}}, {0x2568, {'+'}},
    {0x2569, {'+'}}, {0x256A, {'+'}}, {0x256B, {'+'}}, {0x256C, {'+'}},
    {0x2591, {'#'}}, {0x2592, {'#'}}, {0x2593, {'#'}}, {0x2588, {'#'}},
    {0x2584, {'#'}}, {0x258C, {'#'}}, {0x2590, {'#'}}, {0x2580, {'#'}},
    {0x25A0, {'#'}},
    // Greek and mathematics of the OEM page
    {0x03B1, {'a'}}, {0x0393, {'G'}}, {0x03C0, {'p'}}, {0x03A3, {'S'}},
    {0x03C3, {'s'}}, {0x03C4, {'t'}}, {0x03A6, {'F'}}, {0x0398, {'T'}},
    {0x03A9, {'O'}}, {0x03B4, {'d'}}, {0x221E, {'8'}}, {0x03C6, {'f'}},
    {0x03B5, {'e'}}, {0x2229, {'n'}}, {0x2261, {'='}}, {0x2265, {'>'}},
    {0x2264, {'<'}}, {0x2248, {'~'}}, {0x2219, {0x00B7, '.'}},
    {0x221A, {'v'}}, {0x207F, {'n'}}, {0x20A7, {'P'}}, {0x2310, {0x00AC, '-'}},
    {0x2320, {'('}}, {0x2321, {')'}},
    // punctuation and letters of the ANSI page
    {0x20AC, {'E'}}, {0x201A, {','}}, {0x201E, {'"'}}, {0x2026, {'.'}},
    {0x2020, {'+'}}, {0x2021, {'+'}}, {0x02C6, {'^'}}, {0x2030, {'%'}},
    {0x0160, {'S'}}, {0x2039, {'<'}}, {0x0152, {'O'}}, {0x017D, {'Z'}},
    {0x2018, {'\''}}, {0x2019, {'\''}}, {0x201C, {'"'}}, {0x201D, {'"'}},
    {0x2022, {0x2219, 0x00B7}}, {0x2013, {'-'}}, {0x2014, {'-'}},
    {0x02DC, {'~'}}, {0x2122, {'T'}}, {0x0161, {'s'}}, {0x203A, {'>'}},
    {0x0153, {'o'}}, {0x017E, {'z'}}, {0x0178, {'Y'}},
    {0x00A4, {'o'}}, {0x00A6, {'|'}}, {0x00A8, {'"'}}, {0x00A9, {'c'}},
    {0x00AD, {'-'}}, {0x00AE, {'R'}}, {0x00AF, {'-'}}, {0x00B3, {'3'}},
    {0x00B4, {'\''}}, {0x00B8, {','}}, {0x00B9, {'1'}}, {0x00BE, {'_'}},
    {0x00C0, {'A'}}, {0x00C1, {'A'}}, {0x00C2, {'A'}}, {0x00C3, {'A'}},
    {0x00C8, {'E'}}, {0x00CA, {'E'}}, {0x00CB, {'E'}}, {0x00CC, {'I'}},
    {0x00CD, {'I'}}, {0x00CE, {'I'}}, {0x00CF, {'I'}}, {0x00D0, {'D'}},
    {0x00D2, {'O'}}, {0x00D3, {'O'}}, {0x00D4, {'O'}}, {0x00D5, {'O'}},
    {0x00D7, {'x'}}, {0x00D8, {'O'}}, {0x00D9, {'U'}}, {0x00DA, {'U'}},
    {0x00DB, {'U'}}, {0x00DD, {'Y'}}, {0x00E3, {'a'}}, {0x00F0, {'d'}},
    {0x00F5, {'o'}}, {0x00F8, {'o'}}, {0x00FD, {'y'}},
};
// clang-format on
#undef CP_ASCII

namespace {

// Unicode to byte for one page: the 256 pairs sorted by code point.
using Reverse = std::array<std::pair<char16_t, std::uint8_t>, 256>;

// The pairs are ordered by code point so that Lookup can use a binary search. The first 128 code
// points equal their bytes and the rest are larger, so the ASCII half never moves and only the
// upper half costs shifting.
Reverse BuildReverse(const char16_t *table) {
  // Sorted by insertion once per page: 256 pairs, and much less code in
  // the stub than std::sort.
  Reverse r{};
  for (unsigned b = 0; b < 256; ++b) {
    const std::pair<char16_t, std::uint8_t> p{table[b],
                                              static_cast<std::uint8_t>(b)};
    // r[0..b-1] is already sorted here; larger pairs move up one place until p fits. In the OEM
    // page byte 0x82 (0x00E9) passes byte 0x81 (0x00FC) and stops after byte 0x80 (0x00C7),
    // landing at index 129.
    unsigned i = b;
    for (; i > 0 && p < r[i - 1]; --i) {
      r[i] = r[i - 1];
    }
    r[i] = p;
  }
  return r;
}

// Built on the first call and kept, so the sort is paid for once, and only by a program that
// converts into this page.
const Reverse &OemReverse() {
  static const Reverse r = BuildReverse(kOemToUnicode);
  return r;
}

const Reverse &AnsiReverse() {
  static const Reverse r = BuildReverse(kAnsiToUnicode);
  return r;
}

// Finds the byte of ch in one page. On false, *byte is left as it was, so a caller may read it
// only after true.
bool Lookup(const Reverse &r, char32_t ch, std::uint8_t *byte) {
  // The keys are 16 bits wide. Without this test the cast below would cut 0x10041 down to 0x0041
  // and report the byte of 'A'.
  if (ch > 0xFFFF) {
    return false;
  }
  // Pairs compare by code point first and byte second. Byte 0 makes the smallest possible pair for
  // ch, so the search cannot step over the entry: {0x20AC, 0} sorts before {0x20AC, 0x80}.
  const auto it =
      std::lower_bound(r.begin(), r.end(),
                       std::pair<char16_t, std::uint8_t>{
                           static_cast<char16_t>(ch), std::uint8_t{0}});
  // The search yields the first pair that is not smaller, which for an absent character is that of
  // the next higher code point, or the end.
  if (it == r.end() || it->first != ch) {
    return false;
  }
  *byte = it->second;
  return true;
}

// Writes one to three bytes, which covers the 16-bit code points of the two tables; there is no
// four-byte form. 0x00E9 becomes C3 A9, and 0x2502 becomes E2 94 82.
void AppendUtf8(char32_t ch, std::string *out) {
  if (ch < 0x80) {
    out->push_back(static_cast<char>(ch));
  } else if (ch < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (ch >> 6)));
    out->push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (ch >> 12)));
    out->push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  }
}

std::string ToUtf8(const char16_t *table, std::string_view text) {
  std::string out;
  // A starting size, not a limit: box-drawing characters take three bytes each, and the string
  // then grows by itself.
  out.reserve(text.size() * 2);
  for (const char c : text) {
    // char may be signed, so without the cast a byte from 0x80 up could become a negative index.
    AppendUtf8(table[static_cast<std::uint8_t>(c)], &out);
  }
  return out;
}

// Decodes one well-formed UTF-8 sequence at text[*pos]; false on a broken,
// overlong or surrogate sequence.
bool DecodeUtf8(std::string_view text, std::size_t *pos, char32_t *ch) {
  // The caller guarantees *pos < text.size(). On a false return neither *pos nor *ch has changed,
  // and Utf8ToOemReplacing relies on that to step on by itself.
  const auto lead = static_cast<std::uint8_t>(text[*pos]);
  std::size_t extra;
  char32_t value;
  // The smallest value that needs a sequence of this length; anything below it is overlong. C0 80
  // decodes to 0, which is under 0x80, and is refused.
  char32_t least;
  if (lead < 0x80) {
    *ch = lead;
    ++*pos;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    value = lead & 0x1Fu;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    value = lead & 0x0Fu;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    value = lead & 0x07u;
    least = 0x10000;
  } else {
    // The lead is a continuation byte (0x80..0xBF) or 0xF8 and above, and neither can begin a
    // sequence.
    return false;
  }
  // *pos + extra is the index of the sequence's last byte, so a sequence cut off by the end of the
  // text is refused before any read past it.
  if (*pos + extra >= text.size()) {
    return false;
  }
  for (std::size_t i = 1; i <= extra; ++i) {
    const auto next = static_cast<std::uint8_t>(text[*pos + i]);
    if ((next & 0xC0) != 0x80) {
      return false;
    }
    // Each continuation byte adds six bits. For C3 A9 the lead leaves 3, and 3 << 6 | 0x29 is
    // 0xE9.
    value = (value << 6) | (next & 0x3Fu);
  }
  // A four-byte sequence can hold more than Unicode has: F4 90 80 80 gives 0x110000.
  if (value < least || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return false;
  }
  *ch = value;
  *pos += extra + 1;
  return true;
}

// All or nothing: the bytes gather in a local string that replaces *out only after the last
// character has been converted. Empty input succeeds and leaves *out empty.
bool FromUtf8(const Reverse &r, std::string_view utf8, std::string *out) {
  std::string result;
  // Every character takes at least one byte of UTF-8 and gives exactly one here, so the result
  // never outgrows this.
  result.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t ch;
    std::uint8_t byte;
    // The order matters: ch has a value only once DecodeUtf8 has succeeded, and that call also
    // moves pos to the next character.
    if (!DecodeUtf8(utf8, &pos, &ch) || !Lookup(r, ch, &byte)) {
      return false;
    }
    result.push_back(static_cast<char>(byte));
  }
  *out = std::move(result);
  return true;
}

// An exact match wins, then the look-alikes in their order, then '_'. OEM 0xC4 (0x2500) is not in
// the ANSI page, so its row gives '-'.
std::uint8_t Convert(const char16_t *from, const Reverse &to, std::uint8_t c) {
  const char16_t ch = from[c];
  std::uint8_t byte;
  if (Lookup(to, ch, &byte)) {
    return byte;
  }
  for (const LookAlike &look : kLookAlikes) {
    if (look.ch != ch) {
      continue;
    }
    for (const char16_t subst : look.subst) {
      // Both pages hold code point 0, so an empty slot that was looked up would be found and would
      // put a zero byte into the text. ANSI 0x95 (0x2022) shows a filled one: its first candidate
      // 0x2219 is OEM 0xF9.
      if (subst != 0 && Lookup(to, subst, &byte)) {
        return byte;
      }
    }
    break;
  }
  return '_';
}

// Byte-to-byte tables, made once.
using ByteTable = std::array<std::uint8_t, 256>;

// Runs Convert, with its walk through the look-alikes, once per byte value, so that a later
// conversion is a single index.
ByteTable BuildByteTable(const char16_t *from, const Reverse &to) {
  ByteTable t{};
  for (unsigned b = 0; b < 256; ++b) {
    t[b] = Convert(from, to, static_cast<std::uint8_t>(b));
  }
  return t;
}

} // namespace

std::string OemToUtf8(std::string_view oem) {
  return ToUtf8(kOemToUnicode, oem);
}

std::string AnsiToUtf8(std::string_view ansi) {
  return ToUtf8(kAnsiToUnicode, ansi);
}

bool Utf8ToOem(std::string_view utf8, std::string *oem) {
  return FromUtf8(OemReverse(), utf8, oem);
}

bool Utf8ToAnsi(std::string_view utf8, std::string *ansi) {
  return FromUtf8(AnsiReverse(), utf8, ansi);
}

// Unlike Utf8ToOem this cannot fail, and it does not try the look-alikes. A well-formed character
// that the page lacks costs one replacement however long it is: E2 82 AC gives one.
std::string Utf8ToOemReplacing(std::string_view utf8, char replacement) {
  std::string result;
  result.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t ch;
    std::uint8_t byte;
    if (!DecodeUtf8(utf8, &pos, &ch)) {
      // DecodeUtf8 left pos where it was, so without this step the loop would not end. The rest of
      // the sequence is then tried afresh: a text ending in E2 82 gives two replacements.
      ++pos; // skip one byte of the broken sequence
      result.push_back(replacement);
    } else if (Lookup(OemReverse(), ch, &byte)) {
      result.push_back(static_cast<char>(byte));
    } else {
      result.push_back(replacement);
    }
  }
  return result;
}

// Not reversible for characters that went through a look-alike: OEM 0xDA, a box corner, becomes
// '+', and AnsiToOemChar leaves that as '+'.
std::uint8_t OemToAnsiChar(std::uint8_t c) {
  static const ByteTable t = BuildByteTable(kOemToUnicode, AnsiReverse());
  return t[c];
}

// Bytes below 0x80 come back unchanged, since both pages agree there. ANSI 0xC0 has no OEM byte
// and becomes 'A' through its row.
std::uint8_t AnsiToOemChar(std::uint8_t c) {
  static const ByteTable t = BuildByteTable(kAnsiToUnicode, OemReverse());
  return t[c];
}

} // namespace cp
