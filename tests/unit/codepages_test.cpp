// Code page tables and the conversions built on them.
#include "platform/common/codepages.h"
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace w16;

namespace {

// A one-character string is built with an explicit length, so byte 0 is tested like the others
// instead of ending the string.
TEST(CodePages, EveryOemByteRoundTripsThroughUtf8) {
  for (int b = 0; b < 256; ++b) {
    const std::string oem(1, static_cast<char>(b));
    const std::string utf8 = cp::OemToUtf8(oem);
    std::string back;
    ASSERT_TRUE(cp::Utf8ToOem(utf8, &back)) << "byte " << b;
    EXPECT_EQ(back, oem) << "byte " << b;
  }
}

TEST(CodePages, EveryAnsiByteRoundTripsThroughUtf8) {
  for (int b = 0; b < 256; ++b) {
    const std::string ansi(1, static_cast<char>(b));
    std::string back;
    ASSERT_TRUE(cp::Utf8ToAnsi(cp::AnsiToUtf8(ansi), &back)) << "byte " << b;
    EXPECT_EQ(back, ansi) << "byte " << b;
  }
}

// The way back from Unicode to a byte is unambiguous only if no two bytes share a character, so
// each pair within a table is compared.
TEST(CodePages, TablesAreOneToOne) {
  for (const char16_t *table : {cp::kOemToUnicode, cp::kAnsiToUnicode}) {
    for (int a = 0; a < 256; ++a) {
      for (int b = a + 1; b < 256; ++b) {
        ASSERT_NE(table[a], table[b]) << a << " and " << b;
      }
    }
  }
}

// Pins single entries to their known characters. Round trips alone would still pass if two entries
// of a table were exchanged.
TEST(CodePages, KnownCharacters) {
  struct Case {
    const char16_t *table;
    int byte;
    char16_t unicode;
  };
  const Case cases[] = {
      {cp::kOemToUnicode, 0x41, u'A'},    {cp::kOemToUnicode, 0x0A, 0x000A},
      {cp::kOemToUnicode, 0x80, 0x00C7},  {cp::kOemToUnicode, 0x82, 0x00E9},
      {cp::kOemToUnicode, 0x9C, 0x00A3},  {cp::kOemToUnicode, 0x9E, 0x20A7},
      {cp::kOemToUnicode, 0xB3, 0x2502},  {cp::kOemToUnicode, 0xC9, 0x2554},
      {cp::kOemToUnicode, 0xE1, 0x00DF},  {cp::kOemToUnicode, 0xE6, 0x00B5},
      {cp::kOemToUnicode, 0xFF, 0x00A0},  {cp::kAnsiToUnicode, 0x80, 0x20AC},
      {cp::kAnsiToUnicode, 0x81, 0x0081}, {cp::kAnsiToUnicode, 0x8A, 0x0160},
      {cp::kAnsiToUnicode, 0x92, 0x2019}, {cp::kAnsiToUnicode, 0x9F, 0x0178},
      {cp::kAnsiToUnicode, 0xA0, 0x00A0}, {cp::kAnsiToUnicode, 0xE9, 0x00E9},
      {cp::kAnsiToUnicode, 0xFF, 0x00FF},
  };
  // The casts to int make a failure print numbers instead of characters.
  for (const Case &c : cases) {
    EXPECT_EQ(static_cast<int>(c.table[c.byte]), static_cast<int>(c.unicode))
        << "byte " << c.byte;
  }
  EXPECT_EQ(cp::OemToUtf8("\x82t\x82"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(cp::AnsiToUtf8("\x80"), "\xE2\x82\xAC");
}

TEST(CodePages, Utf8WithoutAByteFailsAndStoresNothing) {
  // The starting value shows whether a failed conversion touched the output; it must survive all
  // the failures below.
  std::string out = "kept";
  EXPECT_FALSE(cp::Utf8ToOem("\xE2\x82\xAC", &out)); // euro: not in 437
  EXPECT_EQ(out, "kept");
  EXPECT_FALSE(cp::Utf8ToAnsi("\xE2\x94\x82", &out)); // box line: not in 1252
  EXPECT_FALSE(cp::Utf8ToOem("\xC3", &out));          // cut sequence
  EXPECT_FALSE(cp::Utf8ToOem("\xC0\xAE", &out));      // overlong '.'
  EXPECT_FALSE(cp::Utf8ToOem("\xED\xA0\x80", &out));  // surrogate
  // A well-formed four-byte sequence for U+1F600, which lies beyond what a 16-bit table entry can
  // hold.
  EXPECT_FALSE(cp::Utf8ToOem("\xF0\x9F\x98\x80", &out));
  EXPECT_EQ(out, "kept");
  // The three bytes of the euro become one underscore, and the stray 0xFF becomes another. The
  // literal is split because b and c are hex digits and would otherwise extend the escapes before
  // them.
  EXPECT_EQ(cp::Utf8ToOemReplacing("a\xE2\x82\xAC"
                                   "b\xFF"
                                   "c"),
            "a_b_c");
}

TEST(CodePages, ByteToByteKeepsAsciiAndSharedLetters) {
  for (int b = 0x20; b <= 0x7E; ++b) {
    EXPECT_EQ(cp::OemToAnsiChar(static_cast<std::uint8_t>(b)), b);
    EXPECT_EQ(cp::AnsiToOemChar(static_cast<std::uint8_t>(b)), b);
  }
  EXPECT_EQ(cp::OemToAnsiChar(0x82), 0xE9); // e acute
  EXPECT_EQ(cp::AnsiToOemChar(0xE9), 0x82);
  EXPECT_EQ(cp::OemToAnsiChar(0x9C), 0xA3); // pound
  EXPECT_EQ(cp::OemToAnsiChar(0xE1), 0xDF); // sharp s
  // Every character the two pages share goes there and back.
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<std::uint8_t>(b);
    std::string ansi;
    // The strict conversion succeeds just for characters that both pages hold, so it picks the
    // bytes for which a round trip is required. 0x82 goes to 0xE9 and back, while the line
    // character 0xC4 fails here and is skipped.
    if (cp::Utf8ToAnsi(cp::OemToUtf8(std::string(1, static_cast<char>(c))),
                       &ansi)) {
      EXPECT_EQ(cp::OemToAnsiChar(c), static_cast<std::uint8_t>(ansi[0]));
      EXPECT_EQ(cp::AnsiToOemChar(cp::OemToAnsiChar(c)), c) << "byte " << b;
    }
  }
}

// These replacements lose information: 0xC4 becomes '-', and '-' converts back to itself, not to
// the line. The strict UTF-8 conversions above fail for such characters instead.
TEST(CodePages, MissingCharactersBecomeLookAlikes) {
  EXPECT_EQ(cp::OemToAnsiChar(0xC4), '-'); // horizontal line
  EXPECT_EQ(cp::OemToAnsiChar(0xB3), '|'); // vertical line
  EXPECT_EQ(cp::OemToAnsiChar(0xDA), '+'); // corner
  EXPECT_EQ(cp::OemToAnsiChar(0xC5), '+'); // cross
  EXPECT_EQ(cp::AnsiToOemChar(0x80), 'E'); // euro
  EXPECT_EQ(cp::AnsiToOemChar(0x93), '"'); // curly quote
  EXPECT_EQ(cp::AnsiToOemChar(0xC0), 'A'); // A grave
  EXPECT_EQ(cp::AnsiToOemChar(0x81), '_'); // undefined in 1252
  EXPECT_EQ(cp::AnsiToOemChar(0xDE), '_'); // thorn: nothing alike
}

TEST(Keyboard, StringAndBufferConversionsWorkInPlace) {
  // Source and destination are the same buffer, which works because each byte turns into exactly
  // one byte.
  char text[] = "caf\x82 \xC4\xC4";
  OemToAnsi(text, text);
  EXPECT_STREQ(text, "caf\xE9 --");
  AnsiToOem(text, text);
  // The accented letter returns to its OEM byte, but the two lines stay hyphens.
  EXPECT_STREQ(text, "caf\x82 --");

  char copy[16];
  // The filler makes a write past the terminator visible: two characters and the NUL take indexes
  // 0 to 2, so index 3 must keep its x.
  std::memset(copy, 'x', sizeof copy);
  OemToAnsi("\x9C"
            "5",
            copy);
  EXPECT_STREQ(copy, "\xA3"
                     "5");
  EXPECT_EQ(copy[3], 'x'); // nothing past the NUL

  // The buffer forms convert the given length, NULs included.
  char block[] = {'\x82', '\0', '\x81', '\0', 'Z'};
  // The NUL at index 1 does not stop the conversion, so 0x81 at index 2 still becomes 0xFC.
  OemToAnsiBuff(block, block, 4);
  EXPECT_EQ(static_cast<unsigned char>(block[0]), 0xE9);
  EXPECT_EQ(block[1], '\0');
  EXPECT_EQ(static_cast<unsigned char>(block[2]), 0xFC);
  EXPECT_EQ(block[4], 'Z');
  // A length of 3 is just enough to reach index 2 and turn it back into 0x81.
  AnsiToOemBuff(block, block, 3);
  EXPECT_EQ(static_cast<unsigned char>(block[0]), 0x82);
  EXPECT_EQ(static_cast<unsigned char>(block[2]), 0x81);
}

} // namespace
